#include "device/linux_hid_backend.h"
#include "device/report.h"
#include "sim/simulated_device.h"
#include "support/emulated_hidraw.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The emulated node itself, through the real hidapi: several tweezers side by side, each
// answered by its own simulated device only. No event loop runs here: the backend's readers
// call back on threads of their own.

namespace velkor {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 10s;

CommandReport request(Command command) {
    CommandReport r{};
    r[report::kStatus] = code(command);
    return r;
}

std::vector<std::string> listedPaths(LinuxHidBackend& backend) {
    std::vector<std::string> paths;
    for (const HidDeviceInfo& info : backend.list()) {
        paths.push_back(info.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The serial number's first bytes, as one exchange on the connection reads them.
std::vector<std::uint8_t> serialOf(HidConnection& connection) {
    const CommandReport out = request(Command::ReadSerial);
    CommandReport in{};
    if (!connection.setFeature(out) || !connection.getFeature(in)) {
        return {};
    }
    return {in.begin() + 1, in.begin() + 3};
}

TEST(EmulatedNode, EachNodeIsAnsweredByItsOwnDeviceAndGoesAlone) {
    testing::EmulatedHidraw hidraw;
    const auto first = std::make_shared<sim::SimulatedDevice>();
    const auto second = std::make_shared<sim::SimulatedDevice>();
    first->setSerial({0x11, 0x22});
    second->setSerial({0x33, 0x44});
    hidraw.addOtherDevice();
    hidraw.plug(first);
    EXPECT_EQ(hidraw.plugAt(3, second), "/dev/hidraw3");
    EXPECT_TRUE(hidraw.plugged() && hidraw.plugged(3) && !hidraw.plugged(1));

    LinuxHidBackend backend;
    const std::string mouse =
        "/dev/hidraw" + std::to_string(testing::EmulatedHidraw::kOtherDeviceNumber);
    EXPECT_EQ(listedPaths(backend),
              (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw3", mouse}));
    OpenError error;
    std::unique_ptr<HidConnection> one = backend.open("/dev/hidraw0", error);
    std::unique_ptr<HidConnection> three = backend.open("/dev/hidraw3", error);
    ASSERT_TRUE(one && three);
    EXPECT_EQ(serialOf(*three), (std::vector<std::uint8_t>{0x33, 0x44}));
    EXPECT_EQ(serialOf(*one), (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(first->received(), std::vector<CommandReport>{request(Command::ReadSerial)});
    EXPECT_EQ(second->received(), std::vector<CommandReport>{request(Command::ReadSerial)});

    // Input reports reach the reader of their own node only.
    std::atomic<int> atZero{0};
    std::atomic<int> atThree{0};
    const std::unique_ptr<InputReader> zeroReader =
        backend.startReader("/dev/hidraw0", [&](std::vector<std::uint8_t>) { ++atZero; });
    const std::unique_ptr<InputReader> threeReader =
        backend.startReader("/dev/hidraw3", [&](std::vector<std::uint8_t>) { ++atThree; });
    ASSERT_TRUE(zeroReader && threeReader);
    hidraw.sendInputReport(3, {0x01});
    EXPECT_TRUE(testing::eventually([&] { return atThree.load() == 1; }, kWait));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(atZero.load(), 0);

    hidraw.unplugAt(3);
    EXPECT_FALSE(hidraw.plugged(3));
    EXPECT_EQ(listedPaths(backend), (std::vector<std::string>{"/dev/hidraw0", mouse}));
    EXPECT_TRUE(serialOf(*three).empty()) << "the gone node's handle fails";
    EXPECT_GE(hidraw.refusedTransfers(3), 1);
    EXPECT_EQ(serialOf(*one), (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(hidraw.refusedTransfers(0), 0);

    // Plugged again at the same number, with a HID parent as the first one had.
    three.reset();
    hidraw.plugAt(3, second);
    three = backend.open("/dev/hidraw3", error);
    ASSERT_TRUE(three);
    EXPECT_EQ(serialOf(*three), (std::vector<std::uint8_t>{0x33, 0x44}));
}

} // namespace
} // namespace velkor
