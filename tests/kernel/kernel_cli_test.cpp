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
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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

// A program run as `user`, with the groups /etc/group gives it and our environment but for
// HOME, which is a directory of its own; its exit code, or nothing after the update's wait.
std::optional<int> runAs(const std::string& user, const std::vector<std::string>& argv) {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) {
        ADD_FAILURE() << "no user " << user;
        return std::nullopt;
    }
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    std::vector<gid_t> groups(32);
    int groupCount = static_cast<int>(groups.size());
    if (::getgrouplist(user.c_str(), gid, groups.data(), &groupCount) < 0) {
        ADD_FAILURE() << "too many groups for " << user;
        return std::nullopt;
    }
    const std::filesystem::path home = "/tmp/home-" + user;
    std::filesystem::create_directories(home);
    if (::chown(home.c_str(), uid, gid) != 0) {
        ADD_FAILURE() << "cannot give " << home << " to " << user;
        return std::nullopt;
    }
    std::vector<std::string> environment{"HOME=" + home.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("HOME=")) {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : environment) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(static_cast<std::size_t>(groupCount), groups.data()) == 0 &&
            ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            ::execve(args[0], args.data(), env.data());
        }
        ::_exit(127);
    }
    int status = 0;
    if (!testing::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kUpdateWait,
                             20ms)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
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

    // Order matters: plug() in node_'s initializer needs bridge_ and device_ already built.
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
    // A single bad checksum must end the update; a retry that recovered would fail this test.
    faults.corruptChecksums = 1;
    faults.onlyCommand = code(Command::ProgramChunk);
    faults.startAfter = kBadChunkOrdinal;
    device_->setFaults(faults);
    device_->setRecording(false);
    EXPECT_EQ(update(), static_cast<int>(cli::ExitCode::WriteFailed));
    // Any value but 1 passes.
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

// The cable pulled as a chunk arrives: the chunk's transfer is never answered, the kernel
// removes the device, and the command line tells the removal once. Seen in the guest and not
// as the kernel's USB error codes document a disconnect (transfers under way end with
// -ESHUTDOWN): with vhci_hcd the transfer under way ends only at usbhid's 5 s time-out, the
// command line's run taking some 5 s longer than the commands before the pull account for.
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

// `list`'s fields of each device: its node first and, last, its port.
std::vector<std::pair<std::string, std::string>> listedNodesAndPorts() {
    std::vector<std::pair<std::string, std::string>> listed;
    std::istringstream out(testing::runAndRead(cliCommand({"list"})));
    for (std::string line; std::getline(out, line);) {
        listed.emplace_back(line.substr(0, line.find('\t')), line.substr(line.rfind('\t') + 1));
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

// Identical tweezers are told apart by their ports. One is pulled and a third device takes
// its node meanwhile, so that it comes back under a new one; the command waiting on its port
// finds it there and updates it, and no other.
TEST_F(KernelUsbCliTest, WaitingOnAPortFindsTheDeviceBackUnderANewNode) {
    testing::UsbipDevice secondUsb(1);
    const auto second = std::make_shared<sim::SimulatedDevice>();
    const std::string secondNode = secondUsb.plug(second);
    ASSERT_EQ(usb_.usbPort(), "1-1");
    EXPECT_EQ(listedNodesAndPorts(), (std::vector<std::pair<std::string, std::string>>{
                                         {node_, "1-1"}, {secondNode, "1-2"}}));

    const std::string oldNode = node_;
    usb_.unplug();
    testing::UsbipDevice thirdUsb(2);
    const auto third = std::make_shared<sim::SimulatedDevice>();
    ASSERT_EQ(thirdUsb.plug(third), oldNode) << "the third device took the pulled one's node";

    const std::size_t secondAsked = second->receivedCount();
    const std::size_t thirdAsked = third->receivedCount();
    const std::filesystem::path scratch = testing::privateScratchDirectory("velkor-usb");
    testing::ChildProcess waiting(
        cliCommand({"update", "--device", "port:" + usb_.usbPort(), "--wait", "--json"}), {},
        scratch / "err", scratch / "out");
    ASSERT_TRUE(testing::eventually(
        [&] { return lines(scratch / "err") == std::vector<std::string>{"Ожидание устройства"}; },
        kUpdateWait, 20ms))
        << "the command did not wait: " << ::testing::PrintToString(lines(scratch / "err"));
    replug();
    ASSERT_NE(node_, oldNode);
    device_->setRecording(false);
    EXPECT_EQ(waiting.waitForExit(kUpdateWait), static_cast<int>(cli::ExitCode::Success));
    EXPECT_TRUE(isTheImage(*device_)) << "the device's memory differs from the image";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), 1) << "the complete mark";
    const std::vector<std::string> events = lines(scratch / "out");
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("\"node\":\"" + node_ + "\""), std::string::npos) << events.back();
    EXPECT_NE(events.back().find("\"port\":\"1-1\""), std::string::npos) << events.back();
    EXPECT_EQ(second->receivedCount(), secondAsked) << "the update reached the second device";
    EXPECT_EQ(third->receivedCount(), thirdAsked) << "the update reached the third device";
}

// The package's rule under Debian's udevd with names resolved gives the node to the
// velkor-updater group (mode 0660): a member who is not root lists and updates the device,
// and a user outside the group gets the no-access code.
TEST_F(KernelUsbCliTest, TheRulesGroupOpensTheNodeToItsMembers) {
    const group* updaters = ::getgrnam("velkor-updater");
    ASSERT_NE(updaters, nullptr) << "the guest has no velkor-updater group";
    const gid_t updatersGid = updaters->gr_gid;
    struct stat node {};
    // devtmpfs makes the node root's; udevd hands it to the group once it has run the rule.
    ASSERT_TRUE(testing::eventually(
        [&] { return ::stat(node_.c_str(), &node) == 0 && node.st_gid == updatersGid; },
        kUpdateWait, 20ms))
        << "the node's group is " << node.st_gid;

    device_->setRecording(false);
    EXPECT_EQ(runAs("stranger", cliCommand({"update", "--device", node_})),
              static_cast<int>(cli::ExitCode::NoAccess));
    EXPECT_EQ(device_->receivedCount(), 0U) << "the stranger reached the device";
    EXPECT_EQ(runAs("bench", cliCommand({"list"})), static_cast<int>(cli::ExitCode::Success));
    EXPECT_EQ(runAs("bench", cliCommand({"update", "--device", node_})),
              static_cast<int>(cli::ExitCode::Success));
    EXPECT_TRUE(isTheImage(*device_)) << "the device's memory differs from the image";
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
