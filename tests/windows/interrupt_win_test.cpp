#include "qt/interrupts.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

// Console control events through the handler: each reaches the event loop's thread with its
// count, and once the watch's owner has gone the program ends as it would without one.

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
    watchInterrupts(&owner, [&](int count) {
        seen.emplace_back(count, QThread::currentThread() == app.thread());
        if (count == 3) {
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
                watchInterrupts(&owner, [](int) { std::_Exit(kNotEnded + 1); });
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

} // namespace
} // namespace velkor::cli
