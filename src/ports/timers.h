#pragma once

#include <array>
#include <chrono>

namespace velkor {

// The four timers, by what their events do; at most one of poll, programming and completion
// runs at a time.
enum class TimerId {
    Poll,        // the status poll, 500 ms
    Programming, // one slice of the image per event, 1 ms
    Completion,  // the complete mark, 2 ms
    Service,     // the service's write bits, 1000 ms; nothing starts it
};

inline constexpr std::array kAllTimers{TimerId::Poll, TimerId::Programming, TimerId::Completion,
                                       TimerId::Service};

// How often each timer fires: the one table that every front end's timers and the tests'
// virtual clock read.
constexpr std::chrono::milliseconds timerInterval(TimerId timer) {
    using namespace std::chrono_literals;
    switch (timer) {
    case TimerId::Poll:
        return 500ms;
    case TimerId::Programming:
        return 1ms;
    case TimerId::Completion:
        return 2ms;
    case TimerId::Service:
        return 1000ms;
    }
    return 500ms;
}

class Timers {
public:
    virtual ~Timers() = default;

    // Enabling a running timer leaves its count alone; only a stopped timer starts afresh.
    virtual void setTimerEnabled(TimerId timer, bool enabled) = 0;
    virtual bool timerEnabled(TimerId timer) const = 0;
};

} // namespace velkor
