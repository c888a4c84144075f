#include "service/service_commands.h"

namespace velkor {

namespace {

constexpr std::uint16_t kServiceOn = 0x1133;
// Left in Data[12] by the version read, for whatever command goes next.
constexpr std::uint8_t kCarriedMark = 0x77;

} // namespace

ServiceCommands::ServiceCommands(SharedState& state, View& view, Timers& timers,
                                 CommandExchange& exchange, DeviceMemory& memory)
    : state_(state), view_(view), timers_(timers), exchange_(exchange), memory_(memory) {}

void ServiceCommands::eraseChip() {
    CommandReport& out = state_.outReport;
    out[report::data(1)] = 0x02;
    out[report::data(2)] = 0xAA;
    out[report::data(12)] = kCarriedMark;
    exchange_.executeCommand(Command::EraseChip, false);
}

void ServiceCommands::eraseOptionBits() {
    exchange_.executeCommand(Command::EraseOptionBits, false);
}

void ServiceCommands::writeNumber() {
    state_.outReport[report::kP1] = kWriteNumberP1;
    exchange_.executeCommand(Command::WriteNumber, false);
    state_.serialRead = false;
}

void ServiceCommands::setWriteBitsRequest() {
    CommandReport& out = state_.outReport;
    out[report::kP1] = 0x1F;
    out[report::kP2] = 0x00;
    out[report::kP3] = 0x00;
    out[report::kP4] = 0x00;
    out[report::data(0)] = 0x01;
    out[report::data(1)] = 0x01;
    out[report::data(2)] = 0xBB;
    out[report::data(12)] = 0x99;
}

void ServiceCommands::setWriteBits() {
    setWriteBitsRequest();
    exchange_.executeCommand(Command::SetWriteBits, false);
}

void ServiceCommands::readVersion() {
    CommandReport& out = state_.outReport;
    out[report::kP1] = 0x00;
    out[report::kP2] = 0x60;
    out[report::kP3] = 0x01;
    exchange_.executeCommand(Command::ReadVersion, false);
    out[report::data(12)] = kCarriedMark;
}

// The service check box has already changed when this runs.
void ServiceCommands::writeServiceWord() {
    const std::uint16_t word = view_.serviceChecked() ? kServiceOn : 0;
    state_.outReport[report::data(0)] = static_cast<std::uint8_t>(word & 0xFFU);
    state_.outReport[report::data(1)] = static_cast<std::uint8_t>(word >> 8);
    memory_.writeEepromBlock(kServiceWord, 2);
}

void ServiceCommands::serviceTimerEvent() {
    timers_.setTimerEnabled(TimerId::Service, false);
    setWriteBitsRequest();
    exchange_.executeCommand(Command::SetWriteBits, false);
    view_.appendLog("Process 0-8 completed!");
}

} // namespace velkor
