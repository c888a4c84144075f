#pragma once

#include <string>

namespace velkor {

inline constexpr const char* kRefusalText = "Вы пытаетесь запустить программу повторно";

// The box a refused start shows, with the module path as its caption and the error icon;
// returns once it is closed.
void showRefusalBox(const std::string& modulePath);

} // namespace velkor
