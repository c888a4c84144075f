#include "core/discovery.h"
#include "hid/linux/hidraw_backend.h"
#include "kernel/model_reports.h"
#include "kernel/uhid_bridge.h"
#include "protocol/exchange.h"
#include "protocol/memory.h"
#include "sim/simulated_device.h"
#include "support/eventually.h"
#include "support/files.h"
#include "testing/fakes.h"
#include "update/firmware_image.h"
#include "update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The Linux backend against the real kernel: a uhid device that the simulated device answers,
// seen through hid-core, hidraw, hidapi and (with udevd) the libudev monitor. Runs as root
// in the test guest, where nothing else is plugged in.

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDialogs;
using testing::FakeTimers;
using testing::FakeView;
using testing::LinkFaults;
using testing::modelAnswer;
using testing::request;
using Lines = std::vector<std::string>;

constexpr std::uint8_t kUntouched = 0xEE;
constexpr auto kEventWait = 10s;

// A verified write: parameters, sixteen data bytes and the marker, as the update sends them.
CommandReport eepromWrite() {
    CommandReport out = request(Command::EepromWrite);
    out[report::kP1] = 0x0A;
    out[report::kP2] = 0x00;
    out[report::kP3] = 0xFE;
    out[report::kP4] = 16;
    for (std::size_t k = 0; k < report::kDataSize; ++k) {
        out[report::data(k)] = static_cast<std::uint8_t>(0xA0 + k);
    }
    out[report::kMarker] = 0x22;
    return out;
}

class KernelBackendTest : public ::testing::Test {
protected:
    void plug() { node_ = bridge_.plug(device_); }
    // A fresh device model in place of one that an unplug knob took away.
    void replug() {
        device_ = std::make_shared<sim::SimulatedDevice>();
        plug();
    }
    std::unique_ptr<HidConnection> open() {
        OpenError error;
        std::unique_ptr<HidConnection> connection = backend_.open(node_, error);
        EXPECT_NE(connection, nullptr) << node_;
        EXPECT_EQ(error, OpenError{});
        return connection;
    }

    testing::UhidBridge bridge_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    LinuxHidBackend backend_;
    std::string node_;
};

TEST_F(KernelBackendTest, ListsTheTweezersByVendorAndProduct) {
    plug();
    bool listed = false;
    for (const HidDeviceInfo& info : backend_.list()) {
        listed = listed || (info.path == node_ && info.attributes == kDeviceIdentity);
    }
    EXPECT_TRUE(listed) << node_;
    EXPECT_EQ(backend_.identify(node_), kDeviceIdentity);

    // For the record: a uhid device has no USB parent, so hidapi cannot call it USB.
    hid_device_info* all = hid_enumerate(0xFF4D, 0xF524);
    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
        std::cout << "hidapi: " << info->path << " bus_type " << info->bus_type << " usage page 0x"
                  << std::hex << info->usage_page << std::dec << "\n";
    }
    hid_free_enumeration(all);

    bridge_.unplug();
    for (const HidDeviceInfo& info : backend_.list()) {
        EXPECT_NE(info.attributes, kDeviceIdentity) << "still listed after the unplug";
    }
}

TEST_F(KernelBackendTest, FeatureLengthComesFromTheKernelsDescriptor) {
    plug();
    const std::string name = std::filesystem::path(node_).filename();
    EXPECT_EQ(testing::readBytes("/sys/class/hidraw/" + name + "/device/report_descriptor"),
              device_->reportDescriptor());
    EXPECT_EQ(open()->featureReportLength(), 25);
}

// The device lock on the kernel's own node (devtmpfs) and lock table.
TEST_F(KernelBackendTest, SecondOpenIsRefusedWhileTheFirstHoldsTheNode) {
    plug();
    std::unique_ptr<HidConnection> first = open();
    OpenError error;
    EXPECT_EQ(backend_.open(node_, error), nullptr);
    EXPECT_EQ(error.failure, OpenFailure::Busy);
    EXPECT_THAT(error.holder, ::testing::HasSubstr("(pid " + std::to_string(getpid()) + ")"));

    first.reset();
    EXPECT_NE(open(), nullptr) << "free again once the first lets go";
}

TEST_F(KernelBackendTest, SetAndGetCarryWholeReports) {
    plug();
    const std::unique_ptr<HidConnection> connection = open();
    for (const CommandReport& out : {eepromWrite(), request(Command::ReadSerial)}) {
        SCOPED_TRACE(static_cast<int>(out[report::kStatus]));
        ASSERT_TRUE(connection->setFeature(out));
        ASSERT_FALSE(device_->received().empty());
        EXPECT_EQ(device_->received().back(), out);
        CommandReport in{};
        in.fill(kUntouched);
        ASSERT_EQ(connection->getFeature(in), kReportSize);
        EXPECT_EQ(in, modelAnswer(out)) << "report number 0 first, then the 24 bytes";
    }
}

