#pragma once

#include "device/hid_controller.h"
#include "device/state.h"
#include "device/timers.h"
#include "device/view.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr DeviceAttributes kDeviceIdentity{0xFF4D, 0xF524};
// The one model the tool connects to: ModelCode and ModelText once a device is found.
inline constexpr std::uint8_t kModel17Code = 17;
inline constexpr std::string_view kModel17Text = "17";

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
    // The window closes: the current device goes back to the HID layer.
    void formClose();
    // While another program holds the device, asks for a scan, whose device-change event
    // tries the claim again. The window calls it at every poll tick.
    void retryHeldDevice();

    // From an update's start to its end, the current device stays current while it is
    // plugged in: no scan replaces it and no input report takes it away, so that every chunk
    // goes to the device that was erased. Another tweezer that comes meanwhile is neither
    // claimed nor announced; the end of the update asks for the device-change handling that
    // was held back.
    void holdForUpdate();
    void updateEnded();
    // The device an update is held to; null outside an update and once it has gone.
    const std::shared_ptr<HidDevice>& updatingDevice() const { return updating_; }

private:
    // One line per plug and failure for a device that could not be opened.
    void tellOpenFailure(const HidDevice& device);
    bool holding() const { return updating_ && updating_->pluggedIn(); }

    SharedState& state_;
    View& view_;
    Timers& timers_;
    HidController& hid_;
    std::map<std::string, OpenError> told_; // by path, until the device goes or opens
    std::shared_ptr<HidDevice> updating_;
    bool changeHeldBack_ = false;
};

} // namespace velkor
