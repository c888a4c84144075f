#pragma once

#include <string_view>

namespace velkor {

// The companion program that must not run beside the updater.
inline constexpr std::string_view kCompanionImageName = "Tarvik.exe";

// Forces the end of every process we may signal whose process name is `imageName`, letters
// compared without regard to case, without waiting and without reporting anything. The name
// must fit the kernel's process name (15 bytes).
void endProcessesNamed(std::string_view imageName) noexcept;

} // namespace velkor
