#pragma once

#include "sim/simulated_device.h"
#include "update/firmware_version.h"

namespace velkor::testing {

// A plugged device takes the embedded image's version with a completed update, as the real one
// reports the image's after it; a test that gave it another keeps that one, to see it told.
inline void reportTheImagesVersionAfterAnUpdate(sim::SimulatedDevice& device) {
    if (!device.hasImageVersion()) {
        device.setImageVersion({kFirmwareVersion.begin(), kFirmwareVersion.end()});
    }
}

} // namespace velkor::testing
