/*
 * Runs the command line's update as a child process against a simulated device that the kernel
 * presents as a hidraw node. Each test sets up the device model, runs the update to its end, then
 * checks both the exit code and what the model's memory holds. The second test makes one chunk's
 * checksum bad and expects a failure without the complete mark.
 */
#include "cli/exit_code.h"
#include "kernel/uhid_bridge.h"
#include "protocol/memory.h"
#include "sim/simulated_device.h"
#include "support/process.h"
#include "update/firmware_image.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The command line, unchanged, against the kernel device: the guest carries it beside this
// program and names it in VELKOR_CLI.

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr auto kUpdateWait = 60s;
constexpr int kBadChunkOrdinal = 1000;

class KernelCliTest : public ::testing::Test {
protected:
    // An empty result equals no exit code, so the callers' comparisons fail too.
    std::optional<int> update() {
        const char* cli = std::getenv("VELKOR_CLI");
        if (cli == nullptr) {
            ADD_FAILURE() << "VELKOR_CLI does not name the command line";
            return std::nullopt;
        }
        testing::ChildProcess child({cli, "update", "--device", node_});
        return child.waitForExit(kUpdateWait);
    }
    bool memoryIsTheImage() const {
        const std::vector<std::uint8_t> memory = device_->programMemory(kUpdateStart, kUpdateEnd);
        // Passing both end iterators makes a difference in length a mismatch.
        return std::equal(memory.begin(), memory.end(), kFirmwareImage.begin(),
                          kFirmwareImage.end());
    }

    // Order matters: plug() in node_'s initializer needs bridge_ and device_ already built.
    testing::UhidBridge bridge_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    std::string node_ = bridge_.plug(device_);
};

TEST_F(KernelCliTest, UpdateWritesTheImage) {
    device_->setRecording(false);
    EXPECT_EQ(update(), static_cast<int>(cli::ExitCode::Success));
    EXPECT_TRUE(memoryIsTheImage()) << "the device's memory differs from the image";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), 1) << "the complete mark";
}

TEST_F(KernelCliTest, BadChecksumAtOneChunkIsAWriteFailure) {
    sim::Faults faults;
    // A single bad checksum must end the update; a retry that recovered would fail this test.
    faults.corruptChecksums = 1;
    faults.onlyCommand = code(Command::ProgramChunk);
    faults.startAfter = kBadChunkOrdinal;
    device_->setFaults(faults);
    device_->setRecording(false);
    EXPECT_EQ(update(), static_cast<int>(cli::ExitCode::WriteFailed));
    // Any value but 1 passes.
    EXPECT_NE(device_->cell(kFirmwareValidFlag), 1) << "no complete mark after a failed chunk";
}

} // namespace
} // namespace velkor
