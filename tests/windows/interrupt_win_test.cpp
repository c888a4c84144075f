#include "qt/interrupts.h"
#include "qt/interrupts_win.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Console control events through the handler: each reaches the event loop's thread with its
// count, and once the watch's owner has gone the program ends as it would without one. The
// console's closing, after which the system ends the program, is held for a grace that the
// system's hung-app time-out sets.

namespace velkor::cli {
namespace {

using namespace std::chrono_literals;

// Only a hang ends here: the events arrive within milliseconds.
constexpr auto kGiveUp = 30s;

// Wine starts a program from a shell with a console that takes no control events: a console
// of the test's own does.
bool ownConsole() {
    FreeConsole();
    return AllocConsole() != 0;
}

class ApplicationArguments {
public:
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
};

TEST(ConsoleInterrupts, EachReachesTheLoopsThreadWithItsCount) {
    ASSERT_TRUE(ownConsole());
    ApplicationArguments arguments;
    QCoreApplication app(arguments.argc, arguments.argv);
    QObject owner;
    std::vector<std::pair<int, bool>> seen; // the count, and whether on the loop's thread
    watchInterrupts(&owner, [&](const Interrupt& interrupt) {
        seen.emplace_back(interrupt.count, QThread::currentThread() == app.thread());
        EXPECT_FALSE(interrupt.ending);
        if (interrupt.count == 3) {
            app.exit(0);
        }
    });
    // Wine generates Ctrl+C alone (a Ctrl+Break is refused).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    }
    QTimer::singleShot(kGiveUp, &app, [&app] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0) << "three events did not arrive";
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
}

TEST(ConsoleInterruptsDeathTest, WithTheOwnerGoneCtrlCEndsTheProgram) {
    constexpr int kNotEnded = 7;
    EXPECT_EXIT(
        {
            ownConsole();
            ApplicationArguments arguments;
            QCoreApplication app(arguments.argc, arguments.argv);
            {
                QObject owner;
                watchInterrupts(&owner, [](const Interrupt&) { std::_Exit(kNotEnded + 1); });
            }
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            QTimer::singleShot(kGiveUp, &app, [] { std::_Exit(kNotEnded); });
            app.exec();
            std::_Exit(kNotEnded);
        },
        // The system's own handler: Windows ends the program with STATUS_CONTROL_C_EXIT, Wine
        // with 0.
        [](int code) { return static_cast<DWORD>(code) == STATUS_CONTROL_C_EXIT || code == 0; },
        "");
}

// No program can send the closing: it is delivered as the system delivers it, on a thread of its
// own whose return lets the system end the program. The handler holds it until the watch's owner
// has gone (or the grace is over).
TEST(ConsoleInterrupts, TheConsolesClosingReachesTheLoopAsAnInterruptThatEndsTheProgram) {
    ApplicationArguments arguments;
    QCoreApplication app(arguments.argc, arguments.argv);
    auto owner = std::make_unique<QObject>();
    std::vector<std::pair<int, bool>> seen; // the count, and whether the program is ending
    watchInterrupts(owner.get(), [&](const Interrupt& interrupt) {
        seen.emplace_back(interrupt.count, interrupt.ending);
        QTimer::singleShot(0, &app, [&] {
            owner.reset();
            app.exit(0);
        });
    });
    BOOL handled = FALSE;
    std::thread system([&handled] { handled = handleConsoleEvent(CTRL_CLOSE_EVENT); });
    QTimer::singleShot(kGiveUp, &app, [&app] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0) << "the closing did not arrive";
    system.join();
    EXPECT_TRUE(handled) << "the system's own handler would end the program at once";
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}}));
}

TEST(ConsoleCloseGrace, IsTheSystemsHungAppTimeoutLessAMargin) {
    struct Row {
        const char* name;
        std::optional<unsigned> hungAppTimeoutMs;
        std::chrono::milliseconds grace;
    };
    const Row rows[] = {
        {"Windows' own 5 s", 5000, 4000ms}, {"lowered to 3 s", 3000, 2000ms},
        {"2 s: half of it", 2000, 1000ms},  {"1 s: half of it", 1000, 500ms},
        {"not read", std::nullopt, 4000ms}, {"read as 0", 0, 4000ms},
        {"ten minutes", 600000, 30000ms},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(closeGrace(row.hungAppTimeoutMs), row.grace) << row.name;
    }
    // The setting as the system gives it; Wine 8 has none, and the grace is then 4 s.
    UINT setting = 0;
    const bool given = SystemParametersInfoW(SPI_GETHUNGAPPTIMEOUT, 0, &setting, 0) != FALSE;
    EXPECT_EQ(hungAppTimeout(), given ? std::optional<unsigned>(setting) : std::nullopt);
}

} // namespace
} // namespace velkor::cli
