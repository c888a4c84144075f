#pragma once

#include "cli/exit_code.h"
#include "cli/terminal.h"
#include "update/updater.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QJsonObject;

namespace velkor::cli {

// One device as a poll tick showed it.
struct DeviceStatus {
    std::string node;
    bool answered = false; // the tick showed the firmware state
    std::string statusText;
    std::string serial;
    std::string battery; // as the window shows it, "3805мВ"
    std::optional<int> batteryMillivolts;
    bool batteryLow = false;
    std::optional<std::string> version;
    bool complete = false; // cell 254 says the firmware is complete
    std::string problem;   // why the device could not be asked, when it could not
};

// Everything the command says. Log lines, boxes and progress go to stderr as they happen
// (not with -q); results go to stdout. With --json, stdout carries one object per line for
// each event and a last one with the result.
class Output {
public:
    Output(bool json, bool quiet, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr);
    // `terminal`: `err` redraws the progress bar in place.
    Output(bool json, bool quiet, bool terminal, TerminalWriter& out, TerminalWriter& err);

    void log(std::string_view text);
    void box(std::string_view text);
    // A note of the command's own on stderr (waiting, which device).
    void note(std::string_view text);
    void device(const DeviceStatus& status, bool detailed);
    // `done` of `total` image bytes sent.
    void progress(int done, int total);
    // `chunk`: the chunk an update stopped at, when one did.
    void result(std::string_view command, ExitCode code, std::string_view message,
                std::string_view node, const std::optional<FailedChunk>& chunk = std::nullopt);

private:
    void clearBar();
    void line(TerminalWriter& stream, std::string_view text);
    void jsonLine(const QJsonObject& object);

    bool json_;
    bool quiet_;
    bool terminal_;
    std::unique_ptr<TerminalWriter> ownOut_;
    std::unique_ptr<TerminalWriter> ownErr_;
    TerminalWriter& out_;
    TerminalWriter& err_;
    std::string lastErrorLine_;
    bool barShown_ = false;
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    int lastJsonSlice_ = -1;
};

// Device text made safe for a terminal: control characters become '?'.
std::string printable(std::string_view text);

} // namespace velkor::cli
