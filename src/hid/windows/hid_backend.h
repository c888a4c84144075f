#pragma once

#include "hid/backend.h"

#include <chrono>
#include <functional>
#include <memory>

namespace velkor {

class WindowsHidSystem;

// A feature transfer the device has not ended by then is cancelled and fails, so that a device
// that stops answering cannot hold the window's thread (the system's own HidD_SetFeature and
// HidD_GetFeature wait for ever). The device may carry out a command (the erase of the image's
// area) before it ends its transfer, and Linux's hidraw, on which updates are known to work,
// waits 5 s (the kernel's USB control-transfer limit): 4 s is about as long, and one such wait,
// its cancel and an exchange's 30 ms of pauses (protocol/exchange.cpp) stay under the 5 s after
// which Windows shows a window as not responding: 4.03 s, 4.13 s should the cancel take all of
// kCancelWait. kQuietSpell keeps the exchange's other four transfers from waiting as long each.
inline constexpr std::chrono::milliseconds kFeatureTransferTimeout{4000};
// After a transfer that did not end in time, every transfer fails at once (no system call) for
// this long, then the device is asked again. It covers the rest of the exchange and of the
// round it belongs to (a poll tick; the update's start: option test, erase, under-way mark),
// whose exchanges follow back to back with only their 10 ms pauses, about 0.2 s in all at
// Windows' 15.6 ms sleep granularity: a silent device costs such a round one
// kFeatureTransferTimeout, not one per transfer. A device that answers again is asked again a
// poll tick or two later (they are 500 ms apart).
inline constexpr std::chrono::milliseconds kQuietSpell{1000};
// How long a cancelled transfer may take to end. One that does not end by then keeps its
// buffer for the system, and the connection fails every later transfer at once.
inline constexpr std::chrono::milliseconds kCancelWait{100};

// The HID backend on the Windows HID services: SetupAPI lists the HID interfaces, HID.dll
// gives attributes, capabilities and feature transfers, and a message-only window created on
// the constructing (GUI) thread receives the device-node change notices. Feature reports go
// as overlapped IOCTL_HID_SET_FEATURE / IOCTL_HID_GET_FEATURE, bounded by
// kFeatureTransferTimeout and kQuietSpell.
class WindowsHidBackend final : public HidBackend {
public:
    WindowsHidBackend();
    // On other system calls (a test's).
    explicit WindowsHidBackend(std::shared_ptr<WindowsHidSystem> system);
    ~WindowsHidBackend() override;
    WindowsHidBackend(const WindowsHidBackend&) = delete;
    WindowsHidBackend& operator=(const WindowsHidBackend&) = delete;

    // Runs on the GUI thread once per device-node change notice.
    void setChangeNotice(std::function<void()> notice);
    // The notice window (an HWND), for a test to post a notice to.
    void* noticeWindow() const;

    std::vector<HidDeviceInfo> list() override;
    std::optional<DeviceAttributes> identify(const std::string& path) override;
    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override;
    std::unique_ptr<InputReader> startReader(const std::string& path,
                                             InputReportHandler onReport) override;

private:
    struct Notices;
    std::shared_ptr<WindowsHidSystem> system_;
    std::unique_ptr<Notices> notices_;
};

} // namespace velkor
