#pragma once

#include "hid/backend.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velkor {

// A HID device is ours when both its vendor and its product ID are these.
inline constexpr DeviceAttributes kDeviceIdentity{0xFF4D, 0xF524};
// The one model the tool connects to: the model code and text once a device is found.
inline constexpr std::uint8_t kModel17Code = 17;
inline constexpr std::string_view kModel17Text = "17";

// The log lines of a device of `model` coming and going.
inline std::string connectedLine(std::string_view model) {
    return "Пинцет Велкор-" + std::string(model) + " подключен";
}
inline std::string removedLine(std::string_view model) {
    return "Пинцет Велкор-" + std::string(model) + " отключен";
}

} // namespace velkor
