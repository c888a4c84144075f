#pragma once

#include <cstdint>
#include <span>

namespace velkor {

// The longest feature report a HID report descriptor declares, in bytes with the report ID
// byte included (as the home platform's capabilities give it). 0 when the descriptor
// declares none or cannot be parsed.
int longestFeatureReport(std::span<const std::uint8_t> descriptor);

// Whether the descriptor numbers its reports (has a Report ID item). Only then do a device's
// reports carry their ID in their first byte.
bool declaresReportIds(std::span<const std::uint8_t> descriptor);

} // namespace velkor
