#include "kernel/uhid_bridge.h"

#include "support/eventually.h"
#include "support/image_version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/uhid.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velkor::testing {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kBusUsb = 0x03;
constexpr auto kNodeWait = 5s;
// How long a device that took its last command stays before it goes, unless the host asks
// for something first.
constexpr int kGoingAway = 20; // ms
// The kernel's HID device name of the tweezers: bus, vendor and product, then a sequence number.
constexpr const char* kHidNamePrefix = "0003:FF4D:F524.";

std::system_error systemError(const std::string& what) {
    return {errno, std::generic_category(), what};
}

// The tweezers' hidraw node, from the kernel's own listing; empty while there is none.
std::string findNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        const std::filesystem::path parent =
            std::filesystem::read_symlink(entry.path() / "device", error);
        if (!error && parent.filename().string().starts_with(kHidNamePrefix)) {
            const std::string node = "/dev/" + entry.path().filename().string();
            if (std::filesystem::exists(node, error)) {
                return node;
            }
        }
    }
    return {};
}

} // namespace

UhidBridge::UhidBridge() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw systemError("cannot open /dev/uhid");
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        ::close(fd_);
        throw systemError("cannot make an eventfd");
    }
    thread_ = std::thread([this] { serve(); });
}

UhidBridge::~UhidBridge() {
    unplug();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(stopFd_);
    ::close(fd_);
}

std::string UhidBridge::plug(std::shared_ptr<sim::SimulatedDevice> device) {
    unplug();
    const std::vector<std::uint8_t> descriptor = device->reportDescriptor();
    reportTheImagesVersionAfterAnUpdate(*device);
    device->setUnplugHandler([this] { unplugAsked_ = true; });
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "Velkor-17 tweezers");
    create.rd_size = static_cast<std::uint16_t>(descriptor.size());
    create.bus = kBusUsb;
    create.vendor = 0xFF4D;
    create.product = 0xF524;
    std::copy(descriptor.begin(), descriptor.end(), create.rd_data);
    {
        const std::lock_guard lock(mutex_);
        device->setPluggedIn(true);
        device_ = std::move(device);
        unplugAsked_ = false;
        if (!write(event)) {
            throw systemError("cannot create the uhid device");
        }
        created_ = true;
    }
    // The kernel adds the device from a worker of its own, after the write has returned.
    std::string node;
    if (!eventually([&] { return !(node = findNode()).empty(); }, kNodeWait, 10ms)) {
        throw std::runtime_error("the kernel made no hidraw node for the uhid device");
    }
    return node;
}

void UhidBridge::unplug() {
    const std::lock_guard lock(mutex_);
    destroy();
}

// With mutex_ held: a request that finds the device going is its last.
void UhidBridge::leaveUnanswered() {
    if (goingAway_) {
        destroy();
    } else {
        --faults_.unanswered;
    }
}

// With mutex_ held.
void UhidBridge::destroy() {
    goingAway_ = false;
    if (!created_) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    write(event);
    created_ = false;
    if (device_) {
        device_->setPluggedIn(false);
        device_->setUnplugHandler({});
    }
    device_.reset();
}

bool UhidBridge::plugged() const {
    const std::lock_guard lock(mutex_);
    return created_;
}

void UhidBridge::setLinkFaults(const LinkFaults& faults) {
    const std::lock_guard lock(mutex_);
    faults_ = faults;
}

int UhidBridge::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// A reply the kernel refuses (its request timed out, the device went) is no answer.
bool UhidBridge::write(const uhid_event& event) {
    return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

void UhidBridge::serve() {
    pollfd fds[] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        bool going = false;
        {
            const std::lock_guard lock(mutex_);
            going = goingAway_;
        }
        const int ready = ::poll(fds, 2, going ? kGoingAway : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            const std::lock_guard lock(mutex_);
            if (goingAway_) {
                destroy();
            }
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        uhid_event event{};
        if (::read(fd_, &event, sizeof event) <= 0) {
            continue;
        }
        handle(event);
    }
}

void UhidBridge::handle(const uhid_event& event) {
    if (event.type == UHID_GET_REPORT) {
        answerGet(event);
    } else if (event.type == UHID_SET_REPORT) {
        answerSet(event);
    }
    // Start, stop, open, close and output reports need nothing from the device.
}

// A USB device puts the report number in front of its report, and the kernel hands the
// answer to the host as it stands: the device model's 25 bytes are exactly that.
void UhidBridge::answerGet(const uhid_event& event) {
    std::shared_ptr<sim::SimulatedDevice> device;
    std::size_t length = kReportSize;
    {
        const std::lock_guard lock(mutex_);
        ++requests_;
        if (goingAway_ || faults_.unanswered > 0) {
            leaveUnanswered();
            return;
        }
        if (faults_.shortAnswers > 0) {
            --faults_.shortAnswers;
            length = std::min(faults_.shortLength, kReportSize);
        }
        device = device_;
    }
    uhid_event reply{};
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = event.u.get_report.id;
    CommandReport report{};
    if (event.u.get_report.rtype != UHID_FEATURE_REPORT || !device || !device->answer(report)) {
        reply.u.get_report_reply.err = EIO;
    } else {
        reply.u.get_report_reply.size = static_cast<std::uint16_t>(length);
        std::copy_n(report.begin(), length, reply.u.get_report_reply.data);
    }
    const std::lock_guard lock(mutex_);
    if (created_) {
        write(reply);
    }
}

void UhidBridge::answerSet(const uhid_event& event) {
    std::shared_ptr<sim::SimulatedDevice> device;
    {
        const std::lock_guard lock(mutex_);
        ++requests_;
        if (goingAway_) {
            destroy();
            return;
        }
        device = device_;
    }
    const uhid_set_report_req& request = event.u.set_report;
    const std::size_t size = std::min<std::size_t>(request.size, UHID_DATA_MAX);
    const bool taken = request.rtype == UHID_FEATURE_REPORT && device &&
                       device->receive(std::span<const std::uint8_t>(request.data, size));
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.id;
    reply.u.set_report_reply.err = taken ? 0 : EIO;
    const std::lock_guard lock(mutex_);
    if (!created_) {
        return;
    }
    // A device that is gone as the command arrives answers nothing. One that took it
    // acknowledges it and goes a moment later, so that the host sees the acknowledgement
    // (the kernel fails a request whose device went before the requester woke).
    if (unplugAsked_ && !taken) {
        destroy();
        return;
    }
    write(reply);
    goingAway_ = unplugAsked_.load();
}

} // namespace velkor::testing
