#include "device/discovery.h"
#include "device/exchange.h"
#include "device/linux_hid_backend.h"
#include "sim/simulated_device.h"
#include "support/fakes.h"
#include "ui/change_notices.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstring>
#include <linux/hidraw.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>

// The real hidapi and libudev against an emulated hidraw device whose ioctls the simulated
// device model answers.

namespace velkor {
namespace {

using testing::FakeClock;
using testing::FakeDialogs;
using testing::FakeTimers;
using testing::FakeView;

constexpr int kWaitMs = 10000;

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A HID parent and its hidraw node, as the kernel would show them.
std::string deviceTree(const std::string& hid, const std::string& node, int minor,
                       const std::string& id, const std::vector<std::uint8_t>& descriptor) {
    return "P: /devices/virtual/hid/" + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:" + id +
           "\nE: HID_NAME=Test device\nE: HID_UNIQ=\nH: report_descriptor=" + hex(descriptor) +
           "\n\nP: /devices/virtual/hid/" + hid + "/hidraw/" + node + "\nN: " + node +
           "=00\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node +
           "\nA: dev=240:" + std::to_string(minor) + "\nL: device=../../../" + hid + "\n";
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* device = static_cast<sim::SimulatedDevice*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    const auto resolve = [&](gsize length) {
        return umockdev_ioctl_data_resolve(arg, 0, length, &error);
    };
    if (!device->pluggedIn()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    const std::vector<std::uint8_t> descriptor = device->reportDescriptor();
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* data = resolve(sizeof(int));
        const int size = static_cast<int>(descriptor.size());
        std::memcpy(data->data, &size, sizeof size);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = resolve(sizeof(hidraw_report_descriptor));
        auto* out = reinterpret_cast<hidraw_report_descriptor*>(data->data);
        out->size = static_cast<__u32>(descriptor.size());
        std::memcpy(out->value, descriptor.data(), descriptor.size());
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (_IOC_TYPE(request) == 'H' &&
               (_IOC_NR(request) == 0x06 || _IOC_NR(request) == 0x07)) {
        const gsize length = _IOC_SIZE(request);
        UMockdevIoctlData* data = resolve(length);
        const std::span<std::uint8_t> bytes(data->data, length);
        const bool ok = _IOC_NR(request) == 0x06 ? device->receive(bytes) : device->answer(bytes);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, ok ? static_cast<glong>(length) : -1, ok ? 0 : EIO);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

// Reads end at once with nothing to read: without this the node file's one byte would read
// as an input report.
gboolean handleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return TRUE;
}

class LinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mock environment is known only once a testbed exists.
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(handleIoctl), device_.get());
        g_signal_connect(handler_, "handle-read", G_CALLBACK(handleRead), nullptr);
        // Another HID device, which must be listed but never opened or claimed.
        add(deviceTree("0003:046D:C077.0002", "hidraw1", 1, "0000046D:0000C077",
                       device_->reportDescriptor()));
    }
    void TearDown() override {
        discovery_.reset();
        hid_.reset();
        backend_.reset();
        if (handler_ != nullptr) {
            g_object_unref(handler_);
        }
        g_object_unref(testbed_);
    }

    void add(const std::string& tree) {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error))
            << (error != nullptr ? error->message : "");
    }

    void plugTweezer() {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, "/dev/hidraw0", handler_, &error))
            << (error != nullptr ? error->message : "");
        add(deviceTree(kHid, "hidraw0", 0, "0000FF4D:0000F524", device_->reportDescriptor()));
    }

    // The kernel's order: gone from the listings first, then the events, then the rest.
    void unplugTweezer() {
        device_->setPluggedIn(false);
        gchar* rootDir = umockdev_testbed_get_root_dir(testbed_);
        const std::string root = rootDir;
        g_free(rootDir);
        for (const std::string& link :
             std::vector<std::string>{"/sys/class/hidraw/hidraw0", "/sys/dev/char/240:0",
                                      "/dev/hidraw0", "/sys/bus/hid/devices/" + kHid}) {
            std::remove((root + link).c_str());
        }
        umockdev_testbed_uevent(testbed_, (kSys + "/hidraw/hidraw0").c_str(), "remove");
        umockdev_testbed_uevent(testbed_, kSys.c_str(), "remove");
    }

    void startLayer() {
        backend_ = std::make_unique<LinuxHidBackend>();
        hid_ = std::make_unique<HidController>(*backend_, [](std::function<void()> call) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call),
                                      Qt::QueuedConnection);
        });
        discovery_ = std::make_unique<Discovery>(state_, view_, timers_, *hid_);
        hid_->setEvents(discovery_->events());
        ui::watchChangeNotices(
            QCoreApplication::instance(), backend_->changeNoticeFd(),
            [this] { return backend_->takeChangeNotices(); }, [this] { hid_->requestScan(); });
    }

    static constexpr const char* kHidName = "0003:FF4D:F524.0001";
    const std::string kHid = kHidName;
    const std::string kSys = std::string("/sys/devices/virtual/hid/") + kHidName;

    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    SharedState state_;
    FakeView view_;
    FakeTimers timers_;
    FakeDialogs dialogs_;
    FakeClock clock_;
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

} // namespace
} // namespace velkor
