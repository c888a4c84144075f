#include "hid/device_lock.h"

#include "hid/linux/lock_holder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkor {

namespace {

// A program name is the process's own say: keep it short and printable.
constexpr std::size_t kProgramNameMax = 64;

OpenFailure failureOfOpen(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return OpenFailure::NoAccess;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenFailure::Gone;
    case EBUSY:
        return OpenFailure::Busy;
    default:
        return OpenFailure::Other;
    }
}

std::string printable(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) {
                                  const auto byte = static_cast<unsigned char>(c);
                                  return byte < 0x20 || byte == 0x7F;
                              }),
               text.end());
    if (text.size() > kProgramNameMax) {
        text.resize(kProgramNameMax);
    }
    return text;
}

std::string firstLine(const std::string& path, char end) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text, end);
    return text;
}

// The holder as "name (pid N)", or empty when /proc does not tell.
std::string holderOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return {};
    }
    std::ifstream locks("/proc/locks");
    const std::optional<pid_t> pid =
        flockHolderPid(locks, major(info.st_dev), minor(info.st_dev), info.st_ino);
    return pid ? programText(*pid) : std::string();
}

} // namespace

std::unique_ptr<DeviceLock> DeviceLock::take(const std::string& path, OpenError& error) {
    error = {};
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error.failure = failureOfOpen(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        error.failure = cause == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::Other;
        if (error.failure == OpenFailure::Busy) {
            error.holder = holderOf(fd);
        }
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DeviceLock>(new DeviceLock(fd));
}

DeviceLock::~DeviceLock() {
    ::close(static_cast<int>(handle_));
}

// Lines read "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF", the file's device in hex;
// lines of waiters ("1: -> FLOCK ...") hold nothing.
std::optional<pid_t> flockHolderPid(std::istream& locks, unsigned major, unsigned minor,
                                    unsigned long inode) {
    std::ostringstream wanted;
    wanted << std::hex;
    wanted.width(2);
    wanted.fill('0');
    wanted << major << ':';
    wanted.width(2);
    wanted << minor << ':' << std::dec << inode;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, pid, file;
        if (!(fields >> ordinal >> kind) || kind != "FLOCK" ||
            !(fields >> mode >> access >> pid >> file) || file != wanted.str()) {
            continue;
        }
        try {
            return static_cast<pid_t>(std::stol(pid));
        } catch (...) {
            continue;
        }
    }
    return std::nullopt;
}

// The short name in comm is cut at 15 bytes; the start command's last path part is whole.
std::string programText(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name = firstLine(base + "/cmdline", '\0');
    name =
        name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (name.empty()) {
        name = firstLine(base + "/comm", '\n');
    }
    name = printable(name);
    if (name.empty()) {
        return "pid " + std::to_string(pid);
    }
    return name + " (pid " + std::to_string(pid) + ")";
}

} // namespace velkor
