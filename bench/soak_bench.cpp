#include "bench/window_run.h"
#include "sim/sim_backend.h"
#include "support/fakes.h"
#include "ui/main_form.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <benchmark/benchmark.h>

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr int kUpdates = 100;

// A hundred updates in a row in one window process against the simulated device; the peak
// memory after the first and after the last shows whether anything grows per update.
void BM_Soak(benchmark::State& run) {
    for (auto _ : run) {
        testing::FakeDialogs dialogs;
        sim::SimBackend backend;
        ui::MForm form(dialogs, backend, [] {});
        backend.setChangeNotice([&form] { form.hid().requestScan(); });
        auto device = std::make_shared<sim::SimulatedDevice>();
        device->setRecording(false);
        backend.plug(device);
        auto* b1 = form.findChild<QPushButton*>(QStringLiteral("B1"));
        auto* log = form.findChild<QListWidget*>(QStringLiteral("LB"));
        form.show();
        for (int update = 1; update <= kUpdates; ++update) {
            if (!QTest::qWaitFor([&] { return b1->isEnabled(); }, 5000)) {
                run.SkipWithError("the update was not offered");
                return;
            }
            b1->click();
            if (!bench::runUntilLogged(*log, QStringLiteral("Прошивка успешно"), 60s) ||
                !dialogs.shown.empty()) {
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
