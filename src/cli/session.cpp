#include "cli/session.h"

#include "device/discovery.h"
#include "device/open_error_text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

namespace velkor::cli {

namespace {

// Ticks that found the device without its offering the update: it does not answer.
constexpr int kOfferTicks = 4;
// A transfer fails as soon as the device is pulled; its removal notice comes a little later.
// A failure waits this long to be told apart from a removal.
constexpr std::chrono::milliseconds kRemovalGrace{2000};

const std::string kCompleteText = "Текущая версия прошивки ";
const std::string kReloadText = "Перезагрузите прошивку";
const std::string kSuccessLine = "Прошивка успешно";
const std::string kProgrammingFailedLine = "Сбой прошивки";
const std::string kEraseFailedLine = "Сбой очистки";
const std::string kWriteBitsLine = "Биты записи не установлены";

} // namespace

std::vector<std::string> matchingNodes(HidBackend& backend) {
    std::vector<std::string> nodes;
    for (const HidDeviceInfo& info : backend.list()) {
        if (info.attributes == kDeviceIdentity) {
            nodes.push_back(info.path);
        }
    }
    return nodes;
}

std::string severalDevicesText(const std::vector<std::string>& nodes) {
    std::string list;
    for (const std::string& node : nodes) {
        list += (list.empty() ? "" : ", ") + node;
    }
    return "Подключено несколько устройств: " + list + "; выберите одно: --device УЗЕЛ";
}

std::string nodePath(const std::string& node) {
    return node.starts_with("hidraw") ? "/dev/" + node : node;
}

std::vector<HidDeviceInfo> SelectedBackend::list() {
    std::vector<HidDeviceInfo> all = inner_.list();
    if (node_) {
        std::erase_if(all, [this](const HidDeviceInfo& info) { return info.path != *node_; });
    }
    return all;
}

void TerminalView::setProgressPosition(int position) {
    output_.progress(position, progressMaximum);
}

void TerminalView::appendLog(const std::string& text) {
    log.push_back(text);
    output_.log(text);
}

void TerminalDialogs::show(const std::string& text, const std::string&, BoxIcon) {
    shown.push_back(text);
    output_.box(text);
}

TerminalTimers::TerminalTimers(QObject* owner, std::function<void(TimerId)> fire) {
    for (const TimerId id : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3, TimerId::Timer4}) {
        auto* timer = new QTimer(owner);
        timer->setInterval(timerInterval(id));
        timer->setTimerType(id == TimerId::Timer2 || id == TimerId::Timer3 ? Qt::PreciseTimer
                                                                           : Qt::CoarseTimer);
        QObject::connect(timer, &QTimer::timeout, owner, [fire, id] { fire(id); });
        timers_[static_cast<std::size_t>(id)] = timer;
    }
    timers_[0]->start();
}

void TerminalTimers::setTimerEnabled(TimerId id, bool enabled) {
    QTimer* timer = timers_[static_cast<std::size_t>(id)];
    if (!enabled) {
        timer->stop();
    } else if (!timer->isActive()) {
        timer->start();
    }
}

bool TerminalTimers::timerEnabled(TimerId id) const {
    return timers_[static_cast<std::size_t>(id)]->isActive();
}

DeviceSession::DeviceSession(HidBackend& backend, Output& output, Settings settings)
    : output_(output), settings_(std::move(settings)), selected_(backend, settings_.node),
      owner_(std::make_unique<QObject>()), view_(output), dialogs_(output) {
    timers_ = std::make_unique<TerminalTimers>(owner_.get(), [this](TimerId id) { onTimer(id); });
    core_ = std::make_unique<Core>(
        selected_, [this](std::function<void()> call) { post(std::move(call)); },
        Ports{view_, *timers_, dialogs_, clock_},
        [this](const std::function<void()>& handler) { guarded(handler); }, settings_.trace);
    // The first scan is posted already; this runs right after it.
    post([this] { afterFirstScan(); });
}

// The core goes first: its device reader may still post to the owner until it has stopped.
DeviceSession::~DeviceSession() {
    core_.reset();
    owner_.reset();
}

