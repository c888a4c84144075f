#include "core/discovery.h"
#include "hid/linux/hidraw_backend.h"
#include "hid/linux/lock_holder.h"
#include "hid/open_error_text.h"
#include "protocol/exchange.h"
#include "qt/change_notices.h"
#include "sim/simulated_device.h"
#include "support/emulated_hidraw.h"
#include "testing/fakes.h"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The real hidapi and libudev against an emulated hidraw device whose ioctls the simulated
// device model answers.

namespace velkor {
namespace {

using testing::FakeClock;
using testing::FakeDialogs;
using testing::FakeTimers;
using testing::FakeView;

constexpr int kWaitMs = 10000;

class LinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Another HID device, which must be listed but never opened or claimed.
        hidraw_.addOtherDevice();
    }
    void TearDown() override {
        discovery_.reset();
        hid_.reset();
        // Before the backend: the notices and the calls still posted go with their owner, so
        // none of them reaches this test's layer from a later test's event loop.
        layerOwner_.reset();
        backend_.reset();
    }

    void plugTweezer() { hidraw_.plug(device_); }
    void unplugTweezer() { hidraw_.unplug(); }

    void startLayer() {
        layerOwner_ = std::make_unique<QObject>();
        backend_ = std::make_unique<LinuxHidBackend>();
        hid_ = std::make_unique<HidController>(
            *backend_, [owner = layerOwner_.get()](std::function<void()> call) {
                QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
            });
        discovery_ = std::make_unique<Discovery>(state_, view_, timers_, *hid_);
        hid_->setEvents(discovery_->events());
        watchChangeNotices(layerOwner_.get(), *backend_, [this] { hid_->requestScan(); });
    }

    testing::EmulatedHidraw hidraw_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    SharedState state_;
    FakeView view_;
    FakeTimers timers_;
    FakeDialogs dialogs_;
    FakeClock clock_;
    std::unique_ptr<QObject> layerOwner_;
    std::unique_ptr<LinuxHidBackend> backend_;
    std::unique_ptr<HidController> hid_;
    std::unique_ptr<Discovery> discovery_;
};

TEST_F(LinuxBackendTest, ListsEveryHidDeviceWithItsIdentity) {
    plugTweezer();
    LinuxHidBackend backend;
    const std::vector<HidDeviceInfo> devices = backend.list();
    ASSERT_EQ(devices.size(), 2U);
    bool tweezer = false;
    bool mouse = false;
    for (const HidDeviceInfo& info : devices) {
        tweezer = tweezer || info.attributes == kDeviceIdentity;
        mouse = mouse || info.attributes == DeviceAttributes{0x046D, 0xC077};
    }
    EXPECT_TRUE(tweezer);
    EXPECT_TRUE(mouse);
}

// The port is the name of the node's USB device in sysfs, whatever the node's number; a device
// without a USB parent (the virtual tweezers, as uhid makes them, and the mouse here) has none.
TEST_F(LinuxBackendTest, ListsEachNodeWithThePortItsDeviceSitsOn) {
    const struct {
        int number;
        std::string port;
    } plugged[] = {{0, "3-1"}, {4, "1-4.2"}, {2, ""}};
    std::map<std::string, std::optional<std::string>> expected{{"/dev/hidraw9", std::nullopt}};
    for (const auto& at : plugged) {
        const std::string path =
            hidraw_.plugAt(at.number, std::make_shared<sim::SimulatedDevice>(), at.port);
        expected[path] = at.port.empty() ? std::nullopt : std::optional(at.port);
    }
    LinuxHidBackend backend;
    std::map<std::string, std::optional<std::string>> listed;
    for (const HidDeviceInfo& info : backend.list()) {
        listed[info.path] = info.port;
    }
    EXPECT_EQ(listed, expected);

    // Replugged under another number, on the same port.
    hidraw_.unplugAt(4);
    hidraw_.plugAt(5, std::make_shared<sim::SimulatedDevice>(), "1-4.2");
    expected.erase("/dev/hidraw4");
    expected["/dev/hidraw5"] = "1-4.2";
    listed.clear();
    for (const HidDeviceInfo& info : backend.list()) {
        listed[info.path] = info.port;
    }
    EXPECT_EQ(listed, expected);
}

TEST_F(LinuxBackendTest, PlugExchangeAndUnplugThroughTheUdevMonitor) {
    startLayer();
    QTest::qWait(100);
    EXPECT_FALSE(state_.currentDevice) << "only the other device is there";

    plugTweezer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.currentDevice != nullptr; }, kWaitMs));
    EXPECT_EQ(view_.log, std::vector<std::string>{"Пинцет Велкор-17 подключен"});
    EXPECT_EQ(state_.currentDevice->featureReportLength(), 25);

    CommandExchange exchange(state_, view_, dialogs_, clock_);
    state_.outReport[report::kP1] = 0x0A;
    ASSERT_TRUE(exchange.executeCommand(Command::ReadSerial, false));
    CommandReport expected{};
    expected[report::kP1] = 0x0A;
    expected[report::kStatus] = code(Command::ReadSerial);
    ASSERT_EQ(device_->received().size(), 1U);
    EXPECT_EQ(device_->received()[0], expected);
    EXPECT_EQ(state_.inReport[1], 0x71);
    EXPECT_EQ(state_.inReport[2], 0x10);
    EXPECT_EQ(state_.inReport[report::kStatus], 0);

    state_.pollRan = true;
    unplugTweezer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.currentDevice == nullptr; }, kWaitMs));
    EXPECT_EQ(view_.log, (std::vector<std::string>{"Пинцет Велкор-17 подключен",
                                                   "Пинцет Велкор-17 отключен"}));
    EXPECT_TRUE(clock_.pauses.empty());
}

