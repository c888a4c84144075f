#include "hid/linux/hidraw_backend.h"
#include "kernel/model_reports.h"
#include "kernel/usbip_device.h"
#include "protocol/exchange.h"
#include "protocol/identity.h"
#include "sim/simulated_device.h"
#include "support/eventually.h"
#include "support/files.h"
#include "testing/fakes.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <libudev.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// The Linux backend over the kernel's real USB path: usbcore enumerates the USB/IP device of
// tests/kernel, usbhid drives it, and hidraw, hidapi and the backend see a USB HID device as
// they would the tweezers on a cable. Runs as root in the test guest.

namespace velkor {
namespace {

using testing::FakeClock;
using testing::FakeDialogs;
using testing::FakeView;
using testing::modelAnswer;
using testing::request;
using testing::UsbFaults;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::uint8_t kUntouched = 0xEE;
constexpr auto kUdevWait = 10s;

// The tags udevd gave a hidraw node once it has handled the node's arrival; nothing if it
// never did.
std::optional<Lines> udevTags(const std::string& node) {
    const std::string name = std::filesystem::path(node).filename();
    udev* context = udev_new();
    std::optional<Lines> tags;
    testing::eventually(
        [&] {
            udev_device* device =
                udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str());
            if (device != nullptr && udev_device_get_is_initialized(device) > 0) {
                tags.emplace();
                for (udev_list_entry* entry = udev_device_get_tags_list_entry(device);
                     entry != nullptr; entry = udev_list_entry_get_next(entry)) {
                    tags->push_back(udev_list_entry_get_name(entry));
                }
            }
            udev_device_unref(device);
            return tags.has_value();
        },
        kUdevWait, 20ms);
    udev_unref(context);
    return tags;
}

class KernelUsbTest : public ::testing::Test {
protected:
    std::unique_ptr<HidConnection> open() {
        OpenError error;
        std::unique_ptr<HidConnection> connection = backend_.open(node_, error);
        EXPECT_NE(connection, nullptr) << node_;
        return connection;
    }

    testing::UsbipDevice usb_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    std::string node_ = usb_.plug(device_);
    LinuxHidBackend backend_;
};

// usbcore took the descriptors, usbhid the report descriptor: hidapi now reads the bus type
// from a USB parent, which the uhid device lacks.
TEST_F(KernelUsbTest, EnumeratesAsAUsbHidDevice) {
    bool usb = false;
    hid_device_info* all = hid_enumerate(0xFF4D, 0xF524);
    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
        usb = usb || (info->path == node_ && info->bus_type == HID_API_BUS_USB);
    }
    hid_free_enumeration(all);
    EXPECT_TRUE(usb) << node_ << " is not listed on the USB bus";

    bool listed = false;
    for (const HidDeviceInfo& info : backend_.list()) {
        listed = listed || (info.path == node_ && info.attributes == kDeviceIdentity);
    }
    EXPECT_TRUE(listed) << node_;
    const std::string name = std::filesystem::path(node_).filename();
    EXPECT_EQ(testing::readBytes("/sys/class/hidraw/" + name + "/device/report_descriptor"),
              device_->reportDescriptor());
    EXPECT_EQ(open()->featureReportLength(), 25);
    // usbhid was to read each report once as it starts a device, unless a quirk said not to;
    // seen in the guest, Debian's kernel does not: no GET_REPORT comes before the host's own.
    // The device would answer one as any other.
    EXPECT_EQ(usb_.featureRequests(), 0);
    EXPECT_TRUE(device_->received().empty());
}

// Feature report 0 crosses the wire as 24 bytes; hidraw puts the report number in front. The
// first byte of the host's buffer names the report asked for, which the uhid device never
// looked at: the tweezers have no report but 0, and stall a request for another.
TEST_F(KernelUsbTest, TheFirstByteNamesTheReportAskedFor) {
    const std::unique_ptr<HidConnection> connection = open();
    const CommandReport out = request(Command::ReadSerial);
    ASSERT_TRUE(connection->setFeature(out));
    ASSERT_FALSE(device_->received().empty());
    EXPECT_EQ(device_->received().back(), out);

    CommandReport in{};
    in.fill(kUntouched);
    in[report::kReportId] = 0;
    EXPECT_EQ(connection->getFeature(in), kReportSize);
    EXPECT_EQ(in, modelAnswer(out));

    in.fill(kUntouched);
    EXPECT_EQ(connection->getFeature(in), std::nullopt) << "report 0xEE";
    CommandReport untouched{};
    untouched.fill(kUntouched);
    EXPECT_EQ(in, untouched);
}