// From any thread; runs on the loop's, and the session looks at the outcome.
void DeviceSession::post(std::function<void()> call) {
    QMetaObject::invokeMethod(
        owner_.get(),
        [this, call = std::move(call)] {
            call();
            evaluate();
        },
        Qt::QueuedConnection);
}

// An error escaping a handler is told as the window's error box would show it.
void DeviceSession::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        dialogs_.show(error.what(), "velkor-updater-cli", BoxIcon::Error);
    } catch (...) {
        dialogs_.show("Unknown error", "velkor-updater-cli", BoxIcon::Error);
    }
}

ExitCode DeviceSession::run() {
    if (settings_.watchNotices) {
        settings_.watchNotices(owner_.get(), [this] { core_->hid().requestScan(); });
    }
    QEventLoop loop;
    loop_ = &loop;
    if (settings_.wait && settings_.waitSeconds) {
        QTimer::singleShot(
            std::chrono::milliseconds(static_cast<long long>(*settings_.waitSeconds * 1000.0)),
            owner_.get(), [this] {
                if (phase_ == Phase::Waiting && !core_->state().currentDevice) {
                    finish(ExitCode::NoDevice, "Устройство не подключено");
                }
            });
    }
    if (phase_ != Phase::Ended) {
        loop.exec();
    }
    loop_ = nullptr;
    return code_;
}

void DeviceSession::onTimer(TimerId timer) {
    const bool polling = timer == TimerId::Timer1 && core_->state().currentDevice;
    guarded([&] { core_->timerEvent(timer); });
    if (polling) {
        ++ticksWithDevice_;
    }
    evaluate();
}

void DeviceSession::afterFirstScan() {
    firstScanDone_ = true;
}

std::vector<std::string> DeviceSession::claimableNodes() const {
    std::vector<std::string> nodes;
    for (const auto& device : core_->hid().devices()) {
        if (device->pluggedIn() && device->attributes() == kDeviceIdentity) {
            nodes.push_back(device->path());
        }
    }
    return nodes;
}

bool DeviceSession::logged(std::string_view line) const {
    return std::find(view_.log.begin(), view_.log.end(), line) != view_.log.end();
}

void DeviceSession::evaluate() {
    if (phase_ == Phase::Ended) {
        return;
    }
    const SharedState& state = core_->state();
    if (state.currentDevice) {
        claimedOnce_ = true;
        node_ = state.currentDevice->path();
    }
    if (phase_ == Phase::Programming) {
        evaluateProgramming();
        return;
    }
    if (!settings_.node) {
        if (const std::vector<std::string> nodes = claimableNodes(); nodes.size() > 1) {
            finish(ExitCode::Usage, severalDevicesText(nodes));
            return;
        }
    }
    if (!dialogs_.shown.empty()) {
        finish(ExitCode::NoAnswer, dialogs_.shown.back());
        return;
    }
    if (!state.currentDevice) {
        if (claimedOnce_ && !settings_.wait) {
            finish(ExitCode::Removed, "Пинцет Велкор-17 отключен");
        } else if (firstScanDone_ && !settings_.wait) {
            finish(ExitCode::NoDevice, "Устройство не подключено");
        }
        return;
    }
    if (const OpenError& refused = state.currentDevice->openError();
        refused.failure != OpenFailure::None) {
        // Access may come a moment after the device does, when udev applies its rule.
        if (refused.failure != OpenFailure::NoAccess || !settings_.wait) {
            finishRefused();
        }
        return;
    }
    if (settings_.goal == Goal::Status) {
        if (ticksWithDevice_ > 0) {
            const DeviceStatus shown = status();
            finish(shown.answered ? ExitCode::Success : ExitCode::NoAnswer,
                   shown.answered ? std::string() : "Устройство не отвечает");
        }
        return;
    }
    if (view_.updateOffered) {
        startUpdate();
    } else if (ticksWithDevice_ >= kOfferTicks) {
        finish(ExitCode::NoAnswer, "Устройство не отвечает");
    }
}