// What the backend makes of each kind of answer the kernel passes on: a read counts the bytes
// that came and leaves the rest of the caller's buffer alone; an empty answer counts none; an
// error and no answer at all fail the read.
TEST_F(KernelBackendTest, AnswersAsTheBackendPromises) {
    const struct {
        const char* name;
        LinkFaults link;
        sim::Faults model;
        std::optional<std::size_t> read;
    } rows[] = {
        {"whole", {}, {}, 25},
        {"24 bytes", {.shortAnswers = 1, .shortLength = 24}, {}, 24},
        {"10 bytes", {.shortAnswers = 1, .shortLength = 10}, {}, 10},
        {"empty", {.shortAnswers = 1, .shortLength = 0}, {}, 0},
        {"error", {}, {.failReads = 1}, std::nullopt},
        {"no answer (the kernel waits about 5 s)", {.unanswered = 1}, {}, std::nullopt},
    };
    plug();
    const std::unique_ptr<HidConnection> connection = open();
    const CommandReport out = request(Command::ReadSerial);
    const CommandReport answer = modelAnswer(out);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bridge_.setLinkFaults(row.link);
        device_->setFaults(row.model);
        ASSERT_TRUE(connection->setFeature(out));
        CommandReport in{};
        in.fill(kUntouched);
        EXPECT_EQ(connection->getFeature(in), row.read);
        CommandReport expected{};
        expected.fill(kUntouched);
        std::copy_n(answer.begin(), row.read.value_or(0), expected.begin());
        EXPECT_EQ(in, expected);
    }

    device_->setFaults({.failSends = 1});
    const std::size_t before = device_->receivedCount();
    EXPECT_FALSE(connection->setFeature(out)) << "a send answered with an error";
    EXPECT_EQ(device_->receivedCount(), before);
}

// A device unplugged while the host waits for its answer: the waiting read ends in failure,
// and the handle fails every transfer from then on.
TEST_F(KernelBackendTest, DeviceGoneWhileTheHostWaits) {
    plug();
    const std::unique_ptr<HidConnection> connection = open();
    ASSERT_TRUE(connection->setFeature(request(Command::ReadBattery)));
    bridge_.setLinkFaults({.unanswered = 1});
    const int before = bridge_.requests();
    std::future<std::optional<std::size_t>> read = std::async(std::launch::async, [&] {
        CommandReport in{};
        return connection->getFeature(in);
    });
    ASSERT_TRUE(testing::eventually([&] { return bridge_.requests() > before; }, kEventWait));
    bridge_.unplug();
    EXPECT_EQ(read.get(), std::nullopt);

    CommandReport in{};
    EXPECT_FALSE(connection->setFeature(request(Command::ReadBattery)));
    EXPECT_EQ(connection->getFeature(in), std::nullopt);
}

// The exchange over the real kernel path, with the device model's and the link's faults.
TEST_F(KernelBackendTest, ExchangeOverTheKernel) {
    const struct {
        const char* name;
        LinkFaults link;
        sim::Faults model;
        bool result;
        Lines log;
        std::size_t pauses;
    } rows[] = {
        {"finished at once", {}, {}, true, {}, 0},
        {"busy twice", {}, {.busyAnswers = 2}, true, {}, 2},
        {"command code as status", {}, {.commandCodeAnswers = 1}, true, {}, 1},
        {"short answers leave the status as prefilled, busy",
         {.shortAnswers = 3, .shortLength = 24},
         {},
         false,
         {"команда 45"},
         3},
        {"empty answers",
         {.shortAnswers = 3, .shortLength = 0},
         {},
         false,
         {"Сбой чтения", "Ошибка протокола 45"},
         2},
        {"error answers", {}, {.failReads = 3}, false, {"Сбой чтения", "Ошибка протокола 45"}, 2},
        {"gone after taking the command",
         {},
         {.unplugAfterCommands = 1},
         false,
         {"Сбой чтения", "Ошибка протокола 45"},
         2},
        {"gone as the command arrives",
         {},
         {.unplugBeforeCommand = 1},
         false,
         {"Сбой чтения", "Ошибка протокола 45"},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        replug();
        SharedState state;
        FakeView view;
        FakeDialogs dialogs;
        FakeClock clock;
        state.currentDevice = std::make_shared<HidDevice>(
            backend_, HidDeviceInfo{node_, DeviceAttributes{kDeviceIdentity}});
        bridge_.setLinkFaults(row.link);
        device_->setFaults(row.model);
        CommandExchange exchange(state, view, dialogs, clock);

        EXPECT_EQ(exchange.executeCommand(Command::ReadBattery, false), row.result);
        EXPECT_EQ(view.log, row.log);
        EXPECT_EQ(clock.pauses.size(), row.pauses);
        EXPECT_TRUE(dialogs.shown.empty());
        const CommandReport sent = request(Command::ReadBattery);
        const std::vector<CommandReport> taken = row.model.unplugBeforeCommand > 0
                                                     ? std::vector<CommandReport>{}
                                                     : std::vector<CommandReport>{sent};
        EXPECT_EQ(device_->received(), taken);
        if (row.result) {
            CommandReport expected = modelAnswer(sent);
            expected[report::kStatus] = row.model.commandCodeAnswers > 0 ? 1 : 0;
            EXPECT_EQ(state.inReport, expected);
        }
    }
}

// The HID layer and discovery as the window runs them, on a loop of our own: the libudev
// monitor's descriptor, the posted calls, nothing else.
class KernelHotplugTest : public KernelBackendTest {
protected:
    void SetUp() override {
        hid_ = std::make_unique<HidController>(backend_, [this](std::function<void()> call) {
            const std::lock_guard lock(postedMutex_);
            posted_.push_back(std::move(call));
        });
        discovery_ = std::make_unique<Discovery>(state_, view_, timers_, *hid_);
        hid_->setEvents(discovery_->events());
        runFor(100ms);
    }
    void TearDown() override {
        discovery_.reset();
        hid_.reset();
    }

    // One turn: wait a little for a change notice, then run what was posted.
    void turn(bool watchNotices) {
        pollfd fd{backend_.changeNoticeFd(), POLLIN, 0};
        if (watchNotices && fd.fd >= 0 && ::poll(&fd, 1, 20) > 0 && backend_.takeChangeNotices()) {
            hid_->requestScan();
        } else if (!watchNotices) {
            std::this_thread::sleep_for(20ms);
        }
        std::deque<std::function<void()>> calls;
        {
            const std::lock_guard lock(postedMutex_);
            calls.swap(posted_);
        }
        for (const auto& call : calls) {
            call();
        }
    }
    bool runUntil(const std::function<bool()>& done, bool watchNotices = true) {
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            turn(watchNotices);
        }
        return true;
    }
    void runFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        runUntil([&] { return std::chrono::steady_clock::now() > end; });
    }

    SharedState state_;
    FakeView view_;
    FakeTimers timers_;
    std::unique_ptr<HidController> hid_;
    std::unique_ptr<Discovery> discovery_;
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

