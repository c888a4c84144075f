#pragma once

#include "hid/backend.h"

#include <memory>

namespace velkor {

// The HID backend on hidapi (hidraw) and a libudev monitor of hidraw nodes.
class LinuxHidBackend final : public HidBackend {
public:
    LinuxHidBackend();
    ~LinuxHidBackend() override;
    LinuxHidBackend(const LinuxHidBackend&) = delete;
    LinuxHidBackend& operator=(const LinuxHidBackend&) = delete;

    // A descriptor that becomes readable when hidraw nodes come or go; -1 without a monitor.
    int changeNoticeFd() const;
    // Takes every pending notice; true when any was an addition, a removal or a change.
    bool takeChangeNotices();

    std::vector<HidDeviceInfo> list() override;
    std::optional<DeviceAttributes> identify(const std::string& path) override;
    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override;
    std::unique_ptr<InputReader> startReader(const std::string& path,
                                             InputReportHandler onReport) override;

private:
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
};

} // namespace velkor
