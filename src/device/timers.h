#pragma once

namespace velkor {

enum class TimerId {
    Timer1, // status poll, 500 ms
    Timer2, // programming, 1 ms
    Timer3, // completion, 2 ms
    Timer4, // service, 1000 ms
};

class Timers {
public:
    virtual ~Timers() = default;

    // Enabling a running timer leaves its count alone; only a stopped timer starts afresh.
    virtual void setTimerEnabled(TimerId timer, bool enabled) = 0;
    virtual bool timerEnabled(TimerId timer) const = 0;
};

} // namespace velkor
