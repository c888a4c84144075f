#include "cli/commands.h"

#include "cli/command_table.h"
#include "cli/device_nodes.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/session.h"
#include "qt/interrupts.h"
#include "record/update_recorder.h"

#include <QObject>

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
    settings.skipCurrent = options.skipCurrent;
    return settings;
}

// The ended line, with the update's ending as the session tells it; one that cannot be written
// is told even with -q, and the update's result stands.
bool writeEnded(Journal& journal, JournalEntry entry, ExitCode code,
                const std::optional<UpdateEnding>& ending, Output& output) {
    entry.exitCode = static_cast<int>(code);
    entry.outcome = ending.value_or(entry.outcome);
    if (journal.append(entry)) {
        return true;
    }
    output.warning(journal.failureText());
    return false;
}

} // namespace

// Each device opened only while it is asked.
ExitCode runList(const Options& options, const Platform& platform, Output& output, Trace* trace) {
    for (const HidDeviceInfo& device : matchingDevices(platform.backend)) {
        DeviceSession::Settings settings = settingsFor(options, platform, trace);
        settings.node = device.path;
        DeviceSession session(platform.backend, output, settings);
        session.run();
        DeviceStatus status = session.status();
        status.node = device.path;
        status.port = device.port;
        if (!status.answered) {
            status.problem = session.message();
        }
        output.device(status, false);
    }
    output.result("list", ExitCode::Success, "", "", std::nullopt);
    return ExitCode::Success;
}

ExitCode runDevice(const Options& options, const Platform& platform, Output& output, Trace* trace) {
    const std::string command(commandEntry(options.command).word);
    DeviceSession::Settings settings = settingsFor(options, platform, trace);
    if (options.device && portOf(*options.device)) {
        // Whatever node the device on that port has, or gets when it is plugged in.
        settings.port = portOf(*options.device);
    } else if (options.device) {
        settings.node = nodePath(*options.device);
        // A node that is not there yet is waited for; one that is there must be ours.
        if (listsOtherDevice(platform.backend, *settings.node)) {
            output.result(command, ExitCode::Usage, notTweezersText(*settings.node), "",
                          std::nullopt);
            return ExitCode::Usage;
        }
    } else {
        const std::vector<std::string> nodes = matchingNodes(platform.backend);
        if (nodes.size() > 1) {
            output.result(command, ExitCode::Usage, severalDevicesText(nodes), "", std::nullopt);
            return ExitCode::Usage;
        }
        if (nodes.size() == 1) {
            settings.node = nodes.front();
        }
    }
    if (options.wait) {
        output.note("Ожидание устройства");
    }
    const bool updating = options.command == CommandName::Update;
    if (updating && options.json) {
        // The device's serial and version before, as soon as they are known.
        settings.onOffered = [&output](const DeviceStatus& status) {
            output.device(status, false);
        };
    }
    std::optional<Journal> journal;
    if (options.journal) {
        journal.emplace(*options.journal, options.station);
    }
    // The started line is on the disk before the device is touched, or the update does not
    // start.
    UpdateRecorder recorder("velkor-updater-cli", [&](const JournalEntry& entry) {
        if (journal && !journal->append(entry)) {
            return false;
        }
        output.stage(UpdateStage::Started, journalTime(entry.started));
        return true;
    });
    if (updating) {
        settings.watch = &recorder;
    }
    DeviceSession session(platform.backend, output, settings);
    QObject interrupts;
    if (updating) {
        watchInterrupts(&interrupts, [&session](const Interrupt& interrupt) {
            session.interrupt(interrupt.count);
        });
        if (options.fleetChild) {
            watchParentStops(&interrupts, [&session] { session.stop(); });
        }
    }
    const ExitCode code = session.run();
    std::string message = session.message();
    if (code == ExitCode::JournalFailed && journal) {
        message = journal->failureText() + "; устройство не тронуто";
    }
    std::optional<bool> verified;
    if (const std::optional<Verification>& after = session.verification()) {
        verified = after->verified();
        if (!*verified) {
            output.warning(unverifiedText(*after));
        }
    }
    std::optional<bool> journalWritten;
    if (journal && recorder.last()) {
        JournalEntry entry = *recorder.last();
        entry.versionAfter = session.versionAfter();
        entry.verified = verified;
        journalWritten =
            writeEnded(*journal, std::move(entry), code, session.updateEnding(), output);
    }
    if (options.command == CommandName::Status && code == ExitCode::Success) {
        output.device(session.status(), true);
    }
    if (session.skipped()) {
        output.note(session.message());
    }
    std::optional<UpdateFacts> facts;
    if (updating && session.offered()) {
        facts = UpdateFacts{session.offered()->serial,
                            session.offered()->version,
                            session.versionAfter(),
                            std::nullopt,
                            session.skipped(),
                            journalWritten,
                            verified};
        if (const auto duration = session.updateDuration()) {
            facts->seconds = duration->count();
        }
    }
    output.result(command, code, message, session.node(), session.port(), session.failedChunk(),
                  facts);
    return code;
}

ExitCode runCommand(const Options& options, const Platform& platform, Output& output,
                    Trace* trace) {
    if (options.all) {
        return runAll(options, platform, output);
    }
    if (options.each) {
        return runEach(options, platform, output);
    }
    return commandEntry(options.command).run(options, platform, output, trace);
}

} // namespace velkor::cli
