#pragma once

#include "ports/clock.h"
#include "ports/state.h"
#include "protocol/exchange.h"

#include <cstdint>

namespace velkor {

// Configuration cells the system uses.
inline constexpr std::uint16_t kFirmwareValidFlag = 254; // 1 complete, 0x88 update under way
inline constexpr std::uint8_t kFirmwareComplete = 1;
inline constexpr std::uint8_t kUpdateUnderWay = 0x88;
inline constexpr std::uint16_t kServiceWord = 252; // two cells, low byte first

// The device's configuration memory. Every error of the exchange is absorbed here and comes
// back as false.
class DeviceMemory {
public:
    DeviceMemory(SharedState& state, CommandExchange& exchange, Clock& clock);

    // The first cell read comes back in InReport[1].
    bool readEeprom(std::uint16_t address, std::uint8_t count);
    // True when the device confirmed the write; most callers go on either way.
    bool writeEepromByte(std::uint16_t address, std::uint8_t value);
    // The caller has put the bytes to write into Data[0] onward.
    void writeEepromBlock(std::uint16_t address, std::uint8_t count);

private:
    void setAddress(std::uint8_t selector, std::uint16_t address, std::uint8_t count);
    bool writeAndSettle();

    SharedState& state_;
    CommandExchange& exchange_;
    Clock& clock_;
};

} // namespace velkor
