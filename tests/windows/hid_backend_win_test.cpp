#include "device/device_claim_win.h"
#include "device/discovery.h"
#include "device/hid_controller.h"
#include "device/windows_hid_backend.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

// The Windows HID backend against Wine's own virtual HID devices: they are listed with their
// attributes, none is the tweezers, and a posted device-change notice leads to one scan.

namespace velkor {
namespace {

TEST(WindowsHidBackend, ListsTheSystemsHidDevicesWithTheirAttributes) {
    WindowsHidBackend backend;
    const std::vector<HidDeviceInfo> devices = backend.list();
    ASSERT_FALSE(devices.empty()) << "Wine provides virtual HID devices";
    for (const HidDeviceInfo& info : devices) {
        SCOPED_TRACE(info.path);
        EXPECT_FALSE(info.path.empty());
        ASSERT_TRUE(info.attributes.has_value());
        EXPECT_NE(*info.attributes, kDeviceIdentity);
        EXPECT_EQ(backend.identify(info.path), info.attributes);
        // Opened for reading and writing, a device without feature reports says so.
        OpenError error;
        if (auto connection = backend.open(info.path, error)) {
            EXPECT_GE(connection->featureReportLength(), 0);
            EXPECT_EQ(error.failure, OpenFailure::None);
        } else {
            EXPECT_NE(error.failure, OpenFailure::None) << "a refused open says why";
        }
    }
}

// The device lock: one owner per device path at a time; an owner that ends without letting
// go (a crashed program) leaves the device free.
TEST(WindowsDeviceClaim, OneOwnerPerDeviceAndNoneAfterItsEnd) {
    const std::string path = R"(\\?\HID#VID_FF4D&PID_F524#claim-test)";
    const auto takenElsewhere = [&](const std::string& which) {
        bool taken = false;
        std::thread([&] { taken = DeviceClaim::take(which) != nullptr; }).join();
        return taken;
    };
    {
        const std::unique_ptr<DeviceClaim> held = DeviceClaim::take(path);
        ASSERT_TRUE(held);
        EXPECT_FALSE(takenElsewhere(path));
        EXPECT_FALSE(takenElsewhere(R"(\\?\hid#vid_ff4d&pid_f524#claim-test)"))
            << "the system's paths differ in case only";
        EXPECT_TRUE(takenElsewhere(path + "-other"));
    }
    EXPECT_TRUE(takenElsewhere(path));

    std::thread([&] { DeviceClaim::take(path).release(); }).join(); // never let go
    EXPECT_TRUE(DeviceClaim::take(path));
}

// Counts the scans the HID layer makes.
class CountingBackend final : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    std::vector<HidDeviceInfo> list() override {
        ++scans;
        return inner_.list();
    }
    int scans = 0;
};

void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TEST(WindowsHidBackend, APostedDeviceChangeNoticeLeadsToOneScan) {
    WindowsHidBackend backend;
    ASSERT_NE(backend.noticeWindow(), nullptr);
    CountingBackend counting(backend);
    std::deque<std::function<void()>> posted;
    HidController hid(counting, [&](std::function<void()> call) { posted.push_back(call); });
    const auto runPosted = [&] {
        while (!posted.empty()) {
            auto next = std::move(posted.front());
            posted.pop_front();
            next();
        }
    };
    runPosted();
    const int before = counting.scans;
    backend.setChangeNotice([&] { hid.requestScan(); });

    PostMessageW(static_cast<HWND>(backend.noticeWindow()), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED,
                 0);
    pumpMessages();
    runPosted();
    EXPECT_EQ(counting.scans, before + 1);

    // A message of another kind asks for nothing.
    PostMessageW(static_cast<HWND>(backend.noticeWindow()), WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0);
    pumpMessages();
    runPosted();
    EXPECT_EQ(counting.scans, before + 1);
}

} // namespace
} // namespace velkor
