#include "device/trace_file.h"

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

} // namespace

std::FILE* openTraceFile(const std::string& path, std::string& error) {
    // Not truncated on opening: what is there is checked first. Non-blocking, so that a FIFO
    // does not hold the start until someone reads it.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, a socket or a device without its driver.
        error = errno == ELOOP ? kLink : errno == ENXIO ? kNotAFile : std::strerror(errno);
        return nullptr;
    }
    const auto refuse = [&](const char* why) -> std::FILE* {
        error = why;
        close(fd);
        return nullptr;
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return refuse(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(kNotAFile);
    }
    if (info.st_uid != geteuid()) {
        return refuse(kOthersFile);
    }
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        return refuse(std::strerror(errno));
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        return refuse(std::strerror(errno));
    }
    return file;
}

} // namespace velkor