// What the backend gets of an answer that ends early on the wire: usbhid counts the report
// number it put in front, so N bytes on the wire are N + 1 to the host, and the rest of the
// buffer is left alone; an empty answer counts nothing, the report number included. (The
// uhid device's answer carried the report number itself.)
TEST_F(KernelUsbTest, ShortAnswersCountTheReportNumber) {
    const struct {
        const char* name;
        std::size_t onTheWire;
        std::size_t read;
    } rows[] = {
        {"whole", 24, 25},
        {"23 bytes", 23, 24},
        {"9 bytes", 9, 10},
        {"empty", 0, 0},
    };
    const std::unique_ptr<HidConnection> connection = open();
    const CommandReport out = request(Command::ReadSerial);
    const CommandReport answer = modelAnswer(out);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(connection->setFeature(out));
        usb_.setFaults({.shortAnswers = 1, .shortLength = row.onTheWire});
        CommandReport in{};
        in.fill(kUntouched);
        in[report::kReportId] = 0;
        EXPECT_EQ(connection->getFeature(in), row.read);
        CommandReport expected{};
        expected.fill(kUntouched);
        expected[report::kReportId] = 0;
        std::copy_n(answer.begin(), row.read, expected.begin());
        EXPECT_EQ(in, expected);
    }
}

// The exchange over a link that stalls or leaves a request unanswered, and the next exchange
// on the same handle. A stall fails the transfer at once (-EPIPE). A request left unanswered
// fails after usbhid's control time-out, 5 s (USB_CTRL_SET_TIMEOUT and USB_CTRL_GET_TIMEOUT),
// when the kernel takes it back with CMD_UNLINK, which the device answers.
TEST_F(KernelUsbTest, ExchangeOverAStallingOrSilentLink) {
    const struct {
        const char* name;
        UsbFaults faults;
        bool result;
        Lines log;
        std::size_t pauses;
        bool taken; // whether the device model took the command
        int unlinked;
    } rows[] = {
        {"the send stalls once", {.stalls = 1}, true, {}, 1, true, 0},
        {"every transfer stalls",
         {.stalls = 5},
         false,
         {"Сбой чтения", "Ошибка протокола 45"},
         3,
         false,
         0},
        {"the send is left unanswered", {.unanswered = 1}, true, {}, 1, true, 1},
        {"the read is left unanswered", {.after = 1, .unanswered = 1}, true, {}, 1, true, 1},
    };
    const CommandReport sent = request(Command::ReadBattery);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SharedState state;
        FakeView view;
        FakeDialogs dialogs;
        FakeClock clock;
        state.currentDevice = std::make_shared<HidDevice>(
            backend_, HidDeviceInfo{node_, DeviceAttributes{kDeviceIdentity}});
        CommandExchange exchange(state, view, dialogs, clock);
        const std::size_t before = device_->receivedCount();
        const int unlinkedBefore = usb_.unlinkedUnanswered();
        usb_.setFaults(row.faults);

        EXPECT_EQ(exchange.executeCommand(Command::ReadBattery, false), row.result);
        EXPECT_EQ(view.log, row.log);
        EXPECT_EQ(clock.pauses.size(), row.pauses);
        EXPECT_EQ(device_->receivedCount() - before, row.taken ? 1U : 0U);
        EXPECT_EQ(usb_.unlinkedUnanswered() - unlinkedBefore, row.unlinked);
        if (row.result) {
            EXPECT_EQ(state.inReport, modelAnswer(sent));
        }

        usb_.setFaults({});
        view.log.clear();
        EXPECT_TRUE(exchange.executeCommand(Command::ReadSerial, false)) << "usable again";
        EXPECT_EQ(state.inReport, modelAnswer(request(Command::ReadSerial)));
        EXPECT_TRUE(view.log.empty());
    }
}

// The node's owner, group and permission bits once udevd has run the rules on it.
struct NodeAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool operator==(const NodeAccess&) const = default;
};

NodeAccess access(const std::string& node) {
    struct stat status {};
    if (::stat(node.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << node;
    }
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// The package's rule, applied by Debian's udevd to a real USB tree: it matches the USB
// parent's idVendor and idProduct, which the uhid device has no parent to carry. The seat's
// user gets the tweezers' node through the uaccess tag, a bench without a seat through the
// group; a mouse's node stays root's.
TEST(KernelUdevRule, GivesTheTweezersNodeToTheSeatAndTheGroupAndNotAMouse) {
    ASSERT_TRUE(std::filesystem::exists("/run/udev/control")) << "udevd is not running";
    ASSERT_TRUE(std::filesystem::exists("/etc/udev/rules.d/70-velkor-updater.rules"));
    testing::UsbipDevice tweezersPort(0);
    testing::UsbipDevice mousePort(1);
    const std::string tweezers = tweezersPort.plug(std::make_shared<sim::SimulatedDevice>());
    const std::string mouse = mousePort.plugMouse();
    EXPECT_EQ(udevTags(tweezers), Lines{"uaccess"});
    EXPECT_EQ(udevTags(mouse), Lines{});
    const group* updaters = ::getgrnam("velkor-updater");
    ASSERT_NE(updaters, nullptr) << "the guest has no velkor-updater group";
    EXPECT_EQ(access(tweezers), (NodeAccess{0, updaters->gr_gid, 0660}));
    EXPECT_EQ(access(mouse), (NodeAccess{0, 0, 0600}));
}

} // namespace
} // namespace velkor
