#pragma once

#include "hid/controller.h"
#include "ports/state.h"
#include "ports/timers.h"
#include "ports/view.h"
#include "protocol/identity.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

// Finds the device among the HID devices, claims and announces it, and lets go of it when
// it is removed. Handles the HID layer's six events.
class Discovery {
public:
    Discovery(SharedState& state, View& view, Timers& timers, HidController& hid);

    // The six events bound to the handlers below.
    HidController::Events events();

    void onArrival(const std::shared_ptr<HidDevice>& device);
    void onRemoval(const std::shared_ptr<HidDevice>& device);
    bool onEnumerate(const std::shared_ptr<HidDevice>& device, int index);
    void onDeviceChange();
    void onCreateError(bool& handled, bool& retryCreate);
    void onDeviceData();
    // The front end is done with the device (the window closes, the command ends): the current
    // device goes back to the HID layer.
    void releaseCurrentDevice();
    // Tries the open of a current device that could not be opened again, the open alone: no
    // scan, and a line only when the reason changes. Runs after every poll tick.
    void retryOpen();

    // An update has ended: the device-change handling held back while it ran (another tweezer
    // came) runs now.
    void updateEnded();

private:
    // One line per plug and failure for a device that could not be opened.
    void tellOpenFailure(const HidDevice& device);
    // While an update runs on a plugged-in device, the device stays current.
    bool holding() const { return state_.updatingDevice && state_.updatingDevice->pluggedIn(); }

    SharedState& state_;
    View& view_;
    Timers& timers_;
    HidController& hid_;
    std::map<std::string, OpenError> told_; // by path, until the device goes or opens
    bool changeHeldBack_ = false;
};

} // namespace velkor
