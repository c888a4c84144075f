#include "support/emulated_hidraw.h"

#include "protocol/report.h"
#include "support/image_version.h"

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
    mutable std::mutex mutex;
    std::shared_ptr<sim::SimulatedDevice> device;
    int refused = 0;
    std::deque<std::vector<std::uint8_t>> inputReports; // for the next reads, in order
    unsigned int readHoldMs = 0;                        // how long a read waits for one
    TransferFault fault;
    int faultsLeft = 0;
    int faulted = 0;
    std::size_t taken = 0;        // requests the device took of the fault's command
    std::uint8_t lastCommand = 0; // of the last request the device took

    // Whether the fault strikes this transfer; a set carries `command`, a get answers the
    // last request taken.
    std::optional<TransferFault> strike(bool set, std::uint8_t command) {
        const std::lock_guard lock(mutex);
        using Kind = TransferFault::Kind;
        if (faultsLeft <= 0 || (fault.kind == Kind::SetFails) != set) {
            return std::nullopt;
        }
        const std::uint8_t of = set ? command : lastCommand;
        if (fault.onlyCommand != 0 && of != fault.onlyCommand) {
            return std::nullopt;
        }
        const std::size_t ordinal = set ? taken + 1 : taken;
        if (ordinal <= static_cast<std::size_t>(std::max(fault.startAfter, 0))) {
            return std::nullopt;
        }
        --faultsLeft;
        ++faulted;
        return fault;
    }

    void tookRequest(std::uint8_t command) {
        const std::lock_guard lock(mutex);
        lastCommand = command;
        if (fault.onlyCommand == 0 || command == fault.onlyCommand) {
            ++taken;
        }
    }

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

constexpr const char* kHidRoot = "/sys/devices/virtual/hid/";

// The kernel numbers HID devices in the order they come; each node here has its own.
std::string hidName(const char* ids, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04X", ids, static_cast<unsigned>(number + 1));
    return name;
}

std::string tweezersHid(int number) {
    return hidName("0003:FF4D:F524", number);
}

std::string nodeName(int number) {
    return "hidraw" + std::to_string(number);
}

std::string nodePath(int number) {
    return "/dev/" + nodeName(number);
}

std::string nodeSysPath(const std::string& hidSysPath, int number) {
    return hidSysPath + "/hidraw/" + nodeName(number);
}

// The host controller the emulated USB buses hang from.
constexpr const char* kUsbHost = "/sys/devices/pci0000:00/0000:00:14.0/";

