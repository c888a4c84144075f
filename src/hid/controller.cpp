#include "hid/controller.h"

#include <algorithm>
#include <set>
#include <string>

namespace velkor {

namespace {

// How often a device whose creation failed is tried again when the handler asks for it.
constexpr int kCreateRetries = 3;

class ScopeFlag {
public:
    explicit ScopeFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopeFlag() { flag_ = false; }
    ScopeFlag(const ScopeFlag&) = delete;
    ScopeFlag& operator=(const ScopeFlag&) = delete;

private:
    bool& flag_;
};

} // namespace

HidController::HidController(HidBackend& backend, Post post)
    : backend_(backend), post_(std::move(post)), alive_(std::make_shared<bool>(true)) {
    requestScan();
}

HidController::~HidController() {
    *alive_ = false;
    for (const std::shared_ptr<HidDevice>& device : list_) {
        device->closeHandles();
    }
}

void HidController::requestScan() {
    if (scanning_) {
        scanAgain_ = true;
        return;
    }
    if (scanPosted_) {
        return;
    }
    scanPosted_ = true;
    post_([this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto token = alive.lock(); token && *token) {
            scanPosted_ = false;
            scan();
        }
    });
}

void HidController::requestDeviceChange() {
    changeOwed_ = true;
    requestScan();
}

std::vector<std::shared_ptr<HidDevice>> HidController::freshObjects(bool& failed) {
    std::vector<std::shared_ptr<HidDevice>> fresh;
    for (HidDeviceInfo info : backend_.list()) {
        for (int attempt = 0; !info.attributes; ++attempt) {
            bool handled = false;
            bool retry = false;
            if (events_.createError) {
                events_.createError(info, handled, retry);
            }
            if (retry && attempt < kCreateRetries) {
                info.attributes = backend_.identify(info.path);
                continue;
            }
            if (!handled) {
                failed = true;
                return {};
            }
            break;
        }
        if (info.attributes) {
            fresh.push_back(std::make_shared<HidDevice>(backend_, std::move(info)));
        }
    }
    return fresh;
}

bool HidController::inList(const HidDevice* device) const {
    return std::any_of(list_.begin(), list_.end(),
                       [device](const auto& entry) { return entry.get() == device; });
}

void HidController::scan() {
    if (scanning_) {
        scanAgain_ = true;
        return;
    }
    const ScopeFlag scanning(scanning_);
    do {
        scanAgain_ = false;
        bool failed = false;
        const std::vector<std::shared_ptr<HidDevice>> fresh = freshObjects(failed);
        if (failed) {
            return;
        }
        std::set<std::string> present;
        for (const auto& device : fresh) {
            present.insert(device->path());
        }

        bool changed = false;
        const std::vector<std::shared_ptr<HidDevice>> before = list_;
        for (std::size_t i = before.size(); i-- > 0;) {
            const std::shared_ptr<HidDevice>& device = before[i];
            if (!inList(device.get()) ||
                (device->pluggedIn() && present.count(device->path()) != 0)) {
                continue;
            }
            device->closeHandles();
            device->pluggedIn_ = false;
            changed = true;
            if (events_.removal) {
                events_.removal(device);
            }
            if (!device->checkedOut() && inList(device.get())) {
                list_.erase(std::find(list_.begin(), list_.end(), device));
            }
        }

        for (const std::shared_ptr<HidDevice>& device : fresh) {
            const bool known = std::any_of(list_.begin(), list_.end(), [&](const auto& entry) {
                return entry->pluggedIn() && entry->path() == device->path();
            });
            if (known) {
                continue;
            }
            list_.push_back(device);
            changed = true;
            if (events_.arrival) {
                events_.arrival(device);
            }
        }

        // A device that could not be opened is tried again by the handlers' enumeration of
        // the device-change event: its node may have become accessible or free.
        if (changed || !firstScanDone_ || changeOwed_ || awaitingClaim()) {
            firstScanDone_ = true;
            changeOwed_ = false;
            if (events_.deviceChange) {
                events_.deviceChange();
            }
        }
    } while (scanAgain_);
}

int HidController::enumerate() {
    int reported = 0;
    const std::vector<std::shared_ptr<HidDevice>> snapshot = list_;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (!snapshot[i]->pluggedIn()) {
            continue;
        }
        ++reported;
        if (events_.enumerate && !events_.enumerate(snapshot[i], static_cast<int>(i))) {
            break;
        }
    }
    return reported;
}

bool HidController::awaitingClaim() const {
    return std::any_of(list_.begin(), list_.end(), [](const auto& device) {
        return device->pluggedIn() && !device->checkedOut() &&
               device->openError().failure != OpenFailure::None;
    });
}

// Claiming opens the device and so takes its lock; a device that cannot be opened (no
// access, held by another program) is not claimed, and its openError() says why.
bool HidController::checkOut(const std::shared_ptr<HidDevice>& device) {
    if (!device || !inList(device.get()) || !device->pluggedIn() || device->checkedOut()) {
        return false;
    }
    if (device->reopen() == nullptr) {
        return false;
    }
    device->checkedOut_ = true;
    if (events_.deviceData) {
        device->reader_ = backend_.startReader(
            device->path(), [this, alive = std::weak_ptr<bool>(alive_),
                             target = std::weak_ptr<HidDevice>(device)](auto report) {
                post_([this, alive, target, report = std::move(report)]() mutable {
                    if (const auto token = alive.lock(); token && *token) {
                        deliverInputReport(target, std::move(report));
                    }
                });
            });
    }
    return true;
}

void HidController::deliverInputReport(const std::weak_ptr<HidDevice>& target,
                                       std::vector<std::uint8_t> report) {
    const std::shared_ptr<HidDevice> device = target.lock();
    if (!device || !inList(device.get()) || !device->checkedOut() || report.empty() ||
        !events_.deviceData) {
        return;
    }
    events_.deviceData(device, report.front(), std::span(report).subspan(1));
}

void HidController::release(const std::shared_ptr<HidDevice>& device) {
    if (!device) {
        return;
    }
    device->closeHandles();
    device->released_ = true;
    device->checkedOut_ = false;
    const auto entry = std::find(list_.begin(), list_.end(), device);
    if (entry == list_.end()) {
        return;
    }
    if (device->pluggedIn()) {
        *entry = std::make_shared<HidDevice>(
            backend_, HidDeviceInfo{device->path(), device->attributes(), device->port()});
    } else {
        list_.erase(entry);
    }
}

} // namespace velkor
