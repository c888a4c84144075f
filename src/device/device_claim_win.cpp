#include "device/device_claim_win.h"

#include "device/wide_text_win.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace velkor {

namespace {

// In the session's own namespace: a name in the global one could be made first by any user
// of the machine, and the device would read as busy for everyone. So the lock holds within one
// logged-on session only. A backslash is not allowed after the namespace's.
std::wstring mutexName(const std::string& path) {
    std::wstring name = wideFromUtf8(path);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return L"Local\\velkor-updater device " + name;
}

} // namespace

std::unique_ptr<DeviceClaim> DeviceClaim::take(const std::string& path) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(path).c_str());
    if (mutex == nullptr) {
        return nullptr;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::unique_ptr<DeviceClaim>(new DeviceClaim(mutex));
}

DeviceClaim::~DeviceClaim() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

} // namespace velkor
