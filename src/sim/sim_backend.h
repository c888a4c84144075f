#pragma once

#include "hid/backend.h"
#include "sim/simulated_device.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velkor::sim {

// The input-report handlers of the claimed devices, shared with their readers.
struct InputReaders {
    std::mutex mutex;
    std::map<std::string, InputReportHandler> byPath;
};

// A HID backend of simulated devices: tweezers, other HID devices, and devices that cannot
// be identified or opened. Plugging and unplugging sends a change notice.
class SimBackend final : public HidBackend {
public:
    // Plugs in at the end of the system's list; returns the device's path.
    std::string plug(const std::shared_ptr<SimulatedDevice>& device);
    std::string plugOther(DeviceAttributes attributes);
    std::string plugUnidentifiable();
    std::string plugUnopenable(DeviceAttributes attributes);
    void unplug(const std::string& path);
    // Every open of the device fails with `error` from now on, until it is set back to failure
    // None. `notice` sends a change notice with it, as udev does when a node's permissions are
    // set again.
    void setOpenRefusal(const std::string& path, OpenError error, bool notice = false);
    // An input report from a claimed device's reader.
    void sendInputReport(const std::string& path, std::vector<std::uint8_t> report);

    void setChangeNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    int openCount(const std::string& path) const;
    // Opens tried, refused ones included.
    int openAttempts(const std::string& path) const;
    // Lists made: one per scan.
    int listCount() const { return lists_; }

    std::vector<HidDeviceInfo> list() override;
    std::optional<DeviceAttributes> identify(const std::string& path) override;
    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override;
    std::unique_ptr<InputReader> startReader(const std::string& path,
                                             InputReportHandler onReport) override;

private:
    struct Entry {
        std::string path;
        std::optional<DeviceAttributes> attributes;
        std::shared_ptr<SimulatedDevice> device; // null: another kind of HID device
        bool openable = true;
        OpenError refusal{};
        int opens = 0;
        int attempts = 0;
    };

    std::string add(Entry entry);
    Entry* find(const std::string& path);
    const Entry* find(const std::string& path) const;
    void notify();

    std::vector<Entry> entries_;
    int nextId_ = 0;
    int lists_ = 0;
    std::function<void()> notice_;
    std::shared_ptr<InputReaders> readers_ = std::make_shared<InputReaders>();
};

} // namespace velkor::sim
