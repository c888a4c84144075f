#pragma once

#include <cstddef>
#include <string>

namespace velkor {

// Longest guard name, in characters, as the home platform's 256-character path buffer allows.
inline constexpr std::size_t kModulePathCharacters = 255;

// The full path of the running executable as the system reports it (UTF-8).
std::string executablePath();

// The path as the guard and the refusal box use it: backslashes made forward slashes, cut to
// kModulePathCharacters characters. Bytes that are not UTF-8 count as one character each.
std::string modulePathFrom(std::string path);

} // namespace velkor