// A USB device at `port` ("1-4.2": bus 1, port 4 of the root hub, port 2 of the hub there)
// and its interface 0, as the kernel shows them; the interface's path.
std::string usbTree(const std::string& port, std::string& tree) {
    const std::string bus = "usb" + port.substr(0, port.find('-'));
    const std::string device = std::string(kUsbHost).substr(4) + bus + "/" + port;
    const std::string interface = device + "/" + port + ":1.0";
    tree = "P: " + device +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=ff4d\nA: idProduct=f524\n\n"
           "P: " +
           interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n";
    return "/sys" + interface;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A HID parent at `hidSysPath` and its hidraw node, as the kernel shows them.
std::string deviceTree(const std::string& hidSysPath, const std::string& hid,
                       const std::string& node, int minor, const std::string& id,
                       const std::vector<std::uint8_t>& descriptor) {
    const std::string devpath = hidSysPath.substr(4);
    return "P: " + devpath + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:" + id +
           "\nE: HID_NAME=Test device\nE: HID_UNIQ=\nH: report_descriptor=" + hex(descriptor) +
           "\n\nP: " + devpath + "/hidraw/" + node + "\nN: " + node +
           "=00\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node +
           "\nA: dev=240:" + std::to_string(minor) + "\nL: device=../../../" + hid + "\n";
}

// What the ioctl completes with: its result and errno.
struct Completion {
    glong result;
    int error;
};

Completion done(std::size_t length) {
    return {static_cast<glong>(length), 0};
}

constexpr Completion kFailed{-1, EIO};

// One feature transfer, through the node's fault first.
Completion featureTransfer(bool set, std::span<std::uint8_t> bytes, EmulatedHidraw::Link& link,
                           sim::SimulatedDevice& device) {
    const std::uint8_t command = set && bytes.size() > report::kStatus ? bytes[report::kStatus] : 0;
    const std::optional<TransferFault> fault = link.strike(set, command);
    if (fault && fault->kind != TransferFault::Kind::ShortGet) {
        return {-1, fault->error};
    }
    if (set) {
        if (!device.receive(bytes)) {
            return kFailed;
        }
        link.tookRequest(command);
        return done(bytes.size());
    }
    if (!fault) {
        return device.answer(bytes) ? done(bytes.size()) : kFailed;
    }
    CommandReport answer{};
    if (!device.answer(std::span(answer).first(std::min(bytes.size(), kReportSize)))) {
        return kFailed;
    }
    const std::size_t handed = std::min({fault->length, bytes.size(), kReportSize});
    std::copy_n(answer.begin(), handed, bytes.begin());
    return done(handed);
}

void completeIoctl(UMockdevIoctlClient* client, const std::vector<std::uint8_t>& descriptor,
                   EmulatedHidraw::Link& link, sim::SimulatedDevice& device) {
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
        const Completion completion = featureTransfer(
            _IOC_NR(request) == 0x06, std::span<std::uint8_t>(data->data, length), link, device);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, completion.result, completion.error);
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
    completeIoctl(client, device->reportDescriptor(), *link, *device);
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
    : readHoldMs_(static_cast<unsigned int>(readHold.count())) {
    testbed_ = umockdev_testbed_new();
    // Known only once a testbed exists.
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed_);
        throw std::runtime_error("run under umockdev-wrapper");
    }
}

// The links outlive the handlers that answer with them.
EmulatedHidraw::~EmulatedHidraw() {
    g_object_unref(testbed_);
    for (auto& [number, node] : nodes_) {
        g_object_unref(node.handler);
    }
}

EmulatedHidraw::Node& EmulatedHidraw::node(int number) {
    if (number < 0 || number == kOtherDeviceNumber) {
        throw std::invalid_argument("no tweezers node " + std::to_string(number));
    }
    auto [it, added] = nodes_.try_emplace(number);
    Node& node = it->second;
    if (added) {
        node.link = std::make_unique<Link>();
        node.link->readHoldMs = readHoldMs_;
        node.handler = umockdev_ioctl_base_new();
        g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(handleIoctl), node.link.get());
        g_signal_connect(node.handler, "handle-read", G_CALLBACK(handleRead), node.link.get());
    }
    return node;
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

void EmulatedHidraw::sendInputReport(int number, std::vector<std::uint8_t> bytes) {
    Link& link = *node(number).link;
    const std::lock_guard lock(link.mutex);
    link.inputReports.push_back(std::move(bytes));
}

int EmulatedHidraw::refusedTransfers(int number) const {
    const auto it = nodes_.find(number);
    if (it == nodes_.end()) {
        return 0;
    }
    const Link& link = *it->second.link;
    const std::lock_guard lock(link.mutex);
    return link.refused;
}

void EmulatedHidraw::setTransferFault(int number, const TransferFault& fault) {
    Link& link = *node(number).link;
    const std::lock_guard lock(link.mutex);
    link.fault = fault;
    link.faultsLeft = fault.count;
    link.faulted = 0;
    link.taken = 0;
}

void EmulatedHidraw::clearTransferFault(int number) {
    setTransferFault(number, TransferFault{.count = 0});
}

