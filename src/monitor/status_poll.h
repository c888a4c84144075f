#pragma once

#include "ports/state.h"
#include "ports/timers.h"
#include "ports/view.h"
#include "protocol/exchange.h"
#include "protocol/memory.h"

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

// What the poll has read of the connected device, for the front ends to decide on; the view
// has the texts for people. Values stay from tick to tick, as the window's controls do.
struct PollReading {
    std::optional<int> millivolts; // the last battery reading, truncated to whole millivolts
    bool batteryLow = false;
    // The last tick showed the firmware state: a version line, or the request to load the
    // firmware again when the version read is no number.
    bool firmwareShown = false;
    std::optional<std::string> serial;  // the last serial number read
    std::optional<std::string> version; // the version text, when it passed the number check
    bool complete = false;              // ... and cell 254 says the firmware is complete
};

// The half-second poll: shows the connected device's battery, serial number and firmware
// state, and offers the update on the tick that reads a model-17 serial number.
class StatusPoll {
public:
    StatusPoll(SharedState& state, View& view, Timers& timers, CommandExchange& exchange,
               DeviceMemory& memory);

    // The poll timer's event.
    void tick();

    const PollReading& reading() const { return reading_; }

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
    PollReading reading_;
};

} // namespace velkor
