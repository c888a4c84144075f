#pragma once

#include "ports/clock.h"
#include "ports/dialogs.h"
#include "ports/state.h"
#include "ports/view.h"
#include "protocol/report.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velkor {

inline constexpr char kDeviceAbsentText[] = "Устройство не подключено";

// Raised by an exchange when there is no current device.
class DeviceAbsent : public std::runtime_error {
public:
    DeviceAbsent() : std::runtime_error(kDeviceAbsentText) {}
};

// The one command exchange: send OutReport, read InReport until the device reports a
// finished status, and for verified commands compare the echoed data, sending again on a
// difference. Failures are logged here; the caller only gets the result.
class CommandExchange {
public:
    CommandExchange(SharedState& state, View& view, Dialogs& dialogs, Clock& clock);

    bool executeCommand(std::uint8_t command, bool verify);
    bool executeCommand(Command command, bool verify) {
        return executeCommand(code(command), verify);
    }

    // While one lives, the exchange tells no failure, neither its lines nor its box: for a
    // command tried again after a first failure that was told.
    class Untold {
    public:
        explicit Untold(CommandExchange& exchange)
            : exchange_(exchange), before_(exchange.untold_) {
            exchange_.untold_ = true;
        }
        ~Untold() { exchange_.untold_ = before_; }
        Untold(const Untold&) = delete;
        Untold& operator=(const Untold&) = delete;

    private:
        CommandExchange& exchange_;
        bool before_;
    };

private:
    bool send(HidDevice& device);
    bool readAttempt(HidDevice& device, std::uint8_t prefill);
    // A transfer length the buffers can hold, or 0.
    static std::size_t transferLength(HidDevice& device);
    void tell(const std::string& line);

    SharedState& state_;
    View& view_;
    Dialogs& dialogs_;
    Clock& clock_;
    bool untold_ = false;
};

} // namespace velkor
