#include "cli/commands.h"
#include "cli/program.h"
#include "hid/linux/hidraw_backend.h"
#include "qt/change_notices.h"

#include <QCoreApplication>

// The arguments as the system hands them over: bytes, UTF-8 in any locale the program is
// meant for.
int main(int argc, char* argv[]) {
    using namespace velkor;
    QCoreApplication app(argc, argv);
    cli::Terminal terminal = cli::openTerminal();
    return cli::runProgram({argv + 1, argv + argc}, terminal,
                           [](const cli::Options& options, cli::Output& output, Trace* trace) {
                               LinuxHidBackend backend;
                               const cli::Platform platform{
                                   backend, [&backend](QObject* owner, std::function<void()> scan) {
                                       watchChangeNotices(owner, backend, std::move(scan));
                                   }};
                               return cli::runCommand(options, platform, output, trace);
                           });
}
