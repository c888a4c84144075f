#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace velkor {

// One running process per user and per name. The guard is held until release() or the
// destructor, and the system drops it when the process dies, however it dies.
class InstanceGuard {
public:
    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Waits at most `wait` for the guard of `name`. False when another process holds it or
    // when the guard could not be made, which a start takes as a refusal as well.
    bool tryAcquire(const std::string& name, std::chrono::milliseconds wait);
    void release();
    bool held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velkor
