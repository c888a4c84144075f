#pragma once

#include "ports/timers.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace velkor::testing {

// The window's four timers on a virtual clock. Like the window's, a timer that is enabled
// while it runs keeps its due time; a stopped one is due one interval after it starts.
class VirtualTimers final : public Timers {
public:
    using Ms = std::chrono::milliseconds;

    void setTimerEnabled(TimerId timer, bool enabled) override;
    bool timerEnabled(TimerId timer) const override;

    // The running timer due first (the lower one on a tie), and when.
    std::optional<TimerId> nextDue() const;
    // Moves the clock to the timer's due time and schedules its next event.
    void advanceTo(TimerId timer);

    Ms now{0};
    std::array<int, 4> fired{}; // events per timer

private:
    static std::size_t index(TimerId timer) { return static_cast<std::size_t>(timer); }

    // Only the poll runs from the start, as in the window.
    std::array<std::optional<Ms>, 4> due_{timerInterval(TimerId::Poll), std::nullopt, std::nullopt,
                                          std::nullopt};
};

} // namespace velkor::testing
