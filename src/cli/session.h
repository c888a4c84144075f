#pragma once

#include "cli/exit_code.h"
#include "cli/output.h"
#include "cli/selected_backend.h"
#include "cli/terminal_ports.h"
#include "cli/verification.h"
#include "core/core.h"
#include "qt/timers.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace velkor::cli {

// What a device left alone by --skip-current is told.
std::string alreadyCurrentText();

// One device's core in the event loop, until the goal is reached or has failed.
class DeviceSession {
public:
    enum class Goal { Status, Update };

    struct Settings {
        Goal goal = Goal::Status;
        std::optional<std::string> node; // only this node; none: any matching device
        // Without a node: only a device on this port, whatever its node.
        std::optional<std::string> port;
        bool wait = false;
        std::optional<double> waitSeconds;
        Trace* trace = nullptr;
        UpdateWatch* watch = nullptr; // told of the update's start and end
        // Makes the platform's change notices ask for a scan while the session runs.
        std::function<void(QObject* owner, std::function<void()> scan)> watchNotices;
        // A device that reports the embedded image's version and the complete mark is left
        // alone: the session ends with success before the update.
        bool skipCurrent = false;
        // Told once, when the poll offers the update, before it starts or is skipped.
        std::function<void(const DeviceStatus&)> onOffered;
    };

    DeviceSession(HidBackend& backend, Output& output, Settings settings);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Runs the event loop until the session ends; returns its code.
    ExitCode run();

    // The user's interrupt, `count` of them so far. Before the update the session ends at
    // once; during it the first lets it finish, a second stops it as stop() does.
    void interrupt(int count);
    // The update stops at its next chunk boundary once the device has confirmed the under-way
    // mark, so that it asks for the firmware again; before that mark it runs on to its end.
    void stop();

    const std::string& message() const { return message_; }
    const std::string& node() const { return node_; }
    // The port of the session's device, when the system told one.
    const std::optional<std::string>& port() const { return port_; }
    // How the update ended as the command tells it, once the session has ended after the
    // update's start: a failure followed by the device's removal is the removal.
    const std::optional<UpdateEnding>& updateEnding() const { return ending_; }
    // The chunk an update stopped at, when one did.
    const std::optional<FailedChunk>& failedChunk() const { return failedChunk_; }
    DeviceStatus status() const;
    // From the update's start to its end, once it has started.
    std::optional<std::chrono::duration<double>> updateDuration() const;
    // Left alone by skipCurrent.
    bool skipped() const { return skipped_; }
    // The device as the poll showed it when it offered the update.
    const std::optional<DeviceStatus>& offered() const { return offered_; }
    // The version text one poll read after a completed update (or at the skip), when it read one.
    const std::optional<std::string>& versionAfter() const { return versionAfter_; }
    // What that poll after a completed update read, when it read the firmware state.
    const std::optional<Verification>& verification() const { return verification_; }

private:
    enum class Phase { Waiting, Starting, Programming, Ended };

    void post(std::function<void()> call);
    void guarded(const std::function<void()>& handler);
    void onTimer(TimerId timer);
    void afterFirstScan();
    // Looks at what the last event changed and moves the session on.
    void evaluate();
    void startUpdate();
    void evaluateProgramming();
    // Whether the device the session had is gone from the system, not only from the core.
    bool deviceRemoved() const;
    void endWait();
    void fail(UpdateEnding ending);
    // The update's ending as the command tells it: its code and its words.
    void finishUpdate(UpdateEnding ending);
    void stopTimers();
    void finishRefused();
    void finish(ExitCode code, std::string message);
    std::vector<std::string> claimableNodes() const;

    Output& output_;
    Settings settings_;
    SelectedBackend selected_;
    std::unique_ptr<QObject> owner_;
    TerminalView view_;
    TerminalDialogs dialogs_;
    SystemClock clock_;
    std::unique_ptr<QtTimers> timers_;
    std::unique_ptr<Core> core_;
    QEventLoop* loop_ = nullptr;

    Phase phase_ = Phase::Waiting;
    bool firstScanDone_ = false;
    bool claimedOnce_ = false;
    int ticksWithDevice_ = 0;
    std::optional<UpdateEnding> failure_;
    std::optional<UpdateEnding> ending_;
    std::optional<std::chrono::steady_clock::time_point> updateStarted_;
    std::optional<std::chrono::steady_clock::time_point> ended_;
    bool findAgainAsked_ = false;
    ExitCode code_ = ExitCode::NoAnswer;
    std::string message_;
    std::string node_;
    std::optional<std::string> port_;
    std::optional<FailedChunk> failedChunk_;
    bool skipped_ = false;
    std::optional<DeviceStatus> offered_;
    std::optional<std::string> versionAfter_;
    std::optional<Verification> verification_;
};

} // namespace velkor::cli
