#pragma once

#include "cli/child_update.h"
#include "cli/commands.h"

#include <string>
#include <vector>

namespace velkor::cli {

// "hidraw2" before "hidraw10": names compared as text, but for the number at their end.
bool nodeBefore(const std::string& a, const std::string& b);

// The exit status over several devices' reports, in the order given: 0 when each succeeded
// (a device left alone counts), otherwise the first failure's code.
ExitCode fleetCode(const std::vector<DeviceReport>& reports);

// What an update --each bench's operator is shown below the devices' lines on a terminal.
struct BenchCounts {
    int updated = 0;
    int failed = 0;    // after its last attempt
    int untouched = 0; // left alone by --skip-current
    void add(const DeviceReport& report);
};

// "Обновлено: 3  Сбой: 1  Не тронуто: 2".
std::string countsLine(const BenchCounts& counts);

// Told at a device's last end on a bench's terminal: whether it may be taken off, and what it
// still needs ("/dev/hidraw3: обновлено, можно снять").
std::string takeOffNote(const DeviceReport& report);

// A device's result line: time, node, serial, version before and after, outcome, duration
// and the message, separated by tabs.
std::string resultLine(const DeviceReport& report);

// update --all: every matching device present at the start (with --wait, once at least one
// is), each by a child of its own, all at once; 3 when none is there.
ExitCode runAll(const Options& options, const Platform& platform, Output& output);
// update --each: each device as it is plugged in, until interrupted; a device is updated
// again only once it has been unplugged and plugged back.
ExitCode runEach(const Options& options, const Platform& platform, Output& output);

} // namespace velkor::cli
