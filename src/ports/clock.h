#pragma once

#include <chrono>

namespace velkor {

// The exchange's pauses go through here so that tests can count them instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override;
};

} // namespace velkor
