#include "qt/journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor {

namespace {

constexpr const char* kLink = "символическая ссылка: укажите сам файл";
constexpr const char* kNotAFile = "не обычный файл";
constexpr const char* kOthersFile = "файл другого пользователя";
constexpr const char* kCutShort = "строка записана не целиком";

} // namespace

bool appendToJournal(const std::string& path, std::string_view line, std::string& error) {
    // Non-blocking, so that a FIFO does not hold the update's end until someone reads it.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, a socket or a device without its driver.
        error = errno == ELOOP ? kLink : errno == ENXIO ? kNotAFile : std::strerror(errno);
        return false;
    }
    const auto fail = [&](const char* why) {
        error = why;
        close(fd);
        return false;
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(kNotAFile);
    }
    if (info.st_uid != geteuid()) {
        return fail(kOthersFile);
    }
    // One write: with O_APPEND the kernel places the whole line at the end at once.
    ssize_t written = -1;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return fail(std::strerror(errno));
    }
    if (static_cast<std::size_t>(written) != line.size()) {
        return fail(kCutShort);
    }
    if (close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace velkor
