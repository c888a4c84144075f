#include "cli/exit_code.h"
#include "kernel/uhid_bridge.h"
#include "kernel/usbip_device.h"
#include "protocol/memory.h"
#include "sim/simulated_device.h"
#include "support/process.h"
#include "update/firmware_image.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The command line, unchanged, against the kernel devices (the uhid one, and the USB one
// behind vhci_hcd): the guest carries it beside this program and names it in VELKOR_CLI.

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr auto kUpdateWait = 60s;
constexpr int kBadChunkOrdinal = 1000;
// A command well into the programming, which starts after some tens of commands.
constexpr int kUnplugCommand = 3000;
constexpr std::size_t kMidUpdate = 3000;

std::vector<std::string> cliCommand(const std::vector<std::string>& arguments) {
    const char* cli = std::getenv("VELKOR_CLI");
    if (cli == nullptr) {
        ADD_FAILURE() << "VELKOR_CLI does not name the command line";
        return {"false"};
    }
    std::vector<std::string> argv{cli};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::optional<int> runCli(const std::vector<std::string>& arguments,
                          const std::filesystem::path& errorOutput = {}) {
    testing::ChildProcess child(cliCommand(arguments), {}, errorOutput);
    return child.waitForExit(kUpdateWait);
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool isTheImage(const sim::SimulatedDevice& device) {
    const std::vector<std::uint8_t> memory = device.programMemory(kUpdateStart, kUpdateEnd);
    return std::equal(memory.begin(), memory.end(), kFirmwareImage.begin(), kFirmwareImage.end());
}

class KernelCliTest : public ::testing::Test {
protected:
    std::optional<int> update() { return runCli({"update", "--device", node_}); }
    bool memoryIsTheImage() const { return isTheImage(*device_); }

    testing::UhidBridge bridge_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    std::string node_ = bridge_.plug(device_);
};

TEST_F(KernelCliTest, UpdateWritesTheImage) {
    device_->setRecording(false);
    EXPECT_EQ(update(), static_cast<int>(cli::ExitCode::Success));
    EXPECT_TRUE(memoryIsTheImage()) << "the device's memory differs from the image";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), 1) << "the complete mark";
}

TEST_F(KernelCliTest, BadChecksumAtOneChunkIsAWriteFailure) {
    sim::Faults faults;
    faults.corruptChecksums = 1;
    faults.onlyCommand = code(Command::ProgramChunk);
    faults.startAfter = kBadChunkOrdinal;
    device_->setFaults(faults);
    device_->setRecording(false);
    EXPECT_EQ(update(), static_cast<int>(cli::ExitCode::WriteFailed));
    EXPECT_NE(device_->cell(kFirmwareValidFlag), 1) << "no complete mark after a failed chunk";
}

// The same over the real USB path: usbcore, usbhid and hidraw in front of the device.
class KernelUsbCliTest : public ::testing::Test {
protected:
    void replug() {
        device_ = std::make_shared<sim::SimulatedDevice>();
        node_ = usb_.plug(device_);
    }

    testing::UsbipDevice usb_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    std::string node_ = usb_.plug(device_);
};

TEST_F(KernelUsbCliTest, UpdateWritesTheImageOrStopsAtABadChunk) {
    sim::Faults badChunk;
    badChunk.corruptChecksums = 1;
    badChunk.onlyCommand = code(Command::ProgramChunk);
    badChunk.startAfter = kBadChunkOrdinal;
    const struct {
        const char* name;
        sim::Faults faults;
        cli::ExitCode code;
        bool image;
        std::uint8_t mark;
    } rows[] = {
        {"whole update", {}, cli::ExitCode::Success, true, 1},
        {"bad checksum at one chunk", badChunk, cli::ExitCode::WriteFailed, false, kUpdateUnderWay},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        replug();
        device_->setFaults(row.faults);
        device_->setRecording(false);
        EXPECT_EQ(runCli({"update", "--device", node_}), static_cast<int>(row.code));
        EXPECT_EQ(isTheImage(*device_), row.image);
        EXPECT_EQ(device_->cell(kFirmwareValidFlag), row.mark) << "the complete mark";
    }
}

