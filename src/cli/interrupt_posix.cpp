#include "cli/interrupt.h"

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace velkor::cli {

// A process group of its own: the terminal sends Ctrl+C's SIGINT, and its closing's SIGHUP, to
// its foreground group, which is ours alone then.
void keepInterruptsFromChild(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void watchParentStops(QObject* owner, std::function<void()> onStop) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [notifier, onStop = std::move(onStop)] {
                         char bytes[64];
                         ssize_t got = 0;
                         do {
                             got = ::read(STDIN_FILENO, bytes, sizeof bytes);
                         } while (got < 0 && errno == EINTR);
                         if (got <= 0) {
                             notifier->setEnabled(false);
                             return;
                         }
                         for (ssize_t i = 0; i < got; ++i) {
                             if (bytes[i] == '\n') {
                                 onStop();
                             }
                         }
                     });
}

} // namespace velkor::cli
