#include "reliability/interruption.h"

#include <gtest/gtest.h>

namespace velkor::testing {
namespace {

// An unplug at every phase boundary and at a spread of chunks: never a false success, the
// under-way mark kept once written, the removal's window state, and a clean second update.
// scripts/reliability --all runs every chunk.
TEST(Interruption, UnplugAnywhereNeverReportsSuccessAndASecondUpdateCompletes) {
    for (const InterruptionPoint& point : interruptionSubset()) {
        SCOPED_TRACE(point.label());
        const InterruptionOutcome outcome = runInterruption(point);
        EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
        EXPECT_TRUE(outcome.updatedAgain);
    }
}

} // namespace
} // namespace velkor::testing
