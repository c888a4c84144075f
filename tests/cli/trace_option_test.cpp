#include "support/files.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// `--trace FILE` on both executables, as shipped: a name that is not a file of ours ends the
// start before any device or window is touched.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kExitTimeout = 30s;

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The fault guarded: a link planted at the trace's name made the program write through it.
TEST(TraceOption, ALinkIsRefusedWithTheUsageCodeAndWhatItNamesIsLeftAlone) {
    const fs::path scratch = privateScratchDirectory("velkor-trace-option");
    ASSERT_FALSE(scratch.empty());
    const fs::path target = scratch / "precious";
    const fs::path link = scratch / "session.trace";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, link);
    const std::string reason = link.string() + ": символическая ссылка: укажите сам файл";

    const struct {
        const char* program;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {VELKOR_CLI_PATH, {"status", "--trace", link.string()}, "velkor-updater-cli: " + reason},
        {VELKOR_UPDATER_PATH, {"--trace", link.string()}, "--trace " + reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // A home of its own keeps the window's instance guard apart from any running window.
        ChildProcess child(argv,
                           {"HOME=" + scratch.string(), "XDG_RUNTIME_DIR=" + scratch.string(),
                            "QT_QPA_PLATFORM=offscreen"},
                           scratch / "stderr");
        EXPECT_EQ(child.waitForExit(kExitTimeout), 2);
        EXPECT_EQ(firstLine(fileText(scratch / "stderr")), c.line);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fileText(target), "kept\n");
    }
    fs::remove_all(scratch);
}

} // namespace
} // namespace velkor::testing
