/*
 * Sets up the state, fakes and simulated device once, then times repeated executeCommand calls
 * that send one ProgramChunk through CommandExchange. Failures are looked for after the loop, in
 * what the fakes collected, so the check adds nothing to the measured time.
 */
#include "protocol/exchange.h"
#include "sim/sim_backend.h"
#include "testing/fakes.h"

#include <benchmark/benchmark.h>

namespace velkor {
namespace {

// The host's own cost of one verified chunk exchange, against a device that answers at once.
void BM_ChunkExchange(benchmark::State& run) {
    SharedState state;
    testing::FakeView view;
    testing::FakeDialogs dialogs;
    testing::FakeClock clock;
    sim::SimBackend backend;
    auto device = std::make_shared<sim::SimulatedDevice>();
    // With recording on, the device would keep requests, and memory would grow with the
    // iterations.
    device->setRecording(false);
    state.currentDevice = std::make_shared<HidDevice>(
        backend, HidDeviceInfo{backend.plug(device), DeviceAttributes{0xFF4D, 0xF524}});
    CommandExchange exchange(state, view, dialogs, clock);
    state.outReport[report::kP2] = 0x60;
    state.outReport[report::kP4] = 0x20;
    for (auto _ : run) {
        benchmark::DoNotOptimize(exchange.executeCommand(Command::ProgramChunk, true));
    }
    if (!view.log.empty() || !dialogs.shown.empty()) {
        run.SkipWithError("an exchange failed");
    }
}
BENCHMARK(BM_ChunkExchange);

} // namespace
} // namespace velkor
