#include "hid/own_file.h"
#include "hid/windows/system_message.h"
#include "hid/windows/wide_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace velkor {

namespace {

constexpr const char* kNoStream = "не удалось открыть файл";

HANDLE asHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// No security attributes: the handle is not inheritable and a new file gets its folder's
// permissions. A link is opened as itself (not followed) and then refused. The owner is not
// checked here. Rewriting takes write access; appending takes append access and no other
// write access, so that every write of the handle goes to the file's end as a whole, and read
// access: the attributes for the checks below, the data for appendLine's last byte, and
// LockFileEx, documented for a handle with GENERIC_READ or GENERIC_WRITE.
std::optional<OwnFile> OwnFile::open(const std::string& path, Mode mode, std::string& error) {
    const bool append = mode == Mode::append;
    const DWORD appendAccess = FILE_APPEND_DATA | GENERIC_READ;
    const HANDLE handle = CreateFileW(
        wideFromUtf8(path).c_str(), append ? appendAccess : GENERIC_WRITE,
        append ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
            (append ? FILE_FLAG_WRITE_THROUGH : 0),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return std::nullopt;
    }
    OwnFile file(reinterpret_cast<std::intptr_t>(handle));
    const auto refuse = [&](std::string why) -> std::optional<OwnFile> {
        error = std::move(why);
        return std::nullopt;
    };
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return refuse(systemMessage(GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return refuse(kLink);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return refuse(kNotAFile);
    }
    if (!append && !SetEndOfFile(handle)) {
        return refuse(systemMessage(GetLastError()));
    }
    return file;
}

bool OwnFile::writeWhole(std::string_view bytes, std::string& error) {
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        error = systemMessage(GetLastError());
        return false;
    }
    if (written != bytes.size()) {
        error = kCutShort;
        return false;
    }
    return true;
}

// The lock covers every byte the file can have, so that it holds whatever the size. The
// system lets it go at the handle's closing only when it comes to it: unlocked here on every
// way out. FlushFileBuffers is documented for a handle with GENERIC_WRITE, which this one has
// not (append access alone, so that no write of it lands elsewhere than at the end): the handle
// writes through instead, each write on the disk, with the file's size, before it returns.
bool OwnFile::appendLine(std::string_view line, std::string& error) {
    const HANDLE handle = asHandle(handle_);
    const auto failed = [&] {
        error = systemMessage(GetLastError());
        return false;
    };
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        return failed();
    }
    struct Unlock {
        HANDLE handle;
        ~Unlock() {
            OVERLAPPED range{};
            UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &range);
        }
    } unlock{handle};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return failed();
    }
    std::string record;
    if (size.QuadPart > 0) {
        const auto lastOffset = static_cast<ULONGLONG>(size.QuadPart - 1);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(lastOffset);
        at.OffsetHigh = static_cast<DWORD>(lastOffset >> 32);
        char last = '\n';
        DWORD read = 0;
        if (!ReadFile(handle, &last, 1, &read, &at)) {
            return failed();
        }
        if (read != 1) {
            error = kEndUnread;
            return false;
        }
        if (last != '\n') {
            record = '\n';
        }
    }
    record += line;
    return writeWhole(record, error);
}

std::FILE* OwnFile::intoStream(std::string& error) && {
    const int fd = _open_osfhandle(handle_, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = kNoStream;
        release();
        return nullptr;
    }
    handle_ = kNone; // the descriptor owns it now
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd); // closes the handle too
        error = kNoStream;
    }
    return stream;
}

// CloseHandle fails only on a handle that is not open: what WriteFile took is the system's.
bool OwnFile::close(std::string& /*error*/) {
    release();
    return true;
}

void OwnFile::release() noexcept {
    if (handle_ != kNone) {
        CloseHandle(asHandle(std::exchange(handle_, kNone)));
    }
}

} // namespace velkor
