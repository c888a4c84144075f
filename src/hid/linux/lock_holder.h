#pragma once

#include <istream>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velkor {

// The pid of the process holding an flock on the file (device major and minor of its file
// system, inode), from the text of /proc/locks; nothing when no line names it.
std::optional<pid_t> flockHolderPid(std::istream& locks, unsigned major, unsigned minor,
                                    unsigned long inode);
// "name (pid N)" for a running process: the name it was started by, as plain printable text.
std::string programText(pid_t pid);

} // namespace velkor
