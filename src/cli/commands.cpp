#include "cli/commands.h"

#include "cli/command_table.h"
#include "cli/session.h"

#include <string>
#include <vector>

namespace velkor::cli {

namespace {

DeviceSession::Settings settingsFor(const Options& options, const Platform& platform,
                                    Trace* trace) {
    DeviceSession::Settings settings;
    settings.goal = options.command == CommandName::Update ? DeviceSession::Goal::Update
                                                           : DeviceSession::Goal::Status;
    settings.wait = options.wait;
    settings.waitSeconds = options.waitSeconds;
    settings.trace = trace;
    settings.watchNotices = platform.watchNotices;
    return settings;
}

} // namespace

// Each device opened only while it is asked.
ExitCode runList(const Options& options, const Platform& platform, Output& output, Trace* trace) {
    const std::vector<std::string> nodes = matchingNodes(platform.backend);
    for (const std::string& node : nodes) {
        DeviceSession::Settings settings = settingsFor(options, platform, trace);
        settings.node = node;
        DeviceSession session(platform.backend, output, settings);
        session.run();
        DeviceStatus status = session.status();
        status.node = node;
        if (!status.answered) {
            status.problem = session.message();
        }
        output.device(status, false);
    }
    output.result("list", ExitCode::Success, "", "");
    return ExitCode::Success;
}

ExitCode runDevice(const Options& options, const Platform& platform, Output& output, Trace* trace) {
    const std::string command(commandEntry(options.command).word);
    DeviceSession::Settings settings = settingsFor(options, platform, trace);
    if (options.device) {
        settings.node = nodePath(*options.device);
        // A node that is not there yet is waited for; one that is there must be ours.
        if (listsOtherDevice(platform.backend, *settings.node)) {
            output.result(command, ExitCode::Usage, notTweezersText(*settings.node), "");
            return ExitCode::Usage;
        }
    } else {
        const std::vector<std::string> nodes = matchingNodes(platform.backend);
        if (nodes.size() > 1) {
            output.result(command, ExitCode::Usage, severalDevicesText(nodes), "");
            return ExitCode::Usage;
        }
        if (nodes.size() == 1) {
            settings.node = nodes.front();
        }
    }
    if (options.wait) {
        output.note("Ожидание устройства");
    }
    DeviceSession session(platform.backend, output, settings);
    const ExitCode code = session.run();
    if (options.command == CommandName::Status && code == ExitCode::Success) {
        output.device(session.status(), true);
    }
    output.result(command, code, session.message(), session.node(), session.failedChunk());
    return code;
}

ExitCode runCommand(const Options& options, const Platform& platform, Output& output,
                    Trace* trace) {
    return commandEntry(options.command).run(options, platform, output, trace);
}

} // namespace velkor::cli
