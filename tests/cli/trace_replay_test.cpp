/*
 * Runs a command exchange over a simulated device with shortened answers, then checks the trace it
 * wrote in two ways. The exchange goes through TracingBackend, which wraps ShortAnswerBackend,
 * which wraps SimBackend, so the trace sees answers after they are cut. The recorded lines are
 * first compared with what a separate model device answers to the same request. They are then
 * replayed to fresh devices, once as recorded and once with a byte changed, to show that replay
 * notices a difference.
 */
#include "cli/trace_replay.h"
#include "hid/device.h"
#include "hid/trace.h"
#include "protocol/exchange.h"
#include "sim/sim_backend.h"
#include "sim/simulated_device.h"
#include "support/process.h"
#include "support/short_answers.h"
#include "testing/fakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;

// A trace entry without its time and text, so that the comparison does not depend on how long the
// run took.
struct Line {
    std::string kind;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Line&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints a size in place of the raw bytes
// when the comparison fails.
void PrintTo(const Line& line, std::ostream* out) {
    *out << line.kind << " (" << line.bytes.size() << " bytes)";
}

// The count must not exceed the report's size; zero gives an empty vector, as for an empty answer.
std::vector<std::uint8_t> firstBytes(const CommandReport& report, std::size_t count) {
    return {report.begin(), report.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The fault guarded: a short answer was recorded as 25 bytes, the caller's prefilled ones
// among them, as if the device had sent them; the replay then found answers the device never
// gave.
TEST(TraceReplay, ShortAndEmptyAnswersAreRecordedAsTheyCameAndReplay) {
    const fs::path scratch = privateScratchDirectory("velkor-trace-replay");
    ASSERT_FALSE(scratch.empty());
    const fs::path file = scratch / "session.trace";

    sim::SimBackend sim;
    const auto device = std::make_shared<sim::SimulatedDevice>();
    const std::string path = sim.plug(device);
    ShortAnswerBackend shortened(sim);
    // Busy twice (the status byte never came), empty, then whole on the second attempt.
    shortened.lengths = {24, 1, 0};
    CommandReport request{};
    {
        // The trace lives only in this block, so it is destroyed before readTrace opens the file.
        std::string error;
        const std::unique_ptr<Trace> trace = Trace::create(file.string(), error);
        ASSERT_NE(trace, nullptr) << error;
        TracingBackend traced(shortened, *trace);
        SharedState state;
        FakeView view;
        FakeDialogs dialogs;
        FakeClock clock;
        state.currentDevice = std::make_shared<HidDevice>(traced, HidDeviceInfo{path, {}});
        CommandExchange exchange(state, view, dialogs, clock);
        ASSERT_TRUE(exchange.executeCommand(Command::ReadSerial, false));
        // Copied here to feed the model device below; the second command is expected to send the
        // same bytes.
        request = state.outReport;
        device->setFaults({.failReads = 3});
        // One request and three failed reads: the last four of the nine expected lines.
        ASSERT_FALSE(exchange.executeCommand(Command::ReadSerial, false));
        state.currentDevice.reset();
    }

    sim::SimulatedDevice model;
    model.receive(request);
    CommandReport answer{};
    model.answer(answer);
    std::vector<TraceEntry> entries = readTrace(file);
    std::vector<Line> lines;
    for (const TraceEntry& entry : entries) {
        lines.push_back({entry.kind, entry.bytes});
    }
    EXPECT_EQ(lines, (std::vector<Line>{{">", firstBytes(request, kReportSize)},
                                        {"<", firstBytes(answer, 24)},
                                        {"<", firstBytes(answer, 1)},
                                        {"<", {}},
                                        {"<", firstBytes(answer, kReportSize)},
                                        {">", firstBytes(request, kReportSize)},
                                        {"<!", {}},
                                        {"<!", {}},
                                        {"<!", {}}}));

    sim::SimulatedDevice replayed;
    ReplayResult result = replay(entries, replayed);
    EXPECT_EQ(result.sent, 2U);
    EXPECT_EQ(result.received, 4U) << "failed reads are not replayed";
    EXPECT_EQ(result.answersDiffering, 0U);

    ASSERT_EQ(entries.size(), 9U);
    // Entry 1 is the 24-byte answer, so it has a byte 1, while entry 2 holds a single byte.
    // Flipping all bits guarantees a mismatch.
    entries[1].bytes[1] ^= 0xFF; // a short answer's byte the replayed device gives otherwise
    sim::SimulatedDevice again;
    EXPECT_EQ(replay(entries, again).answersDiffering, 1U);
    fs::remove_all(scratch);
}

} // namespace
} // namespace velkor::testing
