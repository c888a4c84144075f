#pragma once

#include <chrono>

namespace velkor {

// How long a feature transfer may take on a backend that bounds it (the Windows one; Linux's
// hidraw has the kernel's own bound), and what follows one that did not end in time. Here
// rather than in the backend, so that the core can reckon with them without the platform.

// A feature transfer the device has not ended by then is cancelled and fails, so that a device
// that stops answering cannot hold the window's thread (the system's own HidD_SetFeature and
// HidD_GetFeature wait for ever). The device may carry out a command (the erase of the image's
// area) before it ends its transfer, and Linux's hidraw, on which updates are known to work,
// waits 5 s (the kernel's USB control-transfer limit): 4 s is about as long, and one such wait,
// its cancel and an exchange's 30 ms of pauses (protocol/exchange.cpp) stay under the 5 s after
// which Windows shows a window as not responding: 4.03 s, 4.13 s should the cancel take all of
// the backend's wait for it. kQuietSpell keeps the exchange's other four transfers from waiting
// as long each.
inline constexpr std::chrono::milliseconds kFeatureTransferTimeout{4000};
// After a transfer that did not end in time, every transfer fails at once (no system call) for
// this long, then the device is asked again. It covers the rest of the exchange and of the
// poll tick it belongs to, whose exchanges follow back to back with only their 10 ms pauses,
// about 0.2 s in all at Windows' 15.6 ms sleep granularity: a silent device costs a tick one
// kFeatureTransferTimeout, not one per transfer. A device that answers again is asked again a
// poll tick or two later (they are 500 ms apart). The update's start tries its under-way mark
// again until the spell is over (update/updater.cpp).
inline constexpr std::chrono::milliseconds kQuietSpell{1000};

} // namespace velkor
