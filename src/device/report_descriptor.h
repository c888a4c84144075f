#pragma once

#include <cstdint>
#include <span>

namespace velkor {

// The longest feature report a HID report descriptor declares, in bytes with the report ID
// byte included (as the home platform's capabilities give it). 0 when the descriptor
// declares none or cannot be parsed.
int longestFeatureReport(std::span<const std::uint8_t> descriptor);

} // namespace velkor
