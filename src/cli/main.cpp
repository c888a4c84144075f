#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "hid/linux/hidraw_backend.h"
#include "qt/change_notices.h"
#include "update/firmware_image.h"
#include "update/firmware_version.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <algorithm>
#include <iostream>
#include <unistd.h>

// The command line on the same core as the window: list, status and update, for scripts and
// service benches. Nothing here waits for a key.
namespace {

using namespace velkor;
using namespace velkor::cli;

constexpr std::string_view kProgram = "velkor-updater-cli";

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
    std::cerr << kProgram << " --help: справка\n";
    return static_cast<int>(ExitCode::Usage);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram.data(), kProgram.size()));

    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
    const Platform platform{backend, [&backend](QObject* owner, std::function<void()> scan) {
                                watchChangeNotices(owner, backend, std::move(scan));
                            }};
    return static_cast<int>(runCommand(*options, platform, output, trace.get()));
}
