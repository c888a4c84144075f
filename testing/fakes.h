#pragma once

#include "ports/clock.h"
#include "ports/dialogs.h"
#include "ports/timers.h"
#include "ports/view.h"

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The ports as the tests, the benchmarks and the fuzz targets fake them: what the core shows,
// the boxes it opens and the pauses it takes are recorded, not shown or slept.
namespace velkor::testing {

struct ShownBox {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::None;
    bool operator==(const ShownBox&) const = default;
};

// Records every box; onShow runs while the box would be open, as the real box's nested event
// loop runs timer and device events (CoreRig::runEventsInBoxes wires that up).
class FakeDialogs final : public Dialogs {
public:
    void show(const std::string& text, const std::string& caption, BoxIcon icon) override {
        shown.push_back({text, caption, icon});
        ++open;
        struct Closing {
            int& open;
            ~Closing() { --open; }
        } closing{open};
        if (onShow) {
            onShow();
        }
    }

    std::vector<ShownBox> shown;
    std::function<void()> onShow;
    int open = 0; // boxes open right now, nested ones included
};

// Counts pauses instead of sleeping. Its time moves on by each pause, and by what a test
// advances it (time that passes without a pause of the core's: a transfer that waits).
class FakeClock final : public Clock {
public:
    void sleep(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        time += duration;
    }
    TimePoint now() const override { return time; }
    void advance(std::chrono::milliseconds duration) { time += duration; }

    std::vector<std::chrono::milliseconds> pauses;
    TimePoint time{};
};

class FakeTimers final : public Timers {
public:
    void setTimerEnabled(TimerId timer, bool enabled) override {
        enabledState[static_cast<std::size_t>(timer)] = enabled;
    }
    bool timerEnabled(TimerId timer) const override {
        return enabledState[static_cast<std::size_t>(timer)];
    }

    // The poll timer runs from the start, as the window's does.
    std::array<bool, 4> enabledState{true, false, false, false};
};

class FakeView final : public View {
public:
    void setTitle(const std::string& text) override { title = text; }
    void setStatusText(const std::string& text) override { status = text; }
    void setBatteryText(const std::string& text) override { battery = text; }
    void setBatteryLow(bool low) override { batteryLow = low; }
    void setSerialText(const std::string& text) override { serial = text; }
    void setUpdateEnabled(bool enabled) override { updateEnabled = enabled; }
    void setProgressMaximum(int maximum) override { progressMaximum = maximum; }
    void setProgressPosition(int position) override {
        progressPosition = position;
        if (onProgress) {
            onProgress(position);
        }
    }
    void appendLog(const std::string& text) override { log.push_back(text); }
    void clearLog() override { log.clear(); }
    bool serviceChecked() const override { return serviceBox; }

    std::string title;
    std::string status;
    std::string battery;
    bool batteryLow = false;
    std::string serial;
    bool updateEnabled = false;
    int progressMaximum = 127;
    int progressPosition = 0;
    std::vector<std::string> log;
    bool serviceBox = false;
    std::function<void(int)> onProgress;
};

} // namespace velkor::testing
