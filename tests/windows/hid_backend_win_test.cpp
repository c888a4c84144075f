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

// The fault guarded: the lock was a mutex in the global namespace, which any user of the
// machine may make and own first (a security descriptor keeps out no one who comes first), and
// the device then read as busy for everyone. The lock's name is the session's own now.
TEST(WindowsDeviceClaim, AMutexOfTheNameInTheGlobalNamespaceDoesNotBlockTheDevice) {
    const std::string path = R"(\\?\HID#VID_FF4D&PID_F524#squat-test)";
    // The name the lock had, for that path.
    const wchar_t* const squatted =
        L"Global\\velkor-updater device //?/hid#vid_ff4d&pid_f524#squat-test";
    const HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Owned by another thread, as by a squatter's program: this thread's own would let it in.
    std::thread squatter([&] {
        const HANDLE mutex = CreateMutexW(nullptr, TRUE, squatted);
        SetEvent(owned);
        WaitForSingleObject(done, INFINITE);
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    });
    WaitForSingleObject(owned, INFINITE);
    const HANDLE seen = OpenMutexW(SYNCHRONIZE, FALSE, squatted);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(WaitForSingleObject(seen, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "squatted";
    CloseHandle(seen);
    EXPECT_TRUE(DeviceClaim::take(path));
    SetEvent(done);
    squatter.join();
    CloseHandle(owned);
    CloseHandle(done);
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
