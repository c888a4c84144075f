/*
 * Keeps a due time for each running timer, so that a test can step from event to event without
 * waiting: nextDue picks the timer, advanceTo moves the clock to it.
 */
#include "support/virtual_timers.h"

namespace velkor::testing {

void VirtualTimers::setTimerEnabled(TimerId timer, bool enabled) {
    auto& due = due_[index(timer)];
    if (!enabled) {
        due.reset();
    } else if (!due) {
        due = now + timerInterval(timer);
    }
}

bool VirtualTimers::timerEnabled(TimerId timer) const {
    return due_[index(timer)].has_value();
}

std::optional<TimerId> VirtualTimers::nextDue() const {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < due_.size(); ++i) {
        if (due_[i] && (!first || *due_[i] < *due_[*first])) {
            first = i;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return static_cast<TimerId>(*first);
}

void VirtualTimers::advanceTo(TimerId timer) {
    auto& due = due_[index(timer)];
    // The timer must be running. A clock already past the due time stays put.
    now = std::max(now, *due);
    due = now + timerInterval(timer);
    ++fired[index(timer)];
}

} // namespace velkor::testing
