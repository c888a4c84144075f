#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {

// One feature report, the same layout in both directions: report ID, four parameter bytes,
// sixteen data bytes, the marker, two unused bytes and the command or status byte.
inline constexpr std::size_t kReportSize = 25;
using CommandReport = std::array<std::uint8_t, kReportSize>;

} // namespace velkor
