#pragma once

namespace velkor {

// The four timers, by what their events do; at most one of poll, programming and completion
// runs at a time.
enum class TimerId {
    Poll,        // the status poll, 500 ms
    Programming, // one slice of the image per event, 1 ms
    Completion,  // the complete mark, 2 ms
    Service,     // the service's write bits, 1000 ms; nothing starts it
};

class Timers {
public:
    virtual ~Timers() = default;

    // Enabling a running timer leaves its count alone; only a stopped timer starts afresh.
    virtual void setTimerEnabled(TimerId timer, bool enabled) = 0;
    virtual bool timerEnabled(TimerId timer) const = 0;
};

} // namespace velkor
