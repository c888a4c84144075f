#include "cli/program.h"

#include "qt/interrupts.h"
#include "record/image_digest.h"
#include "record/journal.h"
#include "update/firmware_image.h"
#include "update/firmware_version.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <optional>

// The command line on the same core as the window: list, status and update, for scripts and
// service benches. Nothing here waits for a key.
namespace velkor::cli {

namespace {

constexpr std::string_view kProgram = "velkor-updater-cli";

std::string versionText() {
    return std::string(kProgram) + ' ' + VELKOR_PROGRAM_VERSION + "\nпрошивка " +
           std::string(kFirmwareVersion) + ", " + std::to_string(kFirmwareImage.size()) +
           " байт, SHA-256 " + imageSha256() + '\n';
}

int usageError(Terminal& terminal, const std::string& error, bool json) {
    Output output(json, false, false, *terminal.out, *terminal.err);
    output.result("", ExitCode::Usage, std::string(kProgram) + ": " + error, "", std::nullopt);
    terminal.err->write(std::string(kProgram) + " --help: справка\n");
    return static_cast<int>(ExitCode::Usage);
}

} // namespace

int runProgram(const std::vector<std::string>& arguments, Terminal& terminal,
               const PlatformRunner& runOnPlatform) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram.data(), kProgram.size()));
    // A reader that goes (`| head`, a parent that died) must not end an update half done.
    keepRunningOnBrokenPipes();

    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    std::string error;
    const std::optional<Options> options = parseOptions(arguments, error);
    if (!options) {
        return usageError(terminal, error, json);
    }
    if (options->help) {
        terminal.out->write(usageText());
        return 0;
    }
    if (options->version) {
        terminal.out->write(versionText());
        return 0;
    }

    std::unique_ptr<Trace> trace;
    if (options->trace) {
        trace = Trace::create(*options->trace, error);
        if (!trace) {
            return usageError(terminal, *options->trace + ": " + error, json);
        }
    }
    // A journal asked for is one the updates can be recorded in, before any device is touched.
    if (options->journal) {
        if (const std::optional<std::string> refused = Journal::check(*options->journal)) {
            return usageError(terminal, "--journal " + *options->journal + ": " + *refused, json);
        }
    }
    Output output(options->json, options->quiet, terminal.progressBar, *terminal.out,
                  *terminal.err);
    return static_cast<int>(runOnPlatform(*options, output, trace.get()));
}

} // namespace velkor::cli
