#include "hid/linux/hidraw_backend.h"
#include "protocol/report.h"
#include "sim/simulated_device.h"
#include "support/emulated_hidraw.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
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

// The kernel's answer to one feature ioctl on a node: its result (the byte count) and errno.
struct Ioctl {
    int result;
    int error;
    bool operator==(const Ioctl&) const = default;
};

Ioctl featureIoctl(int fd, bool set, CommandReport& report) {
    errno = 0;
    const int result =
        ioctl(fd, set ? HIDIOCSFEATURE(kReportSize) : HIDIOCGFEATURE(kReportSize), report.data());
    return {result, result < 0 ? errno : 0};
}

TEST(EmulatedNode, TransferFaultsFailTheIoctlsAsTheKernelDoes) {
    using Kind = testing::TransferFault::Kind;
    constexpr Ioctl kWhole{25, 0};
    constexpr std::uint8_t kSerial = code(Command::ReadSerial);
    const struct {
        const char* name;
        testing::TransferFault fault;
        // For three requests of the serial number (each a set and a get): what each ioctl
        // gives, how many of the requests the device took and how many transfers the fault
        // struck.
        std::vector<Ioctl> ioctls;
        std::size_t taken;
        int faulted;
    } cases[] = {
        {"the second set fails",
         {.kind = Kind::SetFails, .error = EPIPE, .onlyCommand = kSerial, .startAfter = 1},
         {kWhole, kWhole, {-1, EPIPE}, kWhole, kWhole, kWhole},
         2,
         1},
        // The get after the failed set answers the request before: it is the second's still.
        {"two sets fail",
         {.kind = Kind::SetFails, .error = ENODEV, .count = 2, .onlyCommand = kSerial},
         {{-1, ENODEV}, kWhole, {-1, ENODEV}, kWhole, kWhole, kWhole},
         1,
         2},
        {"two gets fail",
         {.kind = Kind::GetFails, .error = ETIMEDOUT, .count = 2, .startAfter = 1},
         {kWhole, kWhole, kWhole, {-1, ETIMEDOUT}, kWhole, {-1, ETIMEDOUT}},
         3,
         2},
        {"a get of another command is left alone",
         {.kind = Kind::GetFails, .error = EIO, .onlyCommand = code(Command::ReadVersion)},
         {kWhole, kWhole, kWhole, kWhole, kWhole, kWhole},
         3,
         0},
        {"a get cut to one byte",
         {.kind = Kind::ShortGet, .length = 1, .startAfter = 2},
         {kWhole, kWhole, kWhole, kWhole, kWhole, {1, 0}},
         3,
         1},
        {"an empty get",
         {.kind = Kind::ShortGet},
         {kWhole, {0, 0}, kWhole, kWhole, kWhole, kWhole},
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EmulatedHidraw hidraw;
        const auto device = std::make_shared<sim::SimulatedDevice>();
        hidraw.plugAt(2, device);
        hidraw.setTransferFault(2, c.fault);
        const int fd = open("/dev/hidraw2", O_RDWR);
        ASSERT_GE(fd, 0);
        std::vector<Ioctl> got;
        for (int i = 0; i < 3; ++i) {
            CommandReport out = request(Command::ReadSerial);
            got.push_back(featureIoctl(fd, true, out));
            CommandReport in{};
            got.push_back(featureIoctl(fd, false, in));
        }
        close(fd);
        EXPECT_EQ(got, c.ioctls);
        EXPECT_EQ(device->receivedCount(), c.taken) << "a failed set never reaches the device";
        EXPECT_EQ(hidraw.faultedTransfers(2), c.faulted);
    }
}

// A short get hands over the start of the device's answer and leaves the rest of the
// caller's buffer as it was, as hidraw copies only what the device sent.
TEST(EmulatedNode, AShortGetIsTheAnswerCutShort) {
    testing::EmulatedHidraw hidraw;
    const auto device = std::make_shared<sim::SimulatedDevice>();
    hidraw.plug(device);
    hidraw.setTransferFault({.kind = testing::TransferFault::Kind::ShortGet, .length = 24});
    const int fd = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(fd, 0);
    CommandReport out = request(Command::ReadSerial);
    ASSERT_EQ(featureIoctl(fd, true, out), (Ioctl{25, 0}));
    CommandReport in{};
    in[report::kStatus] = 2;
    EXPECT_EQ(featureIoctl(fd, false, in), (Ioctl{24, 0}));
    CommandReport whole{};
    whole[report::kStatus] = 0xAA;
    EXPECT_EQ(featureIoctl(fd, false, whole), (Ioctl{25, 0}));
    close(fd);
    CommandReport expected = whole;
    expected[report::kStatus] = 2;
    EXPECT_EQ(in, expected);
    EXPECT_EQ(whole[1], 0x71) << "the serial number's first byte";
}

} // namespace
} // namespace velkor
