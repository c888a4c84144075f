#pragma once

#include "hid/backend.h"
#include "hid/device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velkor {

// The platform-free HID layer: scans, the device list, claiming and release, and the six
// events. Scans never nest: one asked for while another runs follows it. A scan that finds a
// listed device whose claim failed (see HidDevice::openError) fires the device-change event
// even when nothing came or went, so that the handlers' enumeration tries the claim again.
class HidController {
public:
    using Post = std::function<void(std::function<void()>)>;

    struct Events {
        std::function<void(const std::shared_ptr<HidDevice>&)> arrival;
        std::function<void(const std::shared_ptr<HidDevice>&)> removal;
        std::function<bool(const std::shared_ptr<HidDevice>&, int index)> enumerate;
        std::function<void()> deviceChange;
        std::function<void(const HidDeviceInfo&, bool& handled, bool& retryCreate)> createError;
        std::function<void(const std::shared_ptr<HidDevice>&, std::uint8_t reportId,
                           std::span<const std::uint8_t> data)>
            deviceData;
    };

    // `post` runs a function later on the GUI thread, from any thread. The first scan is
    // posted at once, so it runs when the event loop does.
    HidController(HidBackend& backend, Post post);
    ~HidController();
    HidController(const HidController&) = delete;
    HidController& operator=(const HidController&) = delete;

    void setEvents(Events events) { events_ = std::move(events); }

    // A notice that the set of device nodes changed; bursts make one scan.
    void requestScan();
    // A scan whose end fires the device-change event even when nothing came or went: the
    // handlers look at a device set they had left alone for a while.
    void requestDeviceChange();
    void scan();

    // Reports every plugged-in device of the list, claimed or not, until the handler says
    // stop. Returns how many were reported.
    int enumerate();
    // Claims a plugged-in, unclaimed device by opening it; false when it is already claimed,
    // unplugged, or cannot be opened (see HidDevice::openError).
    bool checkOut(const std::shared_ptr<HidDevice>& device);
    // Gives a claimed device back. Allowed inside the removal event, also for that device.
    void release(const std::shared_ptr<HidDevice>& device);

    const std::vector<std::shared_ptr<HidDevice>>& devices() const { return list_; }

private:
    std::vector<std::shared_ptr<HidDevice>> freshObjects(bool& failed);
    bool inList(const HidDevice* device) const;
    // A listed device whose claim failed for want of opening it.
    bool awaitingClaim() const;
    void deliverInputReport(const std::weak_ptr<HidDevice>& device,
                            std::vector<std::uint8_t> report);

    HidBackend& backend_;
    Post post_;
    Events events_;
    std::vector<std::shared_ptr<HidDevice>> list_;
    bool scanning_ = false;
    bool scanPosted_ = false;
    bool scanAgain_ = false;
    bool firstScanDone_ = false;
    bool changeOwed_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace velkor
