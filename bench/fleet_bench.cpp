#include <QProcess>
#include <QProcessEnvironment>
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// One run of update --all over `devices` simulated devices, each in a child of its own; its wall
// time, or nothing when it did not succeed.
std::optional<double> updateAll(int devices) {
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELKOR_SIMULATED_DEVICES", QString::number(devices));
    command.setProcessEnvironment(environment);
    command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    command.setStandardOutputFile(QProcess::nullDevice());
    const auto started = Clock::now();
    command.start(VELKOR_SIMULATED_CLI_PATH, {"update", "--all", "-q"});
    if (!command.waitForFinished(-1) || command.exitStatus() != QProcess::NormalExit ||
        command.exitCode() != 0) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// update --all over 1, 4 and 8 devices that take 1 ms per transfer, as a ratio to one device's
// update: the work is the devices', so eight at once should take little longer than one.
void BM_UpdateAllSimulated(benchmark::State& run) {
    static std::optional<double> oneDevice;
    const int devices = static_cast<int>(run.range(0));
    double ratios = 0;
    for (auto _ : run) {
        std::optional<double> elapsed;
        if (devices == 1) {
            elapsed = oneDevice = updateAll(1);
        } else {
            if (!oneDevice) {
                oneDevice = updateAll(1);
            }
            elapsed = updateAll(devices);
        }
        if (!elapsed || !oneDevice) {
            run.SkipWithError("update --all did not succeed");
            return;
        }
        run.SetIterationTime(*elapsed);
        ratios += *elapsed / *oneDevice;
    }
    run.counters["ratio_to_one_device"] = ratios / static_cast<double>(run.iterations());
}
BENCHMARK(BM_UpdateAllSimulated)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
