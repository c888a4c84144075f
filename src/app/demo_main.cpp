#include "app/shell.h"
#include "device/memory.h"
#include "sim/sim_backend.h"
#include "ui/main_form.h"

#include <QTimer>

// The window on a simulated device that is plugged in a second after start, so anyone can
// watch the tool work without hardware. Its transfers take as long as a real device's, so an
// update runs for some seconds and the progress can be followed.
namespace {
constexpr std::chrono::microseconds kDemoTransferTime{500};
}

int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::sim::SimBackend>(); },
        [](velkor::ui::MForm& form, velkor::HidBackend& backend) {
            auto& sim = static_cast<velkor::sim::SimBackend&>(backend);
            sim.setChangeNotice([&form] { form.hid().requestScan(); });
            QTimer::singleShot(1s, &form, [&sim] {
                auto device = std::make_shared<velkor::sim::SimulatedDevice>();
                device->setTransferTime(kDemoTransferTime);
                device->setCell(velkor::kFirmwareValidFlag, velkor::kFirmwareComplete);
                sim.plug(device);
            });
        });
}
