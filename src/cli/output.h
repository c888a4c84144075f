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
#include <vector>

class QJsonObject;
class QJsonValue;

namespace velkor::cli {

// One device as a poll tick showed it.
struct DeviceStatus {
    std::string node;
    std::optional<std::string> port; // where the device sits, when the system tells it
    bool answered = false;           // the tick showed the firmware state
    std::string statusText;
    std::string serial;
    std::string battery; // as the window shows it, "3805мВ"
    std::optional<int> batteryMillivolts;
    bool batteryLow = false;
    std::optional<std::string> version;
    bool complete = false; // cell 254 says the firmware is complete
    std::string problem;   // why the device could not be asked, when it could not
};

// How often progress is drawn again: in place on a terminal, as a new line elsewhere (a log
// file would otherwise fill with a line per slice).
inline constexpr std::chrono::milliseconds kTerminalRedraw{100};
inline constexpr std::chrono::milliseconds kPlainProgressEvery{1000};

// What the result of one device's update tells besides its code (with --json).
struct UpdateFacts {
    std::string serial;
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::optional<double> seconds; // from the update's start to its end
    bool skipped = false;          // left alone: it had the image already
    // With --journal: whether the update's end line reached the journal; none without it.
    std::optional<bool> journalWritten;
    // Whether the device reported the image after a completed update; none: no read after one.
    std::optional<bool> verified;
    // How the update ended as the command tells it, once it started: what a parent reads to
    // decide on another attempt.
    std::optional<UpdateEnding> ending;
};

// The steps of an update that a parent of the command waits on (--json only).
enum class UpdateStage {
    Started,  // the update holds its device; the journal's started line is written
    UnderWay, // the device confirmed the under-way mark: a stop leaves it asking for firmware
};

// Everything the command says. Log lines, boxes and progress go to stderr as they happen
// (not with -q); results go to stdout. With --json, stdout carries one object per line for
// each event and a last one with the result.
class Output {
public:
    Output(bool json, bool quiet, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr);
    // `terminal`: `err` redraws the progress bar in place.
    Output(bool json, bool quiet, bool terminal, TerminalWriter& out, TerminalWriter& err);

    bool terminal() const { return terminal_; }
    void log(std::string_view text);
    void box(std::string_view text);
    // A note of the command's own on stderr (waiting, which device).
    void note(std::string_view text);
    // A trouble of the command's own on stderr, told even with -q (a record not written).
    void warning(std::string_view text);
    // `start`: the update's start as its journal lines name it (Started only). A start begins
    // the progress anew: another attempt's figures are its own.
    void stage(UpdateStage stage, std::string_view start = {});
    void device(const DeviceStatus& status, bool detailed);
    // `done` of `total` image bytes sent.
    void progress(int done, int total);
    // `chunk`: the chunk an update stopped at, when one did; `attempt`: which attempt at the
    // device an update's result tells (none: no device's update).
    void result(std::string_view command, ExitCode code, std::string_view message,
                std::string_view node, const std::optional<std::string>& port,
                const std::optional<FailedChunk>& chunk = std::nullopt,
                const std::optional<UpdateFacts>& facts = std::nullopt,
                std::optional<int> attempt = std::nullopt);
    // An event object as it stands, one line on stdout (--json only).
    void event(const QJsonObject& object);
    // A line on stdout, as it stands.
    void standardLine(std::string_view text);
    // Lines that stand below everything else on stderr and are drawn again in place on a
    // terminal (one progress line per device); another line clears them until the next call.
    void progressLines(const std::vector<std::string>& lines);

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
    std::size_t progressLinesShown_ = 0;
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    int lastJsonSlice_ = -1;
};

// The `result` event's object.
QJsonObject resultEvent(std::string_view command, ExitCode code, std::string_view message,
                        std::string_view node, const std::optional<std::string>& port,
                        const std::optional<FailedChunk>& chunk,
                        const std::optional<UpdateFacts>& facts,
                        std::optional<int> attempt = std::nullopt);

// A port as JSON: its text, or null when the system told none.
QJsonValue jsonPort(const std::optional<std::string>& port);

// Device text made safe for a terminal: control characters become '?'.
std::string printable(std::string_view text);

} // namespace velkor::cli
