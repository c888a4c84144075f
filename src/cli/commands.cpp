#include "cli/commands.h"

#include "cli/command_table.h"
#include "cli/device_nodes.h"
#include "cli/ending_code.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/session.h"
#include "cli/verification.h"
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

namespace {

// One update of the device or the status, with its journal lines and its result.
struct Attempt {
    ExitCode code = ExitCode::NoAnswer;
    std::optional<UpdateEnding> ending; // once the update started
    std::string node;                   // the device's, once it was found
};

// `current` is the session while it runs, for the interrupts to reach.
Attempt runSession(const Options& options, const Platform& platform, Output& output,
                   const DeviceSession::Settings& settings, int attempt, DeviceSession*& current) {
    const std::string command(commandEntry(options.command).word);
    const bool updating = options.command == CommandName::Update;
    std::optional<Journal> journal;
    if (options.journal) {
        journal.emplace(*options.journal, options.station);
    }
    // The started line is on the disk before the device is touched, or the update does not
    // start.
    UpdateRecorder recorder("velkor-updater-cli", [&](JournalEntry entry) {
        entry.attempt = attempt;
        if (journal && !journal->append(entry)) {
            return false;
        }
        output.stage(UpdateStage::Started, journalTime(entry.started));
        return true;
    });
    DeviceSession::Settings own = settings;
    if (updating) {
        own.watch = &recorder;
    }
    DeviceSession session(platform.backend, output, own);
    current = &session;
    const ExitCode code = session.run();
    current = nullptr;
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
        entry.attempt = attempt;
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
                            verified,
                            session.updateEnding()};
        if (const auto duration = session.updateDuration()) {
            facts->seconds = duration->count();
        }
    }
    output.result(command, code, message, session.node(), session.port(), session.failedChunk(),
                  facts, updating ? std::optional<int>(attempt) : std::nullopt);
    return {code, session.updateEnding(), session.node()};
}

} // namespace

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
    if (options.command == CommandName::Update && options.json) {
        // The device's serial and version before, as soon as they are known.
        settings.onOffered = [&output](const DeviceStatus& status) {
            output.device(status, false);
        };
    }
    // One watcher for every attempt: an interrupt also ends the retries.
    DeviceSession* current = nullptr;
    bool interrupted = false;
    QObject interrupts;
    if (options.command == CommandName::Update) {
        watchInterrupts(&interrupts, [&](const Interrupt& interrupt) {
            interrupted = true;
            if (current != nullptr) {
                current->interrupt(interrupt.count);
            }
        });
        if (options.fleetChild) {
            watchParentStops(&interrupts, [&current] {
                if (current != nullptr) {
                    current->stop();
                }
            });
        }
    }
    // A child's attempt is its parent's to count; the command's own count from the first.
    const int first = options.attempt.value_or(1);
    const int last = first + options.retry.value_or(0);
    for (int attempt = first;; ++attempt) {
        const Attempt ended = runSession(options, platform, output, settings, attempt, current);
        if (attempt == last || interrupted || !ended.ending || !worthRetrying(*ended.ending)) {
            return ended.code;
        }
        output.note(retryText(attempt + 1, last));
        // The same device again, where it is now: no other may take its place.
        settings.node = ended.node;
        settings.port.reset();
        settings.wait = false;
        settings.waitSeconds.reset();
    }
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
