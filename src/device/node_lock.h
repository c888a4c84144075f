#pragma once

#include "device/hid.h"

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velkor {

// The claim of one device node: a descriptor of the node, open for reading and writing, with
// an exclusive advisory lock (flock) on it. The kernel drops the lock when the descriptor
// closes, also when the process dies, so a crashed holder never blocks the device.
class NodeLock {
public:
    // Null when the node cannot be opened or another open file holds the lock; `error` says
    // which, naming the holder when it can be found.
    static std::unique_ptr<NodeLock> take(const std::string& path, OpenError& error);
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

private:
    explicit NodeLock(int fd) : fd_(fd) {}
    int fd_;
};

// The pid of the process holding an flock on the file (device major and minor of its file
// system, inode), from the text of /proc/locks; nothing when no line names it.
std::optional<pid_t> flockHolderPid(std::istream& locks, unsigned major, unsigned minor,
                                    unsigned long inode);
// "name (pid N)" for a running process: the name it was started by, as plain printable text.
std::string programText(pid_t pid);

} // namespace velkor
