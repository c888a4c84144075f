#pragma once

#include "device/clock.h"
#include "device/dialogs.h"
#include "device/report.h"
#include "device/state.h"
#include "device/view.h"

#include <cstdint>
#include <stdexcept>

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

private:
    bool send(HidDevice& device);
    bool readAttempt(HidDevice& device, std::uint8_t prefill);
    // A transfer length the buffers can hold, or 0.
    static std::size_t transferLength(HidDevice& device);

    SharedState& state_;
    View& view_;
    Dialogs& dialogs_;
    Clock& clock_;
};

} // namespace velkor
