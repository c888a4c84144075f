#include "app/companion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace velkor {

namespace {

// The kernel keeps at most this many bytes of a process name.
constexpr std::size_t kProcessNameBytes = 15;
static_assert(kCompanionImageName.size() <= kProcessNameBytes);

bool isProcessId(const char* entry) {
    if (*entry == '\0') {
        return false;
    }
    for (; *entry != '\0'; ++entry) {
        if (std::isdigit(static_cast<unsigned char>(*entry)) == 0) {
            return false;
        }
    }
    return true;
}

std::string processName(const std::string& pid) {
    const std::string path = "/proc/" + pid + "/comm";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return {};
    }
    char buffer[64] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::string name(buffer, length);
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// As the Windows side compares image names: ASCII letters without regard to case.
bool sameImageName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

void endProcessesNamed(std::string_view imageName) noexcept {
    if (imageName.empty() || imageName.size() > kProcessNameBytes) {
        return;
    }
    try {
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
        if (!proc) {
            return;
        }
        const pid_t self = getpid();
        while (const dirent* entry = readdir(proc.get())) {
            if (!isProcessId(entry->d_name)) {
                continue;
            }
            const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
            if (pid != self && sameImageName(processName(entry->d_name), imageName)) {
                // Another user's process refuses the signal; that is left alone.
                kill(pid, SIGKILL);
            }
        }
    } catch (...) {
        // Nothing is reported, whatever happens.
    }
}

} // namespace velkor
