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

// Runs list, status or update to its end in the event loop and tells the result.
ExitCode runCommand(const Options& options, const Platform& platform, Output& output, Trace* trace);

} // namespace velkor::cli
