#pragma once

#include "hid/backend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velkor {

class HidController;

// The HID layer's object for one device. Handlers hold it through shared_ptr, so a device
// released or unplugged while a handler still refers to it stays a valid object whose
// transfers fail.
class HidDevice {
public:
    HidDevice(HidBackend& backend, HidDeviceInfo info);
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    const std::string& path() const { return path_; }
    const std::optional<std::string>& port() const { return port_; }
    DeviceAttributes attributes() const { return attributes_; }
    bool pluggedIn() const { return pluggedIn_; }
    bool checkedOut() const { return checkedOut_; }
    // Why the last attempt to open the device failed; failure None while it is open or before
    // any attempt.
    const OpenError& openError() const { return openError_; }

    // The device's feature report length (its capabilities); 0 when it cannot be had.
    int featureReportLength();
    bool setFeature(std::span<const std::uint8_t> report);
    // As HidConnection::getFeature; nothing when the device cannot be opened.
    std::optional<std::size_t> getFeature(std::span<std::uint8_t> report);

private:
    friend class HidController;

    HidConnection* connection();
    // A claim tries the node again, whatever an earlier attempt met.
    HidConnection* reopen();
    void closeHandles();

    HidBackend* backend_;
    std::string path_;
    std::optional<std::string> port_;
    DeviceAttributes attributes_;
    bool pluggedIn_ = true;
    bool checkedOut_ = false;
    bool released_ = false;
    bool openFailed_ = false;
    OpenError openError_;
    std::unique_ptr<HidConnection> connection_;
    std::unique_ptr<InputReader> reader_;
};

} // namespace velkor