// The device numbers no reports, so hidraw hands each over without an ID byte: the layer must
// give the handler ID 0 and every byte the device sent.
TEST_F(LinuxBackendTest, InputReportOfADeviceWithoutReportIdsKeepsAllItsBytes) {
    startLayer();
    struct Delivered {
        std::uint8_t id;
        std::vector<std::uint8_t> data;
    };
    std::vector<Delivered> delivered;
    HidController::Events events = discovery_->events();
    const auto discoveryData = events.deviceData;
    events.deviceData = [&](const std::shared_ptr<HidDevice>& device, std::uint8_t id,
                            std::span<const std::uint8_t> data) {
        delivered.push_back({id, {data.begin(), data.end()}});
        discoveryData(device, id, data);
    };
    hid_->setEvents(events);

    plugTweezer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state_.currentDevice != nullptr; }, kWaitMs));
    hidraw_.sendInputReport({0xAB, 0xCD, 0xEF});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, kWaitMs));
    ASSERT_EQ(delivered.size(), 1U);
    EXPECT_EQ(delivered[0].id, 0);
    EXPECT_EQ(delivered[0].data, (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(state_.currentDevice, nullptr) << "the data handler lets go of the device";
}

// The device lock: a second open of a claimed node is refused and names the holder (here this
// very process, through a second backend), until the first connection lets go.
TEST_F(LinuxBackendTest, AClaimedNodeIsRefusedToASecondOpenUntilReleased) {
    plugTweezer();
    LinuxHidBackend first;
    LinuxHidBackend second;
    OpenError error;
    std::unique_ptr<HidConnection> held = first.open("/dev/hidraw0", error);
    ASSERT_TRUE(held);
    EXPECT_EQ(error, OpenError{});

    EXPECT_FALSE(second.open("/dev/hidraw0", error));
    const std::string self = "linux_backend_tests (pid " + std::to_string(getpid()) + ")";
    EXPECT_EQ(error, (OpenError{OpenFailure::Busy, self}));

    held.reset();
    EXPECT_TRUE(second.open("/dev/hidraw0", error));
    EXPECT_EQ(error, OpenError{});
    EXPECT_FALSE(second.open("/dev/hidraw7", error));
    EXPECT_EQ(error.failure, OpenFailure::Gone);
}

// The window's way: a claim refused because another program holds the device is told once;
// when the holder lets go, udev's change notice of the node makes the next scan take it.
TEST_F(LinuxBackendTest, AChangeNoticeRetriesARefusedClaim) {
    plugTweezer();
    LinuxHidBackend holder;
    OpenError error;
    std::unique_ptr<HidConnection> held = holder.open("/dev/hidraw0", error);
    ASSERT_TRUE(held);

    startLayer();
    const std::string busy =
        openErrorLine("/dev/hidraw0", {OpenFailure::Busy, "linux_backend_tests (pid " +
                                                              std::to_string(getpid()) + ")"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_.log.size() == 2; }, kWaitMs));
    EXPECT_EQ(view_.log, (std::vector<std::string>{"Пинцет Велкор-17 подключен", busy}));
    ASSERT_TRUE(state_.currentDevice);
    EXPECT_FALSE(state_.currentDevice->checkedOut());

    held.reset();
    QTest::qWait(100);
    EXPECT_FALSE(state_.currentDevice->checkedOut()) << "nothing has asked for a scan yet";
    hidraw_.announceChange();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state_.currentDevice && state_.currentDevice->checkedOut(); }, kWaitMs));
    EXPECT_EQ(view_.log.size(), 2U);
    EXPECT_TRUE(device_->received().empty());
}

TEST(FlockHolder, FoundByTheFilesDeviceAndInode) {
    const std::string locks = "1: POSIX  ADVISORY  WRITE 100 00:1a:4242 0 EOF\n"
                              "2: FLOCK  ADVISORY  WRITE 200 00:1a:4243 0 EOF\n"
                              "3: -> FLOCK  ADVISORY  WRITE 300 00:1a:4242 0 EOF\n"
                              "4: FLOCK  ADVISORY  WRITE 400 00:1a:4242 0 EOF\n"
                              "5: FLOCK  ADVISORY  WRITE 500 103:02:4242 0 EOF\n";
    const struct {
        unsigned major;
        unsigned minor;
        unsigned long inode;
        std::optional<pid_t> holder;
    } cases[] = {
        {0, 0x1a, 4242, 400}, // not the POSIX lock, not the waiter
        {0, 0x1a, 4243, 200},          {0x103, 2, 4242, 500},
        {0, 0x1b, 4242, std::nullopt}, {0, 0x1a, 424, std::nullopt},
    };
    for (const auto& c : cases) {
        std::istringstream text(locks);
        EXPECT_EQ(flockHolderPid(text, c.major, c.minor, c.inode), c.holder) << c.inode;
    }
}

} // namespace
} // namespace velkor
