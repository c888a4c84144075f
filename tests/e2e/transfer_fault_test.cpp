#include "e2e/transfer_faults.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The kernel's transfer faults (a feature ioctl failing with EPIPE, EIO, ENODEV or ETIMEDOUT,
// a get cut short) at every step of an update, through the built programs on the emulated
// node. Whatever the fault: a success only with the image in place and the complete mark; no
// device left calling a firmware complete that it does not hold unless the program says so;
// no removal told; the command ends by itself with a start or write failure, the window goes
// back to polling; and once the fault is gone a second update completes. CI takes every
// position and every kind once; scripts/reliability prints every kind at every position.

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = privateScratchDirectory("velkor-faults");
        ASSERT_FALSE(scratch_.empty());
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
};

TEST_F(TransferFaults, TheCommandKeepsTheRulesAtEveryPosition) {
    for (const TransferFaultCase& c : rotatedTransferFaultCases()) {
        SCOPED_TRACE(c.label());
        const TransferFaultOutcome outcome = runThroughCommand(c, scratch_);
        EXPECT_EQ(outcome.problems, Problems{}) << "ended with " << outcome.ended;
    }
}

TEST_F(TransferFaults, TheWindowKeepsTheRulesAndTellsTheEnd) {
    for (const TransferFaultCase& c : windowTransferFaultCases()) {
        SCOPED_TRACE(c.label());
        const TransferFaultOutcome outcome = runThroughWindow(c, scratch_);
        EXPECT_EQ(outcome.problems, Problems{}) << "ended with " << outcome.ended;
    }
}

} // namespace
} // namespace velkor::testing
