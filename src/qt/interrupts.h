#pragma once

#include <functional>

class QObject;

// How a front end hears that it is asked to end, one file per platform: POSIX signals in
// interrupts_posix.cpp, the console's control events in interrupts_win.cpp. An update under way
// is never cut by them: the front end decides when to end.
namespace velkor {

// From now on, while `owner` lives, each interrupt (SIGINT, SIGTERM or SIGHUP: Ctrl+C, a kill,
// a closed terminal or SSH session; on Windows Ctrl+C, Ctrl+Break or the console's closing) no
// longer ends the program: `onInterrupt` runs on the thread of `owner`'s event loop, once for
// each, with the number of interrupts so far (1 for the first). Once `owner` is gone,
// interrupts end the program again. One watcher at a time.
void watchInterrupts(QObject* owner, std::function<void(int count)> onInterrupt);

// A write to a closed pipe or socket (a reader that stopped: `| head`, a parent that died)
// fails with an error instead of ending the program. The POSIX default ends it silently.
void keepRunningOnBrokenPipes();

} // namespace velkor
