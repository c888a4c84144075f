#include "app/change_notices.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/session.h"
#include "device/firmware_version.h"
#include "device/linux_hid_backend.h"
#include "update/firmware_image.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdio>
#include <iostream>
#include <unistd.h>

// The command line on the same core as the window: list, status and update, for scripts and
// service benches. Nothing here waits for a key.
namespace {

using namespace velkor;
using namespace velkor::cli;

constexpr std::string_view kProgram = "velkor-updater-cli";

std::string commandText(CommandName command) {
    switch (command) {
    case CommandName::List:
        return "list";
    case CommandName::Status:
        return "status";
    case CommandName::Update:
        return "update";
    }
    return "";
}

void printVersion() {
    const QByteArray image(reinterpret_cast<const char*>(kFirmwareImage.data()),
                           static_cast<qsizetype>(kFirmwareImage.size()));
    const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    std::cout << kProgram << ' ' << VELKOR_PROGRAM_VERSION << '\n'
              << "прошивка " << kFirmwareVersion << ", " << kFirmwareImage.size()
              << " байт, SHA-256 " << digest.toStdString() << '\n';
}

int usageError(const std::string& error, bool json) {
    Output output(json, false, false);
    output.result("", ExitCode::Usage, std::string(kProgram) + ": " + error, "");
    std::cerr << "velkor-updater-cli --help: справка\n";
    return static_cast<int>(ExitCode::Usage);
}

DeviceSession::Settings settingsFor(const Options& options, LinuxHidBackend& backend,
                                    Trace* trace) {
    DeviceSession::Settings settings;
    settings.goal = options.command == CommandName::Update ? DeviceSession::Goal::Update
                                                           : DeviceSession::Goal::Status;
    settings.wait = options.wait;
    settings.waitSeconds = options.waitSeconds;
    settings.trace = trace;
    settings.watchNotices = [&backend](QObject* owner, std::function<void()> scan) {
        watchChangeNotices(
            owner, backend.changeNoticeFd(), [&backend] { return backend.takeChangeNotices(); },
            std::move(scan));
    };
    return settings;
}

int runList(const Options& options, LinuxHidBackend& backend, Output& output, Trace* trace) {
    const std::vector<std::string> nodes = matchingNodes(backend);
    for (const std::string& node : nodes) {
        DeviceSession::Settings settings = settingsFor(options, backend, trace);
        settings.node = node;
        DeviceSession session(backend, output, settings);
        session.run();
        DeviceStatus status = session.status();
        status.node = node;
        if (!status.answered) {
            status.problem = session.message();
        }
        output.device(status, false);
    }
    output.result("list", ExitCode::Success, std::to_string(nodes.size()), "");
    return static_cast<int>(ExitCode::Success);
}

int runDevice(const Options& options, LinuxHidBackend& backend, Output& output, Trace* trace) {
    const std::string command = commandText(options.command);
    DeviceSession::Settings settings = settingsFor(options, backend, trace);
    if (options.device) {
        settings.node = nodePath(*options.device);
    } else {
        const std::vector<std::string> nodes = matchingNodes(backend);
        if (nodes.size() > 1) {
            std::string list;
            for (const std::string& node : nodes) {
                list += (list.empty() ? "" : ", ") + node;
            }
            output.result(command, ExitCode::Usage,
                          "Подключено несколько устройств: " + list + "; выберите одно: --device",
                          "");
            return static_cast<int>(ExitCode::Usage);
        }
        if (nodes.size() == 1) {
            settings.node = nodes.front();
        }
    }
    if (options.wait && !options.quiet) {
        output.note("Ожидание устройства");
    }
    DeviceSession session(backend, output, settings);
    const ExitCode code = session.run();
    if (options.command == CommandName::Status && code == ExitCode::Success) {
        output.device(session.status(), true);
    }
    output.result(command, code, session.message(), session.node());
    return static_cast<int>(code);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram.data(), kProgram.size()));

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    std::string error;
    const std::optional<Options> options = parseOptions(arguments, error);
    if (!options) {
        return usageError(error, json);
    }
    if (options->help) {
        std::cout << usageText();
        return 0;
    }
    if (options->version) {
        printVersion();
        return 0;
    }

    std::unique_ptr<Trace> trace;
    if (options->trace) {
        trace = Trace::create(*options->trace, error);
        if (!trace) {
            return usageError(*options->trace + ": " + error, json);
        }
    }
    Output output(options->json, options->quiet, isatty(STDERR_FILENO) == 1);
    LinuxHidBackend backend;
    if (options->command == CommandName::List) {
        return runList(*options, backend, output, trace.get());
    }
    return runDevice(*options, backend, output, trace.get());
}
