#pragma once

#include <QObject>

#include <functional>

namespace velkor {

// Watches a platform's change-notice descriptor in the event loop: when it is readable,
// `take` drains the notices and a true result asks for `scan`.
void watchChangeNotices(QObject* owner, int fd, std::function<bool()> take,
                        std::function<void()> scan);

} // namespace velkor
