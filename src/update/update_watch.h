#pragma once

#include "update/updater.h"

#include <optional>
#include <string>

namespace velkor {

// The device an update starts on, as the poll last showed it.
struct UpdateBegin {
    std::string node;
    std::optional<std::string> port;          // where the device sits, when the system tells it
    std::string serial;                       // as shown; empty when none was read
    std::optional<std::string> versionBefore; // the version text, when it passed the check
};

// How an update's watch came to its end.
enum class UpdateStop {
    Ended,   // the update ended by itself: the outcome says how
    Removed, // its device went before the update ended
    Closed,  // the front end let go of the device during the update
};

struct UpdateFinish {
    UpdateStop stop = UpdateStop::Ended;
    UpdateOutcome outcome; // Removed and Closed: the ending is None, the chunks are counted
};

// What a front end hangs on an update: the core calls updateStarted() once an update holds its
// device, before anything is sent, and updateFinished() once for each start it accepted,
// however the update ends. Both run on the loop's thread inside a core handler, and throw
// nothing. The watch outlives the core.
class UpdateWatch {
public:
    virtual ~UpdateWatch() = default;
    // False when the front end could not make the record it needs before the device is
    // touched: the update then ends as NotRecorded, nothing sent, and the front end tells why.
    virtual bool updateStarted(const UpdateBegin& begin) = 0;
    virtual void updateFinished(const UpdateFinish& finish) = 0;
};

} // namespace velkor
