#pragma once

#include <string_view>

namespace velkor {

// The version of the embedded image. It is shown in the window titles and compared with
// nothing.
inline constexpr std::string_view kFirmwareVersion = "F1.26";

} // namespace velkor