// B1's click, once the poll offers it. The start either hands over to programming or ends
// the command with what it logged.
void DeviceSession::startUpdate() {
    phase_ = Phase::Starting;
    updateStarted_ = std::chrono::steady_clock::now();
    guarded([this] { core_->updater().start(); });
    phase_ = Phase::Programming;
    if (!dialogs_.shown.empty()) {
        fail(ExitCode::StartFailed, dialogs_.shown.back());
    } else if (logged(kEraseFailedLine)) {
        fail(ExitCode::StartFailed, kEraseFailedLine);
    } else if (logged(kWriteBitsLine)) {
        fail(ExitCode::StartFailed, kWriteBitsLine);
    } else if (!timers_->timerEnabled(TimerId::Timer2)) {
        fail(ExitCode::StartFailed, kEraseFailedLine);
    }
    evaluateProgramming();
}

void DeviceSession::evaluateProgramming() {
    if (logged(kSuccessLine)) {
        finish(ExitCode::Success, kSuccessLine);
    } else if (!core_->state().currentDevice) {
        finish(ExitCode::Removed, "Пинцет Велкор-17 отключен");
    } else if (!dialogs_.shown.empty()) {
        fail(ExitCode::WriteFailed, dialogs_.shown.back());
    } else if (logged(kProgrammingFailedLine)) {
        fail(ExitCode::WriteFailed, kProgrammingFailedLine);
    } else if (!timers_->timerEnabled(TimerId::Timer2) && !timers_->timerEnabled(TimerId::Timer3)) {
        fail(ExitCode::WriteFailed, kProgrammingFailedLine);
    }
}

// The first failure is the one told, unless the device turns out to have gone.
void DeviceSession::fail(ExitCode code, std::string message) {
    if (failure_) {
        return;
    }
    failure_ = {code, std::move(message)};
    // Nothing more goes to the device; only its removal may still be noticed.
    stopTimers();
    QTimer::singleShot(kRemovalGrace, owner_.get(), [this] {
        if (phase_ != Phase::Ended) {
            finish(failure_->first, failure_->second);
        }
    });
}

// The device could not be opened: told in the words the window logs.
void DeviceSession::finishRefused() {
    const HidDevice& device = *core_->state().currentDevice;
    const OpenError& refused = device.openError();
    ExitCode code = ExitCode::NoAnswer;
    switch (refused.failure) {
    case OpenFailure::NoAccess:
        code = ExitCode::NoAccess;
        break;
    case OpenFailure::Busy:
        code = ExitCode::Busy;
        break;
    case OpenFailure::Gone:
        code = ExitCode::NoDevice;
        break;
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    finish(code, openErrorLine(device.path(), refused));
}

void DeviceSession::stopTimers() {
    for (const TimerId id : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3, TimerId::Timer4}) {
        timers_->setTimerEnabled(id, false);
    }
}

// The device goes back to the HID layer and nothing runs any more.
void DeviceSession::finish(ExitCode code, std::string message) {
    phase_ = Phase::Ended;
    ended_ = std::chrono::steady_clock::now();
    code_ = code;
    message_ = std::move(message);
    stopTimers();
    guarded([this] { core_->discovery().formClose(); });
    if (loop_ != nullptr) {
        loop_->exit(static_cast<int>(code));
    }
}

std::optional<std::chrono::duration<double>> DeviceSession::updateDuration() const {
    if (!updateStarted_ || !ended_) {
        return std::nullopt;
    }
    return *ended_ - *updateStarted_;
}

DeviceStatus DeviceSession::status() const {
    DeviceStatus shown;
    shown.node = node_;
    shown.statusText = view_.status;
    shown.serial = view_.serial;
    shown.battery = view_.battery;
    shown.batteryLow = view_.batteryLow;
    if (!view_.battery.empty() && std::isdigit(static_cast<unsigned char>(view_.battery[0]))) {
        shown.batteryMillivolts = std::stoi(view_.battery);
    }
    if (view_.status.starts_with(kCompleteText)) {
        shown.complete = true;
        shown.version = view_.status.substr(kCompleteText.size());
    } else if (view_.status.starts_with(kReloadText + " ")) {
        shown.version = view_.status.substr(kReloadText.size() + 1);
    }
    shown.answered = !view_.serial.empty() && (view_.status.starts_with(kCompleteText) ||
                                               view_.status.starts_with(kReloadText));
    return shown;
}

} // namespace velkor::cli
