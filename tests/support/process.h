#pragma once

#include "support/eventually.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkor::testing {

// A child process started without a shell, with extra environment entries ("NAME=value")
// on top of ours. Killed and reaped when the object goes.
class ChildProcess {
public:
    // `errorOutput` and `standardOutput`, when given, receive the child's standard error and
    // output (each file made anew).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::filesystem::path& errorOutput = {},
                 const std::filesystem::path& standardOutput = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void kill(int signal);
    // The exit code, or nothing when the child is still running after `timeout` or was
    // ended by a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The signal that ended the child, once it has been reaped.
    int terminatingSignal() const { return signal_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    int signal_ = 0;
    bool reap(bool block);
};

// Runs a program to its end and returns what it wrote to standard output.
std::string runAndRead(const std::vector<std::string>& argv);

// A new directory under /tmp that only we can enter, named <name>-XXXXXX; empty on failure.
std::filesystem::path privateScratchDirectory(const std::string& name);

} // namespace velkor::testing