int EmulatedHidraw::faultedTransfers(int number) const {
    const auto it = nodes_.find(number);
    if (it == nodes_.end()) {
        return 0;
    }
    const Link& link = *it->second.link;
    const std::lock_guard lock(link.mutex);
    return link.faulted;
}

bool EmulatedHidraw::plugged(int number) const {
    const auto it = nodes_.find(number);
    return it != nodes_.end() && it->second.device != nullptr;
}

void EmulatedHidraw::addOtherDevice() {
    const std::string hid = hidName("0003:046D:C077", kOtherDeviceNumber);
    add(deviceTree(kHidRoot + hid, hid, nodeName(kOtherDeviceNumber), kOtherDeviceNumber,
                   "0000046D:0000C077", sim::SimulatedDevice().reportDescriptor()));
}

std::string EmulatedHidraw::plugAt(int number, std::shared_ptr<sim::SimulatedDevice> device,
                                   const std::string& port) {
    if (plugged(number)) {
        unplugAt(number);
    }
    reportTheImagesVersionAfterAnUpdate(*device);
    Node& plugged = node(number);
    plugged.device = std::move(device);
    {
        const std::lock_guard lock(plugged.link->mutex);
        plugged.link->device = plugged.device;
    }
    // Before the node exists, so that every open of it reaches the handler.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, nodePath(number).c_str(), plugged.handler,
                                       &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach the ioctl handler: " + message);
    }
    std::string usb;
    const std::string parent = port.empty() ? std::string(kHidRoot) : usbTree(port, usb) + "/";
    plugged.hidSysPath = parent + tweezersHid(number);
    plugged.usbSysPaths.clear();
    if (!port.empty()) {
        plugged.usbSysPaths = {parent.substr(0, parent.size() - 1),
                               parent.substr(0, parent.rfind('/', parent.size() - 2))};
    }
    add(usb + deviceTree(plugged.hidSysPath, tweezersHid(number), nodeName(number), number,
                         "0000FF4D:0000F524", plugged.device->reportDescriptor()));
    return nodePath(number);
}

void EmulatedHidraw::announceChange(int number) {
    umockdev_testbed_uevent(testbed_, nodeSysPath(node(number).hidSysPath, number).c_str(),
                            "change");
}

void EmulatedHidraw::setNodeMode(int number, unsigned mode) {
    if (chmod((root() + nodePath(number)).c_str(), static_cast<mode_t>(mode)) != 0) {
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

void EmulatedHidraw::unplugAt(int number) {
    if (!plugged(number)) {
        return;
    }
    Node& gone = nodes_.at(number);
    {
        const std::lock_guard lock(gone.link->mutex);
        gone.link->device.reset();
    }
    const std::string base = root();
    const std::string hid = tweezersHid(number);
    for (const std::string& link :
         {"/sys/class/hidraw/" + nodeName(number), "/sys/dev/char/240:" + std::to_string(number),
          nodePath(number), "/sys/bus/hid/devices/" + hid}) {
        std::remove((base + link).c_str());
    }
    for (const std::string& usb : gone.usbSysPaths) {
        std::remove((base + "/sys/bus/usb/devices/" + usb.substr(usb.rfind('/') + 1)).c_str());
    }
    const std::string nodeSys = nodeSysPath(gone.hidSysPath, number);
    umockdev_testbed_uevent(testbed_, nodeSys.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, gone.hidSysPath.c_str(), "remove");
    for (const std::string& usb : gone.usbSysPaths) {
        umockdev_testbed_uevent(testbed_, usb.c_str(), "remove");
    }
    umockdev_testbed_remove_device(testbed_, nodeSys.c_str());
    umockdev_testbed_remove_device(testbed_, gone.hidSysPath.c_str());
    for (const std::string& usb : gone.usbSysPaths) {
        umockdev_testbed_remove_device(testbed_, usb.c_str());
    }
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, nodePath(number).c_str(), &error);
    g_clear_error(&error);
    gone.device.reset();
}

} // namespace velkor::testing
