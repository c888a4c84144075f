#include "protocol/memory.h"

#include <chrono>

namespace velkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kWritePause = 5ms;
constexpr std::uint8_t kCellSelector = 0x0A;
constexpr unsigned kBlockSelectorBase = 0xA0;

} // namespace

DeviceMemory::DeviceMemory(SharedState& state, CommandExchange& exchange, Clock& clock)
    : state_(state), exchange_(exchange), clock_(clock) {}

void DeviceMemory::setAddress(std::uint8_t selector, std::uint16_t address, std::uint8_t count) {
    state_.outReport[report::kP1] = selector;
    state_.outReport[report::kP2] = static_cast<std::uint8_t>(address >> 8);
    state_.outReport[report::kP3] = static_cast<std::uint8_t>(address & 0xFFU);
    state_.outReport[report::kP4] = count;
}

bool DeviceMemory::readEeprom(std::uint16_t address, std::uint8_t count) {
    setAddress(kCellSelector, address, count);
    try {
        return exchange_.executeCommand(Command::EepromRead, false);
    } catch (...) {
        return false;
    }
}

// The pause follows a failed write as well as a good one, but not a raised error.
bool DeviceMemory::writeAndSettle() {
    try {
        const bool written = exchange_.executeCommand(Command::EepromWrite, true);
        clock_.sleep(kWritePause);
        return written;
    } catch (...) {
        return false;
    }
}

bool DeviceMemory::writeEepromByte(std::uint16_t address, std::uint8_t value) {
    setAddress(kCellSelector, address, 1);
    state_.outReport[report::data(0)] = value;
    return writeAndSettle();
}

void DeviceMemory::writeEepromBlock(std::uint16_t address, std::uint8_t count) {
    // Twice address bits 8 to 14 on top of 0xA0, kept to one byte.
    const auto selector =
        static_cast<std::uint8_t>((kBlockSelectorBase + ((address >> 7) & 0xFEU)) & 0xFFU);
    setAddress(selector, address, count);
    writeAndSettle();
}

} // namespace velkor
