#pragma once

#include <chrono>

namespace velkor {

// The core's pauses and its measures of time go through here, so that tests can count the
// pauses instead of sleeping and let time pass as they take them.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // A steady time: only the difference between two readings means anything.
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override;
    TimePoint now() const override;
};

} // namespace velkor
