#include "record/host_name.h"

#include <array>
#include <unistd.h>

namespace velkor {

// POSIX leaves a truncated name's terminator unspecified: the buffer's last byte stays zero.
std::string hostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

} // namespace velkor
