#include "cli/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velkor::cli {
namespace {

// Device text (its version bytes) reaches a terminal and JSON readers: no control sequence
// may pass through, and every byte must survive as text.
TEST(CliOutput, DeviceTextCannotDriveTheTerminal) {
    EXPECT_EQ(printable("F\x1b[2J1.26"), "F?[2J1.26");
    EXPECT_EQ(printable("a\rb\nc\x7f"), "a?b?c?");
    // U+009B, the one-byte CSI, as the poll writes byte 0x9B; U+00E9 stays.
    EXPECT_EQ(printable("\xc2\x9b"
                        "1;31m\xc3\xa9"),
              "?1;31m\xc3\xa9");
    EXPECT_EQ(jsonString("F\x1b\"\\\n"), "\"F\\u001b\\\"\\\\\\u000a\"");
    EXPECT_EQ(jsonString("Прошивка успешно"), "\"Прошивка успешно\"");
}

TEST(CliOutput, ATerminalGetsABarThatEndsItsLineWhenFull) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    {
        Output output(false, false, true, stdout, err);
        output.progress(16 * 104, 16 * 6656);
        output.log("Сбой записи");
        output.progress(16 * 6656, 16 * 6656);
    }
    std::fflush(err);
    const std::string text(buffer, size);
    std::fclose(err);
    std::free(buffer);
    EXPECT_EQ(text.find("\r["), 0U) << text;
    // A log line first clears the bar from its line.
    EXPECT_NE(text.find("\r\x1b[KСбой записи\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] 100%  6656/6656"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
} // namespace velkor::cli
