#include "ports/clock.h"

#include <thread>

namespace velkor {

void SystemClock::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

} // namespace velkor
