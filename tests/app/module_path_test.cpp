/*
 * Checks how a raw executable path becomes the name the instance guard uses, first with a table of
 * made-up paths and then with the path of the running test binary.
 */
#include "app/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velkor {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct PathCase {
    const char* label;
    std::string raw;
    std::string expected;
};

// The limit counts characters, not bytes: a slash and 300 two-byte letters are 301 characters in
// 601 bytes, and the expected result keeps 255 characters in 509 bytes.
TEST(ModulePath, NormalisesSlashesAndCutsAt255Characters) {
    const PathCase cases[] = {
        {"plain", "/opt/velkor/velkor-updater", "/opt/velkor/velkor-updater"},
        {"backslashes", "C:\\Program Files\\velkor\\a.exe", "C:/Program Files/velkor/a.exe"},
        {"exactly 255", "/" + repeat("a", 254), "/" + repeat("a", 254)},
        {"256 cut", "/" + repeat("a", 255), "/" + repeat("a", 254)},
        // Cyrillic letters are two bytes each but one character.
        {"cyrillic cut", "/" + repeat("ж", 300), "/" + repeat("ж", 254)},
        {"cut before a backslash is turned", repeat("b", 255) + "\\x", repeat("b", 255)},
        {"empty", "", ""},
    };
    for (const PathCase& c : cases) {
        // The label identifies the failing row, and the loop carries on to the rest.
        EXPECT_EQ(modulePathFrom(c.raw), c.expected) << c.label;
    }
}

TEST(ModulePath, ExecutablePathIsThisTestBinary) {
    const std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    // Matches part of the path only, so the build directory may vary.
    EXPECT_NE(path.find("app_tests"), std::string::npos) << path;
    EXPECT_EQ(modulePathFrom(path).find('\\'), std::string::npos) << "the guard's name";
}

} // namespace
} // namespace velkor
