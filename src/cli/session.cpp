#include "cli/session.h"

#include "cli/device_nodes.h"
#include "cli/ending_code.h"
#include "cli/node_name.h"
#include "core/discovery.h"
#include "hid/open_error_text.h"
#include "qt/guard.h"
#include "update/firmware_version.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace velkor::cli {

namespace {

// Ticks that found the device without its offering the update: it does not answer.
constexpr int kOfferTicks = 4;
// A transfer fails as soon as the device is pulled; its removal notice comes a little later.
// A failure waits this long to be told apart from a removal.
constexpr std::chrono::milliseconds kRemovalGrace{2000};

const std::string kRemovedLine = removedLine(kModel17Text);
const std::string kInterruptedLine = "Прервано до начала обновления: устройство не тронуто";
const std::string kFinishingNote =
    "Прерывание: обновление будет доведено до конца; второе прерывание остановит его";
const std::string kStoppingNote = "Обновление остановится после текущего блока";
const std::string kUnstoppableNote = "Метка обновления не подтверждена устройством: обновление "
                                     "будет доведено до конца, иначе устройство может считать "
                                     "прошивку полной";

} // namespace

std::string alreadyCurrentText() {
    return "Прошивка " + std::string(kFirmwareVersion) + " уже записана: устройство не тронуто";
}

DeviceSession::DeviceSession(HidBackend& backend, Output& output, Settings settings)
    : output_(output), settings_(std::move(settings)),
      selected_(backend, settings_.node, settings_.port), owner_(std::make_unique<QObject>()),
      view_(output), dialogs_(output) {
    timers_ = std::make_unique<QtTimers>(owner_.get(), [this](TimerId id) { onTimer(id); });
    core_ = std::make_unique<Core>(
        selected_, [this](std::function<void()> call) { post(std::move(call)); },
        Ports{view_, *timers_, dialogs_, clock_},
        [this](const std::function<void()>& handler) { guarded(handler); }, settings_.trace,
        settings_.watch);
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
    runGuarded(handler, [this](const std::string& error) {
        dialogs_.show(error, "velkor-updater-cli", BoxIcon::Error);
    });
}

ExitCode DeviceSession::run() {
    if (settings_.watchNotices) {
        settings_.watchNotices(owner_.get(), [this] { core_->hid().requestScan(); });
    }
    QEventLoop loop;
    loop_ = &loop;
    if (settings_.wait && settings_.waitSeconds) {
        // A coarse timer may fire up to 5 % early; the wait is a promise to the user.
        QTimer::singleShot(
            std::chrono::milliseconds(static_cast<long long>(*settings_.waitSeconds * 1000.0)),
            Qt::PreciseTimer, owner_.get(), [this] { endWait(); });
    }
    if (phase_ != Phase::Ended) {
        loop.exec();
    }
    loop_ = nullptr;
    return code_;
}

void DeviceSession::interrupt(int count) {
    if (phase_ == Phase::Ended) {
        return;
    }
    if (phase_ == Phase::Waiting) {
        finish(ExitCode::Interrupted, kInterruptedLine);
    } else if (!core_->updater().running()) {
        // Its ending is being told already.
    } else if (count == 1) {
        output_.note(kFinishingNote);
    } else {
        stop();
    }
}

void DeviceSession::stop() {
    if (phase_ != Phase::Programming || !core_->updater().running()) {
        return;
    }
    core_->updater().requestStop();
    output_.note(core_->updater().markConfirmed() ? kStoppingNote : kUnstoppableNote);
}

// A wait that found no device it could open ends with what it found.
void DeviceSession::endWait() {
    if (phase_ != Phase::Waiting) {
        return;
    }
    const std::shared_ptr<HidDevice>& current = core_->state().currentDevice;
    if (!current) {
        finish(ExitCode::NoDevice, kDeviceAbsentText);
    } else if (current->openError().failure != OpenFailure::None) {
        finishRefused();
    }
}

