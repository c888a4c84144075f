#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor {

// The one image the tool writes, byte i for device address 0x6000 + i. Its bytes are
// enciphered for the device and opaque here: they go out exactly as stored.
inline constexpr std::size_t kFirmwareImageSize = 0x1A000;

// Generated at build time from the image file.
extern const std::array<std::uint8_t, kFirmwareImageSize> kFirmwareImage;

} // namespace velkor
