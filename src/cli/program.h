#pragma once

#include "cli/exit_code.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "hid/trace.h"

#include <functional>
#include <string>
#include <vector>

namespace velkor::cli {

// Runs the command on the platform's backend, which it makes once the event loop exists.
using PlatformRunner = std::function<ExitCode(const Options&, Output&, Trace*)>;

// The whole command line after the platform's entry has made the application: `arguments` in
// UTF-8 without the program's name. Returns the exit status.
int runProgram(const std::vector<std::string>& arguments, Terminal& terminal,
               const PlatformRunner& runOnPlatform);

} // namespace velkor::cli
