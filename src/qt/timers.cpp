#include "qt/timers.h"

#include <QObject>
#include <QTimer>

namespace velkor {

QtTimers::QtTimers(QObject* owner, const Fire& fire, const Names& names) {
    for (const TimerId id : kAllTimers) {
        auto* timer = new QTimer(owner);
        const auto index = static_cast<std::size_t>(id);
        if (names[index] != nullptr) {
            timer->setObjectName(QString::fromLatin1(names[index]));
        }
        timer->setInterval(timerInterval(id));
        timer->setTimerType(qtTimerType(id));
        QObject::connect(timer, &QTimer::timeout, owner, [fire, id] { fire(id); });
        timers_[index] = timer;
    }
    setTimerEnabled(TimerId::Poll, true);
}

void QtTimers::setTimerEnabled(TimerId id, bool enabled) {
    QTimer* timer = timers_[static_cast<std::size_t>(id)];
    if (!enabled) {
        timer->stop();
    } else if (!timer->isActive()) {
        timer->start();
    }
}

bool QtTimers::timerEnabled(TimerId id) const {
    return timers_[static_cast<std::size_t>(id)]->isActive();
}

} // namespace velkor
