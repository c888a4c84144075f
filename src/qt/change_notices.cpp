#include "qt/change_notices.h"

#include <QSocketNotifier>

namespace velkor {

void watchChangeNotices(QObject* owner, int fd, std::function<bool()> take,
                        std::function<void()> scan) {
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [take = std::move(take), scan = std::move(scan)] {
                         if (take()) {
                             scan();
                         }
                     });
}

} // namespace velkor
