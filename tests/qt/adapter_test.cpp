#include "qt/guard.h"
#include "qt/timers.h"

#include <QObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The Qt Core adapter both front ends run on: the four timers from the one table, and the
// boundary that keeps the core's errors out of Qt's event loop.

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

TEST(Guard, AnEscapingErrorIsToldAndGoesNoFurther) {
    const struct {
        const char* name;
        std::function<void()> call;
        std::optional<std::string> told;
    } rows[] = {
        {"no error", [] {}, std::nullopt},
        {"a standard error", [] { throw std::runtime_error("Устройство не найдено"); },
         "Устройство не найдено"},
        {"anything else", [] { throw 42; }, "Unknown error"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> told;
        runGuarded(row.call, [&](const std::string& error) { told.push_back(error); });
        EXPECT_EQ(told, row.told ? std::vector<std::string>{*row.told} : std::vector<std::string>{})
            << row.name;
    }
}

TEST(Guard, AnErrorWhileTellingIsDroppedToo) {
    int tries = 0;
    runGuarded([] { throw std::runtime_error("первая"); },
               [&](const std::string&) {
                   ++tries;
                   throw std::runtime_error("вторая");
               });
    EXPECT_EQ(tries, 1);
}

} // namespace
} // namespace velkor
