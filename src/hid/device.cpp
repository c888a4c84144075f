#include "hid/device.h"

namespace velkor {

HidDevice::HidDevice(HidBackend& backend, HidDeviceInfo info)
    : backend_(&backend), path_(std::move(info.path)), port_(std::move(info.port)),
      attributes_(info.attributes.value_or(DeviceAttributes{})) {}

HidDevice::~HidDevice() = default;

// Opened on first use, so that listing never needs access to devices that are not ours.
HidConnection* HidDevice::connection() {
    if (!connection_ && pluggedIn_ && !released_ && !openFailed_) {
        connection_ = backend_->open(path_, openError_);
        openFailed_ = !connection_;
        if (connection_) {
            openError_ = {};
        }
    }
    return connection_.get();
}

HidConnection* HidDevice::reopen() {
    openFailed_ = false;
    return connection();
}

int HidDevice::featureReportLength() {
    HidConnection* c = connection();
    return c != nullptr ? c->featureReportLength() : 0;
}

bool HidDevice::setFeature(std::span<const std::uint8_t> report) {
    HidConnection* c = connection();
    return c != nullptr && c->setFeature(report);
}

std::optional<std::size_t> HidDevice::getFeature(std::span<std::uint8_t> report) {
    HidConnection* c = connection();
    return c != nullptr ? c->getFeature(report) : std::nullopt;
}

void HidDevice::closeHandles() {
    reader_.reset();
    connection_.reset();
}

} // namespace velkor
