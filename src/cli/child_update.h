#pragma once

#include "cli/exit_code.h"
#include "cli/options.h"
#include "update/updater.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QProcess;

namespace velkor::cli {

// What became of one device's update, as its child told it.
struct DeviceReport {
    std::string node;
    std::optional<std::string> port; // as the command's listing told it
    std::string serial;              // empty until the device has answered
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    ExitCode code = ExitCode::NoAnswer;
    std::string message;
    std::optional<FailedChunk> chunk;
    std::optional<double> seconds;
    bool skipped = false;
    int attempt = 1;                    // of the command's --retry, from 1
    std::optional<UpdateEnding> ending; // as the child's result names it, once it started

    // The child's update started (its journal's started line is written) and the device
    // confirmed the under-way mark; and whether the child's result says its ended line was
    // written (none: no journal, or no result).
    bool started = false;
    bool underWay = false;
    std::optional<bool> journalWritten;
    std::optional<bool> verified; // as the child's result says; none: it read nothing after
    bool resultSeen = false;
    int chunksWritten = 0;
    QDateTime begun;       // when the child was started
    std::string startedAt; // the update's start as the child's journal lines name it
    QDateTime ended;
};

// The arguments of the child that updates `node`: the options a child shares with the
// command, and --json, so that the command reads typed events and never the child's words;
// past the first attempt, which one it makes, so that its records tell it.
QStringList childArguments(const Options& options, const std::string& node, int attempt);

// One device's update in a process of its own (this program with --device), so that the
// device's fault, crash, removal or slowness stays its own: hidapi and libudev are not made for
// one process driving several devices, and the core keeps one session's state.
class ChildUpdate final : public QObject {
public:
    // Each event of the child but its result, with node, port and serial; then the end, once.
    ChildUpdate(const Options& options, std::string node, std::optional<std::string> port,
                int attempt, std::function<void(const QJsonObject& event)> onEvent,
                std::function<void()> onEnded);
    ~ChildUpdate() override;
    ChildUpdate(const ChildUpdate&) = delete;
    ChildUpdate& operator=(const ChildUpdate&) = delete;

    void start();
    // Asks the child to stop its update at the next chunk boundary past the under-way mark.
    void askToStop();
    // Ends the child at once: only for one whose device has confirmed the under-way mark.
    void kill();
    bool ended() const { return ended_; }
    const DeviceReport& report() const { return report_; }
    // Image bytes sent so far, of `total`; 0 of 0 before the programming.
    int chunks() const { return chunks_; }
    int totalChunks() const { return totalChunks_; }

private:
    void readLines();
    void take(QJsonObject event);
    void onFinished(int exitCode, bool crashed);

    Options options_;
    std::unique_ptr<QProcess> process_;
    std::function<void(const QJsonObject&)> onEvent_;
    std::function<void()> onEnded_;
    QByteArray pending_;
    DeviceReport report_;
    bool ended_ = false;
    int chunks_ = 0;
    int totalChunks_ = 0;
};

} // namespace velkor::cli
