#include "hid/windows/wide_text.h"
#include "qt/journal.h"

#include <windows.h>

namespace velkor {

namespace {

constexpr const char* kLink = "символическая ссылка: укажите сам файл";
constexpr const char* kNotAFile = "не обычный файл";
constexpr const char* kCutShort = "строка записана не целиком";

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

// Append access and no other write access: every write of the handle goes to the file's end
// as a whole, whoever else appends. The attributes are read for the checks below. Not
// inheritable; a link is opened as itself and refused.
bool appendToJournal(const std::string& path, std::string_view line, std::string& error) {
    const HANDLE handle = CreateFileW(
        wideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return false;
    }
    const auto fail = [&](std::string why) {
        error = std::move(why);
        CloseHandle(handle);
        return false;
    };
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return fail(systemMessage(GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail(kLink);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return fail(kNotAFile);
    }
    DWORD written = 0;
    if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return fail(systemMessage(GetLastError()));
    }
    if (written != line.size()) {
        return fail(kCutShort);
    }
    CloseHandle(handle);
    return true;
}

} // namespace velkor
