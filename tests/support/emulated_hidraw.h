#pragma once

#include "sim/simulated_device.h"

#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace velkor::testing {

// A umockdev testbed with the tweezers' hidraw node, whose ioctls the simulated device
// answers, so that the real hidapi and libudev find, open and talk to it. The testbed is
// shared with child processes through the environment (UMOCKDEV_DIR). Needs the umockdev
// preload in this process (umockdev-wrapper).
class EmulatedHidraw {
public:
    EmulatedHidraw();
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
};

} // namespace velkor::testing
