#pragma once

#include "cli/exit_code.h"
#include "cli/output.h"
#include "core/core.h"
#include "qt/timers.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;

namespace velkor::cli {

// The nodes of the matching devices the backend lists, in its order.
std::vector<std::string> matchingNodes(HidBackend& backend);
// "hidraw3" names /dev/hidraw3.
std::string nodePath(const std::string& node);
// The refusal when several devices would do: it names them.
std::string severalDevicesText(const std::vector<std::string>& nodes);

// What a device left alone by --skip-current is told.
std::string alreadyCurrentText();

// The refusal of a node that is there and is another kind of device.
std::string notTweezersText(const std::string& node);
// Whether the backend lists `node` as a device that is not ours.
bool listsOtherDevice(HidBackend& backend, const std::string& node);

// The backend with only one node in sight, so that the core claims no other device.
class SelectedBackend final : public ForwardingBackend {
public:
    SelectedBackend(HidBackend& inner, std::optional<std::string> node)
        : ForwardingBackend(inner), node_(std::move(node)) {}

    std::vector<HidDeviceInfo> list() override;
    // From now on only this node.
    void select(const std::string& node) { node_ = node; }

private:
    std::optional<std::string> node_;
};

// What the handlers show, kept for the command and told to the user as it happens.
class TerminalView final : public View {
public:
    explicit TerminalView(Output& output) : output_(output) {}

    void setTitle(const std::string&) override {}
    void setStatusText(const std::string& text) override { status = text; }
    void setBatteryText(const std::string& text) override { battery = text; }
    void setBatteryLow(bool low) override { batteryLow = low; }
    void setSerialText(const std::string& text) override { serial = text; }
    void setUpdateEnabled(bool enabled) override { updateOffered = enabled; }
    void setProgressMaximum(int maximum) override { progressMaximum = maximum; }
    void setProgressPosition(int position) override;
    void appendLog(const std::string& text) override;
    // The window empties its log and fills it again; a terminal cannot, so a line already
    // printed that comes again first after the emptying is not printed twice.
    void clearLog() override;
    bool serviceChecked() const override { return false; }

    std::string status;
    std::string battery;
    bool batteryLow = false;
    std::string serial;
    bool updateOffered = false;
    int progressMaximum = 0;
    std::vector<std::string> log;

private:
    Output& output_;
    std::vector<std::string> cleared_;
};

// A box is told and noted, never waited on: the command ends with the failure's code.
class TerminalDialogs final : public Dialogs {
public:
    explicit TerminalDialogs(Output& output) : output_(output) {}
    void show(const std::string& text, const std::string& caption, BoxIcon icon) override;

    std::vector<std::string> shown;

private:
    Output& output_;
};

// One device's core in the event loop, until the goal is reached or has failed.
class DeviceSession {
public:
    enum class Goal { Status, Update };

    struct Settings {
        Goal goal = Goal::Status;
        std::optional<std::string> node; // only this node; none: any matching device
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
    // The update's ending, as the command tells it; none while it runs.
    std::optional<std::pair<ExitCode, std::string>> updateEnding() const;
    // Whether the device the session had is gone from the system, not only from the core.
    bool deviceRemoved() const;
    void endWait();
    void fail(ExitCode code, std::string message);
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
    std::optional<std::pair<ExitCode, std::string>> failure_;
    std::optional<std::chrono::steady_clock::time_point> updateStarted_;
    std::optional<std::chrono::steady_clock::time_point> ended_;
    bool findAgainAsked_ = false;
    ExitCode code_ = ExitCode::NoAnswer;
    std::string message_;
    std::string node_;
    std::optional<FailedChunk> failedChunk_;
    bool skipped_ = false;
    std::optional<DeviceStatus> offered_;
    std::optional<std::string> versionAfter_;
};

} // namespace velkor::cli
