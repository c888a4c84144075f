#include "qt/sleep_inhibitor.h"

#include <windows.h>

#include <timeapi.h>

namespace velkor {

namespace {

constexpr UINT kTimerResolutionMs = 1;

// Windows 8 and later; looked up at run time, so that the program starts where it is missing.
using SetProcessInformationCall = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);

SetProcessInformationCall setProcessInformation() {
    static const auto call = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        // Through void(*)(): GetProcAddress's type is no function's own.
        return kernel == nullptr
                   ? nullptr
                   : reinterpret_cast<SetProcessInformationCall>(reinterpret_cast<void (*)()>(
                         GetProcAddress(kernel, "SetProcessInformation")));
    }();
    return call;
}

// From Windows 11 the system may let the resolution a process asked for lapse while none of its
// windows is seen (minimised or hidden; the command line has none), and the 5 and 10 ms pauses
// then take about 16 ms: the process asks to keep it. The flag in ControlMask alone: in StateMask
// too it would let the system ignore the request. ControlMask 0 leaves it to the system again.
// Windows before 11 and Wine may refuse: the update goes on either way.
void keepTimerResolution(bool keep) {
    const SetProcessInformationCall call = setProcessInformation();
    if (call == nullptr) {
        return;
    }
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = keep ? PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION : 0;
    state.StateMask = 0;
    call(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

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
    keepTimerResolution(true);
    timeBeginPeriod(kTimerResolutionMs);
    held_ = std::make_unique<Held>();
}

void SleepInhibitor::release() {
    if (!held_) {
        return;
    }
    timeEndPeriod(kTimerResolutionMs);
    keepTimerResolution(false);
    SetThreadExecutionState(ES_CONTINUOUS);
    held_.reset();
}

} // namespace velkor
