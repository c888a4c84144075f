#include "app/shell.h"
#include "sim/demo_device.h"
#include "sim/sim_backend.h"
#include "ui/main_form.h"

#include <QTimer>

// The window on a simulated device that is plugged in a second after start, so anyone can
// watch the tool work without hardware.
int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::sim::SimBackend>(); },
        [](velkor::ui::MForm& form, velkor::HidBackend& backend) {
            auto& sim = static_cast<velkor::sim::SimBackend&>(backend);
            sim.setChangeNotice([&form] { form.hid().requestScan(); });
            QTimer::singleShot(1s, &form, [&sim] { sim.plug(velkor::sim::makeDemoDevice()); });
        });
}
