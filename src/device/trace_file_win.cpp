#include "device/trace_file.h"
#include "device/wide_text_win.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace velkor {

namespace {

constexpr const char* kLink = "символическая ссылка: укажите сам файл";
constexpr const char* kNotAFile = "не обычный файл";

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return message.empty() ? "ошибка " + std::to_string(code) : utf8FromWide(message);
}

} // namespace

// No security attributes: the handle is not inheritable and the file gets its folder's
// permissions. A link is opened as itself (not followed) and then refused. The owner is not
// checked here.
std::FILE* openTraceFile(const std::string& path, std::string& error) {
    const HANDLE handle =
        CreateFileW(wideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return nullptr;
    }
    const auto refuse = [&](std::string why) -> std::FILE* {
        error = std::move(why);
        CloseHandle(handle);
        return nullptr;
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
    if (!SetEndOfFile(handle)) {
        return refuse(systemMessage(GetLastError()));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        return refuse("не удалось открыть файл");
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd); // closes the handle too
        error = "не удалось открыть файл";
    }
    return file;
}

} // namespace velkor
