#pragma once

#include "hid/backend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velkor {

// One program at a time talks to a device: a connection holds the device's lock while it is
// open, and the system drops the lock when its holder ends, even by a crash, so a crashed
// holder never blocks the device.
// - Linux: an exclusive advisory lock (flock) on a descriptor of the node, open for reading
//   and writing; the holder is named from /proc/locks.
// - Windows: a named mutex per device path in the session's own namespace, handed on
//   (abandoned) when its owner dies. The holder cannot be named, and a program of another
//   logged-on session is not kept out.
class DeviceLock {
public:
    // Null when the node cannot be opened or another holder has the lock; `error` says
    // which, naming the holder where the platform can tell.
    static std::unique_ptr<DeviceLock> take(const std::string& path, OpenError& error);
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    explicit DeviceLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_; // the node's descriptor, or the mutex's handle
};

} // namespace velkor
