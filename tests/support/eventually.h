#pragma once

#include <chrono>
#include <thread>

namespace velkor::testing {

// Polls `probe` until it returns true or `timeout` passes.
template <typename Probe>
bool eventually(Probe probe, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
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

} // namespace velkor::testing
