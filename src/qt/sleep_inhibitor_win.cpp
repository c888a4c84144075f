#include "qt/sleep_inhibitor.h"

#include <windows.h>

#include <timeapi.h>

namespace velkor {

namespace {

constexpr UINT kTimerResolutionMs = 1;

} // namespace

struct SleepInhibitor::Held {};

SleepInhibitor::SleepInhibitor() = default;

SleepInhibitor::~SleepInhibitor() {
    release();
}

// The state belongs to the calling thread, the loop's, which also releases it.
void SleepInhibitor::hold(const std::string&) {
    if (held_) {
        return;
    }
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    timeBeginPeriod(kTimerResolutionMs);
    held_ = std::make_unique<Held>();
}

void SleepInhibitor::release() {
    if (!held_) {
        return;
    }
    timeEndPeriod(kTimerResolutionMs);
    SetThreadExecutionState(ES_CONTINUOUS);
    held_.reset();
}

} // namespace velkor
