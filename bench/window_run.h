#pragma once

#include <QString>

#include <chrono>

class QListWidget;

namespace velkor::bench {

// From here on the peak resident size counts afresh.
void resetPeakResident();
// The process's peak resident size since the last reset (or the start), in KiB.
double peakResidentKiB();
// Runs the event loop until `line` is appended to the log. A real loop, not a polling wait,
// so every timer event comes when it is due.
bool runUntilLogged(QListWidget& log, const QString& line, std::chrono::seconds limit);

} // namespace velkor::bench
