/*
 * Holds a gate file locked while it launches the probe processes, then unlocks it so that they
 * compete for one guard. Each probe gets the same program path and HOME, so they contend for the
 * same lock. The outcome is read from two sides: exit codes tell who was refused, and files in the
 * marks directory tell who was admitted. SetUp must take the gate before a probe starts, or early
 * ones would run ahead.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Fifty starts from one path reach the instance guard at the same moment: exactly one is
// admitted. Once it is killed, the next start is admitted.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kStarts = 50;
const std::string kProbe = VELKOR_GUARD_PROBE_PATH;

class GuardUnderLoad : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = privateScratchDirectory("velkor-guard-load");
        ASSERT_FALSE(scratch_.empty());
        home_ = scratch_ / "home";
        marks_ = scratch_ / "marks";
        fs::create_directories(home_);
        fs::create_directories(marks_);
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        gatePath_ = (scratch_ / "gate").string();
        // Close-on-exec keeps this descriptor, and the lock tied to it, out of the probes, which
        // open the gate file themselves.
        gate_ = open(gatePath_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(gate_, 0);
        ASSERT_EQ(flock(gate_, LOCK_EX), 0);
    }
    void TearDown() override {
        probes_.clear();
        close(gate_);
        fs::remove_all(scratch_);
    }

    // The reference stays valid while the vector grows, because each process object sits behind
    // its own pointer.
    ChildProcess& startProbe() {
        probes_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{kProbe, gatePath_, marks_.string()},
            std::vector<std::string>{"HOME=" + home_.string()}));
        return *probes_.back();
    }

    std::vector<std::string> marks() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(marks_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    fs::path scratch_;
    fs::path home_;
    fs::path marks_;
    std::string gatePath_;
    int gate_ = -1;
    std::vector<std::unique_ptr<ChildProcess>> probes_;
};

TEST_F(GuardUnderLoad, FiftySimultaneousStartsAdmitOneAndAKilledHolderLetsTheNextIn) {
    for (int i = 0; i < kStarts; ++i) {
        startProbe();
    }
    // Every start waits at the gate; opening it lets them all at the guard together.
    std::this_thread::sleep_for(300ms);
    // The probes wait for shared locks, which do not exclude each other, so one unlock releases
    // them together.
    ASSERT_EQ(flock(gate_, LOCK_UN), 0);

    const auto stillRunning = [&] {
        return std::count_if(probes_.begin(), probes_.end(),
                             [](const auto& probe) { return probe->running(); });
    };
    // The mark is required too, since a count of zero running would also satisfy the first half.
    ASSERT_TRUE(eventually([&] { return stillRunning() <= 1 && !marks().empty(); }, 20s));
    int refused = 0;
    ChildProcess* admitted = nullptr;
    for (auto& probe : probes_) {
        // A zero wait only polls: no value means the probe is still running, hence admitted.
        const std::optional<int> exit = probe->waitForExit(0ms);
        if (exit) {
            EXPECT_EQ(*exit, 0);
            ++refused;
        } else {
            EXPECT_EQ(admitted, nullptr) << "a second start was admitted";
            admitted = probe.get();
        }
    }
    EXPECT_EQ(refused, kStarts - 1);
    ASSERT_NE(admitted, nullptr);
    ASSERT_TRUE(eventually([&] { return marks().size() == 1; }, 5s));
    EXPECT_EQ(marks().front(), "admitted-" + std::to_string(admitted->pid()));

    admitted->kill(SIGKILL);
    admitted->waitForExit(5s);
    ChildProcess& next = startProbe();
    // The killed holder's mark stays behind, so the second file can only come from the new start.
    EXPECT_TRUE(eventually([&] { return marks().size() == 2; }, 5s))
        << "the start after the holder was killed is admitted";
    EXPECT_TRUE(next.running());
}

} // namespace
} // namespace velkor::testing
