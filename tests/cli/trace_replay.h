#pragma once

#include "device/report.h"
#include "sim/simulated_device.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velkor::testing {

// One line of a trace file.
struct TraceEntry {
    long long microseconds = 0;
    std::string kind;                // ">", ">!", "<", "<!", "log", "box"
    std::vector<std::uint8_t> bytes; // at most a report's; fewer for a short answer
    std::string text;
};

// Every line of a trace; a line that does not parse (a report line with more than a report's
// bytes among them) is an entry of kind "?".
std::vector<TraceEntry> readTrace(const std::filesystem::path& path);

struct ReplayResult {
    std::size_t sent = 0;
    std::size_t received = 0;
    std::size_t answersDiffering = 0; // answers the device gave that the trace did not record
};

// Sends the trace's reports to `device` in their order and reads its answers where the trace
// read one, comparing as many bytes as the trace holds of each (a short answer's few, an empty
// one's none).
ReplayResult replay(const std::vector<TraceEntry>& trace, sim::SimulatedDevice& device);

} // namespace velkor::testing
