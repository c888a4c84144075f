#pragma once

#include "sim/sim_backend.h"
#include "testing/fakes.h"
#include "ui/main_window.h"

#include <QString>

#include <chrono>
#include <memory>

class QListWidget;
class QPushButton;

namespace velkor::bench {

// From here on the peak resident size counts afresh.
void resetPeakResident();
// The process's peak resident size since the last reset (or the start), in KiB.
double peakResidentKiB();

// The window, shown offscreen, on one simulated device that keeps no record of requests.
class BenchWindow {
public:
    explicit BenchWindow(Trace* trace = nullptr);

    // Waits for the poll to offer the update.
    bool waitUntilOffered();
    // Clicks the update button and runs the event loop until the success line; false when it
    // does not come or a box is shown. A real loop, not a polling wait, so every timer event
    // comes when due.
    bool clickAndRunUpdate(std::chrono::seconds limit);

    testing::FakeDialogs dialogs;
    sim::SimBackend backend;
    ui::MainWindow form;
    std::shared_ptr<sim::SimulatedDevice> device = std::make_shared<sim::SimulatedDevice>();

private:
    QPushButton* updateButton_ = nullptr;
    QListWidget* log_ = nullptr;
};

} // namespace velkor::bench
