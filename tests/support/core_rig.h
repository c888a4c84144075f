#pragma once

#include "core/core.h"
#include "sim/sim_backend.h"
#include "support/virtual_timers.h"
#include "testing/fakes.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

// Each start and end the core tells, in order: "start NODE SERIAL VERSION", "end STOP ENDING
// CHUNKS". With refuseStarts it could not record a start, as a front end whose record fails.
class RecordingWatch final : public UpdateWatch {
public:
    bool updateStarted(const UpdateBegin& begin) override;
    void updateFinished(const UpdateFinish& finish) override;
    std::vector<std::string> calls;
    bool refuseStarts = false;
};

// The core as the window wires it, on simulated devices, with the event loop stood in for:
// posted calls run first, then the timer due next on a virtual clock. Nothing sleeps.
class CoreRig {
public:
    CoreRig();

    // Plugs in a device (a fresh one by default) and lets discovery claim it.
    std::shared_ptr<sim::SimulatedDevice> plug(std::shared_ptr<sim::SimulatedDevice> next = {});
    void unplug();

    void runPosted();
    // Runs one timer event; false when no timer runs.
    bool runTimerEvent();
    // Runs events until `done` holds; false when nothing was left to run first.
    bool runUntil(const std::function<bool()>& done, int eventLimit = 100'000);
    // Runs until the poll has ticked `ticks` more times.
    void runTicks(int ticks);
    // Runs until neither programming nor completion is pending.
    void runUpdateTimers();

    // While each box is open, posted calls and up to `timerEvents` timer events run, as in
    // the window's modal box; firedInBox counts those per timer. Boxes opened inside a box
    // run events too, up to a depth of three.
    void runEventsInBoxes(int timerEvents);

    // A claimed device and the poll tick that offers the update.
    void connectAndPoll();
    // The update button's click, then everything the timers do until the update has ended.
    void clickAndRunUpdate();

    std::vector<CommandReport> receivedOf(Command command) const;

    // When set, each connection the core opens is handed to it and the core transfers through
    // what it returns: a platform's connection modelled over the simulated device.
    using ConnectionLayer =
        std::function<std::unique_ptr<HidConnection>(std::unique_ptr<HidConnection>)>;

    FakeView view;
    FakeDialogs dialogs;
    FakeClock clock;
    VirtualTimers timers;
    RecordingWatch watch;
    sim::SimBackend backend;
    ConnectionLayer connectionLayer;
    std::shared_ptr<sim::SimulatedDevice> device;
    std::string devicePath;
    // Texts of errors that escaped a handler, as the window's error boundary would show.
    std::vector<std::string> uncaught;
    std::array<int, 4> firedInBox{};

private:
    class LayeredBackend final : public ForwardingBackend {
    public:
        LayeredBackend(HidBackend& inner, const ConnectionLayer& layer)
            : ForwardingBackend(inner), layer_(layer) {}
        std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override {
            std::unique_ptr<HidConnection> connection = inner_.open(path, error);
            return connection && layer_ ? layer_(std::move(connection)) : std::move(connection);
        }

    private:
        const ConnectionLayer& layer_;
    };

    void deliver(const std::function<void()>& handler);

    std::deque<std::function<void()>> posted_;
    LayeredBackend layered_{backend, connectionLayer};
    Core core_{layered_,
               [this](std::function<void()> call) { posted_.push_back(std::move(call)); },
               Ports{view, timers, dialogs, clock},
               [this](const std::function<void()>& handler) { deliver(handler); },
               nullptr,
               &watch};

public:
    Core& core = core_;
    SharedState& state = core_.state();
    StatusPoll& poll = core_.poll();
    Updater& updater = core_.updater();
    ServiceCommands& service = core_.service();
};

} // namespace velkor::testing
