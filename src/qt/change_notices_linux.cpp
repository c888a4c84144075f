#include "hid/linux/hidraw_backend.h"
#include "qt/change_notices.h"

#include <QSocketNotifier>

namespace velkor {

void watchChangeNotices(QObject* owner, LinuxHidBackend& backend, std::function<void()> scan) {
    const int fd = backend.changeNoticeFd();
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [&backend, scan = std::move(scan)] {
                         if (backend.takeChangeNotices()) {
                             scan();
                         }
                     });
}

} // namespace velkor
