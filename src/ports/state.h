#pragma once

#include "hid/device.h"
#include "hid/report_buffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velkor {

// Everything the handlers of one device session share, owned by that session's Core and handed
// to each subsystem by reference. Nothing here is ever reset as a whole: OutReport in
// particular keeps every byte an earlier command left in it.
struct SharedState {
    // Device link: the two report buffers and the device every exchange talks to.
    CommandReport outReport{};
    CommandReport inReport{};
    std::shared_ptr<HidDevice> currentDevice;

    // Connection flags.
    bool serialRead = false;
    bool deviceAnnounced = false;
    bool pollRan = false;
    std::uint8_t modelCode = 0;
    std::string modelText;

    // The device an update is held to, from its start to its end, while it is plugged in: no
    // scan replaces it as the current device and no input report takes it away.
    std::shared_ptr<HidDevice> updatingDevice;

    // Device addresses of the update under way.
    std::int32_t updateStart = 0;
    std::int32_t updateEnd = 0;
    std::int32_t updateAddress = 0;
};

} // namespace velkor
