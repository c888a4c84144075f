#pragma once

#include "sim/simulated_device.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace velkor::testing {

// A feature transfer as the kernel's hidraw ioctls fail it, whatever the device would have
// done: HIDIOCSFEATURE or HIDIOCGFEATURE fails with an errno, or a get completes with fewer
// bytes than asked (the ioctl's result is the byte count, which hidapi passes on). A failed
// set never reaches the device; a short get is the device's answer cut short. Placed as
// sim::Faults places its counted faults: only transfers of `onlyCommand` (0: of every
// command), from its (startAfter + 1)th request on, for `count` transfers of that kind. A get
// belongs to the request it answers, the last one the device took.
struct TransferFault {
    enum class Kind { SetFails, GetFails, ShortGet };
    Kind kind = Kind::SetFails;
    int error = 0;          // SetFails, GetFails: EPIPE, EIO, ENODEV, ETIMEDOUT...
    std::size_t length = 0; // ShortGet: the bytes handed over, report ID included
    int count = 1;
    std::uint8_t onlyCommand = 0;
    int startAfter = 0;
};

// A umockdev testbed with the tweezers' hidraw nodes, whose ioctls simulated devices answer,
// so that the real hidapi and libudev find, open and talk to them. Each node /dev/hidrawN has
// a HID parent of its own (0003:FF4D:F524.000<N+1>), minor N, ioctl handler and input-report
// queue. The calls without a node number are node 0's. The testbed is shared with child
// processes through the environment (UMOCKDEV_DIR). Needs the umockdev preload in this
// process (umockdev-wrapper).
class EmulatedHidraw {
public:
    // The device sends no input reports: a read of the node is held this long, then ends with
    // nothing, so that a reader thread waits instead of spinning. Wine's HID stack reads and
    // sends feature reports on one descriptor, which umockdev serves one request at a time:
    // for it reads end at once (0).
    static constexpr std::chrono::milliseconds kReadHold{200};
    // The other device's node, clear of the numbers tests plug tweezers at.
    static constexpr int kOtherDeviceNumber = 9;

    explicit EmulatedHidraw(std::chrono::milliseconds readHold = kReadHold);
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw&) = delete;
    EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

    // Another HID device (a mouse) at /dev/hidraw<kOtherDeviceNumber>, listed but never
    // answering.
    void addOtherDevice();
    // A tweezers device arrives at /dev/hidraw<number>, whose path this returns; `device`
    // answers its ioctls until unplugAt(number). A device already there is unplugged first.
    // With a `port` ("1-4.2") its HID device sits under a USB device of that name, on its
    // interface 0, as usbhid's do; without one it is virtual, as a uhid device is. A device
    // given no image version takes the embedded image's: after an update it reports it.
    std::string plugAt(int number, std::shared_ptr<sim::SimulatedDevice> device,
                       const std::string& port = {});
    void plug(std::shared_ptr<sim::SimulatedDevice> device) { plugAt(0, std::move(device)); }
    // The kernel's order: gone from the listings, then the remove events, then the rest, so
    // that a later plug finds a clean tree.
    void unplugAt(int number);
    void unplug() { unplugAt(0); }
    bool plugged(int number) const;
    bool plugged() const { return plugged(0); }
    // The next read of the node, by any reader, gets these bytes as they would come from the
    // device (a device without numbered reports sends no ID byte).
    void sendInputReport(int number, std::vector<std::uint8_t> bytes);
    void sendInputReport(std::vector<std::uint8_t> bytes) { sendInputReport(0, std::move(bytes)); }
    // udev's "change" of the node, as `udevadm trigger` sends it after setting permissions.
    void announceChange(int number);
    void announceChange() { announceChange(0); }
    // The node file's permission bits, as a udev rule would set them.
    void setNodeMode(int number, unsigned mode);
    void setNodeMode(unsigned mode) { setNodeMode(0, mode); }
    // Hands the whole testbed to another user, so that a program of that user can list,
    // open (as far as the node's mode lets it) and watch the devices.
    void shareWith(unsigned uid, unsigned gid);
    // The node's next transfers fail as `fault` says; counting starts afresh with each call.
    void setTransferFault(int number, const TransferFault& fault);
    void setTransferFault(const TransferFault& fault) { setTransferFault(0, fault); }
    void clearTransferFault(int number);
    void clearTransferFault() { clearTransferFault(0); }
    // Transfers the node's fault has failed or cut short since it was set.
    int faultedTransfers(int number) const;
    int faultedTransfers() const { return faultedTransfers(0); }
    // Transfers a program tried on a handle of the node after the device had gone.
    int refusedTransfers(int number) const;
    int refusedTransfers() const { return refusedTransfers(0); }

    struct Link; // what umockdev's handler thread answers with

private:
    struct Node {
        UMockdevIoctlBase* handler = nullptr;
        std::unique_ptr<Link> link;
        std::shared_ptr<sim::SimulatedDevice> device;
        // Where its HID device sits in sysfs, and the USB devices above it, child first.
        std::string hidSysPath;
        std::vector<std::string> usbSysPaths;
    };

    void add(const std::string& tree);
    std::string root() const;
    Node& node(int number);

    UMockdevTestbed* testbed_ = nullptr;
    std::map<int, Node> nodes_;
    unsigned int readHoldMs_ = 0;
};

} // namespace velkor::testing
