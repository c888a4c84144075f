#include "cli/trace_replay.h"

#include <fstream>
#include <sstream>

namespace velkor::testing {

std::vector<TraceEntry> readTrace(const std::filesystem::path& path) {
    std::vector<TraceEntry> entries;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        TraceEntry entry;
        std::istringstream fields(line);
        if (!(fields >> entry.microseconds >> entry.kind)) {
            entries.push_back({0, "?", {}, line});
            continue;
        }
        if (entry.kind == "log" || entry.kind == "box") {
            const std::size_t start = line.find(entry.kind) + entry.kind.size() + 1;
            entry.text = start <= line.size() ? line.substr(start) : "";
        } else {
            for (std::string hex; fields >> hex;) {
                entry.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ReplayResult replay(const std::vector<TraceEntry>& trace, sim::SimulatedDevice& device) {
    ReplayResult result;
    for (const TraceEntry& entry : trace) {
        if (entry.kind == ">") {
            device.receive(entry.bytes);
            ++result.sent;
        } else if (entry.kind == "<") {
            std::vector<std::uint8_t> answer = entry.bytes;
            device.answer(answer);
            ++result.received;
            if (answer != entry.bytes) {
                ++result.answersDiffering;
            }
        }
    }
    return result;
}

} // namespace velkor::testing
