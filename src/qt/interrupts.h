#pragma once

#include <functional>

class QObject;

// How a front end hears that it is asked to end, one file per platform: POSIX signals in
// interrupts_posix.cpp, the console's control events in interrupts_win.cpp. An update under way
// is never cut by them: the front end decides when to end.
namespace velkor {

// One interrupt as the front end hears it.
struct Interrupt {
    int count = 0; // interrupts so far, 1 for the first
    // The system ends the program within moments whatever it does: on Windows the console was
    // closed, and the program is held only for the grace that the system's time-out leaves.
    // A closed terminal on POSIX ends nothing by itself.
    bool ending = false;
};

// From now on, while `owner` lives, each interrupt (SIGINT, SIGTERM or SIGHUP: Ctrl+C, a kill,
// a closed terminal or SSH session; on Windows Ctrl+C, Ctrl+Break or the console's closing) no
// longer ends the program: `onInterrupt` runs on the thread of `owner`'s event loop, once for
// each. Once `owner` is gone, interrupts end the program again. One watcher at a time.
void watchInterrupts(QObject* owner, std::function<void(const Interrupt&)> onInterrupt);

// A write to a closed pipe or socket (a reader that stopped: `| head`, a parent that died)
// fails with an error instead of ending the program. The POSIX default ends it silently.
void keepRunningOnBrokenPipes();

} // namespace velkor
