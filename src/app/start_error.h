#pragma once

#include <string>

namespace velkor {

inline constexpr const char* kStartErrorCaption = "velkor-updater";

// Tells why the start ends before the window: on standard error, and on Windows, where a
// program started from the desktop has no console, in the system's error box too, returning
// once the box is closed.
void tellStartError(const std::string& text);

} // namespace velkor
