#pragma once

#include "hid/backend.h"

#include <string>

namespace velkor {

// What the user is told when a device node cannot be opened, the same in every front end.
// The log line names the node and, where there is one, the remedy; empty for failure None.
std::string openErrorLine(const std::string& path, const OpenError& error);
// The short state for the status line; empty for failure None.
std::string openErrorStatus(const OpenError& error);

} // namespace velkor
