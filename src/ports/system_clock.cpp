#include "ports/clock.h"

#include <thread>

namespace velkor {

void SystemClock::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

} // namespace velkor
