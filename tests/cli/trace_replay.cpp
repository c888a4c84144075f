#include "cli/trace_replay.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace velkor::testing {

namespace {

// A report line's bytes: up to a whole report's, two hex digits each; a short answer has fewer,
// an empty one none.
bool reportBytes(std::istringstream& fields, std::vector<std::uint8_t>& bytes) {
    for (std::string hex; fields >> hex;) {
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])) || bytes.size() == kReportSize) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    return true;
}

} // namespace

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
        } else if (!reportBytes(fields, entry.bytes)) {
            entries.push_back({0, "?", {}, line});
            continue;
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
            // The device answers whole; a short line holds what came of it, and only that is
            // compared.
            CommandReport answer{};
            device.answer(answer);
            ++result.received;
            if (!std::equal(entry.bytes.begin(), entry.bytes.end(), answer.begin())) {
                ++result.answersDiffering;
            }
        }
    }
    return result;
}

} // namespace velkor::testing
