#include "core/discovery.h"

#include "hid/open_error_text.h"
#include "update/firmware_version.h"

#include <string>

namespace velkor {

namespace {

std::string announcementTitle(const std::string& model) {
    return "Прошивка версии " + std::string(kFirmwareVersion) + " для пинцет Велкор-" + model;
}

} // namespace

Discovery::Discovery(SharedState& state, View& view, Timers& timers, HidController& hid)
    : state_(state), view_(view), timers_(timers), hid_(hid) {}

HidController::Events Discovery::events() {
    HidController::Events events;
    events.arrival = [this](const auto& device) {
        onArrival(device);
    };
    events.removal = [this](const auto& device) {
        onRemoval(device);
    };
    events.enumerate = [this](const auto& device, int index) {
        return onEnumerate(device, index);
    };
    events.deviceChange = [this] {
        onDeviceChange();
    };
    events.createError = [this](const HidDeviceInfo&, bool& handled, bool& retry) {
        onCreateError(handled, retry);
    };
    events.deviceData = [this](const auto&, std::uint8_t, auto) {
        onDeviceData();
    };
    return events;
}

void Discovery::onArrival(const std::shared_ptr<HidDevice>&) {
    state_.serialRead = false;
    state_.deviceAnnounced = false;
    state_.pollRan = false;
    if (!state_.currentDevice) {
        hid_.enumerate();
    }
}

bool Discovery::onEnumerate(const std::shared_ptr<HidDevice>& device, int) {
    if (holding() && device != state_.updatingDevice) {
        return true;
    }
    state_.serialRead = false;
    if (device->attributes() == kDeviceIdentity) {
        if (!state_.deviceAnnounced) {
            state_.modelText = kModel17Text;
            view_.setTitle(announcementTitle(state_.modelText));
            view_.appendLog(connectedLine(state_.modelText));
        }
        state_.deviceAnnounced = true;
        state_.pollRan = false;
        state_.currentDevice = device;
        hid_.checkOut(device);
        tellOpenFailure(*device);
        state_.modelCode = kModel17Code;
    }
    view_.setSerialText("");
    return true;
}

void Discovery::tellOpenFailure(const HidDevice& device) {
    const OpenError& error = device.openError();
    if (error.failure == OpenFailure::None) {
        told_.erase(device.path());
        return;
    }
    const auto told = told_.find(device.path());
    if (told != told_.end() && told->second == error) {
        return;
    }
    told_[device.path()] = error;
    view_.appendLog(openErrorLine(device.path(), error));
}

// No notice comes when a holder lets go of the device, nor on Windows after an arrival whose
// open failed (the device not ready yet): the tick is the only retry. A node without access
// is left to the change notice that its new permissions bring (udev's), as before.
void Discovery::retryOpen() {
    const std::shared_ptr<HidDevice> device = state_.currentDevice;
    if (!device || device->checkedOut() || device->openError().failure == OpenFailure::None ||
        device->openError().failure == OpenFailure::NoAccess) {
        return;
    }
    hid_.checkOut(device);
    tellOpenFailure(*device);
}

void Discovery::onDeviceChange() {
    if (holding()) {
        changeHeldBack_ = true;
        return;
    }
    state_.currentDevice.reset();
    hid_.enumerate();
    state_.serialRead = false;
}

// Only the current device's removal stops the work; another device that goes (a mouse, a
// second tweezer we had claimed) is at most given back.
void Discovery::onRemoval(const std::shared_ptr<HidDevice>& device) {
    state_.serialRead = false;
    told_.erase(device->path());
    if (device == state_.updatingDevice) {
        // Its removal ends the update, and the scan that found it gone looks at the rest.
        state_.updatingDevice.reset();
        changeHeldBack_ = false;
    }
    if (device != state_.currentDevice) {
        if (device->checkedOut()) {
            hid_.release(device);
        }
        return;
    }
    if (state_.pollRan) {
        view_.appendLog(removedLine(state_.modelText));
        state_.pollRan = false;
    }
    timers_.setTimerEnabled(TimerId::Poll, true);
    timers_.setTimerEnabled(TimerId::Completion, false);
    timers_.setTimerEnabled(TimerId::Programming, false);
    view_.setProgressPosition(0);
    const std::shared_ptr<HidDevice> current = std::move(state_.currentDevice);
    state_.currentDevice.reset();
    hid_.release(current);
}

void Discovery::onCreateError(bool& handled, bool&) {
    state_.serialRead = false;
    handled = true;
}

void Discovery::onDeviceData() {
    state_.serialRead = false;
    if (!holding()) {
        state_.currentDevice.reset();
    }
}

void Discovery::updateEnded() {
    if (changeHeldBack_) {
        changeHeldBack_ = false;
        hid_.requestDeviceChange();
    }
}

void Discovery::releaseCurrentDevice() {
    if (state_.currentDevice) {
        hid_.release(state_.currentDevice);
    }
    state_.currentDevice.reset();
}

} // namespace velkor
