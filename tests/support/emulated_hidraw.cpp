#include "support/emulated_hidraw.h"

#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <linux/hidraw.h>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velkor::testing {

struct EmulatedHidraw::Link {
    std::mutex mutex;
    std::shared_ptr<sim::SimulatedDevice> device;
    int refused = 0;
    std::deque<std::vector<std::uint8_t>> inputReports; // for the next reads, in order
    unsigned int readHoldMs = 0;                        // how long a read waits for one

    std::optional<std::vector<std::uint8_t>> nextInputReport() {
        const std::lock_guard lock(mutex);
        if (inputReports.empty()) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> report = std::move(inputReports.front());
        inputReports.pop_front();
        return report;
    }

    std::shared_ptr<sim::SimulatedDevice> current() {
        const std::lock_guard lock(mutex);
        return device;
    }
};

namespace {

constexpr const char* kHid = "0003:FF4D:F524.0001";
constexpr const char* kHidSysPath = "/sys/devices/virtual/hid/0003:FF4D:F524.0001";
constexpr const char* kNodeSysPath = "/sys/devices/virtual/hid/0003:FF4D:F524.0001/hidraw/hidraw0";

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A HID parent and its hidraw node, as the kernel shows them.
std::string deviceTree(const std::string& hid, const std::string& node, int minor,
                       const std::string& id, const std::vector<std::uint8_t>& descriptor) {
    return "P: /devices/virtual/hid/" + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:" + id +
           "\nE: HID_NAME=Test device\nE: HID_UNIQ=\nH: report_descriptor=" + hex(descriptor) +
           "\n\nP: /devices/virtual/hid/" + hid + "/hidraw/" + node + "\nN: " + node +
           "=00\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node +
           "\nA: dev=240:" + std::to_string(minor) + "\nL: device=../../../" + hid + "\n";
}

void completeIoctl(UMockdevIoctlClient* client, const std::vector<std::uint8_t>& descriptor,
                   sim::SimulatedDevice& device) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    const auto resolve = [&](gsize length) {
        return umockdev_ioctl_data_resolve(arg, 0, length, &error);
    };
    // A client that has gone (a process killed in the middle of a transfer) leaves nothing
    // to resolve.
    const auto gone = [&](UMockdevIoctlData* data) {
        if (data != nullptr) {
            return false;
        }
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    };
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* data = resolve(sizeof(int));
        if (gone(data)) {
            return;
        }
        const int size = static_cast<int>(descriptor.size());
        std::memcpy(data->data, &size, sizeof size);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = resolve(sizeof(hidraw_report_descriptor));
        if (gone(data)) {
            return;
        }
        auto* out = reinterpret_cast<hidraw_report_descriptor*>(data->data);
        out->size = static_cast<__u32>(descriptor.size());
        std::memcpy(out->value, descriptor.data(), descriptor.size());
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (_IOC_TYPE(request) == 'H' &&
               (_IOC_NR(request) == 0x06 || _IOC_NR(request) == 0x07)) {
        const gsize length = _IOC_SIZE(request);
        UMockdevIoctlData* data = resolve(length);
        if (gone(data)) {
            return;
        }
        const std::span<std::uint8_t> bytes(data->data, length);
        const bool ok = _IOC_NR(request) == 0x06 ? device.receive(bytes) : device.answer(bytes);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, ok ? static_cast<glong>(length) : -1, ok ? 0 : EIO);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* link = static_cast<EmulatedHidraw::Link*>(user);
    const std::shared_ptr<sim::SimulatedDevice> device = link->current();
    if (!device || !device->pluggedIn()) {
        {
            const std::lock_guard lock(link->mutex);
            ++link->refused;
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    completeIoctl(client, device->reportDescriptor(), *device);
    return TRUE;
}

// A read ends with the next input report the test has queued, as the node hands it over.
bool completeWithInputReport(UMockdevIoctlClient* client, EmulatedHidraw::Link& link) {
    std::optional<std::vector<std::uint8_t>> report = link.nextInputReport();
    if (!report) {
        return false;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    if (buffer == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    const std::size_t length =
        std::min(report->size(), static_cast<std::size_t>(std::max(buffer->data_len, 0)));
    std::memcpy(buffer->data, report->data(), length);
    umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
    return true;
}

struct HeldRead {
    UMockdevIoctlClient* client;
    EmulatedHidraw::Link* link;
};

gboolean endHeldRead(gpointer user) {
    auto* held = static_cast<HeldRead*>(user);
    if (umockdev_ioctl_client_get_connected(held->client) &&
        !completeWithInputReport(held->client, *held->link)) {
        umockdev_ioctl_client_complete(held->client, -1, EAGAIN);
    }
    return G_SOURCE_REMOVE;
}

void freeHeldRead(gpointer user) {
    auto* held = static_cast<HeldRead*>(user);
    g_object_unref(held->client);
    delete held;
}

// Without a queued input report a read is held, then ends with one if the test queued it
// meanwhile, or with nothing.
gboolean handleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* link = static_cast<EmulatedHidraw::Link*>(user);
    if (completeWithInputReport(client, *link)) {
        return TRUE;
    }
    if (link->readHoldMs == 0) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    GSource* timeout = g_timeout_source_new(link->readHoldMs);
    auto* held = new HeldRead{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), link};
    g_source_set_callback(timeout, endHeldRead, held, freeHeldRead);
    g_source_attach(timeout, g_main_context_get_thread_default());
    g_source_unref(timeout);
    return TRUE;
}

} // namespace

EmulatedHidraw::EmulatedHidraw(std::chrono::milliseconds readHold)
    : link_(std::make_unique<Link>()), readHoldMs_(static_cast<unsigned int>(readHold.count())) {
    testbed_ = umockdev_testbed_new();
    // Known only once a testbed exists.
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed_);
        throw std::runtime_error("run under umockdev-wrapper");
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(handleIoctl), link_.get());
    link_->readHoldMs = readHoldMs_;
    g_signal_connect(handler_, "handle-read", G_CALLBACK(handleRead), link_.get());
}

