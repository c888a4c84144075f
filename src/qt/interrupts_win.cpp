#include "qt/interrupts.h"

#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <memory>
#include <mutex>

namespace velkor {

namespace {

// After a console's closing the system ends the process once the handler returns, or after
// about 5 s: the loop gets this long to let go of the device first.
constexpr DWORD kCloseGraceMs = 4000;

// The console's handler runs on a thread of its own: it finds the watch under the lock and
// posts to the owner, whose destruction takes the same lock.
struct Watch {
    std::mutex mutex;
    QObject* owner = nullptr;
    std::shared_ptr<std::function<void(int)>> onInterrupt;
    int count = 0;
    HANDLE released = nullptr; // set once the owner has gone
};

Watch& watch() {
    static Watch instance;
    return instance;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    Watch& w = watch();
    HANDLE released = nullptr;
    {
        const std::lock_guard lock(w.mutex);
        if (w.owner == nullptr) {
            return FALSE; // the system's handler: the process ends, as without a watch
        }
        const int count = ++w.count;
        QMetaObject::invokeMethod(
            w.owner, [onInterrupt = w.onInterrupt, count] { (*onInterrupt)(count); },
            Qt::QueuedConnection);
        released = w.released;
    }
    if (event == CTRL_CLOSE_EVENT) {
        WaitForSingleObject(released, kCloseGraceMs);
    }
    return TRUE;
}

} // namespace

// Ctrl+C, Ctrl+Break and the console's closing count; the watch ends with `owner`.
void watchInterrupts(QObject* owner, std::function<void(int count)> onInterrupt) {
    Watch& w = watch();
    {
        const std::lock_guard lock(w.mutex);
        if (w.released == nullptr) {
            w.released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        }
        ResetEvent(w.released);
        w.owner = owner;
        w.onInterrupt = std::make_shared<std::function<void(int)>>(std::move(onInterrupt));
        w.count = 0;
    }
    QObject::connect(owner, &QObject::destroyed, [owner] {
        Watch& gone = watch();
        const std::lock_guard lock(gone.mutex);
        if (gone.owner == owner) {
            gone.owner = nullptr;
            gone.onInterrupt.reset();
            SetEvent(gone.released);
        }
    });
}

// Windows has no signal for it: a write to a closed pipe fails with ERROR_NO_DATA.
void keepRunningOnBrokenPipes() {}

} // namespace velkor
