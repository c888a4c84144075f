/*
 * Presents a simulated HID device, or a plain mouse, to the local kernel as a USB device by
 * speaking the usbip protocol over a socket pair. One end goes to the vhci_hcd driver through
 * sysfs; the other is served by a thread that reads each message and routes it to the control,
 * feature report or interrupt path. Only that thread writes to the socket, so replies cannot
 * interleave. Callers share state with it under mutex_ and wake it through an eventfd when they
 * queue input. Unplugging shuts the socket down, joins the thread, and only then closes the
 * descriptors and waits for the port to come free.
 */
#include "kernel/usbip_device.h"

#include "support/eventually.h"
#include "support/image_version.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace velkor::testing {

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kHostController = "/sys/devices/platform/vhci_hcd.0";
constexpr auto kEnumerationWait = 20s;
constexpr auto kPortWait = 10s;

// The kernel's usbip protocol (Documentation/usb/usbip_protocol.rst): every message starts
// with a 48-byte header, its fields big-endian; a SUBMIT's OUT data follows it, as does a
// RET_SUBMIT's IN data.
constexpr std::size_t kHeaderSize = 48;
constexpr std::uint32_t kCmdSubmit = 1;
constexpr std::uint32_t kCmdUnlink = 2;
constexpr std::uint32_t kRetSubmit = 3;
constexpr std::uint32_t kRetUnlink = 4;
constexpr std::uint32_t kDirectionIn = 1;
// Offsets repeat because the fields after the common part depend on the message: byte 20 is the
// target seqnum in a CMD_UNLINK but the status in a reply, and byte 24 is the requested length in
// a submit but the actual length in its result.
constexpr std::size_t kCommandOffset = 0;
constexpr std::size_t kSeqnumOffset = 4;
constexpr std::size_t kDirectionOffset = 12;
constexpr std::size_t kEndpointOffset = 16;
constexpr std::size_t kLengthOffset = 24;       // CMD_SUBMIT: transfer_buffer_length
constexpr std::size_t kSetupOffset = 40;        // CMD_SUBMIT: the control request's 8 bytes
constexpr std::size_t kUnlinkSeqnumOffset = 20; // CMD_UNLINK: the request it takes back
constexpr std::size_t kStatusOffset = 20;       // RET_SUBMIT, RET_UNLINK
constexpr std::size_t kActualLengthOffset = 24; // RET_SUBMIT
// More than any request of ours carries; a longer one ends the link.
constexpr std::size_t kMaxTransfer = 4096;

constexpr std::uint32_t kSpeedFull = 2; // enum usb_device_speed
// Used for both the devid and the sysfs names, so usbDevicePath finds the device only where the
// controller's USB 2 hub is bus 1.
constexpr std::uint32_t kBusNumber = 1;

// Standard and HID class requests (USB 2.0 chapter 9, HID 1.11 section 7.2).
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;
constexpr std::uint8_t kGetReport = 0x01;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kDescriptorDevice = 0x01;
constexpr std::uint8_t kDescriptorConfiguration = 0x02;
constexpr std::uint8_t kDescriptorString = 0x03;
constexpr std::uint8_t kDescriptorHid = 0x21;
constexpr std::uint8_t kDescriptorReport = 0x22;
// Compared with the whole wValue, so a request for another report type or number does not match
// and is stalled.
constexpr std::uint16_t kFeatureReportZero = 0x0300; // report type 3 (feature), number 0
constexpr std::uint8_t kInterruptIn = 1;
// sendInputReport cuts reports to this size; it has to agree with the packet size in the endpoint
// descriptor below.
constexpr std::size_t kInterruptPacket = 64;

// What the host sees of a request: transferred, stalled (-EPIPE) or taken back (-ECONNRESET).
constexpr std::int32_t kStalled = -EPIPE;
constexpr std::int32_t kUnlinked = -ECONNRESET;
// Status for an input report that is longer than the buffer of the request it would answer.
constexpr std::int32_t kBabble = -EOVERFLOW;

