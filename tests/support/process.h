#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkor::testing {

// A child process started without a shell, with extra environment entries ("NAME=value")
// on top of ours. Killed and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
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

// Polls `probe` until it returns true or `timeout` passes.
template <typename Probe>
bool eventually(Probe probe, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

} // namespace velkor::testing

#include <thread>

template <typename Probe>
bool velkor::testing::eventually(Probe probe, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (probe()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
}
