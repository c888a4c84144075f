#include "app/instance_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 50ms;

// Each test gets a private runtime directory of its own, so no real instance interferes.
class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkor-guard-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime_);
    }

    // Runs a child that takes the guard, reports through a pipe, then waits to be killed.
    pid_t childHolding(const std::string& name) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            InstanceGuard guard;
            const char answer = guard.tryAcquire(name, kWait) ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        EXPECT_EQ(answer, 'y');
        return pid;
    }

    static void killAndReap(pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    std::string runtime_;
};

TEST_F(InstanceGuardTest, OneHolderPerNameWithinAProcess) {
    InstanceGuard first;
    InstanceGuard second;
    InstanceGuard other;
    ASSERT_TRUE(first.tryAcquire("/opt/a/velkor-updater", kWait));
    EXPECT_FALSE(second.tryAcquire("/opt/a/velkor-updater", kWait));
    EXPECT_TRUE(other.tryAcquire("/opt/b/velkor-updater", kWait));

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.tryAcquire("/opt/a/velkor-updater", kWait));
}

TEST_F(InstanceGuardTest, KilledHolderLeavesNoStaleGuard) {
    const std::string name = "/opt/a/velkor-updater";
    const pid_t holder = childHolding(name);

    InstanceGuard refused;
    EXPECT_FALSE(refused.tryAcquire(name, kWait));

    killAndReap(holder);
    InstanceGuard admitted;
    EXPECT_TRUE(admitted.tryAcquire(name, kWait));
}

TEST_F(InstanceGuardTest, LockLivesWhereOnlyThisUserCanWrite) {
    InstanceGuard guard;
    ASSERT_TRUE(guard.tryAcquire("/opt/a/velkor-updater", kWait));
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(runtime_)) {
        struct stat info {};
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

// A runtime directory others may write to is not trusted; the guard moves to a private
// directory of its own instead.
TEST_F(InstanceGuardTest, SharedRuntimeDirectoryIsNotUsed) {
    ASSERT_EQ(chmod(runtime_.c_str(), 0777), 0);
    InstanceGuard guard;
    ASSERT_TRUE(guard.tryAcquire("/opt/a/velkor-updater", kWait));
    EXPECT_TRUE(fs::is_empty(runtime_));

    const std::string fallback = "/tmp/velkor-updater-" + std::to_string(geteuid());
    struct stat info {};
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0U);
}

} // namespace
} // namespace velkor
