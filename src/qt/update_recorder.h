#pragma once

#include "core/update_watch.h"
#include "qt/journal.h"
#include "qt/sleep_inhibitor.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velkor {

// What both front ends hang on an update: the sleep inhibitor from its start to its end, and
// the journal's entry, made at the end.
class UpdateRecorder final : public UpdateWatch {
public:
    using Ended = std::function<void(const JournalEntry&)>;

    // `program` names the front end in the entry and in the system's list of locks; `ended`,
    // when given, runs with each entry.
    explicit UpdateRecorder(std::string program, Ended ended = {});

    bool updateStarted(const UpdateBegin& begin) override;
    void updateFinished(const UpdateFinish& finish) override;

    // The last ended update's entry.
    const std::optional<JournalEntry>& last() const { return last_; }

private:
    std::string program_;
    Ended ended_;
    SleepInhibitor inhibitor_;
    JournalEntry current_;
    std::chrono::steady_clock::time_point startedSteady_{};
    std::optional<JournalEntry> last_;
};

// The outcome's word for the way an update's watch ended.
std::string outcomeWord(const UpdateFinish& finish);

} // namespace velkor
