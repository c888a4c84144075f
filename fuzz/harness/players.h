#pragma once

#include <cstdint>
#include <span>

namespace velkor::fuzz {

// Plays `input` as a device's side of every transfer: its feature report length, whether each
// report goes out, and what each answer holds (any length, any bytes, any status), while the
// poll, an update start, the programming and the completion run against it. Aborts when a
// rule that must hold whatever the device says is broken.
void runDeviceAnswers(std::span<const std::uint8_t> input);

// Feeds `input` to the feature-length parser as a report descriptor.
void runReportDescriptor(std::span<const std::uint8_t> input);

} // namespace velkor::fuzz
