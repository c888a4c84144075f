#pragma once

#include "core/core.h"
#include "hid/controller.h"
#include "hid/trace.h"
#include "ports/clock.h"
#include "ports/dialogs.h"
#include "ports/state.h"
#include "ports/timers.h"
#include "ports/view.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace velkor {
class QtTimers;
}

namespace velkor::ui {

// The Qt object names of the window, its controls and its timers, as the form designer left
// them: tests, the benchmark and the screenshots find controls by them. A row's comment says
// what the control is for, or names the designer's handler and what runs in its place. The
// window's own FormCreate is finishCreation(), its FormClose closeEvent().
namespace object_names {
inline constexpr char kWindow[] = "MForm";                  // the window
inline constexpr char kUpdateButton[] = "B1";               // B1Click: Updater::start()
inline constexpr char kProgressBar[] = "Pr1";               // the update's progress
inline constexpr char kStatusLine[] = "Label1";             // device state, version, update step
inline constexpr char kSerialCaption[] = "L33";             // caption over the serial box
inline constexpr char kSerialBox[] = "E1";                  // the device's serial number
inline constexpr char kBatteryCaption[] = "L44";            // caption over the battery label
inline constexpr char kBatteryLabel[] = "L3";               // the battery voltage
inline constexpr char kLogPanel[] = "Panel1";               // holds the log and its clear button
inline constexpr char kMessageLog[] = "LB";                 // the message log
inline constexpr char kClearLogButton[] = "Button1";        // Button1Click: clearLogClicked()
inline constexpr char kServiceCheckBox[] = "C5";            // CheckBox1Click: writeServiceWord()
inline constexpr char kUnusedLabel[] = "L4";                // empty: nothing writes it
inline constexpr char kSetWriteBitsButton[] = "B5";         // B5Click: setWriteBits()
inline constexpr char kWriteNumberButton[] = "Button4";     // Button4Click: writeNumber()
inline constexpr char kEraseOptionBitsButton[] = "Button3"; // Button3Click: eraseOptionBits()
inline constexpr char kReadVersionButton[] = "Button6";     // Button6Click: readVersion()
inline constexpr char kEraseChipButton[] = "Button2";       // Button2Click: eraseChip()
inline constexpr char kPollTimer[] = "Timer1";              // Timer1Timer: TimerId::Poll
inline constexpr char kProgrammingTimer[] = "Timer2";       // Timer2Timer: TimerId::Programming
inline constexpr char kCompletionTimer[] = "Timer3";        // Timer3Timer: TimerId::Completion
inline constexpr char kServiceTimer[] = "Timer4";           // Timer4Timer: TimerId::Service
} // namespace object_names

// The one window. It owns the Core, which holds the shared state and the handlers; the window
// shows what the handlers tell it through View, runs the four timers behind Timers, and maps
// control and timer events to handlers. Every binding goes through guarded(), so no exception
// reaches Qt.
class MainWindow final : public QWidget, public View, public Timers {
    Q_OBJECT

public:
    using CompanionEnding = std::function<void()>;

    // endCompanions runs once, at creation, to end the companion processes. The HID layer
    // runs on `backend`; its first scan comes when the event loop runs. With a trace, the
    // reports, log lines and box texts go into it too; with a watch, each update's start and
    // end (closing the window during an update ends it).
    MainWindow(Dialogs& dialogs, HidBackend& backend, CompanionEnding endCompanions,
               Trace* trace = nullptr, UpdateWatch* watch = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    SharedState& state() { return core_->state(); }
    HidController& hid() { return core_->hid(); }

    // View
    void setTitle(const std::string& text) override;
    void setStatusText(const std::string& text) override;
    void setBatteryText(const std::string& text) override;
    void setBatteryLow(bool low) override;
    void setSerialText(const std::string& text) override;
    void setUpdateEnabled(bool enabled) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void appendLog(const std::string& text) override;
    void clearLog() override;
    bool serviceChecked() const override;

    // Timers
    void setTimerEnabled(TimerId timer, bool enabled) override;
    bool timerEnabled(TimerId timer) const override;

    // Runs a handler; an error escaping it is shown in an error box and the program goes on.
    void guarded(const std::function<void()>& handler) noexcept;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void createHiddenControls();
    void createTimers();
    void bindHandlers();
    void setTabOrder();
    void finishCreation();
    void clearLogClicked();
    void centreOnScreen();
    void focusFirstTabStop();

    Dialogs& dialogs_;
    CompanionEnding endCompanions_;
    SystemClock clock_;
    std::unique_ptr<QtTimers> timers_;
    std::unique_ptr<Core> core_;
    bool shownOnce_ = false;
    std::optional<int> pendingProgress_;

    QPushButton* updateButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QLabel* serialCaption_ = nullptr;
    QLineEdit* serialBox_ = nullptr;
    QLabel* batteryCaption_ = nullptr;
    QLabel* batteryLabel_ = nullptr;
    QFrame* logPanel_ = nullptr;
    QListWidget* messageLog_ = nullptr;
    QPushButton* clearLogButton_ = nullptr;

    QCheckBox* serviceCheckBox_ = nullptr;
    QLabel* unusedLabel_ = nullptr;
    QPushButton* setWriteBitsButton_ = nullptr;
    QPushButton* writeNumberButton_ = nullptr;
    QPushButton* eraseOptionBitsButton_ = nullptr;
    QPushButton* readVersionButton_ = nullptr;
    QPushButton* eraseChipButton_ = nullptr;
};

} // namespace velkor::ui
