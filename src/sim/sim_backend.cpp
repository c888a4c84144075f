#include "sim/sim_backend.h"

#include <algorithm>

namespace velkor::sim {

namespace {

class SimConnection final : public HidConnection {
public:
    explicit SimConnection(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}

    int featureReportLength() override { return device_ ? device_->featureReportLength() : 0; }
    bool setFeature(std::span<const std::uint8_t> report) override {
        return device_ && device_->receive(report);
    }
    // The simulated device always answers whole reports.
    std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) override {
        if (!device_ || !device_->answer(report)) {
            return std::nullopt;
        }
        return std::min(report.size(), kReportSize);
    }

private:
    std::shared_ptr<SimulatedDevice> device_;
};

class SimReader final : public InputReader {
public:
    SimReader(std::shared_ptr<InputReaders> readers, std::string path)
        : readers_(std::move(readers)), path_(std::move(path)) {}
    ~SimReader() override {
        const std::lock_guard lock(readers_->mutex);
        readers_->byPath.erase(path_);
    }

private:
    std::shared_ptr<InputReaders> readers_;
    std::string path_;
};

} // namespace

std::string SimBackend::add(Entry entry) {
    entry.path = "sim:" + std::to_string(nextId_++);
    std::string path = entry.path;
    entries_.push_back(std::move(entry));
    notify();
    return path;
}

std::string SimBackend::plug(const std::shared_ptr<SimulatedDevice>& device) {
    device->setPluggedIn(true);
    std::string path = add(Entry{{}, DeviceAttributes{0xFF4D, 0xF524}, device});
    // A device that unplugs itself (a fault knob) leaves the list like a real one.
    device->setUnplugHandler([this, path] { unplug(path); });
    return path;
}

std::string SimBackend::plugOther(DeviceAttributes attributes) {
    return add(Entry{{}, attributes, nullptr});
}

std::string SimBackend::plugUnidentifiable() {
    return add(Entry{{}, std::nullopt, nullptr});
}

std::string SimBackend::plugUnopenable(DeviceAttributes attributes) {
    return add(Entry{{}, attributes, nullptr, false});
}

void SimBackend::unplug(const std::string& path) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.path == path; });
    if (entry == entries_.end()) {
        return;
    }
    if (entry->device) {
        entry->device->setPluggedIn(false);
    }
    entries_.erase(entry);
    notify();
}

void SimBackend::setOpenRefusal(const std::string& path, OpenError error, bool notice) {
    if (Entry* entry = find(path)) {
        entry->refusal = std::move(error);
        if (notice) {
            notify();
        }
    }
}

void SimBackend::sendInputReport(const std::string& path, std::vector<std::uint8_t> report) {
    InputReportHandler handler;
    {
        const std::lock_guard lock(readers_->mutex);
        const auto found = readers_->byPath.find(path);
        if (found == readers_->byPath.end()) {
            return;
        }
        handler = found->second;
    }
    handler(std::move(report));
}

void SimBackend::notify() {
    if (notice_) {
        notice_();
    }
}

SimBackend::Entry* SimBackend::find(const std::string& path) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.path == path; });
    return entry == entries_.end() ? nullptr : &*entry;
}

const SimBackend::Entry* SimBackend::find(const std::string& path) const {
    return const_cast<SimBackend*>(this)->find(path);
}

int SimBackend::openCount(const std::string& path) const {
    const Entry* entry = find(path);
    return entry != nullptr ? entry->opens : 0;
}

int SimBackend::openAttempts(const std::string& path) const {
    const Entry* entry = find(path);
    return entry != nullptr ? entry->attempts : 0;
}

std::vector<HidDeviceInfo> SimBackend::list() {
    ++lists_;
    std::vector<HidDeviceInfo> out;
    for (const Entry& entry : entries_) {
        out.push_back({entry.path, entry.attributes});
    }
    return out;
}

std::optional<DeviceAttributes> SimBackend::identify(const std::string& path) {
    const Entry* entry = find(path);
    return entry != nullptr ? entry->attributes : std::nullopt;
}

std::unique_ptr<HidConnection> SimBackend::open(const std::string& path, OpenError& error) {
    Entry* entry = find(path);
    error = {};
    if (entry == nullptr) {
        error.failure = OpenFailure::Gone;
        return nullptr;
    }
    ++entry->attempts;
    if (!entry->openable) {
        error.failure = OpenFailure::Other;
        return nullptr;
    }
    if (entry->refusal.failure != OpenFailure::None) {
        error = entry->refusal;
        return nullptr;
    }
    ++entry->opens;
    return std::make_unique<SimConnection>(entry->device);
}

std::unique_ptr<InputReader> SimBackend::startReader(const std::string& path,
                                                     InputReportHandler onReport) {
    if (find(path) == nullptr) {
        return nullptr;
    }
    const std::lock_guard lock(readers_->mutex);
    readers_->byPath[path] = std::move(onReport);
    return std::make_unique<SimReader>(readers_, path);
}

} // namespace velkor::sim
