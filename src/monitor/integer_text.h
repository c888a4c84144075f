#pragma once

#include <string_view>

namespace velkor {

// Whether a text converts to an integer: leading spaces, at most one sign, then decimal
// digits or a hexadecimal number after "$", "x", "X", "0x" or "0X", and nothing else. The
// text ends at its first zero character.
bool convertsToInteger(std::string_view text);

} // namespace velkor
