/*
 * Feeds stored fuzz inputs to their target's player as ordinary tests, so that an input kept once
 * is tried on each run.
 */
#include "fuzz/harness/players.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace velkor::fuzz {
namespace {

namespace fs = std::filesystem;

// Every file of corpus/<target> and regressions/<target>: none may crash or break a rule.
int replay(const std::string& target,
           const std::function<void(std::span<const std::uint8_t>)>& player) {
    int played = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(VELKOR_FUZZ_DIR) / kind / target;
        // A target may lack either directory, for instance while it has no regressions; that adds
        // nothing to the count.
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            player(testing::readBytes(entry.path()));
            ++played;
        }
    }
    return played;
}

// Demanding more than zero keeps a misspelt target or a missing corpus from passing unnoticed.
TEST(FuzzReplay, DeviceAnswers) {
    EXPECT_GT(replay("device_answers", runDeviceAnswers), 0);
}

TEST(FuzzReplay, ReportDescriptors) {
    EXPECT_GT(replay("report_descriptor", runReportDescriptor), 0);
}

} // namespace
} // namespace velkor::fuzz
