#pragma once

#include <functional>

class QObject;

namespace velkor::cli {

// Each interrupt reaches `onInterrupt` on the event loop's thread, with the count so far.
void watchInterrupts(QObject* owner, std::function<void(int count)> onInterrupt);

} // namespace velkor::cli
