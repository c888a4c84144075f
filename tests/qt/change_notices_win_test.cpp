#include "hid/windows/hid_backend.h"
#include "qt/change_notices.h"

#include <QObject>
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>
#include <memory>

// The window's wiring of the Windows backend's notice window.

namespace velkor {
namespace {

// Posts a device-node change to the notice window and lets it be delivered.
void postNotice(WindowsHidBackend& backend) {
    PostMessageW(static_cast<HWND>(backend.noticeWindow()), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED,
                 0);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The backend outlives the window: a notice after the window has gone must reach nothing.
TEST(WindowsChangeNotices, EachAsksForAScanWhileTheOwnerLives) {
    WindowsHidBackend backend;
    ASSERT_NE(backend.noticeWindow(), nullptr);
    int scans = 0;
    auto owner = std::make_unique<QObject>();
    watchChangeNotices(owner.get(), backend, [&scans] { ++scans; });
    postNotice(backend);
    EXPECT_EQ(scans, 1);
    owner.reset();
    postNotice(backend);
    EXPECT_EQ(scans, 1);
}

} // namespace
} // namespace velkor
