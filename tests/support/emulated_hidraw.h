#pragma once

#include "sim/simulated_device.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace velkor::testing {

// A umockdev testbed with the tweezers' hidraw node, whose ioctls the simulated device
// answers, so that the real hidapi and libudev find, open and talk to it. The testbed is
// shared with child processes through the environment (UMOCKDEV_DIR). Needs the umockdev
// preload in this process (umockdev-wrapper).
class EmulatedHidraw {
public:
    // The device sends no input reports: a read of the node is held this long, then ends with
    // nothing, so that a reader thread waits instead of spinning. Wine's HID stack reads and
    // sends feature reports on one descriptor, which umockdev serves one request at a time:
    // for it reads end at once (0).
    static constexpr std::chrono::milliseconds kReadHold{200};
    explicit EmulatedHidraw(std::chrono::milliseconds readHold = kReadHold);
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw&) = delete;
    EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

    // Another HID device (a mouse), listed but never answering.
    void addOtherDevice();
    // The tweezers arrive; `device` answers their ioctls until unplug().
    void plug(std::shared_ptr<sim::SimulatedDevice> device);
    // The kernel's order: gone from the listings, then the remove events, then the rest, so
    // that a later plug() finds a clean tree.
    void unplug();
    bool plugged() const { return device_ != nullptr; }
    // The next read of the node, by any reader, gets these bytes as they would come from the
    // device (a device without numbered reports sends no ID byte).
    void sendInputReport(std::vector<std::uint8_t> bytes);
    // udev's "change" of the node, as `udevadm trigger` sends it after setting permissions.
    void announceChange();
    // The node file's permission bits, as a udev rule would set them.
    void setNodeMode(unsigned mode);
    // Hands the whole testbed to another user, so that a program of that user can list,
    // open (as far as the node's mode lets it) and watch the devices.
    void shareWith(unsigned uid, unsigned gid);
    // Transfers a program tried on a handle of the node after the device had gone.
    int refusedTransfers() const;

    struct Link; // what umockdev's handler thread answers with

private:
    void add(const std::string& tree);
    std::string root() const;

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::shared_ptr<sim::SimulatedDevice> device_;
    std::unique_ptr<Link> link_;
    unsigned int readHoldMs_ = 0;
};

} // namespace velkor::testing
