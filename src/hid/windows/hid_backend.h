#pragma once

#include "hid/backend.h"

#include <functional>
#include <memory>

namespace velkor {

// The HID backend on the Windows HID services: SetupAPI lists the HID interfaces, HID.dll
// gives attributes, capabilities and feature transfers, and a message-only window created on
// the constructing (GUI) thread receives the device-node change notices.
class WindowsHidBackend final : public HidBackend {
public:
    WindowsHidBackend();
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
    std::unique_ptr<Notices> notices_;
};

} // namespace velkor
