#pragma once

#include "ports/timers.h"

#include <Qt>

#include <array>
#include <functional>

class QObject;
class QTimer;

namespace velkor {

// How precisely each timer fires: the update's timers pace the transfers; the poll and the
// service's may be off by the 5 % of a coarse timer.
constexpr Qt::TimerType qtTimerType(TimerId timer) {
    switch (timer) {
    case TimerId::Programming:
    case TimerId::Completion:
        return Qt::PreciseTimer;
    case TimerId::Poll:
    case TimerId::Service:
        return Qt::CoarseTimer;
    }
    return Qt::CoarseTimer;
}

// The four timers on Qt's, each with its interval and type, children of `owner`, each event
// going to `fire`. Only the poll runs from the start.
class QtTimers final : public Timers {
public:
    using Fire = std::function<void(TimerId)>;
    // Qt object names in TimerId order, for whoever finds the timers by name; null: none.
    using Names = std::array<const char*, kAllTimers.size()>;

    QtTimers(QObject* owner, const Fire& fire, const Names& names = {});

    void setTimerEnabled(TimerId timer, bool enabled) override;
    bool timerEnabled(TimerId timer) const override;

private:
    std::array<QTimer*, kAllTimers.size()> timers_{};
};

} // namespace velkor