constexpr std::uint16_t kVendor = 0xFF4D;
constexpr std::uint16_t kProduct = 0xF524;
// The order matters: string index 1 is the first entry and index 2 the second, as the device
// descriptor names them for manufacturer and product.
const std::vector<std::string> kStrings = {"Velkor", "Velkor-17 tweezers"};
// A vendor ID of the test range that no rule of ours names.
constexpr std::uint16_t kMouseVendor = 0x1209;
constexpr std::uint16_t kMouseProduct = 0x0001;

// Three buttons, X and Y: the boot mouse's report descriptor (HID 1.11, appendix B.2).
const std::vector<std::uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, // generic desktop, mouse, application collection
    0x09, 0x01, 0xA1, 0x00,             //   pointer, physical collection
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, //     buttons 1 to 3
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, // three 1-bit inputs
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,                         //     five bits of padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31,                         //     X, Y
    0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, // two relative bytes
    0xC0, 0xC0,
};

std::system_error systemError(const std::string& what) {
    return {errno, std::generic_category(), what};
}

// Reads four bytes, most significant first, with no bounds check: 00 00 01 02 gives 258. The
// caller must leave four bytes from offset on.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Negative statuses are cast to unsigned before they come here, so -EPIPE (-32) is written as FF
// FF FF E0.
void putBigEndian(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) {
        bytes[offset + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
    }
}

