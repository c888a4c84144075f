#pragma once

#include "monitor/status_poll.h"

#include <optional>
#include <string>

namespace velkor::cli {

// What the device reported when polled once more after a completed update, beside the image
// it was given: the version text and the complete mark.
struct Verification {
    std::optional<std::string> version; // none: the version read was no number
    bool complete = false;

    bool versionMatches() const;
    // The embedded image's version and the complete mark, both.
    bool verified() const { return versionMatches() && complete; }
};

// What a poll's reading shows once its tick has run; none when the tick read no firmware state
// (the device did not answer, or went).
std::optional<Verification> verificationOf(const PollReading& reading);

// The line on stderr for a device that did not report the image, in the command's own words.
std::string unverifiedText(const Verification& verification);

// The command's line for a device of update --all or --each whose child found it unverified:
// the parent has the version the child read, not its line.
std::string unverifiedDeviceText(const std::string& node,
                                 const std::optional<std::string>& versionAfter);

} // namespace velkor::cli
