#pragma once

#include <string_view>

namespace velkor {

// The version of the embedded image, shown in the window titles, by --version and in the
// journal. Only the command line compares it with the version a device reports: --skip-current
// before an update, the check after a completed one.
inline constexpr std::string_view kFirmwareVersion = "F1.26";

} // namespace velkor