// Only a tick on an opened device asks the device anything.
void DeviceSession::onTimer(TimerId timer) {
    const std::shared_ptr<HidDevice>& current = core_->state().currentDevice;
    const bool polling = timer == TimerId::Poll && current && current->checkedOut();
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

bool DeviceSession::deviceRemoved() const {
    if (!claimedOnce_) {
        return false;
    }
    const auto& all = core_->hid().devices();
    return std::none_of(all.begin(), all.end(), [this](const auto& device) {
        return device->pluggedIn() && sameNode(device->path(), node_);
    });
}

void DeviceSession::evaluate() {
    if (phase_ == Phase::Ended) {
        return;
    }
    const SharedState& state = core_->state();
    if (settings_.node) {
        const auto& all = core_->hid().devices();
        if (std::any_of(all.begin(), all.end(), [this](const auto& device) {
                return sameNode(device->path(), *settings_.node) &&
                       device->attributes() != kDeviceIdentity;
            })) {
            finish(ExitCode::Usage, notTweezersText(*settings_.node));
            return;
        }
    }
    if (state.currentDevice) {
        claimedOnce_ = true;
        node_ = state.currentDevice->path();
        port_ = state.currentDevice->port();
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
        // A device found while waiting is the one: a second that comes later stays unseen.
        if (state.currentDevice) {
            settings_.node = node_;
            selected_.select(node_);
        }
    }
    if (!dialogs_.shown.empty()) {
        finish(ExitCode::NoAnswer, dialogs_.shown.back());
        return;
    }
    if (!state.currentDevice) {
        if (claimedOnce_ && !deviceRemoved()) {
            // Still plugged in: an input report took it from the core, a device change
            // finds it again.
            if (!findAgainAsked_) {
                findAgainAsked_ = true;
                core_->hid().requestDeviceChange();
            }
            return;
        }
        if (claimedOnce_ && !settings_.wait) {
            finish(ExitCode::Removed, kRemovedLine);
        } else if (firstScanDone_ && !settings_.wait) {
            finish(ExitCode::NoDevice, kDeviceAbsentText);
        }
        return;
    }
    findAgainAsked_ = false;
    if (state.currentDevice->openError().failure != OpenFailure::None) {
        // While waiting, access may come (udev applies its rule) and a holder may let go;
        // the wait's end tells what still stands in the way.
        if (!settings_.wait) {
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
        offered_ = status();
        if (settings_.onOffered) {
            settings_.onOffered(*offered_);
        }
        if (settings_.skipCurrent && offered_->complete && offered_->version == kFirmwareVersion) {
            skipped_ = true;
            versionAfter_ = offered_->version;
            finish(ExitCode::Success, alreadyCurrentText());
            return;
        }
        startUpdate();
    } else if (ticksWithDevice_ >= kOfferTicks) {
        finish(ExitCode::NoAnswer, "Устройство не отвечает");
    }
}

// The update button's click, once the poll offers it. As in the window, a box during the
// start (the under-way mark not confirmed) does not stop the programming that follows.
void DeviceSession::startUpdate() {
    phase_ = Phase::Starting;
    updateStarted_ = std::chrono::steady_clock::now();
    guarded([this] { core_->updater().start(); });
    if (core_->updater().markConfirmed()) {
        output_.stage(UpdateStage::UnderWay);
    }
    phase_ = Phase::Programming;
    evaluateProgramming();
}

// A success stands even if the device goes right after it; a failure followed by the
// device's removal is told as the removal.
void DeviceSession::evaluateProgramming() {
    const UpdateOutcome& outcome = core_->updater().outcome();
    if (outcome.ending == UpdateEnding::Completed) {
        // The version the device reports now, as the next tick would show it; a tick that read
        // nothing leaves it unknown rather than the one read before the update.
        guarded([this] { core_->poll().tick(); });
        verification_ = verificationOf(core_->poll().reading());
        if (verification_) {
            versionAfter_ = verification_->version;
        }
        finishUpdate(UpdateEnding::Completed);
    } else if (!core_->state().currentDevice && deviceRemoved()) {
        finishUpdate(UpdateEnding::Removed);
    } else if (outcome.ending == UpdateEnding::NotRecorded) {
        // Nothing was sent: no removal to wait for.
        finishUpdate(UpdateEnding::NotRecorded);
    } else if (outcome.ending != UpdateEnding::None) {
        // An exchange that found no device is the removal once the device is gone from the
        // system.
        const UpdateEnding ending = outcome.ending == UpdateEnding::NoDevice && deviceRemoved()
                                        ? UpdateEnding::Removed
                                        : outcome.ending;
        if (endingCode(ending) == ExitCode::WriteFailed) {
            failedChunk_ = outcome.failedChunk;
        }
        fail(ending);
    }
}

// The first failure is the one told, unless the device turns out to have gone.
void DeviceSession::fail(UpdateEnding ending) {
    if (failure_) {
        return;
    }
    failure_ = ending;
    // Nothing more goes to the device; only its removal may still be noticed. A scan looks for
    // it at once: the removal's notice may come late, or not to this process.
    stopTimers();
    core_->hid().requestScan();
    QTimer::singleShot(kRemovalGrace, owner_.get(), [this] {
        if (phase_ != Phase::Ended) {
            finishUpdate(*failure_);
        }
    });
}

void DeviceSession::finishUpdate(UpdateEnding ending) {
    ending_ = ending;
    finish(endingCode(ending), endingText(ending, core_->updater().outcome()));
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
    for (const TimerId id : kAllTimers) {
        timers_->setTimerEnabled(id, false);
    }
}

// The device goes back to the HID layer and nothing runs any more. An update the session lets go
// of during its run was stopped; one that ended by itself is told by its own ending.
void DeviceSession::finish(ExitCode code, std::string message) {
    if (updateStarted_ && !ending_) {
        ending_ =
            core_->updater().running() ? UpdateEnding::Stopped : core_->updater().outcome().ending;
    }
    if (code != ExitCode::WriteFailed) {
        failedChunk_.reset();
    }
    phase_ = Phase::Ended;
    ended_ = std::chrono::steady_clock::now();
    code_ = code;
    message_ = std::move(message);
    stopTimers();
    guarded([this] { core_->release(); });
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
    const PollReading& reading = core_->poll().reading();
    DeviceStatus shown;
    shown.node = node_;
    shown.port = port_;
    shown.statusText = view_.status;
    shown.serial = view_.serial;
    shown.battery = view_.battery;
    shown.batteryLow = reading.batteryLow;
    shown.batteryMillivolts = reading.millivolts;
    shown.version = reading.version;
    shown.complete = reading.complete;
    shown.answered = !view_.serial.empty() && reading.firmwareShown;
    return shown;
}

} // namespace velkor::cli
