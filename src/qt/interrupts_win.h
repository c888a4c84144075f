#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

// What the console's handler of interrupts_win.cpp holds to when the console closes.
namespace velkor {

// How long the handler holds the program after the console's closing, so that the loop can
// tell what goes on without it: the system's hung-app time-out, in milliseconds as
// SPI_GETHUNGAPPTIMEOUT gives it (none when it could not be read), less a margin; the system
// ends the program once that time-out is over.
std::chrono::milliseconds closeGrace(std::optional<unsigned> hungAppTimeoutMs);

// The hung-app time-out as the system gives it now.
std::optional<unsigned> hungAppTimeout();

// The console's control handler, as the system calls it on a thread of its own. A test calls it
// to deliver the console's closing, which no program can send.
BOOL WINAPI handleConsoleEvent(DWORD event);

} // namespace velkor
