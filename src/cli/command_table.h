#pragma once

#include "cli/commands.h"
#include "cli/options.h"

#include <span>
#include <string_view>

namespace velkor::cli {

// One command of the command line: the parser, the help text, the manual page's test and the
// runner all read this table.
struct CommandEntry {
    CommandName name;
    std::string_view word;    // as typed
    std::string_view usage;   // the usage line after the program's name
    std::string_view summary; // the help text's description, one line or more
    bool takesDevice = false;
    bool takesWait = false;
    ExitCode (*run)(const Options&, const Platform&, Output&, Trace*) = nullptr;
};

std::span<const CommandEntry> commandTable();
// The entry of a typed word, or null.
const CommandEntry* findCommand(std::string_view word);
const CommandEntry& commandEntry(CommandName name);

} // namespace velkor::cli
