#pragma once

#include <functional>

class QObject;
class QProcess;

// How the command line hears the user's interrupts, one file per platform: POSIX signals in
// interrupt_posix.cpp, the console's control events in interrupt_win.cpp. Qt Core only.
namespace velkor::cli {

// From now on, while `owner` lives, each interrupt (SIGINT or SIGTERM; on Windows Ctrl+C,
// Ctrl+Break or the console's closing) no longer ends the program: `onInterrupt` runs on the
// thread of `owner`'s event loop, once for each, with the number of interrupts so far (1 for
// the first). Once `owner` is gone, interrupts end the program again. One watcher at a time.
void watchInterrupts(QObject* owner, std::function<void(int count)> onInterrupt);

// Makes `process`, not started yet, a child that the terminal's interrupts do not reach: they
// come to this program alone, which decides what becomes of its children.
void keepInterruptsFromChild(QProcess& process);

} // namespace velkor::cli
