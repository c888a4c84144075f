#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// One update as the journal keeps it: a JSON object on a line of its own.
struct JournalEntry {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::chrono::duration<double> duration{}; // on the steady clock
    std::string node;
    std::string serial;
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter; // none: no poll after the update came first
    std::string outcome;                     // completed, failed, stopped, removed, closed
    std::string ending;                      // the update's typed ending (endingName)
    std::optional<int> exitCode;             // the command's; none in the window
    int chunksWritten = 0;
    std::string program;
};

// The entry as one line, its newline included, with the program's version and the embedded
// image's version and SHA-256. Device text that is no valid UTF-8 is replaced, never passed on.
std::string journalLine(const JournalEntry& entry);

// Appends `line` to the journal at `path` in one write, so that lines of programs appending at
// once never mix. A missing file is made for this user alone (0600 on POSIX); it is never
// truncated. A link or anything but a regular file of this user is refused, as the trace's
// file is. False, with `error` saying why, when nothing could be written.
bool appendToJournal(const std::string& path, std::string_view line, std::string& error);

} // namespace velkor
