#pragma once

#include <string_view>

namespace velkor::cli {

// The command's exit status; scripts rely on these numbers.
enum class ExitCode : int {
    Success = 0,       // the device confirmed the complete mark (update); shown (list, status)
    NoAnswer = 1,      // the device did not answer the poll, or an unexpected error
    Usage = 2,         // bad command line, several devices without --device, trace file refused
    NoDevice = 3,      // no device (within the wait)
    NoAccess = 4,      // the device's node may not be opened
    Busy = 5,          // another program holds the device
    StartFailed = 6,   // option test or erase failed
    WriteFailed = 7,   // a chunk or the complete mark was not confirmed
    Removed = 8,       // the device went during the update
    JournalFailed = 9, // the journal could not record the update's start: nothing was sent
    // update --all or --each, interrupted twice: the updates still running were ended
    Interrupted = 130,
};

// The outcome's name in the JSON result.
constexpr std::string_view outcomeName(ExitCode code) {
    switch (code) {
    case ExitCode::Success:
        return "success";
    case ExitCode::NoAnswer:
        return "no_answer";
    case ExitCode::Usage:
        return "usage";
    case ExitCode::NoDevice:
        return "no_device";
    case ExitCode::NoAccess:
        return "no_access";
    case ExitCode::Busy:
        return "busy";
    case ExitCode::StartFailed:
        return "start_failed";
    case ExitCode::WriteFailed:
        return "write_failed";
    case ExitCode::Removed:
        return "removed";
    case ExitCode::JournalFailed:
        return "journal_failed";
    case ExitCode::Interrupted:
        return "interrupted";
    }
    return "no_answer";
}

} // namespace velkor::cli
