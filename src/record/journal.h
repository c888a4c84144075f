#pragma once

#include "update/update_ending.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// One update as the journal keeps it: a started line before the device is touched, an ended
// line once the update is over, each a JSON object on a line of its own.
struct JournalEntry {
    enum class Record { Started, Ended };
    Record record = Record::Ended;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::chrono::duration<double> duration{}; // on the steady clock
    std::string node;
    std::optional<std::string> port; // none: the system told no port
    std::string serial;
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter; // none: no poll after the update came first
    // Whether that poll read the image's version and the complete mark; none without a
    // completed update and a poll after it that read the firmware.
    std::optional<bool> verified;
    // How the update ended as the program tells it (the line's outcome): the command's as its
    // exit status says, the window's as its watch saw it first; NoResult when the updating
    // process ended without its line (its parent wrote this one).
    UpdateEnding outcome = UpdateEnding::None;
    // The updater's own ending (the line's ending): None when the device went or the front end
    // let go first; NoResult with that outcome.
    UpdateEnding ending = UpdateEnding::None;
    std::optional<int> exitCode; // the command's; none in the window
    // Which attempt at the device this update is, from 1: the command's --retry updates a
    // device again after some failures; the window's updates are each a first.
    int attempt = 1;
    int chunksWritten = 0;
    std::string program;
    // Where the line was written: the machine's name (empty: the system told none) and the
    // bench's, when one was given. Journal::append names them.
    std::string host;
    std::optional<std::string> station;
};

// The outcome's word in the journal's lines: completed, failed, stopped, removed, closed, or
// unknown.
std::string_view outcomeWord(UpdateEnding outcome);

// The entry as one line, its newline included, with the program's version and the embedded
// image's version and SHA-256; a started line has only what is known at the start. Device text
// that is no valid UTF-8 is replaced, never passed on.
std::string journalLine(const JournalEntry& entry);

// A time as the journal writes it: ISO 8601 in UTC to the millisecond.
std::string journalTime(std::chrono::system_clock::time_point when);

// Appends `line` to the journal at `path` as OwnFile::appendLine does: under the file's lock, on
// a line of its own even after a torn one, on the disk when this returns, so that lines of
// programs appending at once never mix. A missing file is made for this user alone (0600 on
// POSIX); it is never truncated. A link or anything but a regular file of this user is
// refused, as the trace's file is. False, with `error` saying why, when the line is not whole
// in the file.
bool appendToJournal(const std::string& path, std::string_view line, std::string& error);

// The journal a front end was given: each entry appended as it comes, named with this machine
// and the station, and the words for a failure.
class Journal {
public:
    explicit Journal(std::string path, std::optional<std::string> station = std::nullopt);

    // Whether the file can be opened for appending (made if missing), before any device is
    // touched: the user asked for a record. None, or why not.
    static std::optional<std::string> check(const std::string& path);

    // False when the line did not reach the file; failureText() then says so.
    bool append(const JournalEntry& entry);
    const std::string& path() const { return path_; }
    // "Журнал обновлений PATH не записан: why", after a failed append.
    const std::string& failureText() const { return failure_; }

private:
    std::string path_;
    std::string host_;
    std::optional<std::string> station_;
    std::string failure_;
};

} // namespace velkor
