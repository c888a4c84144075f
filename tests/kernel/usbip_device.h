#pragma once

#include "sim/simulated_device.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velkor::testing {

// What the USB link does to the feature transfers (GET_REPORT and SET_REPORT on the control
// endpoint), beside the device model's own faults. A count applies to that many of the next.
struct UsbFaults {
    int after = 0;      // feature transfers answered as the device model says before these
    int stalls = 0;     // the endpoint stalls: the host sees -EPIPE
    int unanswered = 0; // no answer: the host unlinks the request after its time-out
    // Answers to GET_REPORT that end early: this many bytes on the wire, of the 24.
    int shortAnswers = 0;
    std::size_t shortLength = 10;
};

// The tweezers as a USB device behind the kernel's USB/IP host controller (vhci_hcd), which
// usbcore enumerates and usbhid drives as it would a real one. It plays the device's side of
// the USB/IP protocol over one end of a socket pair whose other end it hands to vhci_hcd's
// `attach`, answering the standard and HID class requests from its descriptors and the feature
// transfers from the simulated device, on a thread of its own. Needs root and the modules.
class UsbipDevice {
public:
    // `port`: the host controller's port, counted from 0 among its USB 2 ports.
    explicit UsbipDevice(int port = 0);
    ~UsbipDevice();
    UsbipDevice(const UsbipDevice&) = delete;
    UsbipDevice& operator=(const UsbipDevice&) = delete;

    // The device is attached at full speed; returns its hidraw node once usbhid has made it.
    // The device model's unplug knobs detach it as a pulled cable would: at once, leaving
    // the transfer under way unanswered.
    std::string plug(std::shared_ptr<sim::SimulatedDevice> device);
    // Another HID device on the bus, of another vendor: a three-button mouse with the boot
    // mouse's report descriptor (HID 1.11, appendix B.2), which sends no reports and stalls
    // every report request.
    std::string plugMouse();
    // The cable is pulled (the link closes); returns once the kernel has freed the port.
    void unplug();
    bool plugged() const;
    // The kernel's name for the device: its bus and the port chain ("1-2"), what the
    // command line shows as the device's port.
    std::string usbPort() const;
    void setFaults(const UsbFaults& faults);
    // Feature transfers the kernel passed on, answered or not.
    int featureRequests() const;
    // An input report for the interrupt IN endpoint: it answers the host's next request there
    // (at most 64 bytes, the endpoint's packet size). One longer than the request's buffer
    // is a babble, which the host controller reports as -EOVERFLOW with no data.
    void sendInputReport(std::vector<std::uint8_t> report);
    int inputReportsSent() const;
    // The buffer length of the last interrupt IN request the host made.
    std::size_t inputRequestLength() const;
    // Feature transfers left unanswered that the kernel took back (RET_UNLINK, -ECONNRESET).
    int unlinkedUnanswered() const;

private:
    struct Submit;
    void serve(int fd, int wakeFd);
    bool sendQueuedInput(int fd);
    bool handle(int fd, const Submit& submit, std::span<const std::uint8_t> data);
    bool answerControl(int fd, const Submit& submit, std::span<const std::uint8_t> data);
    bool answerFeature(int fd, const Submit& submit, std::span<const std::uint8_t> data);
    std::string attach();
    void disconnect();
    void waitUntilPortIsFree() const;

    int port_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int wakeFd_ = -1; // an eventfd: an input report is queued
    bool attached_ = false;
    std::shared_ptr<sim::SimulatedDevice> device_;
    bool mouse_ = false;
    std::atomic<bool> unplugAsked_{false};
    UsbFaults faults_;
    // Requests not answered, by sequence number: feature transfers left so on purpose, and
    // the interrupt IN requests that wait for an input report.
    std::set<std::uint32_t> unanswered_;
    std::map<std::uint32_t, std::size_t> waitingForInput_; // with each one's buffer length
    std::size_t inputRequestLength_ = 0;
    int featureRequests_ = 0;
    int unlinkedUnanswered_ = 0;
    std::deque<std::vector<std::uint8_t>> inputReports_;
    int inputReportsSent_ = 0;
    std::thread thread_;
};

} // namespace velkor::testing
