#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velkor::cli {

enum class CommandName { List, Status, Update };

// The most --retry takes: each attempt of a device that keeps failing costs a whole update.
inline constexpr int kMostRetries = 10;

struct Options {
    CommandName command = CommandName::List;
    std::optional<std::string> device; // a node, as /dev/hidrawN or hidrawN
    bool wait = false;
    std::optional<double> waitSeconds; // none: as long as it takes
    bool all = false;                  // update every matching device at once, each in a child
    bool each = false;                 // update each device as it comes, until interrupted
    bool skipCurrent = false;          // leave alone a device with the image's version, complete
    bool json = false;
    std::optional<std::string> trace;
    std::optional<std::string> journal; // update: a started and an ended line for each update
    std::optional<std::string> station; // update: the bench's name in the journal's lines
    // update: a device whose update failed in its erase, a chunk or the complete mark is
    // updated again, at most this often (0..kMostRetries; none: not given, as 0).
    std::optional<int> retry;
    // A child of --all or --each: each line on its standard input is its parent's stop.
    bool fleetChild = false;
    // A child's update is this attempt of its parent's --retry, as its records tell (none: the
    // first).
    std::optional<int> attempt;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The longest station name, in characters: a bench's name, not a text.
inline constexpr std::size_t kLongestStation = 64;

// The command line, or the reason it is wrong in `error`.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error);

std::string usageText();

} // namespace velkor::cli
