#include "win_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The instance guard across Wine processes: a second start from one path is refused (its
// box comes back at once without a display) and exits 0; a killed holder lets the next start
// in; a copy at another path has a guard of its own.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

class WindowsGuard : public ::testing::Test {
protected:
    std::wstring mark(const WinProcess& process) const {
        return marks_ + L"\\admitted-" + std::to_wstring(process.pid());
    }
    bool admitted(const WinProcess& process) const {
        return eventually([&] { return fileExists(mark(process)); }, kTimeout);
    }

    const std::wstring probe_ = programDirectory() + L"\\win_probe.exe";
    const std::wstring scratch_ = freshDirectory();
    const std::wstring marks_ = scratch_;
    const std::wstring arguments_ = L"guard \"" + marks_ + L"\"";
};

TEST_F(WindowsGuard, OnePathOneProcess) {
    auto first = std::make_unique<WinProcess>(probe_, arguments_);
    ASSERT_TRUE(admitted(*first));

    WinProcess second(probe_, arguments_);
    EXPECT_EQ(second.waitForExit(kTimeout), 0U) << "a refused start exits 0";
    EXPECT_FALSE(fileExists(mark(second)));
    EXPECT_TRUE(first->running());

    first->terminate();
    first.reset();
    WinProcess third(probe_, arguments_);
    EXPECT_TRUE(admitted(third)) << "the start after the holder was killed is admitted";

    const std::wstring copyDirectory = scratch_ + L"\\copy";
    CreateDirectoryW(copyDirectory.c_str(), nullptr);
    const std::wstring copy = copyDirectory + L"\\win_probe.exe";
    ASSERT_TRUE(CopyFileW(probe_.c_str(), copy.c_str(), FALSE));
    WinProcess atAnotherPath(copy, arguments_);
    EXPECT_TRUE(admitted(atAnotherPath)) << "a copy at another path starts beside it";
    EXPECT_TRUE(third.running());
}

} // namespace
} // namespace velkor::testing
