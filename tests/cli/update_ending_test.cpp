#include "cli/ending_code.h"
#include "record/journal.h"
#include "update/update_ending.h"

#include <gtest/gtest.h>

#include <vector>

namespace velkor::cli {
namespace {

// Every way an update can end has its words in the journal's lines and its exit status on the
// command line, so that no ending reaches a reader without them, and --retry updates again
// only after the failures a new attempt may get through. The words are the ones the README's
// journal table gives.
TEST(UpdateEndings, EachHasItsJournalWordsItsExitCodeAndWhetherItIsRetried) {
    const struct {
        UpdateEnding ending;
        const char* outcome; // the journal line's outcome
        const char* name;    // the journal line's ending
        ExitCode code;
        bool retried; // by --retry
    } rows[] = {
        {UpdateEnding::WriteBitsNotSet, "failed", "write_bits_not_set", ExitCode::StartFailed,
         false},
        {UpdateEnding::EraseFailed, "failed", "erase_failed", ExitCode::StartFailed, true},
        {UpdateEnding::NoDevice, "failed", "no_device", ExitCode::WriteFailed, false},
        {UpdateEnding::ChunkFailed, "failed", "chunk_failed", ExitCode::WriteFailed, true},
        {UpdateEnding::AnotherDevice, "stopped", "another_device", ExitCode::WriteFailed, false},
        {UpdateEnding::MarkFailed, "failed", "mark_failed", ExitCode::WriteFailed, true},
        {UpdateEnding::Completed, "completed", "completed", ExitCode::Success, false},
        {UpdateEnding::Stopped, "stopped", "stopped", ExitCode::Interrupted, false},
        {UpdateEnding::NotRecorded, "failed", "not_recorded", ExitCode::JournalFailed, false},
        {UpdateEnding::Removed, "removed", "removed", ExitCode::Removed, false},
        {UpdateEnding::Closed, "closed", "closed", ExitCode::Interrupted, false},
        {UpdateEnding::NoResult, "unknown", "no_result", ExitCode::NoAnswer, false},
    };
    std::vector<UpdateEnding> listed;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        listed.push_back(row.ending);
        EXPECT_EQ(outcomeWord(row.ending), row.outcome);
        EXPECT_EQ(endingName(row.ending), row.name);
        EXPECT_EQ(endingCode(row.ending), row.code);
        EXPECT_EQ(worthRetrying(row.ending), row.retried);
        EXPECT_EQ(endingNamed(row.name), row.ending) << "a child's result read back";
    }
    EXPECT_EQ(listed, std::vector(kAllUpdateEndings.begin(), kAllUpdateEndings.end()))
        << "a row for each ending";
    // No update has ended: none of the journal's words for an ending.
    EXPECT_EQ(endingName(UpdateEnding::None), "none");
    EXPECT_FALSE(worthRetrying(UpdateEnding::None));
    EXPECT_EQ(endingNamed("chunk"), std::nullopt);
}

} // namespace
} // namespace velkor::cli
