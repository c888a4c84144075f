#include "app/instance_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The guard is an exclusive flock() on a file in a directory that only this user can write
// to. The kernel drops the lock when the last descriptor closes, so a crashed or killed
// holder leaves nothing stale, and other users can neither take nor block it.

namespace velkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 2ms;

// A directory we may keep the lock in: a real directory (not a link), owned by us, and
// writable by nobody else.
bool isPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> guardDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isPrivateDirectory(runtime)) {
        return std::string(runtime);
    }
    // No usable runtime directory: a private one of our own under /tmp. If someone else made
    // it first, the check below fails and the start is refused rather than trusting it.
    const std::string fallback = "/tmp/velkor-updater-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivateDirectory(fallback)) {
        return std::nullopt;
    }
    return fallback;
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
    const std::optional<std::string> directory = guardDirectory();
    if (!directory) {
        return false;
    }
    const std::string path = *directory + "/" + lockFileName(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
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
