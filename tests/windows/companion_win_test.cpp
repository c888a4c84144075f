/*
 * Copies one probe program under two file names, starts both copies and checks which of them
 * endProcessesNamed ends.
 */
#include "app/companion.h"
#include "win_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;

// Processes named "Tarvik.exe" end; a process with another name goes on.
TEST(WindowsCompanion, EndsTheProcessesOfThatNameOnly) {
    const std::wstring probe = programDirectory() + L"\\win_probe.exe";
    const std::wstring scratch = freshDirectory();
    const std::wstring companionPath = scratch + L"\\Tarvik.exe";
    // Shares the stem "Tarvik", so a match by prefix would end this one too and fail the last
    // check.
    const std::wstring bystanderPath = scratch + L"\\Tarvik2.exe";
    ASSERT_TRUE(CopyFileW(probe.c_str(), companionPath.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(probe.c_str(), bystanderPath.c_str(), FALSE));
    WinProcess companion(companionPath, L"sleep");
    WinProcess bystander(bystanderPath, L"sleep");
    // Without this, a companion that had already ended by itself would pass the exit check below.
    ASSERT_TRUE(companion.running());

    endProcessesNamed(kCompanionImageName);
    EXPECT_TRUE(companion.waitForExit(10s).has_value());
    EXPECT_TRUE(bystander.running());
}

} // namespace
} // namespace velkor::testing