EmulatedHidraw::~EmulatedHidraw() {
    g_object_unref(testbed_);
    g_object_unref(handler_);
}

void EmulatedHidraw::add(const std::string& tree) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add a device: " + message);
    }
}

std::string EmulatedHidraw::root() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string path = dir;
    g_free(dir);
    return path;
}

void EmulatedHidraw::sendInputReport(std::vector<std::uint8_t> bytes) {
    const std::lock_guard lock(link_->mutex);
    link_->inputReports.push_back(std::move(bytes));
}

int EmulatedHidraw::refusedTransfers() const {
    const std::lock_guard lock(link_->mutex);
    return link_->refused;
}

void EmulatedHidraw::addOtherDevice() {
    add(deviceTree("0003:046D:C077.0002", "hidraw1", 1, "0000046D:0000C077",
                   sim::SimulatedDevice().reportDescriptor()));
}

void EmulatedHidraw::plug(std::shared_ptr<sim::SimulatedDevice> device) {
    if (device_) {
        unplug();
    }
    device_ = std::move(device);
    {
        const std::lock_guard lock(link_->mutex);
        link_->device = device_;
    }
    // Before the node exists, so that every open of it reaches the handler.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, "/dev/hidraw0", handler_, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the ioctl handler: " + message);
    }
    add(deviceTree(kHid, "hidraw0", 0, "0000FF4D:0000F524", device_->reportDescriptor()));
}

void EmulatedHidraw::announceChange() {
    umockdev_testbed_uevent(testbed_, kNodeSysPath, "change");
}

void EmulatedHidraw::setNodeMode(unsigned mode) {
    if (chmod((root() + "/dev/hidraw0").c_str(), static_cast<mode_t>(mode)) != 0) {
        throw std::runtime_error("cannot set the node's mode");
    }
}

void EmulatedHidraw::shareWith(unsigned uid, unsigned gid) {
    namespace fs = std::filesystem;
    const fs::path base = root();
    const auto hand = [&](const fs::path& path) {
        if (lchown(path.c_str(), uid, gid) != 0) {
            throw std::runtime_error("cannot hand over " + path.string());
        }
    };
    hand(base);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
        hand(entry.path());
    }
}

void EmulatedHidraw::unplug() {
    if (!device_) {
        return;
    }
    {
        const std::lock_guard lock(link_->mutex);
        link_->device.reset();
    }
    const std::string base = root();
    for (const std::string link : {"/sys/class/hidraw/hidraw0", "/sys/dev/char/240:0",
                                   "/dev/hidraw0", "/sys/bus/hid/devices/0003:FF4D:F524.0001"}) {
        std::remove((base + link).c_str());
    }
    umockdev_testbed_uevent(testbed_, kNodeSysPath, "remove");
    umockdev_testbed_uevent(testbed_, kHidSysPath, "remove");
    umockdev_testbed_remove_device(testbed_, kNodeSysPath);
    umockdev_testbed_remove_device(testbed_, kHidSysPath);
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, "/dev/hidraw0", &error);
    g_clear_error(&error);
    device_.reset();
}

} // namespace velkor::testing
