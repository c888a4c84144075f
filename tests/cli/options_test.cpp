#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::cli {
namespace {

TEST(CliOptions, ReadsEveryOptionWhereverItStands) {
    std::string error;
    const auto options = parseOptions(
        {"--json", "update", "--device", "hidraw2", "--wait=2.5", "-q", "--trace=t.log"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->command, CommandName::Update);
    EXPECT_EQ(options->device, "hidraw2");
    EXPECT_TRUE(options->wait);
    EXPECT_EQ(options->waitSeconds, 2.5);
    EXPECT_TRUE(options->json);
    EXPECT_TRUE(options->quiet);
    EXPECT_EQ(options->trace, "t.log");

    const auto open = parseOptions({"update", "--wait", "--device=/dev/hidraw0"}, error);
    ASSERT_TRUE(open) << error;
    EXPECT_TRUE(open->wait);
    EXPECT_FALSE(open->waitSeconds) << "--wait alone waits as long as it takes";
    EXPECT_EQ(open->device, "/dev/hidraw0");
}

TEST(CliOptions, RefusesWhatItCannotDo) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"flash"},
        {"list", "status"},
        {"list", "--device", "hidraw0"},
        {"status", "--wait"},
        {"update", "--wait=-1"},
        {"update", "--wait=1s"},
        {"update", "--wait="},
        {"update", "--device"},
        {"update", "--device="},
        {"update", "--trace"},
        {"update", "-x"},
    };
    for (const auto& arguments : wrong) {
        std::string error;
        EXPECT_FALSE(parseOptions(arguments, error)) << (arguments.empty() ? "" : arguments.back());
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace velkor::cli
