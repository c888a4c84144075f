#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "sim/sim_backend.h"
#include "sim/simulated_device.h"
#include "update/firmware_version.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

// The command line on simulated devices, for the benchmark of update --all only; never
// installed. VELKOR_SIMULATED_DEVICES=N gives it N devices, sim:0 to sim:N-1, that take 1 ms
// per transfer. The command's children are this program too: each builds the same N and opens
// only the one its --device names, so every child has a simulated device of its own.
int main(int argc, char* argv[]) {
    using namespace velkor;
    using namespace velkor::cli;
    // As the benchmark's own process: the 1 ms frames and timers are not stretched.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    QCoreApplication app(argc, argv);
    std::string error;
    const std::optional<Options> options =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options || options->help || options->version) {
        return static_cast<int>(ExitCode::Usage);
    }
    sim::SimBackend backend;
    const int count = qEnvironmentVariableIntValue("VELKOR_SIMULATED_DEVICES");
    for (int i = 0; i < count; ++i) {
        auto device = std::make_shared<sim::SimulatedDevice>();
        device->setTransferTime(std::chrono::milliseconds(1));
        device->setRecording(false);
        // As a real device, it reports the image's version once updated.
        device->setImageVersion({kFirmwareVersion.begin(), kFirmwareVersion.end()});
        backend.plug(device);
    }
    Output output(options->json, options->quiet, isatty(STDERR_FILENO) == 1);
    return static_cast<int>(runCommand(*options, Platform{backend, {}}, output, nullptr));
}
