#include "protocol/exchange.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

namespace velkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 10ms;

// Read attempts prefill the status byte with these, in order.
constexpr std::uint8_t kReadPrefills[] = {2, 4, 3};

// The common retry counter: more than this many busy or echo statuses fail the command.
constexpr std::uint8_t kStatusLimit = 2;
// A verified command fails with the box when its counter reaches this.
constexpr std::uint8_t kWriteFailures = 4;

constexpr std::uint8_t kFinished = 1;

} // namespace

CommandExchange::CommandExchange(SharedState& state, View& view, Dialogs& dialogs, Clock& clock)
    : state_(state), view_(view), dialogs_(dialogs), clock_(clock) {}

void CommandExchange::tell(const std::string& line) {
    if (!untold_) {
        view_.appendLog(line);
    }
}

std::size_t CommandExchange::transferLength(HidDevice& device) {
    const int length = device.featureReportLength();
    if (length <= 0 || static_cast<std::size_t>(length) > kReportSize) {
        return 0;
    }
    return static_cast<std::size_t>(length);
}

bool CommandExchange::send(HidDevice& device) {
    const std::size_t length = transferLength(device);
    return length != 0 && device.setFeature(std::span(state_.outReport).first(length));
}

// An answer without bytes fails the attempt as an error does.
// The first byte names the report wanted; an earlier answer may have left another there.
bool CommandExchange::readAttempt(HidDevice& device, std::uint8_t prefill) {
    state_.inReport[report::kReportId] = 0;
    state_.inReport[report::kStatus] = prefill;
    const std::size_t length = transferLength(device);
    return length != 0 &&
           device.getFeature(std::span(state_.inReport).first(length)).value_or(0) != 0;
}

bool CommandExchange::executeCommand(std::uint8_t command, bool verify) {
    // Held for the whole call: a removal inside a box cannot free it under us.
    const std::shared_ptr<HidDevice> device = state_.currentDevice;
    if (!device) {
        throw DeviceAbsent();
    }
    const std::string code = std::to_string(command);
    std::uint8_t counter = 0;
    CommandReport& out = state_.outReport;
    CommandReport& in = state_.inReport;

    while (counter < kWriteFailures) {
        out[report::kReportId] = 0;
        out[report::kStatus] = command;
        if (!send(*device)) {
            clock_.sleep(kRetryPause);
            send(*device); // the exchange reads whether or not this one arrives
        }

        // The status phase: read until a finished status, re-reading while busy.
        for (;;) {
            bool read = readAttempt(*device, kReadPrefills[0]);
            if (!read) {
                clock_.sleep(kRetryPause);
                read = readAttempt(*device, kReadPrefills[1]);
            }
            if (!read) {
                clock_.sleep(kRetryPause);
                read = readAttempt(*device, kReadPrefills[2]);
                tell("Сбой чтения");
                if (!read) {
                    tell("Ошибка протокола " + code);
                    return false;
                }
            }
            const std::uint8_t status = in[report::kStatus];
            if (status < 2) {
                break;
            }
            clock_.sleep(kRetryPause);
            ++counter;
            if (counter > kStatusLimit) {
                tell("команда " + code);
                return false;
            }
            if (status == command) {
                in[report::kStatus] = kFinished;
                break;
            }
        }

        if (!verify) {
            return true;
        }
        const auto sent = std::span(out).subspan(report::kData, report::kDataSize);
        const auto echo = std::span(in).subspan(report::kData, report::kDataSize);
        if (std::equal(sent.begin(), sent.end(), echo.begin())) {
            return true;
        }
        tell("Сбой записи");
        tell("Повтор записи");
        ++counter;
    }

    if (!untold_) {
        dialogs_.show("Ошибка записи", "", BoxIcon::None);
    }
    return false;
}

} // namespace velkor
