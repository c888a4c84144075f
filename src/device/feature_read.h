#pragma once

#include "device/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velkor {

// The buffer work of a feature read, the same for every platform backend. `transfer` is the
// platform's call: it fills the buffer it is given and returns how many bytes came, or nothing
// when the call failed; a platform that gives no count returns the buffer's size. The buffer
// starts as a copy of the caller's report, so that the report ID goes out first and any byte a
// short answer leaves unwritten reads as the caller had it (the exchange prefills the status
// byte with a busy value, which a short answer must not turn into "finished"). Only the bytes
// that came reach the report, however many the platform claims.
template <typename Transfer>
std::optional<std::size_t> readFeature(std::span<std::uint8_t> report, Transfer&& transfer) {
    if (report.empty() || report.size() > kReportSize) {
        return std::nullopt;
    }
    CommandReport buffer{};
    std::copy(report.begin(), report.end(), buffer.begin());
    const std::optional<std::size_t> came = transfer(std::span(buffer).first(report.size()));
    if (!came) {
        return std::nullopt;
    }
    const std::size_t count = std::min(*came, report.size());
    std::copy_n(buffer.begin(), count, report.begin());
    return count;
}

} // namespace velkor
