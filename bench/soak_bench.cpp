#include "bench/window_run.h"

#include <benchmark/benchmark.h>

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr int kUpdates = 100;

// A hundred updates in a row in one window process against the simulated device; the peak
// memory after the first and after the last shows whether anything grows per update.
void BM_Soak(benchmark::State& run) {
    for (auto _ : run) {
        bench::BenchWindow window;
        for (int update = 1; update <= kUpdates; ++update) {
            if (!window.waitUntilOffered() || !window.clickAndRunUpdate(60s)) {
                run.SkipWithError("an update did not succeed");
                return;
            }
            if (update == 1) {
                run.counters["peak_after_1st_KiB"] = bench::peakResidentKiB();
            }
        }
        run.counters["peak_after_100th_KiB"] = bench::peakResidentKiB();
        run.counters["growth_KiB"] =
            run.counters["peak_after_100th_KiB"].value - run.counters["peak_after_1st_KiB"].value;
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace velkor
