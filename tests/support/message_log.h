#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velkor::testing {

// The window writes its message log to standard error when Qt's logging asks for it.
inline const std::string kMessageLogRules = "QT_LOGGING_RULES=velkor.log.info=true";

// The lines of the window's message log, in order, from its standard error.
inline std::vector<std::string> messageLogLines(const std::filesystem::path& errors) {
    static const std::string prefix = "velkor.log: ";
    std::ifstream file(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

inline bool messageLogHas(const std::filesystem::path& errors, const std::string& line) {
    const std::vector<std::string> lines = messageLogLines(errors);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace velkor::testing
