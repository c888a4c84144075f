#include "app/companion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

TEST(CompanionEnding, KillsProcessesOfThatExactNameOnly) {
    char pattern[] = "/tmp/velkor-companion-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path directory = pattern;

    const pid_t companion = startSleeperNamed(directory, "Tarvik.exe");
    const pid_t lookalike = startSleeperNamed(directory, "Tarvik.exe2");
    const pid_t other = startSleeperNamed(directory, "Tarvik");
    waitUntilNamed(companion, "Tarvik.exe");
    waitUntilNamed(lookalike, "Tarvik.exe2");
    waitUntilNamed(other, "Tarvik");

    endProcessesNamed(kCompanionImageName);

    int status = 0;
    ASSERT_EQ(waitpid(companion, &status, 0), companion);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    for (const pid_t survivor : {lookalike, other}) {
        EXPECT_EQ(waitpid(survivor, &status, WNOHANG), 0) << "pid " << survivor << " was ended";
        kill(survivor, SIGKILL);
        waitpid(survivor, &status, 0);
    }
    fs::remove_all(directory);
}

} // namespace
} // namespace velkor
