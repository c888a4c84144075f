#pragma once

#include <memory>
#include <string>

namespace velkor {

// The device lock on Windows: a named mutex per device path in the session's namespace, owned
// while a connection is open. The system hands an owner's mutex on (abandoned) when the owner
// dies, so a crashed holder never blocks the device. The holder's name cannot be had, and a
// program of another logged-on session is not kept out.
class DeviceClaim {
public:
    // Null when another thread or process owns the device's mutex.
    static std::unique_ptr<DeviceClaim> take(const std::string& path);
    ~DeviceClaim();
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

private:
    explicit DeviceClaim(void* mutex) : mutex_(mutex) {}
    void* mutex_;
};

} // namespace velkor
