#include "cli/commands.h"
#include "cli/program.h"
#include "hid/windows/hid_backend.h"
#include "qt/change_notices.h"

#include <QCoreApplication>
#include <QStringList>

// The arguments from the wide command line (Qt reads it), so that a trace file's name in
// Cyrillic survives whatever the ANSI code page is. Device-node changes reach the backend's
// message-only window on this thread.
int main(int argc, char* argv[]) {
    using namespace velkor;
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.push_back(all[i].toStdString());
    }
    cli::Terminal terminal = cli::openTerminal();
    return cli::runProgram(arguments, terminal,
                           [](const cli::Options& options, cli::Output& output, Trace* trace) {
                               WindowsHidBackend backend;
                               const cli::Platform platform{
                                   backend, [&backend](QObject* owner, std::function<void()> scan) {
                                       watchChangeNotices(owner, backend, std::move(scan));
                                   }};
                               return cli::runCommand(options, platform, output, trace);
                           });
}
