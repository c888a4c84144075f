#include "qt/interrupts_win.h"

#include "qt/interrupts.h"

#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace velkor {

namespace {

using namespace std::chrono_literals;

// The handler returns this long before the system's time-out would end the program; before a
// time-out of twice that or less, at its half.
constexpr auto kCloseMargin = 1000ms;
// Windows' own time-out is 5 s; the grace when the setting cannot be read, or reads 0.
constexpr auto kCloseGraceUnread = 4000ms;
// A setting of minutes would keep a program without a console for as long.
constexpr auto kCloseGraceLongest = 30s;

// The console's handler runs on a thread of its own: it finds the watch under the lock and
// posts to the owner, whose destruction takes the same lock.
struct Watch {
    std::mutex mutex;
    QObject* owner = nullptr;
    std::shared_ptr<std::function<void(const Interrupt&)>> onInterrupt;
    int count = 0;
    HANDLE released = nullptr; // set once the owner has gone
};

Watch& watch() {
    static Watch instance;
    return instance;
}

} // namespace

std::chrono::milliseconds closeGrace(std::optional<unsigned> hungAppTimeoutMs) {
    if (!hungAppTimeoutMs || *hungAppTimeoutMs == 0) {
        return kCloseGraceUnread;
    }
    const std::chrono::milliseconds timeout(*hungAppTimeoutMs);
    const auto grace = timeout > 2 * kCloseMargin ? timeout - kCloseMargin : timeout / 2;
    return std::min<std::chrono::milliseconds>(grace, kCloseGraceLongest);
}

std::optional<unsigned> hungAppTimeout() {
    UINT milliseconds = 0;
    if (!SystemParametersInfoW(SPI_GETHUNGAPPTIMEOUT, 0, &milliseconds, 0)) {
        return std::nullopt;
    }
    return milliseconds;
}

// The system ends the program once the handler has returned from the console's closing, or
// once its time-out is over: the handler holds the program until the watch's owner has gone or
// the grace is over, and the loop meanwhile tells what goes on without the console.
BOOL WINAPI handleConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const bool closing = event == CTRL_CLOSE_EVENT;
    Watch& w = watch();
    HANDLE released = nullptr;
    {
        const std::lock_guard lock(w.mutex);
        if (w.owner == nullptr) {
            return FALSE; // the system's handler: the process ends, as without a watch
        }
        const Interrupt interrupt{.count = ++w.count, .ending = closing};
        QMetaObject::invokeMethod(
            w.owner, [onInterrupt = w.onInterrupt, interrupt] { (*onInterrupt)(interrupt); },
            Qt::QueuedConnection);
        released = w.released;
    }
    if (closing) {
        const auto grace = closeGrace(hungAppTimeout());
        WaitForSingleObject(released, static_cast<DWORD>(grace.count()));
    }
    return TRUE;
}

// Ctrl+C, Ctrl+Break and the console's closing count; the watch ends with `owner`.
void watchInterrupts(QObject* owner, std::function<void(const Interrupt&)> onInterrupt) {
    Watch& w = watch();
    {
        const std::lock_guard lock(w.mutex);
        if (w.released == nullptr) {
            w.released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            SetConsoleCtrlHandler(handleConsoleEvent, TRUE);
        }
        ResetEvent(w.released);
        w.owner = owner;
        w.onInterrupt =
            std::make_shared<std::function<void(const Interrupt&)>>(std::move(onInterrupt));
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
