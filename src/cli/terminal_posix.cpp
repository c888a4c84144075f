#include "cli/terminal.h"

#include <unistd.h>

namespace velkor::cli {

// Bytes either way: a terminal here takes UTF-8 and escape sequences alike.
Terminal openTerminal() {
    return {std::make_unique<FileWriter>(stdout), std::make_unique<FileWriter>(stderr),
            isatty(STDERR_FILENO) == 1};
}

} // namespace velkor::cli
