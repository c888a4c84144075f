#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {

// One feature report as the HID layer carries it, report ID first; its layout is the
// protocol's (protocol/report.h). No transfer reads or writes past it.
inline constexpr std::size_t kReportSize = 25;
using CommandReport = std::array<std::uint8_t, kReportSize>;

} // namespace velkor
