#pragma once

#include "cli/exit_code.h"
#include "cli/options.h"
#include "cli/output.h"
#include "device/hid.h"
#include "device/trace.h"

#include <QObject>

#include <functional>

namespace velkor::cli {

// The platform a command runs on: its HID backend and how its change notices reach a scan.
struct Platform {
    HidBackend& backend;
    std::function<void(QObject* owner, std::function<void()> scan)> watchNotices;
};

// Runs the command of `options` (the command table's runner) to its end in the event loop and
// tells the result.
ExitCode runCommand(const Options& options, const Platform& platform, Output& output, Trace* trace);

// The runners: one poll of each matching device in turn; status or update of one device.
ExitCode runList(const Options& options, const Platform& platform, Output& output, Trace* trace);
ExitCode runDevice(const Options& options, const Platform& platform, Output& output, Trace* trace);

} // namespace velkor::cli
