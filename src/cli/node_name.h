#pragma once

#include <string_view>

namespace velkor::cli {

// Whether two texts name the same device node as the system compares its names: exactly on
// Linux (/dev/hidraw3), case-blind on Windows, whose device paths are (\\?\hid#vid_ff4d&…).
bool sameNode(std::string_view a, std::string_view b);

} // namespace velkor::cli
