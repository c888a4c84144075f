#include "app/instance_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The guard is an exclusive flock() on a file in a directory under the user's home that only
// this user owns and can enter. The kernel drops the lock when the last descriptor closes, so
// a crashed or killed holder leaves nothing stale, and other users can neither take nor block
// it. The place does not depend on the session (XDG_RUNTIME_DIR may be set or not): one user
// starting one path always meets the same guard.

namespace velkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 2ms;
constexpr const char* kParent = ".cache";
// Apart from the build caches that live in ~/.cache/velkor-updater.
constexpr const char* kDirectory = "velkor-updater-instances";

// The home directory, open: $HOME when the effective user owns it, else the password
// database's home of the effective user. A start as root that kept another user's HOME
// (`sudo -E`) must not make root's directories in that home: the user's own later starts could
// not enter them and would all be refused.
int openHomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        const int fd = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == geteuid()) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return open(found->pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return -1;
}

// Opens `name` under `parent` as a directory of ours, making it (0700) when it is missing. A
// link, another user's directory, or one that others may write to is refused.
int openPrivateDirectory(int parent, const char* name) {
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The guard's directory, ~/.cache/velkor-updater-instances, as an open descriptor, or -1.
int openGuardDirectory() {
    const int homeFd = openHomeDirectory();
    if (homeFd < 0) {
        return -1;
    }
    // ~/.cache itself may be shared with other programs as the user set it up; it is made
    // private when we make it.
    if (mkdirat(homeFd, kParent, 0700) != 0 && errno != EEXIST) {
        close(homeFd);
        return -1;
    }
    const int parentFd = openat(homeFd, kParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(homeFd);
    if (parentFd < 0) {
        return -1;
    }
    const int fd = openPrivateDirectory(parentFd, kDirectory);
    close(parentFd);
    return fd;
}

// Two FNV-1a passes with different bases: a 128-bit file name for any guard name.
std::string lockFileName(const std::string& name) {
    auto fnv = [&name](std::uint64_t hash) {
        for (const char c : name) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
        return hash;
    };
    char text[64];
    std::snprintf(text, sizeof text, "velkor-updater-%016llx%016llx.lock",
                  static_cast<unsigned long long>(fnv(0xcbf29ce484222325ULL)),
                  static_cast<unsigned long long>(fnv(0x84222325cbf29ce4ULL)));
    return text;
}

} // namespace

struct InstanceGuard::Impl {
    int fd = -1;
};

InstanceGuard::InstanceGuard() : impl_(std::make_unique<Impl>()) {}

InstanceGuard::~InstanceGuard() {
    release();
}

bool InstanceGuard::tryAcquire(const std::string& name, std::chrono::milliseconds wait) {
    if (held()) {
        return true;
    }
    const int directory = openGuardDirectory();
    if (directory < 0) {
        return false;
    }
    const int fd = openat(directory, lockFileName(name).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    close(directory);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            impl_->fd = fd;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void InstanceGuard::release() {
    if (impl_ && impl_->fd >= 0) {
        // The file stays: removing it would let a later start lock a fresh file while an
        // earlier one still waits on the old.
        flock(impl_->fd, LOCK_UN);
        close(impl_->fd);
        impl_->fd = -1;
    }
}

bool InstanceGuard::held() const {
    return impl_ && impl_->fd >= 0;
}

} // namespace velkor
