#pragma once

#include "device/exchange.h"
#include "device/memory.h"
#include "device/state.h"
#include "device/timers.h"
#include "device/view.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velkor {

// What a tick shows, formed from the answer bytes.
namespace poll_text {
// The battery voltage truncated to whole millivolts, then "мВ".
std::string batteryText(std::uint16_t raw);
bool batteryLow(std::uint16_t raw);
// Twelve bytes, each written low nibble first as two uppercase hex digits.
std::string serialText(std::span<const std::uint8_t, 12> bytes);
// Five bytes, each the character of that code.
std::string versionText(std::span<const std::uint8_t, 5> bytes);
// Characters 2, 4 and 5 of the version text.
std::string versionNumberText(std::span<const std::uint8_t, 5> bytes);
} // namespace poll_text

// The half-second poll: shows the connected device's battery, serial number and firmware
// state, and offers the update on the tick that reads a model-17 serial number.
class StatusPoll {
public:
    StatusPoll(SharedState& state, View& view, Timers& timers, CommandExchange& exchange,
               DeviceMemory& memory);

    // The poll timer's event.
    void tick();

private:
    // What one tick has read of the firmware.
    struct Firmware {
        std::uint8_t valid = 0; // cell 254
        std::array<std::uint8_t, 5> version{};
    };

    // Reads the device's state; nothing means the tick ends with what it has shown so far.
    std::optional<Firmware> readDevice();
    void readBattery();
    void showFirmware(const Firmware& firmware);

    SharedState& state_;
    View& view_;
    Timers& timers_;
    CommandExchange& exchange_;
    DeviceMemory& memory_;
};

} // namespace velkor
