#pragma once

#include <memory>
#include <string>

namespace velkor {

// Keeps the machine from sleeping and idling while held, as far as the system lets it. On
// Linux a logind inhibitor lock, taken over the system bus: the lid switch too where logind
// grants it, sleep and idle alone where it refuses that (outside an active seat), none where
// it is absent. On Windows the thread's execution state (a closed lid still suspends a laptop
// with traditional sleep; one with Modern Standby stays awake under it), and the timer
// resolution at 1 ms, kept while no window is seen, so that the exchange's pauses are not
// stretched to 15.6 ms. Quiet whatever the outcome: the update goes on either way.
class SleepInhibitor {
public:
    SleepInhibitor();
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // `who` names the program in the system's list of locks. Holding twice holds once.
    void hold(const std::string& who);
    void release();

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

} // namespace velkor