std::uint8_t low(std::size_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::uint8_t high(std::size_t value) {
    return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// One descriptor field, or a group of them, a line.
// clang-format off
std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendor, std::uint16_t product) {
    return {18, kDescriptorDevice,
            0x00, 0x02,                                     // USB 2.0
            0x00, 0x00, 0x00,                               // the class is the interface's
            64,                                             // control endpoint's packet size
            low(vendor), high(vendor), low(product), high(product),
            0x00, 0x01,                                     // device release 1.00
            1, 2, 0,                                        // manufacturer, product, no serial
            1};                                             // one configuration
}

// The configuration with its one HID interface, the HID descriptor and the interrupt IN
// endpoint that the HID class requires; feature reports go over the control endpoint.
std::vector<std::uint8_t> configurationDescriptor(std::size_t reportDescriptorLength) {
    // 34 bytes: configuration, interface and HID descriptors of 9 bytes each, then the endpoint's
    // 7. The HID descriptor therefore takes bytes 18 to 26, which answerControl cuts out when the
    // host asks for it alone, so reordering these parts breaks that slice.
    constexpr std::size_t kTotal = 9 + 9 + 9 + 7;
    return {9, kDescriptorConfiguration, low(kTotal), high(kTotal),
            1, 1, 0,                                        // one interface, value 1, no name
            0x80, 50,                                       // bus-powered, 100 mA
            9, 0x04, 0, 0, 1,                               // interface 0, one endpoint
            0x03, 0x00, 0x00, 0,                            // HID, no boot protocol, no name
            9, kDescriptorHid, 0x11, 0x01, 0x00,            // HID 1.11, no country
            1, kDescriptorReport, low(reportDescriptorLength), high(reportDescriptorLength),
            7, 0x05, 0x80 | kInterruptIn, 0x03, 64, 0, 10}; // interrupt IN, 64 bytes, 10 ms
}
// clang-format on

std::vector<std::uint8_t> stringDescriptor(std::uint8_t index) {
    // Index 0 is not a text but the list of supported languages.
    if (index == 0) {
        return {4, kDescriptorString, 0x09, 0x04}; // English (United States)
    }
    // Indices start at 1 here, and at() throws beyond the last string, so the caller checks the
    // range first.
    const std::string& text = kStrings.at(index - 1);
    // Two header bytes plus two for each character: "Velkor" gives 2 + 2 * 6 = 14.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()),
                                  kDescriptorString};
    // USB strings are UTF-16LE. Adding a zero high byte is a correct conversion only while
    // kStrings holds plain ASCII.
    for (const char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Fills the whole span, since a stream socket may deliver a message in pieces. False means an
// error or that the peer closed the link; an empty span succeeds at once without touching the
// socket, which is what a request without OUT data relies on.
bool readAll(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed link into an error return; without it SIGPIPE
        // would end the whole process by default.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// RET_SUBMIT: devid, direction and endpoint are zero; IN data follows the header.
bool sendResult(int fd, std::uint32_t seqnum, std::int32_t status, std::size_t actualLength,
                std::span<const std::uint8_t> data = {}) {
    // actualLength is passed apart from data because an OUT transfer reports how many bytes were
    // taken while no bytes follow the header.
    std::vector<std::uint8_t> message(kHeaderSize);
    putBigEndian(message, kCommandOffset, kRetSubmit);
    putBigEndian(message, kSeqnumOffset, seqnum);
    putBigEndian(message, kStatusOffset, static_cast<std::uint32_t>(status));
    putBigEndian(message, kActualLengthOffset, static_cast<std::uint32_t>(actualLength));
    message.insert(message.end(), data.begin(), data.end());
    return writeAll(fd, message);
}

bool sendStall(int fd, std::uint32_t seqnum) {
    return sendResult(fd, seqnum, kStalled, 0);
}

// One status line of the host controller: "hs  0000 004 000 ..." (hub, port, state, ...).
bool portIsFree(int port) {
    std::ifstream status(kHostController / "status");
    std::string line;
    while (std::getline(status, line)) {
        // The heading line fails to parse as hub, number, state and is skipped. The padded columns
        // are read as decimal, so "0000" is port 0 and "004" is state 4. A port that is not
        // listed, or an unreadable status file, counts as not free.
        std::istringstream fields(line);
        std::string hub;
        int number = -1;
        int state = -1;
        if (fields >> hub >> number >> state && hub == "hs" && number == port) {
            constexpr int kStateFree = 4; // VDEV_ST_NULL
            return state == kStateFree;
        }
    }
    return false;
}

// The USB device on `port` of the host controller's USB 2 hub, as sysfs names it ("1-1").
std::filesystem::path usbDevicePath(int port) {
    // Ports count from 0 in vhci_hcd but from 1 in device names, so port 0 is "usb1/1-1".
    const std::string name = std::to_string(kBusNumber) + "-" + std::to_string(port + 1);
    return kHostController / ("usb" + std::to_string(kBusNumber)) / name;
}

// The hidraw node of the device on `port`, from the kernel's own listing; empty while none.
std::string findNode(int port) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(usbDevicePath(port), error);
    if (error) {
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        // The class entries are links; resolving them gives the place in the device tree, which
        // shows the USB device a node belongs to. The added "/" keeps "1-1" from also matching
        // "1-10".
        const std::filesystem::path path = std::filesystem::canonical(entry.path(), error);
        if (!error && path.string().starts_with(device.string() + "/")) {
            const std::string node = "/dev/" + entry.path().filename().string();
            // The node must exist in /dev too, so that a caller can open the returned path right
            // away.
            if (std::filesystem::exists(node, error)) {
                return node;
            }
        }
    }
    return {};
}

} // namespace

// One CMD_SUBMIT, decoded by serve. The header fields arrive big-endian, but the 8 setup bytes
// keep USB's little-endian order, so setup bytes 2 and 3 of 00 03 make value() 0x0300.
struct UsbipDevice::Submit {
    std::uint32_t seqnum = 0;
    bool in = false;
    std::uint32_t endpoint = 0;
    std::size_t length = 0;
    std::array<std::uint8_t, 8> setup{};

    std::uint8_t requestType() const { return setup[0]; }
    std::uint8_t request() const { return setup[1]; }
    std::uint16_t value() const { return static_cast<std::uint16_t>(setup[2] | (setup[3] << 8)); }
    // The host limits a control answer twice, by its buffer length and by wLength in the setup
    // bytes; an answer must fit the smaller.
    std::size_t maxLength() const {
        return std::min<std::size_t>(length, setup[6] | (setup[7] << 8));
    }
};

UsbipDevice::UsbipDevice(int port) : port_(port) {}

UsbipDevice::~UsbipDevice() {
    unplug();
}

// Returns once the hidraw node exists, and throws if the attach fails or the node does not appear
// in time. A device that is still plugged in is unplugged first.
std::string UsbipDevice::plug(std::shared_ptr<sim::SimulatedDevice> device) {
    unplug();
    reportTheImagesVersionAfterAnUpdate(*device);
    // The handler only raises a flag. answerFeature looks at it after the device's call has
    // returned and then ends the link from the serving thread.
    device->setUnplugHandler([this] { unplugAsked_ = true; });
    device->setPluggedIn(true);
    {
        const std::lock_guard lock(mutex_);
        device_ = std::move(device);
        mouse_ = false;
    }
    return attach();
}

// Works like plug but without a device model: mouse_ selects the mouse's identity and report
// descriptor in answerControl.
std::string UsbipDevice::plugMouse() {
    unplug();
    {
        const std::lock_guard lock(mutex_);
        mouse_ = true;
    }
    return attach();
}

// Makes the link, starts the serving thread, hands the other end to the kernel and waits for
// usbhid to make a node. Both callers run unplug first, because assigning to a thread_ that is
// still joinable would terminate the process.
std::string UsbipDevice::attach() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw systemError("cannot make a socket pair");
    }
    // Non-blocking, so the serving thread cannot hang on reading the counter.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw systemError("cannot make an eventfd");
    }
    {
        const std::lock_guard lock(mutex_);
        fd_ = pair[0];
        wakeFd_ = wakeFd;
        unplugAsked_ = false;
        attached_ = true;
        // Input reports queued before this point are dropped; they do not carry over to the new
        // connection.
        inputReports_.clear();
    }
    // The thread gets both descriptors by value, so it needs no lock to use them. It has to be
    // running for enumeration to succeed, since the kernel's first requests are answered there.
    thread_ = std::thread([this, fd = pair[0], wakeFd] { serve(fd, wakeFd); });
    // "port sockfd devid speed": the kernel takes its own reference to the socket.
    const std::uint32_t devid = (kBusNumber << 16) | static_cast<std::uint32_t>(port_ + 2);
    // For port 0 and a socket numbered 7 this is "0 7 65538 2": the devid is 1 shifted left by 16,
    // plus 2.
    const std::string attach = std::to_string(port_) + " " + std::to_string(pair[1]) + " " +
                               std::to_string(devid) + " " + std::to_string(kSpeedFull);
    const int attachFd = ::open((kHostController / "attach").c_str(), O_WRONLY | O_CLOEXEC);
    const bool attached = attachFd >= 0 && ::write(attachFd, attach.data(), attach.size()) ==
                                               static_cast<ssize_t>(attach.size());
    const int attachError = errno;
    if (attachFd >= 0) {
        ::close(attachFd);
    }
    ::close(pair[1]);
    if (!attached) {
        errno = attachError;
        unplug();
        throw systemError("vhci_hcd refused to attach \"" + attach + "\"");
    }

    std::string node;
    if (!eventually([&] { return !(node = findNode(port_)).empty(); }, kEnumerationWait, 20ms)) {
        unplug();
        throw std::runtime_error("usbhid made no hidraw node for the device on port " +
                                 std::to_string(port_));
    }
    return node;
}

