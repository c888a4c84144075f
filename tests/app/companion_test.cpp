#include "app/companion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of sleep(1) under the given file name: the kernel names the process after it.
pid_t startSleeperNamed(const fs::path& directory, const std::string& name) {
    const fs::path program = directory / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The child has exec'd once its process name is no longer ours.
void waitUntilNamed(pid_t pid, const std::string& name) {
    for (int i = 0; i < 500; ++i) {
        std::string comm;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
            char buffer[32] = {};
            comm.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, f));
            std::fclose(f);
        }
        if (comm == name + "\n") {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    FAIL() << "process " << pid << " never became " << name;
}

// The names are this test's own, so that no other process on the machine is taken for one of
// ours (the product's own name is ended in the process tests).
TEST(CompanionEnding, KillsProcessesOfThatNameInAnyCaseOnly) {
    char pattern[] = "/tmp/velkor-companion-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path directory = pattern;
    char stem[16];
    std::snprintf(stem, sizeof stem, "vkCmp%05d", static_cast<int>(getpid() % 100000));
    const std::string name = std::string(stem) + ".exe";
    std::string upper = name;
    std::string lower = name;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    struct Case {
        std::string processName;
        bool ended;
    };
    // Each process lives in a directory of its own: the upper- and lower-case names are
    // distinct files.
    const std::vector<Case> cases = {
        {name, true},        {upper, true}, {lower, true},
        {name + "2", false}, {stem, false}, {std::string(stem) + ".ex", false},
    };
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path own = directory / std::to_string(i);
        fs::create_directory(own);
        pids.push_back(startSleeperNamed(own, cases[i].processName));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        waitUntilNamed(pids[i], cases[i].processName);
    }

    endProcessesNamed(name);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        int status = 0;
        if (cases[i].ended) {
            ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << cases[i].processName << " was not ended";
        } else {
            EXPECT_EQ(waitpid(pids[i], &status, WNOHANG), 0)
                << cases[i].processName << " was ended";
            kill(pids[i], SIGKILL);
            waitpid(pids[i], &status, 0);
        }
    }
    fs::remove_all(directory);
}

} // namespace
} // namespace velkor
