#include "sim/demo_device.h"

#include "device/firmware_version.h"
#include "device/memory.h"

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
