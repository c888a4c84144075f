#include "core/core.h"

namespace velkor {

// The log lines the user reads, also in the trace.
class Core::TracedView final : public View {
public:
    TracedView(View& inner, Trace& trace) : inner_(inner), trace_(trace) {}

    void setTitle(const std::string& text) override { inner_.setTitle(text); }
    void setStatusText(const std::string& text) override { inner_.setStatusText(text); }
    void setBatteryText(const std::string& text) override { inner_.setBatteryText(text); }
    void setBatteryLow(bool low) override { inner_.setBatteryLow(low); }
    void setSerialText(const std::string& text) override { inner_.setSerialText(text); }
    void setUpdateEnabled(bool enabled) override { inner_.setUpdateEnabled(enabled); }
    void setProgressMaximum(int maximum) override { inner_.setProgressMaximum(maximum); }
    void setProgressPosition(int position) override { inner_.setProgressPosition(position); }
    void appendLog(const std::string& text) override {
        trace_.log(text);
        inner_.appendLog(text);
    }
    void clearLog() override { inner_.clearLog(); }
    bool serviceChecked() const override { return inner_.serviceChecked(); }

private:
    View& inner_;
    Trace& trace_;
};

// Written before the box opens: it may stay open for long.
class Core::TracedDialogs final : public Dialogs {
public:
    TracedDialogs(Dialogs& inner, Trace& trace) : inner_(inner), trace_(trace) {}

    void show(const std::string& text, const std::string& caption, BoxIcon icon) override {
        trace_.box(text);
        inner_.show(text, caption, icon);
    }

private:
    Dialogs& inner_;
    Trace& trace_;
};

namespace {

template <typename Traced, typename Port>
std::unique_ptr<Traced> tracedOrNull(Port& port, Trace* trace) {
    return trace != nullptr ? std::make_unique<Traced>(port, *trace) : nullptr;
}

template <typename Port, typename Traced>
Port& either(Port& plain, const std::unique_ptr<Traced>& traced) {
    return traced ? static_cast<Port&>(*traced) : plain;
}

} // namespace

Core::Core(HidBackend& backend, HidController::Post post, Ports ports, const Guard& guard,
           Trace* trace, UpdateWatch* watch)
    : tracedBackend_(tracedOrNull<TracingBackend>(backend, trace)),
      tracedView_(tracedOrNull<TracedView>(ports.view, trace)),
      tracedDialogs_(tracedOrNull<TracedDialogs>(ports.dialogs, trace)),
      view_(either<View>(ports.view, tracedView_)),
      dialogs_(either<Dialogs>(ports.dialogs, tracedDialogs_)),
      hid_(either<HidBackend>(backend, tracedBackend_), std::move(post)),
      exchange_(state_, view_, dialogs_, ports.clock), memory_(state_, exchange_, ports.clock),
      discovery_(state_, view_, ports.timers, hid_),
      poll_(state_, view_, ports.timers, exchange_, memory_),
      updater_(
          state_, view_, ports.timers, dialogs_, ports.clock, exchange_, memory_,
          [this] {
              discovery_.updateEnded();
              finishWatch(UpdateStop::Ended);
          },
          [this] { return updateStarted(); }),
      service_(state_, view_, ports.timers, exchange_, memory_), watch_(watch) {
    bindHidEvents(guard);
}

Core::~Core() {
    try {
        finishWatch(UpdateStop::Closed);
    } catch (...) {
        // Nothing may escape the front end's teardown.
    }
}

void Core::release() {
    finishWatch(UpdateStop::Closed);
    discovery_.releaseCurrentDevice();
}

// A start the watch refuses has no end to be told.
bool Core::updateStarted() {
    if (watch_ == nullptr || watched_ || !state_.updatingDevice) {
        return true;
    }
    const PollReading& reading = poll_.reading();
    if (!watch_->updateStarted({state_.updatingDevice->path(), state_.updatingDevice->port(),
                                reading.serial.value_or(""), reading.version})) {
        return false;
    }
    watched_ = state_.updatingDevice;
    return true;
}

// Once per start: an update that goes on to end after its device went (inside a box) was
// told as removed already.
void Core::finishWatch(UpdateStop stop) {
    if (!watched_) {
        return;
    }
    watched_.reset();
    UpdateFinish finish{stop, updater_.outcome()};
    if (stop != UpdateStop::Ended) {
        finish.outcome.ending = UpdateEnding::None;
    }
    watch_->updateFinished(finish);
}

void Core::timerEvent(TimerId timer) {
    switch (timer) {
    case TimerId::Poll:
        poll_.tick();
        discovery_.retryOpen();
        break;
    case TimerId::Programming:
        updater_.programSlice();
        break;
    case TimerId::Completion:
        updater_.complete();
        break;
    case TimerId::Service:
        service_.serviceTimerEvent();
        break;
    }
}

// HIDArrival, HIDRemoval, HIDEnumerate, HIDDeviceChange, HIDDeviceCreateError and
// HIDDeviceData, each behind the front end's error boundary.
void Core::bindHidEvents(const Guard& guard) {
    const HidController::Events handlers = discovery_.events();
    HidController::Events bound;
    bound.arrival = [guard, handlers](const auto& device) {
        guard([&] { handlers.arrival(device); });
    };
    bound.removal = [this, guard, handlers](const auto& device) {
        guard([&] {
            handlers.removal(device);
            if (watched_ && device == watched_) {
                finishWatch(UpdateStop::Removed);
            }
        });
    };
    bound.enumerate = [guard, handlers](const auto& device, int index) {
        bool goOn = true;
        guard([&] { goOn = handlers.enumerate(device, index); });
        return goOn;
    };
    bound.deviceChange = [guard, handlers] {
        guard([&] { handlers.deviceChange(); });
    };
    bound.createError = [guard, handlers](const HidDeviceInfo& info, bool& handled, bool& retry) {
        guard([&] { handlers.createError(info, handled, retry); });
    };
    bound.deviceData = [guard, handlers](const auto& device, std::uint8_t id, auto report) {
        guard([&] { handlers.deviceData(device, id, report); });
    };
    hid_.setEvents(bound);
}

} // namespace velkor
