#include "qt/timers.h"

#include <QObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

// The Qt Core adapter both front ends run on: the four timers from the one table.

namespace velkor {
namespace {

using namespace std::chrono_literals;

const QtTimers::Names kNames{"poll", "programming", "completion", "service"};

class QtTimersTest : public ::testing::Test {
protected:
    QTimer* timer(TimerId id) const {
        return owner_.findChild<QTimer*>(QString::fromLatin1(kNames[static_cast<std::size_t>(id)]));
    }

    QObject owner_;
    std::vector<TimerId> fired_;
    QtTimers timers_{&owner_, [this](TimerId id) { fired_.push_back(id); }, kNames};
};

TEST_F(QtTimersTest, EachTimerHasItsIntervalAndPrecisionAndOnlyThePollRuns) {
    const struct {
        TimerId id;
        std::chrono::milliseconds interval;
        Qt::TimerType type;
        bool running;
    } rows[] = {{TimerId::Poll, 500ms, Qt::CoarseTimer, true},
                {TimerId::Programming, 1ms, Qt::PreciseTimer, false},
                {TimerId::Completion, 2ms, Qt::PreciseTimer, false},
                {TimerId::Service, 1000ms, Qt::CoarseTimer, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(kNames[static_cast<std::size_t>(row.id)]);
        QTimer* const t = timer(row.id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->intervalAsDuration(), row.interval);
        EXPECT_EQ(t->timerType(), row.type);
        EXPECT_EQ(t->isActive(), row.running);
        EXPECT_EQ(timers_.timerEnabled(row.id), row.running);
    }
}

// Each event reaches the front end with the timer it came from.
TEST_F(QtTimersTest, EventsCarryTheirTimer) {
    timers_.setTimerEnabled(TimerId::Poll, false);
    timers_.setTimerEnabled(TimerId::Programming, true);
    timers_.setTimerEnabled(TimerId::Completion, true);
    const auto seen = [this](TimerId id) {
        return std::find(fired_.begin(), fired_.end(), id) != fired_.end();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return seen(TimerId::Programming) && seen(TimerId::Completion); }));
    timers_.setTimerEnabled(TimerId::Programming, false);
    timers_.setTimerEnabled(TimerId::Completion, false);
    EXPECT_FALSE(seen(TimerId::Poll));
    EXPECT_FALSE(seen(TimerId::Service));
}

} // namespace
} // namespace velkor
