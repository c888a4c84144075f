#pragma once

#include "cli/options.h"

#include <initializer_list>
#include <span>
#include <string_view>

// Declared only: the parser includes this header, and the runners' headers bring Qt and the
// backend, which only the table's filling in command_table.cpp needs.
namespace velkor {
class Trace;
}

namespace velkor::cli {

enum class ExitCode : int;
class Output;
struct Platform;

// Runs a command to its end and tells its result: commands.h has them.
using CommandRunner = ExitCode (*)(const Options&, const Platform&, Output&, Trace*);

// The options a command's rules name. Every command takes --json, -q, -h and --version.
enum class CommandOption : unsigned {
    Device,
    Wait,
    All,
    Each,
    SkipCurrent,
    Trace,
    Journal,
    Station,
    Retry,
    FleetChild,
    Attempt,
};

// Which of them a command takes, or a line gave.
class OptionSet {
public:
    constexpr OptionSet() = default;
    constexpr OptionSet(std::initializer_list<CommandOption> options) {
        for (const CommandOption option : options) {
            insert(option);
        }
    }

    constexpr void insert(CommandOption option) { bits_ |= bit(option); }
    constexpr bool contains(CommandOption option) const { return (bits_ & bit(option)) != 0; }
    constexpr bool containsAll(OptionSet other) const {
        return (bits_ & other.bits_) == other.bits_;
    }
    constexpr bool containsAny(OptionSet other) const { return (bits_ & other.bits_) != 0; }

private:
    static constexpr unsigned bit(CommandOption option) {
        return 1U << static_cast<unsigned>(option);
    }

    unsigned bits_ = 0;
};

// A combination of options that a command refuses: each of `given` there and none of `absent`.
struct Refusal {
    OptionSet given;
    OptionSet absent;
    std::string_view message;
};

// The refusal of --fleet-child, whichever rule it breaks: the option is for the update --device
// that ChildUpdate starts.
inline constexpr std::string_view kFleetChildOnly =
    "--fleet-child: только для update --device, который запускают --all и --each";

// The refusal of --attempt, which ChildUpdate gives a child it starts again.
inline constexpr std::string_view kAttemptChildOnly =
    "--attempt: только для update --fleet-child, который запускают --all и --each";

// One command of the command line: the parser, the help text, the manual page's test and the
// runner all read this table. The parser refuses first an option the command does not take,
// then the command's refusals in their order, then an empty node or file name.
struct CommandEntry {
    CommandName name;
    std::string_view word;    // as typed
    std::string_view usage;   // the usage line after the program's name
    std::string_view summary; // the help text's description, one line or more
    OptionSet takes = {};
    std::span<const Refusal> refuses = {};
    CommandRunner run = nullptr;
};

std::span<const CommandEntry> commandTable();
// The entry of a typed word, or null.
const CommandEntry* findCommand(std::string_view word);
const CommandEntry& commandEntry(CommandName name);

} // namespace velkor::cli
