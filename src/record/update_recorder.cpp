#include "record/update_recorder.h"

namespace velkor {

UpdateEnding watchedEnding(const UpdateFinish& finish) {
    switch (finish.stop) {
    case UpdateStop::Removed:
        return UpdateEnding::Removed;
    case UpdateStop::Closed:
        return UpdateEnding::Closed;
    case UpdateStop::Ended:
        break;
    }
    // An exchange finds no device once the device's removal has been handled.
    return finish.outcome.ending == UpdateEnding::NoDevice ? UpdateEnding::Removed
                                                           : finish.outcome.ending;
}

UpdateRecorder::UpdateRecorder(std::string program, Started started, Ended ended)
    : program_(std::move(program)), started_(std::move(started)), ended_(std::move(ended)) {}

bool UpdateRecorder::updateStarted(const UpdateBegin& begin) {
    current_ = {};
    current_.record = JournalEntry::Record::Started;
    current_.started = std::chrono::system_clock::now();
    startedSteady_ = std::chrono::steady_clock::now();
    current_.node = begin.node;
    current_.port = begin.port;
    current_.serial = begin.serial;
    current_.versionBefore = begin.versionBefore;
    current_.program = program_;
    if (started_ && !started_(current_)) {
        return false;
    }
    current_.record = JournalEntry::Record::Ended;
    inhibitor_.hold(program_);
    return true;
}

void UpdateRecorder::updateFinished(const UpdateFinish& finish) {
    inhibitor_.release();
    current_.ended = std::chrono::system_clock::now();
    current_.duration = std::chrono::steady_clock::now() - startedSteady_;
    current_.outcome = watchedEnding(finish);
    current_.ending = finish.outcome.ending;
    current_.chunksWritten = finish.outcome.chunksWritten;
    last_ = current_;
    if (ended_) {
        ended_(*last_);
    }
}

} // namespace velkor
