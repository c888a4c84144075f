#include "app/instance_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 50ms;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The files in `directory` that this process holds open.
std::vector<fs::path> filesHeldIn(const fs::path& directory) {
    std::vector<fs::path> held;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        struct stat file {};
        if (lstat(entry.path().c_str(), &file) != 0) {
            continue;
        }
        for (int fd = 0; fd < 1024; ++fd) {
            struct stat info {};
            if (fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino) {
                held.push_back(entry.path());
                break;
            }
        }
    }
    return held;
}

// Each test gets a home directory of its own, so no real instance interferes.
class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkor-guard-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        if (const char* home = std::getenv("HOME")) {
            savedHome_ = home;
        }
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (savedHome_) {
            setenv("HOME", savedHome_->c_str(), 1);
        }
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(home_);
    }

    fs::path guardDirectory() const { return home_ / ".cache" / "velkor-updater-instances"; }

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

    // Whether a process of user nobody, with the same HOME, takes the guard of `name`.
    static bool takenByNobody(const std::string& name) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            char answer = 'x';
            if (setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0) {
                InstanceGuard guard;
                answer = guard.tryAcquire(name, kWait) ? 'y' : 'n';
            }
            (void)!write(ready[1], &answer, 1);
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_NE(answer, 'x') << "could not become nobody";
        return answer == 'y';
    }

    static void killAndReap(pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    fs::path home_;
    std::optional<std::string> savedHome_;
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
    struct stat directory {};
    ASSERT_EQ(lstat(guardDirectory().c_str(), &directory), 0);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    EXPECT_EQ(directory.st_uid, geteuid());
    EXPECT_EQ(directory.st_mode & 0777, 0700U);
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(guardDirectory())) {
        struct stat info {};
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

// The fault guarded: `sudo -E velkor-updater` (the user's HOME, euid 0) made ~/.cache and the
// guard's directory as root in the user's home, and from then on every start of the user's own
// was refused. Root's guard belongs in root's home.
TEST_F(InstanceGuardTest, RootWithAnotherUsersHomeLeavesThatHomeToItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to start as root with another user's home";
    }
    ASSERT_EQ(chown(home_.c_str(), kNobody, kNogroup), 0);
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const fs::path rootGuards = fs::path(root->pw_dir) / ".cache" / "velkor-updater-instances";
    // A name of this run alone: its lock file in root's real home is removed afterwards.
    const std::string name = "/opt/guard-test-" + std::to_string(getpid()) + "/velkor-updater";
    {
        InstanceGuard asRoot;
        ASSERT_TRUE(asRoot.tryAcquire(name, kWait));
        const std::vector<fs::path> held = filesHeldIn(rootGuards);
        EXPECT_EQ(held.size(), 1U) << "root's guard is in " << rootGuards;
        EXPECT_FALSE(fs::exists(home_ / ".cache")) << "nothing of root's in the user's home";

        EXPECT_TRUE(takenByNobody(name)) << "the user starts beside it, with a guard of its own";
        struct stat cache {};
        ASSERT_EQ(stat((home_ / ".cache").c_str(), &cache), 0);
        EXPECT_EQ(cache.st_uid, kNobody);
        asRoot.release();
        for (const fs::path& file : held) {
            fs::remove(file);
        }
    }
}

// The session's runtime directory does not move the guard: a start with it set and one
// without meet the same guard.
TEST_F(InstanceGuardTest, SameGuardWithAndWithoutARuntimeDirectory) {
    const std::string name = "/opt/a/velkor-updater";
    InstanceGuard without;
    ASSERT_TRUE(without.tryAcquire(name, kWait));

    const fs::path runtime = home_ / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    InstanceGuard with;
    EXPECT_FALSE(with.tryAcquire(name, kWait));
    EXPECT_TRUE(fs::is_empty(runtime));

    without.release();
    EXPECT_TRUE(with.tryAcquire(name, kWait));
}

// A place that someone else could have made or could still change is not trusted: every start
// is refused rather than sharing a guard another user may hold.
TEST_F(InstanceGuardTest, PlaceOthersCouldHoldIsRefused) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> prepare; // false: cannot be set up here
    };
    const std::vector<Case> cases = {
        {"a link to a directory of ours",
         [](const fs::path& place) {
             fs::create_directory(place.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", place);
             return true;
         }},
        {"a directory others may write to",
         [](const fs::path& place) {
             fs::create_directory(place);
             fs::permissions(place, fs::perms::all, fs::perm_options::replace);
             return true;
         }},
        {"another user's directory",
         [](const fs::path& place) {
             if (geteuid() != 0) {
                 return false;
             }
             fs::create_directory(place);
             fs::permissions(place, fs::perms::owner_all, fs::perm_options::replace);
             return chown(place.c_str(), 65534, 65534) == 0;
         }},
        {"another user's lock file",
         [](const fs::path& place) {
             if (geteuid() != 0) {
                 return false;
             }
             InstanceGuard probe; // makes the directory and the file, then lets go
             if (!probe.tryAcquire("/opt/a/velkor-updater", kWait)) {
                 return false;
             }
             probe.release();
             for (const fs::directory_entry& entry : fs::directory_iterator(place)) {
                 if (chown(entry.path().c_str(), 65534, 65534) != 0) {
                     return false;
                 }
             }
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / ".cache");
        fs::create_directory(home_ / ".cache");
        if (!c.prepare(guardDirectory())) {
            continue;
        }
        InstanceGuard guard;
        EXPECT_FALSE(guard.tryAcquire("/opt/a/velkor-updater", kWait));
    }
}

} // namespace
} // namespace velkor
