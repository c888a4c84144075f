#pragma once

#include "hid/backend.h"
#include "hid/transfer_bounds.h"

#include <chrono>
#include <functional>
#include <memory>

namespace velkor {

class WindowsHidSystem;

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
