#pragma once

#include <functional>

class QObject;

namespace velkor::cli {

// Each Ctrl+C (and, on Windows, Ctrl+Break or the console's closing) calls `onInterrupt` on the
// event loop's thread with the count so far, for as long as `owner` lives.
void watchInterrupts(QObject* owner, std::function<void(int count)> onInterrupt);

} // namespace velkor::cli
