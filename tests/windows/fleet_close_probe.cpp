#include "cli/commands.h"
#include "cli/program.h"
#include "protocol/report.h"
#include "qt/interrupts_win.h"
#include "sim/sim_backend.h"
#include "sim/simulated_device.h"

#include <QCoreApplication>
#include <QStringList>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

// The command line on simulated devices whose console is closed under update --all, for
// fleet_close_win_test.cpp. VELKOR_SIMULATED_DEVICES=N gives it the devices sim:0 to sim:N-1;
// its children are this program too, each with the same N and opening only its own. The command
// gets the console's closing through its handler, as the system delivers it, and is then ended
// as the system ends it once the handler returns. Each child's programming waits for that end,
// so that every update outlasts the command that started it.

namespace {

using namespace velkor;

constexpr const char* kParentVariable = "VELKOR_PROBE_COMMAND_PID";
// A console program ended by its console's closing ends with this status.
constexpr UINT kClosedConsoleStatus = 0xC000013A; // STATUS_CONTROL_C_EXIT

// Holds the first image chunk until the command has ended.
class AfterTheCommand final : public HidConnection {
public:
    AfterTheCommand(std::unique_ptr<HidConnection> inner, HANDLE command)
        : inner_(std::move(inner)), command_(command) {}

    int featureReportLength() override { return inner_->featureReportLength(); }
    bool setFeature(std::span<const std::uint8_t> report) override {
        if (command_ != nullptr && report.size() > report::kStatus &&
            report[report::kStatus] == code(Command::ProgramChunk)) {
            WaitForSingleObject(command_, INFINITE);
            command_ = nullptr;
        }
        return inner_->setFeature(report);
    }
    std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) override {
        return inner_->getFeature(report);
    }

private:
    std::unique_ptr<HidConnection> inner_;
    HANDLE command_;
};

class ChildBackend final : public ForwardingBackend {
public:
    ChildBackend(HidBackend& inner, HANDLE command) : ForwardingBackend(inner), command_(command) {}

    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override {
        std::unique_ptr<HidConnection> connection = inner_.open(path, error);
        if (connection == nullptr) {
            return nullptr;
        }
        return std::make_unique<AfterTheCommand>(std::move(connection), command_);
    }

private:
    HANDLE command_;
};

// Until the handler takes it: before the command watches its interrupts, it refuses.
void closeTheConsoleSoon() {
    std::thread([] {
        while (!handleConsoleEvent(CTRL_CLOSE_EVENT)) {
            Sleep(10);
        }
        TerminateProcess(GetCurrentProcess(), kClosedConsoleStatus);
    }).detach();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.push_back(all[i].toStdString());
    }
    const bool child = all.contains("--fleet-child");
    HANDLE command = nullptr;
    if (child) {
        command = OpenProcess(SYNCHRONIZE, FALSE,
                              static_cast<DWORD>(qEnvironmentVariableIntValue(kParentVariable)));
    } else {
        qputenv(kParentVariable,
                QByteArray::number(static_cast<qulonglong>(GetCurrentProcessId())));
        closeTheConsoleSoon();
    }
    sim::SimBackend devices;
    const int count = qEnvironmentVariableIntValue("VELKOR_SIMULATED_DEVICES");
    for (int i = 0; i < count; ++i) {
        auto device = std::make_shared<sim::SimulatedDevice>();
        device->setRecording(false);
        devices.plug(device);
    }
    ChildBackend gated(devices, command);
    HidBackend& backend = child ? static_cast<HidBackend&>(gated) : devices;
    cli::Terminal terminal = cli::openTerminal();
    return cli::runProgram(
        arguments, terminal,
        [&backend](const cli::Options& options, cli::Output& output, Trace* trace) {
            return cli::runCommand(options, cli::Platform{backend, {}}, output, trace);
        });
}
