#include "sim/demo_device.h"

#include "protocol/memory.h"
#include "update/firmware_version.h"

namespace velkor::sim {

namespace {
constexpr std::chrono::microseconds kDemoTransferTime{500};
}

std::shared_ptr<SimulatedDevice> makeDemoDevice() {
    auto device = std::make_shared<SimulatedDevice>();
    device->setTransferTime(kDemoTransferTime);
    device->setCell(kFirmwareValidFlag, kFirmwareComplete);
    device->setImageVersion({kFirmwareVersion.begin(), kFirmwareVersion.end()});
    return device;
}

} // namespace velkor::sim
