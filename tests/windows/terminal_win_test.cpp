#include "cli/output.h"
#include "cli/terminal.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// The command's standard streams on Windows when they are not a console: a pipe or a file gets
// the UTF-8 bytes with the same line ends as on Linux, and the progress bar gives way to plain
// lines.

namespace velkor::cli {
namespace {

// The process's standard output and error swapped for others while it lives.
class StandardHandles {
public:
    StandardHandles(HANDLE out, HANDLE err)
        : out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
    }
    ~StandardHandles() {
        SetStdHandle(STD_OUTPUT_HANDLE, out_);
        SetStdHandle(STD_ERROR_HANDLE, err_);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

private:
    HANDLE out_;
    HANDLE err_;
};

HANDLE temporaryFile() {
    wchar_t directory[MAX_PATH];
    wchar_t name[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    GetTempFileNameW(directory, L"vlk", 0, name);
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// What is there to read, from the start for a file.
std::string readAll(HANDLE handle) {
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    DWORD waiting = 0;
    while ((GetFileType(handle) != FILE_TYPE_PIPE ||
            (PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)) &&
           ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

TEST(ConsoleOutput, APipeAndAFileGetUtf8LinesAndPlainProgress) {
    HANDLE pipeRead = nullptr;
    HANDLE pipeWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&pipeRead, &pipeWrite, nullptr, 1 << 16));
    const HANDLE file = temporaryFile();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        const StandardHandles handles(pipeWrite, file);
        Terminal terminal = openTerminal();
        EXPECT_FALSE(terminal.progressBar) << "a file redraws nothing in place";
        Output output(true, false, terminal.progressBar, *terminal.out, *terminal.err);
        output.log("Пинцет Велкор-17 подключен");
        output.progress(kImageBytes, kImageBytes);
        output.result("update", ExitCode::Success, "Прошивка успешно",
                      R"(\\?\hid#vid_ff4d&pid_f524#1)", std::nullopt);
    }
    EXPECT_EQ(readAll(pipeRead),
              "{\"event\":\"log\",\"text\":\"Пинцет Велкор-17 подключен\"}\n"
              "{\"chunks\":6656,\"elapsed_s\":0,\"event\":\"progress\",\"percent\":100,"
              "\"remaining_s\":0,\"total_chunks\":6656}\n"
              "{\"code\":0,\"command\":\"update\",\"event\":\"result\",\"message\":\"Прошивка "
              "успешно\",\"node\":\"\\\\\\\\?\\\\hid#vid_ff4d&pid_f524#1\",\"outcome\":\"success\","
              "\"port\":null}\n");
    EXPECT_EQ(readAll(file), "Пинцет Велкор-17 подключен\n"
                             "100%  6656/6656  00:00 прошло  00:00 осталось\n");
    CloseHandle(file);
    CloseHandle(pipeRead);
    CloseHandle(pipeWrite);
}

} // namespace
} // namespace velkor::cli
