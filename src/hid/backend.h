#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

struct DeviceAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const DeviceAttributes&) const = default;
};

// One HID device the system lists. No attributes: it could not be identified. The port is
// where the device sits, as the system names it (Linux: the USB port chain, "1-4.2"; Windows:
// the location path): a replugged device may get another path, never another port. None when
// the system tells no port (a device without a USB parent).
struct HidDeviceInfo {
    HidDeviceInfo() = default;
    // The port is optional, so that a listing without ports needs no word of it.
    HidDeviceInfo(std::string devicePath, std::optional<DeviceAttributes> identified,
                  std::optional<std::string> sitsOn = std::nullopt)
        : path(std::move(devicePath)), attributes(identified), port(std::move(sitsOn)) {}

    std::string path;
    std::optional<DeviceAttributes> attributes;
    std::optional<std::string> port;
};

// Why a device could not be opened for transfers. Opening a device is claiming it: a
// connection holds the device's lock until it is destroyed (on Linux an advisory lock on the
// node, which the kernel drops when the process ends), so two programs never interleave their
// exchanges with one device. A second program's open fails with Busy.
enum class OpenFailure {
    None,
    NoAccess, // the node's permissions refuse us (no udev rule)
    Busy,     // another program holds the device
    Gone,     // the node vanished before it could be opened
    Other,
};

struct OpenError {
    OpenFailure failure = OpenFailure::None;
    // Busy: the program holding the device, e.g. "velkor-updater (pid 4242)"; may be empty.
    std::string holder;
    bool operator==(const OpenError&) const = default;
};

// An open device. Transfers hand over report.size() bytes, report ID first.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // The longest feature report in bytes, report ID included; 0 when it cannot be had.
    virtual int featureReportLength() = 0;
    virtual bool setFeature(std::span<const std::uint8_t> report) = 0;
    // How many bytes of the answer came, report ID included, at most report.size(); the bytes
    // of `report` past them are left as they were. Nothing when the read failed; 0 is an
    // answer without bytes. A platform that cannot count counts the whole report.
    virtual std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) = 0;
};

// Reads a claimed device's input reports until destroyed. Its callback may run on a thread
// of its own; it must only post to the GUI thread.
class InputReader {
public:
    virtual ~InputReader() = default;
};

using InputReportHandler = std::function<void(std::vector<std::uint8_t> report)>;

// What the HID layer needs of the platform.
class HidBackend {
public:
    virtual ~HidBackend() = default;

    // The present HID devices, in the system's order.
    virtual std::vector<HidDeviceInfo> list() = 0;
    // Another try at identifying one device.
    virtual std::optional<DeviceAttributes> identify(const std::string& path) = 0;
    // Opens for reading and writing and takes the device's lock; null when either is refused,
    // with `error` saying why (None after a success).
    virtual std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) = 0;
    // Null when the device cannot be read from.
    virtual std::unique_ptr<InputReader> startReader(const std::string& path,
                                                     InputReportHandler onReport) = 0;
};

// A backend that hands every call to another: a layer over a backend overrides only what it
// changes.
class ForwardingBackend : public HidBackend {
public:
    explicit ForwardingBackend(HidBackend& inner) : inner_(inner) {}

    std::vector<HidDeviceInfo> list() override { return inner_.list(); }
    std::optional<DeviceAttributes> identify(const std::string& path) override {
        return inner_.identify(path);
    }
    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override {
        return inner_.open(path, error);
    }
    std::unique_ptr<InputReader> startReader(const std::string& path,
                                             InputReportHandler onReport) override {
        return inner_.startReader(path, std::move(onReport));
    }

protected:
    HidBackend& inner_;
};

} // namespace velkor
