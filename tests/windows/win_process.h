#pragma once

#include "support/eventually.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace velkor::testing {

// A child process, ended when the object goes if it still runs.
class WinProcess {
public:
    // `output` and `errors`, inheritable handles, become its standard output and error; without
    // them it has none.
    WinProcess(const std::wstring& program, const std::wstring& arguments, HANDLE output = nullptr,
               HANDLE errors = nullptr);
    ~WinProcess();
    WinProcess(const WinProcess&) = delete;
    WinProcess& operator=(const WinProcess&) = delete;

    DWORD pid() const { return info_.dwProcessId; }
    bool running() const;
    // The exit code, or nothing while it still runs after `timeout`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;
    void terminate();

private:
    PROCESS_INFORMATION info_{};
};

// The folder of the running test program.
std::wstring programDirectory();
// A new empty folder under the temporary folder.
std::wstring freshDirectory();
bool fileExists(const std::wstring& path);

} // namespace velkor::testing
