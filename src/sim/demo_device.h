#pragma once

#include "sim/simulated_device.h"

#include <memory>

namespace velkor::sim {

// The device of the demo window: transfers as long as a real device's, so that an update
// runs for some seconds and its progress can be followed; a complete firmware mark; and the
// embedded image's version once an update has completed.
std::shared_ptr<SimulatedDevice> makeDemoDevice();

} // namespace velkor::sim