TEST_F(KernelHotplugTest, PlugAndUnplugReachTheControllerThroughUdev) {
    ASSERT_TRUE(std::filesystem::exists("/run/udev/control")) << "udevd is not running";
    ASSERT_GE(backend_.changeNoticeFd(), 0);
    EXPECT_FALSE(state_.currentDevice);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        view_.log.clear();
        replug();
        ASSERT_TRUE(runUntil([&] { return state_.currentDevice != nullptr; }));
        EXPECT_EQ(view_.log, Lines{"Пинцет Велкор-17 подключен"});
        EXPECT_EQ(state_.currentDevice->path(), node_);

        FakeDialogs dialogs;
        FakeClock clock;
        CommandExchange exchange(state_, view_, dialogs, clock);
        ASSERT_TRUE(exchange.executeCommand(Command::ReadSerial, false));
        EXPECT_EQ(state_.inReport, modelAnswer(request(Command::ReadSerial)));

        state_.pollRan = true;
        bridge_.unplug();
        ASSERT_TRUE(runUntil([&] { return state_.currentDevice == nullptr; }));
        EXPECT_EQ(view_.log, (Lines{"Пинцет Велкор-17 подключен", "Пинцет Велкор-17 отключен"}));
    }
}

// What the window's scan finds after the kernel device has gone, without any notice.
TEST_F(KernelHotplugTest, ScanAfterUnplugFindsNoDevice) {
    plug();
    hid_->scan();
    ASSERT_TRUE(state_.currentDevice);
    state_.pollRan = true;
    bridge_.unplug();
    hid_->scan();
    EXPECT_FALSE(state_.currentDevice);
    EXPECT_EQ(view_.log, (Lines{"Пинцет Велкор-17 подключен", "Пинцет Велкор-17 отключен"}));
}

// A whole update through the real kernel: the start, the 64 slices as the programming timer's
// events, the completion as the completion timer's, on the device that discovery claimed.
TEST_F(KernelHotplugTest, WholeUpdateWritesTheImage) {
    plug();
    hid_->scan();
    ASSERT_TRUE(state_.currentDevice);
    FakeDialogs dialogs;
    FakeClock clock;
    CommandExchange exchange(state_, view_, dialogs, clock);
    DeviceMemory memory(state_, exchange, clock);
    Updater updater(state_, view_, timers_, dialogs, clock, exchange, memory,
                    [this] { discovery_->updateEnded(); });
    device_->setRecording(false);

    const auto started = std::chrono::steady_clock::now();
    updater.start();
    int events = 0;
    while (timers_.timerEnabled(TimerId::Programming) ||
           timers_.timerEnabled(TimerId::Completion)) {
        ASSERT_LT(++events, 100) << "the update does not end";
        if (timers_.timerEnabled(TimerId::Programming)) {
            updater.programSlice();
        } else {
            updater.complete();
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "whole update over the kernel: " << device_->receivedCount() << " commands in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

    EXPECT_EQ(view_.log.back(), "Прошивка успешно");
    EXPECT_TRUE(dialogs.shown.empty());
    const std::vector<std::uint8_t> written = device_->programMemory(kUpdateStart, kUpdateEnd);
    EXPECT_TRUE(
        std::equal(written.begin(), written.end(), kFirmwareImage.begin(), kFirmwareImage.end()))
        << "the device's memory differs from the image";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), 1) << "the complete mark";
}

} // namespace
} // namespace velkor
