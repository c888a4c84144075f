#include "support/core_rig.h"

#include <exception>
#include <stdexcept>

namespace velkor::testing {

bool RecordingWatch::updateStarted(const UpdateBegin& begin) {
    calls.push_back("start " + begin.node + " " + begin.serial + " " +
                    begin.versionBefore.value_or("-"));
    return !refuseStarts;
}

void RecordingWatch::updateFinished(const UpdateFinish& finish) {
    constexpr const char* kStops[] = {"ended", "removed", "closed"};
    calls.push_back("end " + std::string(kStops[static_cast<int>(finish.stop)]) + " " +
                    std::string(endingName(finish.outcome.ending)) + " " +
                    std::to_string(finish.outcome.chunksWritten));
}

CoreRig::CoreRig() {
    backend.setChangeNotice([this] { core_.hid().requestScan(); });
    runPosted();
}

std::shared_ptr<sim::SimulatedDevice> CoreRig::plug(std::shared_ptr<sim::SimulatedDevice> next) {
    device = next ? std::move(next) : std::make_shared<sim::SimulatedDevice>();
    devicePath = backend.plug(device);
    runPosted();
    return device;
}

void CoreRig::unplug() {
    backend.unplug(devicePath);
    runPosted();
}

void CoreRig::deliver(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        uncaught.emplace_back(error.what());
    }
}

void CoreRig::runPosted() {
    while (!posted_.empty()) {
        auto next = std::move(posted_.front());
        posted_.pop_front();
        deliver(next);
    }
}

bool CoreRig::runTimerEvent() {
    runPosted();
    const auto due = timers.nextDue();
    if (!due) {
        return false;
    }
    timers.advanceTo(*due);
    deliver([this, timer = *due] { core_.timerEvent(timer); });
    runPosted();
    return true;
}

bool CoreRig::runUntil(const std::function<bool()>& done, int eventLimit) {
    for (int events = 0; !done(); ++events) {
        if (events == eventLimit) {
            throw std::runtime_error("the rig ran out of events");
        }
        if (!runTimerEvent()) {
            return false;
        }
    }
    return true;
}

void CoreRig::runTicks(int ticks) {
    const int until = timers.fired[0] + ticks;
    runUntil([&] { return timers.fired[0] >= until; });
}

void CoreRig::runUpdateTimers() {
    runUntil([this] {
        return !timers.timerEnabled(TimerId::Programming) &&
               !timers.timerEnabled(TimerId::Completion);
    });
}

void CoreRig::runEventsInBoxes(int timerEvents) {
    constexpr int kMaxDepth = 3;
    dialogs.onShow = [this, timerEvents] {
        if (dialogs.open > kMaxDepth) {
            return;
        }
        runPosted();
        for (int i = 0; i < timerEvents; ++i) {
            const auto due = timers.nextDue();
            if (!due) {
                break;
            }
            ++firedInBox[static_cast<std::size_t>(*due)];
            runTimerEvent();
        }
    };
}

void CoreRig::connectAndPoll() {
    plug();
    runTicks(1);
}

void CoreRig::clickAndRunUpdate() {
    deliver([this] { updater.start(); });
    runUpdateTimers();
}

std::vector<CommandReport> CoreRig::receivedOf(Command command) const {
    std::vector<CommandReport> matching;
    for (const CommandReport& report : device->received()) {
        if (report[report::kStatus] == code(command)) {
            matching.push_back(report);
        }
    }
    return matching;
}

} // namespace velkor::testing
