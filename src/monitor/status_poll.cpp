#include "monitor/status_poll.h"

#include "hid/open_error_text.h"
#include "monitor/integer_text.h"
#include "protocol/identity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velkor {

namespace {

constexpr double kMillivoltsPerCount = 1.0572434;
constexpr double kLowBatteryMillivolts = 3600.0;

constexpr std::uint8_t kVersionSelector = 0xFF;
// A serial read finishing with this status leaves the serial box as it is and ends the tick.
constexpr std::uint8_t kSerialUnchanged = 1;

constexpr std::size_t kSerialBytes = 12;
constexpr std::size_t kVersionBytes = 5;

double millivolts(std::uint16_t raw) {
    return raw * kMillivoltsPerCount;
}

// A code point below 0x100 in UTF-8.
void appendCodePoint(std::string& text, std::uint8_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

namespace poll_text {

std::string batteryText(std::uint16_t raw) {
    return std::to_string(static_cast<long>(std::trunc(millivolts(raw)))) + "мВ";
}

bool batteryLow(std::uint16_t raw) {
    return millivolts(raw) < kLowBatteryMillivolts;
}

std::string serialText(std::span<const std::uint8_t, 12> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte & 0x0F];
        text += kDigits[byte >> 4];
    }
    return text;
}

std::string versionText(std::span<const std::uint8_t, 5> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        appendCodePoint(text, byte);
    }
    return text;
}

std::string versionNumberText(std::span<const std::uint8_t, 5> bytes) {
    std::string text;
    for (const std::size_t character : {2, 4, 5}) {
        appendCodePoint(text, bytes[character - 1]);
    }
    return text;
}

} // namespace poll_text

StatusPoll::StatusPoll(SharedState& state, View& view, Timers& timers, CommandExchange& exchange,
                       DeviceMemory& memory)
    : state_(state), view_(view), timers_(timers), exchange_(exchange), memory_(memory) {}

void StatusPoll::tick() {
    state_.pollRan = true;
    reading_.firmwareShown = false;
    if (!state_.currentDevice) {
        view_.setStatusText("Подключите устройство ");
        view_.setUpdateEnabled(false);
        return;
    }
    // A device that could not be opened is never talked to: the log has its one line, the
    // status line says why.
    if (const OpenError& refused = state_.currentDevice->openError();
        refused.failure != OpenFailure::None) {
        view_.setStatusText(openErrorStatus(refused));
        view_.setUpdateEnabled(false);
        return;
    }
    view_.setStatusText("");
    timers_.setTimerEnabled(TimerId::Programming, false);
    timers_.setTimerEnabled(TimerId::Completion, false);

    std::optional<Firmware> firmware;
    // Any error while reading ends the tick silently, with what it has shown so far.
    try {
        firmware = readDevice();
    } catch (...) {
        return;
    }
    if (firmware) {
        showFirmware(*firmware);
    }
}

std::optional<StatusPoll::Firmware> StatusPoll::readDevice() {
    Firmware firmware;
    if (!memory_.readEeprom(kFirmwareValidFlag, 1)) {
        return std::nullopt;
    }
    firmware.valid = state_.inReport[1];
    readBattery();

    CommandReport& out = state_.outReport;
    out[report::kP1] = kWriteNumberP1;
    exchange_.executeCommand(Command::WriteNumber, false);

    if (!state_.serialRead) {
        state_.serialRead = true;
        const bool read = exchange_.executeCommand(Command::ReadSerial, false);
        if (read && state_.inReport[report::kStatus] == kSerialUnchanged) {
            return std::nullopt;
        }
        if (read) {
            reading_.serial =
                poll_text::serialText(std::span(state_.inReport).subspan<1, kSerialBytes>());
            view_.setSerialText(*reading_.serial);
            if (state_.modelCode == kModel17Code) {
                view_.setUpdateEnabled(true);
            }
        } else {
            reading_.serial.reset();
            view_.setSerialText("0000");
        }
    }

    out[report::kP1] = kVersionSelector;
    out[report::kP2] = kVersionSelector;
    out[report::kP3] = kVersionSelector;
    // After a failed read the bytes are another answer's: no version is made of them.
    if (!exchange_.executeCommand(Command::ReadVersion, false)) {
        return std::nullopt;
    }
    std::copy_n(state_.inReport.begin() + 1, kVersionBytes, firmware.version.begin());
    return firmware;
}

// After a failed read the bytes are another answer's: the last reading stays shown.
void StatusPoll::readBattery() {
    if (!exchange_.executeCommand(Command::ReadBattery, false)) {
        return;
    }
    const auto raw = static_cast<std::uint16_t>(state_.inReport[1] << 8 | state_.inReport[2]);
    const bool low = poll_text::batteryLow(raw);
    if (low) {
        view_.setStatusText("Зарядите батарею");
    }
    view_.setBatteryText(poll_text::batteryText(raw));
    view_.setBatteryLow(low);
    reading_.millivolts = static_cast<int>(std::trunc(millivolts(raw)));
    reading_.batteryLow = low;
}

void StatusPoll::showFirmware(const Firmware& firmware) {
    reading_.firmwareShown = true;
    reading_.version.reset();
    reading_.complete = false;
    const std::string number = poll_text::versionNumberText(firmware.version);
    try {
        if (!convertsToInteger(number)) {
            throw std::invalid_argument(number);
        }
        const std::string version = poll_text::versionText(firmware.version);
        const bool complete = firmware.valid == kFirmwareComplete;
        view_.setStatusText((complete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") +
                            version);
        reading_.version = version;
        reading_.complete = complete;
    } catch (...) {
        view_.setStatusText("Перезагрузите прошивку");
        return;
    }
    memory_.readEeprom(kServiceWord, 2);
}

} // namespace velkor
