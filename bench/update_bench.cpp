#include "bench/window_run.h"
#include "update/updater.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace velkor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The least a whole update can take by its timers: 65 programming events at least 1 ms apart,
// then the 2 ms completion.
constexpr auto kTimerFloor = 65 * 1ms + 2ms;
constexpr int kChunkTransfers = 2 * (kUpdateEnd - kUpdateStart) / kChunkBytes;

// A whole update through the window and its Qt timers, from the click on B1 to the success
// line, as a ratio to what the timers (and the device's transfers) cannot go below, and the
// window process's peak memory while it runs.
void BM_UpdateThroughWindow(benchmark::State& run) {
    const std::chrono::microseconds transferTime{run.range(0)};
    bench::BenchWindow window;
    const auto floor = kTimerFloor + kChunkTransfers * transferTime;
    double ratios = 0;
    double peak = 0;
    for (auto _ : run) {
        window.device->setTransferTime({});
        if (!window.waitUntilOffered()) {
            run.SkipWithError("the update was never offered");
            return;
        }
        window.device->setTransferTime(transferTime);
        bench::resetPeakResident();
        const auto started = Clock::now();
        const bool done = window.clickAndRunUpdate(600s);
        const std::chrono::duration<double> elapsed = Clock::now() - started;
        if (!done) {
            run.SkipWithError("the update did not succeed");
            return;
        }
        run.SetIterationTime(elapsed.count());
        ratios += elapsed / floor;
        peak = std::max(peak, bench::peakResidentKiB());
    }
    run.counters["ratio_to_floor"] = ratios / static_cast<double>(run.iterations());
    run.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count();
    run.counters["update_peak_rss_KiB"] = peak;
}
BENCHMARK(BM_UpdateThroughWindow)
    ->ArgName("transfer_us")
    ->Arg(0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateThroughWindow)
    ->ArgName("transfer_us")
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velkor
