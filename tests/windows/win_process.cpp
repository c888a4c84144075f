#include "win_process.h"

#include <stdexcept>

namespace velkor::testing {

WinProcess::WinProcess(const std::wstring& program, const std::wstring& arguments, HANDLE output,
                       HANDLE errors) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const bool redirected = output != nullptr || errors != nullptr;
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = errors;
    }
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                        redirected ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info_)) {
        throw std::runtime_error("cannot start a child process");
    }
}

WinProcess::~WinProcess() {
    terminate();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool WinProcess::running() const {
    return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> WinProcess::waitForExit(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

void WinProcess::terminate() {
    if (running()) {
        TerminateProcess(info_.hProcess, 9);
        WaitForSingleObject(info_.hProcess, 5000);
    }
}

std::wstring programDirectory() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/"));
}

std::wstring freshDirectory() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"velkor-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

bool fileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace velkor::testing