// Can be called repeatedly or with nothing attached, as plug, the failure paths of attach and the
// destructor do. It must not run on the serving thread, which would then join itself; that thread
// uses disconnect instead.
void UsbipDevice::unplug() {
    {
        const std::lock_guard lock(mutex_);
        // shutdown wakes the thread out of poll or recv while the descriptor stays valid. Closing
        // here would let its number be reused while the thread still works with it.
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    // mutex_ must be free during the join, because the thread takes it in disconnect on its way
    // out.
    if (thread_.joinable()) {
        thread_.join();
    }
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
    attached_ = false;
    unanswered_.clear();
    waitingForInput_.clear();
    if (device_) {
        device_->setPluggedIn(false);
        // The handler captures this, and the device is shared with the caller and may outlive the
        // bridge, so the handler is removed before the reference is dropped.
        device_->setUnplugHandler({});
        device_.reset();
    }
    // mutex_ is still held here, so the wait must not lock it; other callers of this object block
    // until the port is free or the wait runs out.
    waitUntilPortIsFree();
}

// The kernel tears a closed link down from a worker of its own: the port is free, and the
// device and its nodes gone, only some time after.
void UsbipDevice::waitUntilPortIsFree() const {
    const bool freed = eventually(
        [&] {
            // Both conditions count: a new attach needs the free port, and a leftover device at
            // the same path could make findNode return the old node.
            std::error_code error;
            return portIsFree(port_) && !std::filesystem::exists(usbDevicePath(port_), error);
        },
        kPortWait, 20ms);
    // A timeout is reported and not thrown, since the destructor comes through here as well.
    if (!freed) {
        std::cerr << "usbip device: port " << port_ << " still taken after the unplug\n";
    }
}

std::string UsbipDevice::usbPort() const {
    return usbDevicePath(port_).filename();
}

// Turns false as soon as the link ends from either side, even though the descriptors stay open
// until unplug.
bool UsbipDevice::plugged() const {
    const std::lock_guard lock(mutex_);
    return attached_;
}

void UsbipDevice::setFaults(const UsbFaults& faults) {
    const std::lock_guard lock(mutex_);
    faults_ = faults;
}

int UsbipDevice::featureRequests() const {
    const std::lock_guard lock(mutex_);
    return featureRequests_;
}

// Only queues the report and wakes the serving thread, which does the sending. The report goes out
// when an interrupt IN request is waiting, or later when one arrives.
void UsbipDevice::sendInputReport(std::vector<std::uint8_t> report) {
    report.resize(std::min(report.size(), kInterruptPacket));
    const std::lock_guard lock(mutex_);
    inputReports_.push_back(std::move(report));
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

std::size_t UsbipDevice::inputRequestLength() const {
    const std::lock_guard lock(mutex_);
    return inputRequestLength_;
}

int UsbipDevice::inputReportsSent() const {
    const std::lock_guard lock(mutex_);
    return inputReportsSent_;
}

// Each queued input report answers one waiting interrupt IN request.
bool UsbipDevice::sendQueuedInput(int fd) {
    for (;;) {
        std::uint32_t seqnum = 0;
        std::size_t room = 0;
        std::vector<std::uint8_t> report;
        {
            // The lock covers only the queues and is released before sending, so a socket write
            // that blocks does not hold up callers.
            const std::lock_guard lock(mutex_);
            if (inputReports_.empty() || waitingForInput_.empty()) {
                return true;
            }
            std::tie(seqnum, room) = *waitingForInput_.begin();
            waitingForInput_.erase(waitingForInput_.begin());
            report = std::move(inputReports_.front());
            inputReports_.pop_front();
            ++inputReportsSent_;
        }
        // An 8-byte report for a request with room for 4 is not cut: the request fails with
        // -EOVERFLOW and no data. The report is used up and counted all the same.
        const bool sent = report.size() > room ? sendResult(fd, seqnum, kBabble, 0)
                                               : sendResult(fd, seqnum, 0, report.size(), report);
        if (!sent) {
            return false;
        }
    }
}

int UsbipDevice::unlinkedUnanswered() const {
    const std::lock_guard lock(mutex_);
    return unlinkedUnanswered_;
}

// The cable is pulled from the device's side: the host sees its link close.
void UsbipDevice::disconnect() {
    const std::lock_guard lock(mutex_);
    attached_ = false;
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
    if (device_) {
        device_->setPluggedIn(false);
    }
}

// The thread's main loop. Messages are read strictly in sequence, and a failure to read or write,
// an unknown command or a handler returning false leaves the loop and ends the link.
void UsbipDevice::serve(int fd, int wakeFd) {
    std::array<std::uint8_t, kHeaderSize> header{};
    std::vector<std::uint8_t> data;
    for (;;) {
        pollfd fds[] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading resets the counter; otherwise poll would report it again at once. Several
            // wakes can merge into one read, which is why sendQueuedInput empties the queue and
            // does not send just one report.
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
            if (!sendQueuedInput(fd)) {
                break;
            }
        }
        // Tests for more than POLLIN on purpose: a hang-up goes on to readAll, which fails and
        // ends the loop.
        if (fds[0].revents == 0) {
            continue;
        }
        if (!readAll(fd, header)) {
            break;
        }
        const std::uint32_t command = bigEndian(header, kCommandOffset);
        const std::uint32_t seqnum = bigEndian(header, kSeqnumOffset);
        if (command == kCmdUnlink) {
            const std::uint32_t target = bigEndian(header, kUnlinkSeqnumOffset);
            bool wasPending = false;
            {
                // A request still held in either set has had no answer. If a fault swallowed
                // request 7, an unlink of 7 removes it, adds one to unlinkedUnanswered_ and
                // reports -ECONNRESET. A waiting interrupt request gets the same status but is not
                // counted.
                const std::lock_guard lock(mutex_);
                const bool feature = unanswered_.erase(target) > 0;
                unlinkedUnanswered_ += feature ? 1 : 0;
                wasPending = feature || waitingForInput_.erase(target) > 0;
            }
            // Taken back before an answer: -ECONNRESET; one already answered: 0.
            std::array<std::uint8_t, kHeaderSize> reply{};
            putBigEndian(reply, kCommandOffset, kRetUnlink);
            putBigEndian(reply, kSeqnumOffset, seqnum);
            putBigEndian(reply, kStatusOffset,
                         static_cast<std::uint32_t>(wasPending ? kUnlinked : 0));
            if (!writeAll(fd, reply)) {
                break;
            }
            continue;
        }
        // With an unknown command there is no telling how many bytes follow its header, so the
        // stream cannot be followed further.
        if (command != kCmdSubmit) {
            break;
        }
        Submit submit;
        submit.seqnum = seqnum;
        submit.in = bigEndian(header, kDirectionOffset) == kDirectionIn;
        submit.endpoint = bigEndian(header, kEndpointOffset);
        submit.length = bigEndian(header, kLengthOffset);
        std::copy_n(header.begin() + kSetupOffset, submit.setup.size(), submit.setup.begin());
        // Checked before the buffer is sized, so the length in the header cannot cause a large
        // allocation.
        if (submit.length > kMaxTransfer) {
            break;
        }
        // Only OUT requests carry data after the header. For an IN request the buffer is empty and
        // readAll returns at once; waiting for length bytes would block on data that does not
        // come.
        data.assign(submit.in ? 0 : submit.length, 0);
        if (!readAll(fd, data) || !handle(fd, submit, data)) {
            break;
        }
    }
    disconnect();
}

// False when the link is to close.
bool UsbipDevice::handle(int fd, const Submit& submit, std::span<const std::uint8_t> data) {
    if (submit.endpoint == 0) {
        return answerControl(fd, submit, data);
    }
    if (submit.endpoint == kInterruptIn && submit.in) {
        // The request waits for an input report, or until the host takes it back.
        {
            // No reply is sent yet. The request is stored with its buffer size, then answered at
            // once if a report is already queued.
            const std::lock_guard lock(mutex_);
            waitingForInput_.emplace(submit.seqnum, submit.length);
            inputRequestLength_ = submit.length;
        }
        return sendQueuedInput(fd);
    }
    return sendStall(fd, submit.seqnum);
}

bool UsbipDevice::answerControl(int fd, const Submit& submit, std::span<const std::uint8_t> data) {
    // Masks out direction and recipient: 0x80 and 0x81 both become standard, 0x21 and 0xA1 both
    // class. The type must be tested before the request number because the numbers overlap: 0x09
    // is SET_CONFIGURATION as a standard request but SET_REPORT as a class request.
    const std::uint8_t type = submit.requestType() & kTypeMask;
    const std::uint8_t request = submit.request();
    const auto reply = [&](const std::vector<std::uint8_t>& bytes) {
        // Cuts the answer to what the host asked for. A host that asks for only the first 9 bytes
        // of the configuration gets those 9, and reads the full length of 34 from them for its
        // next request.
        const std::size_t length = std::min(bytes.size(), submit.maxLength());
        return sendResult(fd, submit.seqnum, 0, length,
                          std::span<const std::uint8_t>(bytes.data(), length));
    };
    if (type == kTypeStandard) {
        if (request == kGetDescriptor && submit.in) {
            const std::uint8_t kind = high(submit.value());
            const std::uint8_t index = low(submit.value());
            std::vector<std::uint8_t> descriptor;
            {
                const std::lock_guard lock(mutex_);
                descriptor = mouse_    ? kMouseDescriptor
                             : device_ ? device_->reportDescriptor()
                                       : std::vector<std::uint8_t>{};
            }
            // Built ahead of the switch because two cases need it; it embeds the report
            // descriptor's length, for example 50 for the mouse.
            const std::vector<std::uint8_t> configuration =
                configurationDescriptor(descriptor.size());
            switch (kind) {
            case kDescriptorDevice:
                return reply(mouse_ ? deviceDescriptor(kMouseVendor, kMouseProduct)
                                    : deviceDescriptor(kVendor, kProduct));
            case kDescriptorConfiguration:
                return reply(configuration);
            case kDescriptorString:
                // Indices 0 to 2 are valid, language list included; a higher one leaves the switch
                // and is stalled.
                if (index <= kStrings.size()) {
                    return reply(stringDescriptor(index));
                }
                break;
            case kDescriptorHid:
                return reply({configuration.begin() + 18, configuration.begin() + 27});
            case kDescriptorReport:
                return reply(descriptor);
            default:
                break; // a full-speed device has no qualifier, and no BOS before USB 2.01
            }
            return sendStall(fd, submit.seqnum);
        }
        // These requests are acknowledged without storing anything, as there is just one
        // configuration and one interface setting; the GET requests answer with fixed values to
        // match.
        switch (request) {
        case kSetConfiguration:
        case kSetInterface:
        case kClearFeature:
        case kSetFeature:
            return sendResult(fd, submit.seqnum, 0, 0);
        case kGetStatus:
            return reply({0, 0});
        case kGetConfiguration:
            return reply({1});
        case kGetInterface:
            return reply({0});
        default:
            return sendStall(fd, submit.seqnum);
        }
    }
    if (type == kTypeClass && request == kSetIdle) {
        return sendResult(fd, submit.seqnum, 0, 0);
    }
    if (type == kTypeClass && (request == kGetReport || request == kSetReport) &&
        submit.value() == kFeatureReportZero) {
        return answerFeature(fd, submit, data);
    }
    return sendStall(fd, submit.seqnum);
}

// Feature report 0 on the wire is its 24 bytes: the report number is not sent.
bool UsbipDevice::answerFeature(int fd, const Submit& submit, std::span<const std::uint8_t> data) {
    std::shared_ptr<sim::SimulatedDevice> device;
    std::size_t length = kReportSize - 1;
    {
        const std::lock_guard lock(mutex_);
        ++featureRequests_;
        // At most one branch applies to a request, and after delays the rest. With after = 1 and
        // stalls = 1, the first request passes normally, the second stalls and the third passes
        // again. Unanswered and stalled requests do not reach the device model.
        if (faults_.after > 0) {
            --faults_.after;
        } else if (faults_.unanswered > 0) {
            --faults_.unanswered;
            // Remembered so that a later unlink of this request is recognised as pending and
            // counted. Returning true keeps the link open.
            unanswered_.insert(submit.seqnum);
            return true;
        } else if (faults_.stalls > 0) {
            --faults_.stalls;
            return sendStall(fd, submit.seqnum);
        } else if (faults_.shortAnswers > 0 && submit.request() == kGetReport) {
            --faults_.shortAnswers;
            length = std::min(length, faults_.shortLength);
        }
        // The reference is copied so that the device is called without mutex_ held and stays alive
        // for the length of the call.
        device = device_;
    }
    CommandReport report{};
    if (submit.request() == kGetReport) {
        const bool answered = submit.in && device && device->answer(report);
        // Tested before the result, so that a device that has just gone closes the link and does
        // not stall or answer.
        if (unplugAsked_) {
            return false;
        }
        if (!answered) {
            return sendStall(fd, submit.seqnum);
        }
        // The smallest of 24, a shortened length and the host's own limit wins. The data starts at
        // report byte 1, leaving out the report number.
        length = std::min(length, submit.maxLength());
        return sendResult(fd, submit.seqnum, 0, length,
                          std::span<const std::uint8_t>(report.data() + 1, length));
    }
    // Shifts the wire bytes up by one: report byte 0 stays zero as the report number and the data
    // fills bytes 1 to 24. Shorter data leaves the rest zero, and bytes past the 24th are not
    // passed on.
    std::copy_n(data.begin(), std::min(data.size(), kReportSize - 1), report.begin() + 1);
    const bool taken = !submit.in && device && device->receive(report);
    if (unplugAsked_) {
        return false;
    }
    if (!taken) {
        return sendStall(fd, submit.seqnum);
    }
    return sendResult(fd, submit.seqnum, 0, data.size());
}

} // namespace velkor::testing
