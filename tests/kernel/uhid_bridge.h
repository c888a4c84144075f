#pragma once

#include "sim/simulated_device.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct uhid_event;

namespace velkor::testing {

// What the link does to the device model's answers, beside the model's own faults. A count
// applies to that many of the next answers to feature reads.
struct LinkFaults {
    int shortAnswers = 0;
    std::size_t shortLength = 10; // bytes from the start of the report, report number included
    int unanswered = 0;           // no reply at all: the kernel gives up after its own timeout
};

// The tweezers as a real kernel HID device: created through /dev/uhid with the simulated
// device's report descriptor on the USB bus, its feature requests answered by the simulated
// device on a thread of its own. Needs root and the uhid module.
class UhidBridge {
public:
    UhidBridge();
    ~UhidBridge();
    UhidBridge(const UhidBridge&) = delete;
    UhidBridge& operator=(const UhidBridge&) = delete;

    // The tweezers arrive; returns their hidraw node once the kernel has made it. The device's
    // unplug knobs destroy the kernel device as a real unplug would.
    std::string plug(std::shared_ptr<sim::SimulatedDevice> device);
    // The kernel device goes (UHID_DESTROY); its node is gone when this returns.
    void unplug();
    bool plugged() const;
    void setLinkFaults(const LinkFaults& faults);
    // Feature requests the kernel passed on, answered or not.
    int requests() const;

private:
    void serve();
    void handle(const ::uhid_event& event);
    void answerGet(const ::uhid_event& event);
    void answerSet(const ::uhid_event& event);
    void leaveUnanswered();
    void destroy();
    bool write(const ::uhid_event& event);

    int fd_ = -1;
    int stopFd_ = -1;
    mutable std::mutex mutex_;
    std::shared_ptr<sim::SimulatedDevice> device_;
    bool created_ = false;
    bool goingAway_ = false;               // the device took its last command and goes next
    std::atomic<bool> unplugAsked_{false}; // set by the device model's unplug knobs
    LinkFaults faults_;
    int requests_ = 0;
    std::thread thread_;
};

} // namespace velkor::testing
