#include "hid/windows/hid_backend.h"
#include "qt/change_notices.h"

#include <QObject>

namespace velkor {

void watchChangeNotices(QObject* owner, WindowsHidBackend& backend, std::function<void()> scan) {
    backend.setChangeNotice(std::move(scan));
    // A notice after the owner has gone would reach what it owned.
    QObject::connect(owner, &QObject::destroyed, [&backend] { backend.setChangeNotice({}); });
}

} // namespace velkor