// The cable pulled as a chunk arrives: the chunk's transfer never ends, the kernel removes the
// device, and the command line tells the removal once.
TEST_F(KernelUsbCliTest, UnplugDuringAChunkEndsWithTheRemovedCode) {
    device_->setFaults({.unplugBeforeCommand = kUnplugCommand});
    device_->setRecording(false);
    const std::filesystem::path err = testing::privateScratchDirectory("velkor-usb") / "err";
    EXPECT_EQ(runCli({"update", "--device", node_}, err), static_cast<int>(cli::ExitCode::Removed));
    const std::vector<std::string> told = lines(err);
    EXPECT_EQ(std::count(told.begin(), told.end(), "Пинцет Велкор-17 отключен"), 1)
        << ::testing::PrintToString(told);
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), kUpdateUnderWay);
    EXPECT_FALSE(usb_.plugged());
}

// A device that takes no request: each of the poll's transfers ends at the kernel's 5 s
// time-out, taken back by the kernel and answered; status gives up after one poll tick.
TEST_F(KernelUsbCliTest, SilentDeviceThroughStatus) {
    usb_.setFaults({.unanswered = 1000});
    const std::filesystem::path err = testing::privateScratchDirectory("velkor-usb") / "err";
    EXPECT_EQ(runCli({"status", "--device", node_}, err),
              static_cast<int>(cli::ExitCode::NoAnswer));
    EXPECT_EQ(lines(err),
              (std::vector<std::string>{"Пинцет Велкор-17 подключен", "Сбой чтения",
                                        "Ошибка протокола 71", "Устройство не отвечает"}));
    EXPECT_EQ(usb_.featureRequests(), 5) << "two sends and three reads";
    EXPECT_EQ(usb_.unlinkedUnanswered(), 5);
    EXPECT_TRUE(device_->received().empty());
}

// Two tweezers on two ports of the host controller, one update --all.
TEST_F(KernelUsbCliTest, UpdateAllOnTwoPorts) {
    testing::UsbipDevice secondUsb(1);
    const auto second = std::make_shared<sim::SimulatedDevice>();
    const std::string secondNode = secondUsb.plug(second);
    ASSERT_NE(secondNode, node_);
    device_->setRecording(false);
    second->setRecording(false);
    EXPECT_EQ(runCli({"update", "--all"}), static_cast<int>(cli::ExitCode::Success));
    for (const auto* device : {device_.get(), second.get()}) {
        EXPECT_TRUE(isTheImage(*device)) << "the device's memory differs from the image";
        EXPECT_EQ(device->cell(kFirmwareValidFlag), 1) << "the complete mark";
    }
}

// An input report on the interrupt endpoint in the middle of an update. The tweezers' report
// descriptor declares none, and usbhid sizes its interrupt IN requests by the longest input
// report, so they ask for 0 bytes: any report is a babble (-EOVERFLOW), which usbhid warns of
// and asks again. The update goes on all the same. (Answering with more data than the request
// asked for is what the kernel's usbip side takes as a malicious packet: it drops the link.)
TEST_F(KernelUsbCliTest, InputReportDuringAnUpdate) {
    device_->setRecording(false);
    testing::ChildProcess child(cliCommand({"update", "--device", node_}));
    ASSERT_TRUE(testing::eventually([&] { return device_->receivedCount() >= kMidUpdate; },
                                    kUpdateWait, 10ms));
    usb_.sendInputReport(std::vector<std::uint8_t>(kReportSize - 1, 0x5A));
    EXPECT_TRUE(
        testing::eventually([&] { return usb_.inputReportsSent() == 1; }, kUpdateWait, 10ms))
        << "the host asked for no input report";
    EXPECT_EQ(usb_.inputRequestLength(), 0U) << "usbhid's interrupt IN buffer";
    EXPECT_EQ(child.waitForExit(kUpdateWait), static_cast<int>(cli::ExitCode::Success));
    EXPECT_TRUE(isTheImage(*device_)) << "the device's memory differs from the image";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), 1) << "the complete mark";
}

} // namespace
} // namespace velkor
