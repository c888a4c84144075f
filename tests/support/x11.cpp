#include "support/x11.h"

#include "support/process.h"

#include <sstream>

namespace velkor::testing {

std::vector<std::string> visibleWindowsOf(pid_t pid) {
    std::istringstream lines(
        runAndRead({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::vector<std::string> windows;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            windows.push_back(line);
        }
    }
    return windows;
}

std::string windowName(const std::string& window) {
    std::string name = runAndRead({"xdotool", "getwindowname", window});
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::optional<std::string> waitForWindowNamed(pid_t pid, const std::string& name,
                                              std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    eventually(
        [&] {
            for (const std::string& window : visibleWindowsOf(pid)) {
                if (windowName(window) == name) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(100));
    return found;
}

void pressKeyIn(const std::string& window, const std::string& key) {
    runAndRead({"xdotool", "windowfocus", "--sync", window});
    runAndRead({"xdotool", "key", "--clearmodifiers", key});
}

// Without --sync: it can stall when the pointer is already in place.
void clickIn(const std::string& window, int x, int y) {
    runAndRead({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    runAndRead({"xdotool", "click", "1"});
}

void screenshot(const std::string& window, const std::string& path) {
    runAndRead({"import", "-window", window, path});
}

} // namespace velkor::testing
