#include "hid/linux/hidraw_backend.h"

#include "hid/device_lock.h"
#include "hid/feature_read.h"
#include "hid/report_buffer.h"
#include "hid/report_descriptor.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace velkor {

namespace {

// How long the input-report reader waits per read, so that it notices when to stop.
constexpr int kReadTimeoutMs = 200;
constexpr std::size_t kInputReportMax = 64;
// Descriptors are at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::streamsize kDescriptorMax = 4096;

// /dev/hidrawN → its report descriptor in sysfs.
std::vector<std::uint8_t> readReportDescriptor(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kDescriptorMax));
    file.read(reinterpret_cast<char*>(bytes.data()), kDescriptorMax);
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// Where the node's device sits: the name of its USB device in sysfs, the port chain from the
// bus ("3-1", "1-4.2"). None for a device without a USB parent (uhid, Bluetooth, I2C).
std::optional<std::string> usbPort(udev* context, const std::string& path) {
    if (context == nullptr) {
        return std::nullopt;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    udev_device* hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", node.c_str());
    if (hidraw == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> port;
    // The parent belongs to the child: it goes with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    const char* name = usb != nullptr ? udev_device_get_sysname(usb) : nullptr;
    if (name != nullptr) {
        port = name;
    }
    udev_device_unref(hidraw);
    return port;
}

// Transfers on hidapi's handle; the lock is held on a descriptor of its own, since hidapi
// does not hand out its own.
class HidrawConnection final : public HidConnection {
public:
    HidrawConnection(hid_device* device, std::string path, std::unique_ptr<DeviceLock> lock)
        : device_(device), path_(std::move(path)), lock_(std::move(lock)) {}
    ~HidrawConnection() override { hid_close(device_); }
    HidrawConnection(const HidrawConnection&) = delete;
    HidrawConnection& operator=(const HidrawConnection&) = delete;

    // The descriptor does not change while the node is open.
    int featureReportLength() override {
        if (!length_) {
            length_ = longestFeatureReport(readReportDescriptor(path_));
        }
        return *length_;
    }

    bool setFeature(std::span<const std::uint8_t> report) override {
        const int sent = hid_send_feature_report(device_, report.data(), report.size());
        return sent == static_cast<int>(report.size());
    }

    // hidapi takes the report ID in the buffer's first byte and returns the bytes that came,
    // the ID's included.
    std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) override {
        return readFeature(report, [this](std::span<std::uint8_t> buffer) {
            const int got = hid_get_feature_report(device_, buffer.data(), buffer.size());
            return got >= 0 ? std::optional<std::size_t>(got) : std::nullopt;
        });
    }

private:
    hid_device* device_;
    std::string path_;
    std::unique_ptr<DeviceLock> lock_;
    std::optional<int> length_;
};

// A handle of its own: one hid_device is not safe to share between threads. hidraw hands the
// reports of a device without numbered reports over without an ID byte; the layer gets every
// report with its ID first, 0 for those.
class HidrawReader final : public InputReader {
public:
    HidrawReader(hid_device* device, bool numbered, InputReportHandler onReport)
        : device_(device), numbered_(numbered),
          thread_([this, onReport = std::move(onReport)] { run(onReport); }) {}
    ~HidrawReader() override {
        stop_ = true;
        thread_.join();
        hid_close(device_);
    }
    HidrawReader(const HidrawReader&) = delete;
    HidrawReader& operator=(const HidrawReader&) = delete;

private:
    void run(const InputReportHandler& onReport) {
        std::vector<std::uint8_t> buffer(kInputReportMax);
        while (!stop_) {
            const int got = hid_read_timeout(device_, buffer.data(), buffer.size(), kReadTimeoutMs);
            if (got < 0) {
                return; // the device is gone; the next scan reports it
            }
            if (got > 0 && !stop_) {
                std::vector<std::uint8_t> report;
                report.reserve(static_cast<std::size_t>(got) + 1);
                if (!numbered_) {
                    report.push_back(0);
                }
                report.insert(report.end(), buffer.begin(), buffer.begin() + got);
                onReport(std::move(report));
            }
        }
    }

    hid_device* device_;
    const bool numbered_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

struct LinuxHidBackend::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
};

LinuxHidBackend::LinuxHidBackend() : monitor_(std::make_unique<Monitor>()) {
    hid_init();
    monitor_->context = udev_new();
    if (monitor_->context != nullptr) {
        monitor_->monitor = udev_monitor_new_from_netlink(monitor_->context, "udev");
    }
    if (monitor_->monitor != nullptr) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_->monitor, "hidraw", nullptr);
        udev_monitor_enable_receiving(monitor_->monitor);
    }
}

LinuxHidBackend::~LinuxHidBackend() {
    if (monitor_->monitor != nullptr) {
        udev_monitor_unref(monitor_->monitor);
    }
    if (monitor_->context != nullptr) {
        udev_unref(monitor_->context);
    }
    hid_exit();
}

int LinuxHidBackend::changeNoticeFd() const {
    return monitor_->monitor != nullptr ? udev_monitor_get_fd(monitor_->monitor) : -1;
}

bool LinuxHidBackend::takeChangeNotices() {
    if (monitor_->monitor == nullptr) {
        return false;
    }
    bool changed = false;
    while (udev_device* device = udev_monitor_receive_device(monitor_->monitor)) {
        const char* action = udev_device_get_action(device);
        const std::string what = action != nullptr ? action : "";
        // A change (new permissions after a udev trigger) may let a refused open succeed.
        changed = changed || what == "add" || what == "remove" || what == "change";
        udev_device_unref(device);
    }
    return changed;
}

// hidapi lists a node once per top-level collection; the layer wants each device once.
std::vector<HidDeviceInfo> LinuxHidBackend::list() {
    std::vector<HidDeviceInfo> devices;
    std::set<std::string> seen;
    hid_device_info* all = hid_enumerate(0, 0);
    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
        if (info->path == nullptr || !seen.insert(info->path).second) {
            continue;
        }
        devices.push_back({info->path, DeviceAttributes{info->vendor_id, info->product_id},
                           usbPort(monitor_->context, info->path)});
    }
    hid_free_enumeration(all);
    return devices;
}

std::optional<DeviceAttributes> LinuxHidBackend::identify(const std::string& path) {
    for (const HidDeviceInfo& info : list()) {
        if (info.path == path) {
            return info.attributes;
        }
    }
    return std::nullopt;
}

std::unique_ptr<HidConnection> LinuxHidBackend::open(const std::string& path, OpenError& error) {
    std::unique_ptr<DeviceLock> lock = DeviceLock::take(path, error);
    if (!lock) {
        return nullptr;
    }
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        error.failure = OpenFailure::Other;
        return nullptr;
    }
    return std::make_unique<HidrawConnection>(device, path, std::move(lock));
}

std::unique_ptr<InputReader> LinuxHidBackend::startReader(const std::string& path,
                                                          InputReportHandler onReport) {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        return nullptr;
    }
    return std::make_unique<HidrawReader>(device, declaresReportIds(readReportDescriptor(path)),
                                          std::move(onReport));
}

} // namespace velkor
