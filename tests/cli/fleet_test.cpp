#include "protocol/memory.h"
#include "protocol/report.h"
#include "sim/simulated_device.h"
#include "support/emulated_hidraw.h"
#include "support/files.h"
#include "support/image_written.h"
#include "support/process.h"
#include "update/updater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// The shipped command over several emulated devices: update --all starts a child per device,
// update --each one per device as it comes, until interrupted. What each device ends up holding,
// the lines told per device and the exit status.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRunTimeout = 300s;
const std::string kImageVersion = "F1.26";
const std::vector<std::uint8_t> kImageVersionBytes{'F', '1', '.', '2', '6'};
const std::string kCompleted = "Прошивка успешно";
const std::string kLeftAlone = "Прошивка F1.26 уже записана: устройство не тронуто";
const std::string kFinishing = "Прерывание: начатые обновления будут доведены до конца; "
                               "второе прерывание остановит их после текущего блока";
const std::string kFinishingOne =
    "Прерывание: обновление будет доведено до конца; второе прерывание остановит его";

// A separator at the very end adds no empty piece, so "a\nb\n" gives two lines and the size can be
// compared with the number of lines written. Separators side by side do give an empty piece, which
// keeps later fields at their index. Empty text gives an empty vector.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);) {
        out.push_back(piece);
    }
    return out;
}

std::vector<QJsonObject> jsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : split(text, '\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // A line that does not parse fails the test without stopping it, and an empty object takes
        // its place, so the other events keep their positions.
        EXPECT_TRUE(document.isObject()) << "not one JSON object: " << line;
        objects.push_back(document.object());
    }
    return objects;
}

// Counts the reports a device has received whose status byte is the command's code, repeats
// included. The tests use it both as a progress gauge while the command runs and as proof
// afterwards. The local copy gives count_if a begin and an end from one and the same sequence.
std::size_t countOf(const sim::SimulatedDevice& device, Command command) {
    const auto all = device.received();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
        return r[report::kStatus] == code(command);
    }));
}

// A device's journal lines in the order written: the record ("started" or "ended") and, for an
// ended line, its outcome; each ended line names the start of a started line before it.
std::map<std::string, std::vector<std::string>> journalRecords(const fs::path& journal) {
    std::map<std::string, std::vector<std::string>> records;
    std::map<std::string, std::string> openStart;
    for (const QJsonObject& line : jsonLines(fileText(journal))) {
        const std::string node = line["node"].toString().toStdString();
        const std::string start = line["start"].toString().toStdString();
        if (line["record"].toString() == "started") {
            EXPECT_FALSE(openStart.contains(node)) << node << ": two started lines in a row";
            openStart[node] = start;
            records[node].push_back("started");
        } else {
            EXPECT_EQ(openStart[node], start) << node << ": an ended line without its start";
            openStart.erase(node);
            records[node].push_back("ended " + line["outcome"].toString().toStdString());
        }
    }
    return records;
}

// Twelve bytes whose serial text ends in the device's own two digits.
std::vector<std::uint8_t> serialBytes(std::uint8_t last) {
    // The serial text shows the low half of a byte first: 0x10 reads "01" and 0x32 reads "23".
    // That is why serialText puts last & 0xF before last >> 4, and device 10, byte 0x0A, ends in
    // "A0". Change the bytes here and the fixed 22 characters in serialText must follow.
    return {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x00, 0x00, 0x00, last};
}
std::string serialText(std::uint8_t last) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0123456789ABCDEF000000") + digits[last & 0xF] + digits[last >> 4];
}

// A device as they leave the factory: F1.25, not complete; it takes F1.26 when updated.
std::shared_ptr<sim::SimulatedDevice> freshDevice(std::uint8_t serial) {
    // setImageVersion gives the version the device is to report once the image is in; until then
    // it tells F1.25. The serial sets the devices of one test apart.
    auto device = std::make_shared<sim::SimulatedDevice>();
    device->setSerial(serialBytes(serial));
    device->setImageVersion(kImageVersionBytes);
    return device;
}

// One that holds the image already.
std::shared_ptr<sim::SimulatedDevice> currentDevice(std::uint8_t serial) {
    auto device = freshDevice(serial);
    // Both the version and the complete flag are set, so that the device looks like one whose
    // update to F1.26 ran to its end.
    device->setVersion(kImageVersionBytes);
    device->setCell(kFirmwareValidFlag, kFirmwareComplete);
    return device;
}

// The process whose parent is `parent` and whose arguments hold `argument`; -1 when none is.
pid_t childWith(pid_t parent, const std::string& argument) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names in /proc are processes; this also keeps std::stoi below from
        // meeting a name such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the comm may hold spaces, so read after its ')'.
        const std::string stat = fileText(entry.path() / "stat");
        // The last ')' is searched for because the command name may itself contain one. Text
        // without any, such as an empty read, makes the entry be skipped.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = -1;
        fields >> state >> ppid;
        std::string arguments = fileText(entry.path() / "cmdline");
        // The kernel separates the arguments with NUL bytes. With spaces in their place, and one
        // on either side of the wanted text, only a whole argument matches: /dev/hidraw1 is not
        // found in /dev/hidraw10. The program's own path, having no space before it, never
        // matches.
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        if (ppid == parent && (arguments + " ").find(" " + argument + " ") != std::string::npos) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = privateScratchDirectory("velkor-fleet");
        ASSERT_FALSE(scratch_.empty());
    }
    void TearDown() override {
        // The command goes first, so its process object is gone before the directory with its
        // output files is deleted.
        command_.reset();
        fs::remove_all(scratch_);
    }

    void start(std::vector<std::string> arguments) {
        // The program's path has to be the first argument, as for any process; callers pass only
        // what follows it. A later start in the same test replaces the earlier command, so that
        // one should have been waited for.
        arguments.insert(arguments.begin(), VELKOR_CLI_PATH);
        command_ =
            std::make_unique<ChildProcess>(arguments, std::vector<std::string>{"LANG=C.UTF-8"},
                                           scratch_ / "err", scratch_ / "out");
    }
    std::string out() const { return fileText(scratch_ / "out"); }
    std::string err() const { return fileText(scratch_ / "err"); }
    bool when(const std::function<bool()>& moment) { return eventually(moment, kRunTimeout, 5ms); }
    // Result lines on stdout so far, each split at its tabs.
    std::vector<std::vector<std::string>> resultLines() const {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : split(out(), '\n')) {
            rows.push_back(split(line, '\t'));
        }
        return rows;
    }

    // The image whole, its chunks each sent once.
    static void expectImageWrittenOnce(const sim::SimulatedDevice& device) {
        expectImageWritten(device);
        EXPECT_EQ(countOf(device, Command::ProgramChunk), static_cast<std::size_t>(kChunks));
    }

    EmulatedHidraw hidraw_;
    fs::path scratch_;
    std::unique_ptr<ChildProcess> command_;
};

// hidraw2, removed, comes before hidraw10, whose chunk fails, in numeric order but not as text:
// the exit status is the removal's.
TEST_F(Fleet, AllUpdatesEveryDeviceAndTheFirstFailureInNodeOrderGivesTheCode) {
    std::map<int, std::shared_ptr<sim::SimulatedDevice>> devices{
        {2, freshDevice(2)}, {3, freshDevice(3)}, {10, freshDevice(10)}};
    sim::Faults badChecksum{.corruptChecksums = 1};
    badChecksum.onlyCommand = code(Command::ProgramChunk);
    badChecksum.startAfter = 1000;
    devices[10]->setFaults(badChecksum);
    for (auto& [number, device] : devices) {
        hidraw_.plugAt(number, device);
    }
    const fs::path journal = scratch_ / "updates.jsonl";
    start({"update", "--all", "--json", "--journal", journal.string(), "--station", "стенд 7"});
    ASSERT_TRUE(when([&] { return countOf(*devices[2], Command::ProgramChunk) >= 1000; }));
    hidraw_.unplugAt(2);
    const std::optional<int> code = command_->waitForExit(kRunTimeout);
    EXPECT_EQ(code, 8) << err();

    expectImageWrittenOnce(*devices[3]);
    EXPECT_EQ(devices[10]->cell(kFirmwareValidFlag), kUpdateUnderWay);
    EXPECT_EQ(devices[2]->cell(kFirmwareValidFlag), kUpdateUnderWay);

    const std::vector<QJsonObject> events = jsonLines(out());
    ASSERT_FALSE(events.empty());
    std::map<std::string, QJsonObject> results;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const QJsonObject& event = events[i];
        ASSERT_TRUE(event["node"].isString() && event.contains("serial"))
            << "every device's event tells node and serial: "
            << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString();
        if (event["event"].toString() == "result") {
            results[event["node"].toString().toStdString()] = event;
            EXPECT_TRUE(event["time"].isString());
            EXPECT_TRUE(event["duration_s"].isDouble());
        }
    }
    const auto expect = [&](const std::string& node, int number, int exitCode,
                            const std::string& message, const char* after) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(results.contains(node));
        QJsonObject result = results[node];
        result.remove("time");
        result.remove("duration_s");
        QJsonObject expected{
            {"event", "result"},
            {"command", "update"},
            {"node", QString::fromStdString(node)},
            {"port", QJsonValue()},
            {"serial", QString::fromStdString(serialText(static_cast<std::uint8_t>(number)))},
            {"code", exitCode},
            {"outcome", exitCode == 0   ? "success"
                        : exitCode == 7 ? "write_failed"
                                        : "removed"},
            {"message", QString::fromStdString(message)},
            {"version_before", "F1.25"},
            {"version_after", after ? QJsonValue(after) : QJsonValue()},
            {"skipped", false},
            {"journal_written", true},
            {"attempt", 1},
            {"ending", exitCode == 0   ? "completed"
                       : exitCode == 7 ? "chunk_failed"
                                       : "removed"}};
        if (exitCode == 7) {
            expected["chunk"] = 1000;
            expected["address"] = kUpdateStart + kChunkBytes * 1000;
        }
        // The child's poll after its completed update read the image's version and mark.
        if (exitCode == 0) {
            expected["verified"] = true;
        }
        EXPECT_EQ(result, expected)
            << QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
    };
    expect("/dev/hidraw2", 2, 8, "Пинцет Велкор-17 отключен", nullptr);
    expect("/dev/hidraw3", 3, 0, kCompleted, "F1.26");
    expect("/dev/hidraw10", 10, 7, "Блок 1000 (адрес 0x09E80) не подтверждён устройством", nullptr);
    EXPECT_EQ(results.size(), 3U);

    const QJsonObject& summary = events.back();
    EXPECT_EQ(summary["event"].toString(), "result");
    EXPECT_TRUE(summary["node"].isNull());
    EXPECT_EQ(summary["code"].toInt(), 8);
    EXPECT_EQ(summary["message"].toString().toStdString(),
              "/dev/hidraw2: Пинцет Велкор-17 отключен");

    // Each child appends its own device's lines, the command none of its own.
    EXPECT_EQ(journalRecords(journal), (std::map<std::string, std::vector<std::string>>{
                                           {"/dev/hidraw2", {"started", "ended removed"}},
                                           {"/dev/hidraw3", {"started", "ended completed"}},
                                           {"/dev/hidraw10", {"started", "ended failed"}}}));
    std::map<std::string, std::tuple<std::string, int, QJsonValue>> journaled;
    for (const QJsonObject& line : jsonLines(fileText(journal))) {
        // Every child's lines name the machine and the command's station.
        EXPECT_EQ(line["host"].toString(), QSysInfo::machineHostName())
            << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(line["station"].toString().toStdString(), "стенд 7")
            << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
        if (line["record"].toString() != "ended") {
            continue;
        }
        journaled[line["node"].toString().toStdString()] = {
            line["outcome"].toString().toStdString(), line["exit_code"].toInt(),
            line["version_after"]};
    }
    const std::map<std::string, std::tuple<std::string, int, QJsonValue>> expectedJournal{
        {"/dev/hidraw2", {"removed", 8, QJsonValue()}},
        {"/dev/hidraw3", {"completed", 0, QJsonValue("F1.26")}},
        {"/dev/hidraw10", {"failed", 7, QJsonValue()}}};
    EXPECT_EQ(journaled, expectedJournal) << fileText(journal);
}

// Without a device --all ends at once, or when the wait is over; with --wait it takes the
// first device that comes.
TEST_F(Fleet, AllWaitsForTheFirstDeviceOrEndsWithTheNoDeviceCode) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"update", "--all"},
          std::vector<std::string>{"update", "--all", "--wait=1"}}) {
        SCOPED_TRACE(arguments.back());
        start(arguments);
        EXPECT_EQ(command_->waitForExit(kRunTimeout), 3);
        EXPECT_EQ(split(err(), '\n').back(), "Устройство не подключено");
    }
    const auto device = freshDevice(0x07);
    start({"update", "--all", "--wait=120"});
    ASSERT_TRUE(when([&] { return err().find("Ожидание устройства") != std::string::npos; }));
    hidraw_.plugAt(1, device);
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 0) << err();
    expectImageWrittenOnce(*device);
    ASSERT_EQ(resultLines().size(), 1U) << out();
    EXPECT_EQ(resultLines()[0][1], "/dev/hidraw1");
}

// One child's crash is that device's failure alone.
TEST_F(Fleet, AllTellsAChildsCrashAndTheOtherDeviceCompletes) {
    const auto crashed = freshDevice(0x01);
    const auto other = freshDevice(0x02);
    hidraw_.plugAt(0, crashed);
    hidraw_.plugAt(1, other);
    start({"update", "--all"});
    ASSERT_TRUE(when([&] { return countOf(*crashed, Command::ProgramChunk) >= 1000; }));
    const pid_t child = childWith(command_->pid(), "/dev/hidraw0");
    ASSERT_GT(child, 0) << "no child updates /dev/hidraw0";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 1) << err();
    expectImageWrittenOnce(*other);
    EXPECT_EQ(crashed->cell(kFirmwareValidFlag), kUpdateUnderWay);
    std::vector<std::vector<std::string>> rows = resultLines();
    ASSERT_EQ(rows.size(), 2U) << out();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    ASSERT_EQ(rows[0].size(), 8U);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].end()),
              (std::vector<std::string>{
                  "/dev/hidraw0", serialText(0x01), "F1.25", "?", "no_answer", "?",
                  "Обновление на /dev/hidraw0 оборвалось: программа завершилась аварийно"}));
    EXPECT_EQ(rows[1][5], "success");
}

// A child's line about a device that reports another version after its update goes to a
// stderr nobody reads: the command tells it after the node, relays the child's verified, and
// the code stays the update's. A verified device is told nothing more.
TEST_F(Fleet, AllTellsADeviceThatReportsAnotherVersionAfterItsUpdate) {
    const auto verified = freshDevice(0x01);
    const auto other = freshDevice(0x02);
    other->setImageVersion({'F', '1', '.', '2', '7'});
    hidraw_.plugAt(0, verified);
    hidraw_.plugAt(1, other);
    start({"update", "--all", "--json", "-q"});
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 0) << err();
    EXPECT_EQ(err(), "/dev/hidraw1: после обновления устройство не сообщает F1.26 с меткой "
                     "полной прошивки (версия F1.27)\n");
    std::map<std::string, QJsonValue> told;
    for (const QJsonObject& event : jsonLines(out())) {
        if (event["event"].toString() == "result" && event["node"].isString()) {
            told[event["node"].toString().toStdString()] = event["verified"];
        }
    }
    EXPECT_EQ(told,
              (std::map<std::string, QJsonValue>{{"/dev/hidraw0", true}, {"/dev/hidraw1", false}}));
}

// The device another program holds is told with its holder, and the other device's update
// goes on.
TEST_F(Fleet, AllReportsADeviceHeldByAnotherProgramAndUpdatesTheOther) {
    const auto free = freshDevice(0x01);
    const auto held = freshDevice(0x02);
    held->setTransferTime(std::chrono::microseconds(500)); // held for some seconds
    hidraw_.plugAt(0, free);
    hidraw_.plugAt(1, held);
    ChildProcess holder({VELKOR_CLI_PATH, "update", "--device", "/dev/hidraw1", "-q"},
                        {"LANG=C.UTF-8"});
    ASSERT_TRUE(when([&] { return countOf(*held, Command::ProgramChunk) >= 100; }));

    start({"update", "--all"});
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 5) << err();
    expectImageWrittenOnce(*free);
    std::vector<std::vector<std::string>> rows = resultLines();
    ASSERT_EQ(rows.size(), 2U) << out();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    for (auto& row : rows) {
        ASSERT_EQ(row.size(), 8U);
        row.erase(row.begin());
        row[5] = ""; // the duration
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"/dev/hidraw0", serialText(0x01), "F1.25", kImageVersion, "success", "",
                         kCompleted},
                        {"/dev/hidraw1", "?", "?", "?", "busy", "",
                         "Устройство /dev/hidraw1 занято программой velkor-updater-cli (pid " +
                             std::to_string(holder.pid()) + ")"},
                    }));
    EXPECT_EQ(holder.waitForExit(kRunTimeout), 0) << "the holder's update was not disturbed";
    expectImageWrittenOnce(*held);
}

// Devices plugged one after another; one that is still plugged in after its update is left
// alone until it has been unplugged and plugged back; --skip-current leaves a current device
// alone. With no update running, an interrupt ends the command at once.
TEST_F(Fleet, EachUpdatesDevicesAsTheyComeAndAgainOnlyAfterAReplug) {
    const auto fresh = freshDevice(0x01);
    const auto current = currentDevice(0x02);
    start({"update", "--each", "--skip-current"});
    ASSERT_TRUE(when([&] { return err().find("Ожидание устройств") != std::string::npos; }));

    hidraw_.plugAt(0, fresh);
    ASSERT_TRUE(when([&] { return resultLines().size() == 1; })) << err();
    hidraw_.plugAt(1, current);
    ASSERT_TRUE(when([&] { return resultLines().size() == 2; })) << err();
    hidraw_.unplugAt(0);
    ASSERT_TRUE(when([&] {
        return err().find("Устройство /dev/hidraw0 отключено") != std::string::npos;
    })) << err();
    hidraw_.plugAt(0, fresh);
    ASSERT_TRUE(when([&] { return resultLines().size() == 3; })) << err();

    command_->kill(SIGINT);
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 0) << err();

    expectImageWrittenOnce(*fresh);
    EXPECT_EQ(countOf(*current, Command::EraseFlash), 0U) << "the current device was erased";
    EXPECT_EQ(countOf(*fresh, Command::EraseFlash), 1U) << "the fresh one was updated twice";

    // time, node, serial, version before, after, outcome, duration, message
    std::vector<std::vector<std::string>> rows = resultLines();
    ASSERT_EQ(rows.size(), 3U) << out();
    for (auto& row : rows) {
        ASSERT_EQ(row.size(), 8U);
        EXPECT_EQ(row[0].size(), 19U) << row[0];
        row.erase(row.begin());
    }
    EXPECT_TRUE(rows[0][5].ends_with(" с")) << rows[0][5];
    rows[0][5] = "";
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"/dev/hidraw0", serialText(0x01), "F1.25", kImageVersion, "success", "",
                         kCompleted},
                        {"/dev/hidraw1", serialText(0x02), kImageVersion, kImageVersion, "skipped",
                         "?", kLeftAlone},
                        {"/dev/hidraw0", serialText(0x01), kImageVersion, kImageVersion, "skipped",
                         "?", kLeftAlone},
                    }));
}

// Interrupts during an update, alone and under --all and --each: the first (SIGINT, SIGTERM or
// SIGHUP) lets the update finish; a second stops it after a chunk, the device keeping the
// under-way mark, and each ending has its journal lines.
TEST_F(Fleet, OneInterruptLetsTheUpdateFinishASecondStopsItAtAChunkBoundary) {
    const struct Mode {
        const char* label;
        std::vector<std::string> arguments;
        std::string finishing; // what the first interrupt says
        bool waits;            // --each: it waits for the device and says so first
    } modes[] = {
        {"a single update", {"update", "--device", "/dev/hidraw4"}, kFinishingOne, false},
        {"--all", {"update", "--all"}, kFinishing, false},
        {"--each", {"update", "--each"}, kFinishing, true},
    };
    const struct {
        std::vector<int> interrupts;
        int code;
        std::uint8_t cell254;
        std::string ended;
    } rows[] = {{{SIGHUP}, 0, kFirmwareComplete, "ended completed"},
                {{SIGTERM, SIGINT}, 130, kUpdateUnderWay, "ended stopped"}};
    for (const Mode& mode : modes) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(mode.label) + ", " + std::to_string(row.interrupts.size()) +
                         " interrupts");
            const auto device = freshDevice(0x05);
            device->setCell(kFirmwareValidFlag, kFirmwareComplete);
            // Some seconds for the update, so that the interrupts come during it.
            device->setTransferTime(std::chrono::microseconds(300));
            const fs::path journal =
                scratch_ / (std::string(mode.label) + "-" + std::to_string(row.code) + ".journal");
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), {"--journal", journal.string()});
            if (!mode.waits) {
                hidraw_.plugAt(4, device);
            }
            start(arguments);
            if (mode.waits) {
                ASSERT_TRUE(
                    when([&] { return err().find("Ожидание устройств") != std::string::npos; }));
                hidraw_.plugAt(4, device);
            }
            ASSERT_TRUE(when([&] { return countOf(*device, Command::ProgramChunk) >= 1000; }));
            for (const int sent : row.interrupts) {
                command_->kill(sent);
                if (sent == row.interrupts.front()) {
                    ASSERT_TRUE(when([&] {
                        return err().find(mode.finishing) != std::string::npos;
                    })) << err();
                }
            }
            EXPECT_EQ(command_->waitForExit(kRunTimeout), row.code) << err();
            EXPECT_EQ(device->cell(kFirmwareValidFlag), row.cell254);
            if (row.code == 0) {
                expectImageWrittenOnce(*device);
            } else {
                EXPECT_LT(countOf(*device, Command::ProgramChunk),
                          static_cast<std::size_t>(kChunks));
            }
            EXPECT_EQ(journalRecords(journal), (std::map<std::string, std::vector<std::string>>{
                                                   {"/dev/hidraw4", {"started", row.ended}}}))
                << fileText(journal);
            hidraw_.unplugAt(4);
        }
    }
}

// The station's unit stopped as systemd stops it (KillMode=mixed): SIGTERM to the command alone,
// once, while its child updates a device; once the command has ended, SIGKILL to what is left
// of the unit (and to all of it when TimeoutStopSec is over, far above this test's time-out).
// The command ends only after its child has completed the device, leaving nothing for that
// SIGKILL, and starts no device plugged in meanwhile. Its arguments are the unit's.
TEST_F(Fleet, StoppedAsSystemdStopsTheStationItEndsOnceItsDeviceIsComplete) {
    const struct {
        const char* label;
        std::chrono::microseconds transfer; // until the stop
        std::function<bool(const sim::SimulatedDevice&)> moment;
    } rows[] = {
        // The old firmware called complete: an erase left without the mark would keep it so.
        {"between the erase and the mark", std::chrono::milliseconds(100),
         [](const sim::SimulatedDevice& device) {
             return countOf(device, Command::EraseFlash) == 1;
         }},
        {"among the chunks", std::chrono::microseconds(300),
         [](const sim::SimulatedDevice& device) {
             return countOf(device, Command::ProgramChunk) >= 1000;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto device = freshDevice(0x08);
        device->setCell(kFirmwareValidFlag, kFirmwareComplete);
        device->setTransferTime(row.transfer);
        const auto later = freshDevice(0x07);
        const fs::path journal = scratch_ / (std::string(row.label) + ".journal");
        start({"update", "--each", "--journal", journal.string()});
        ASSERT_TRUE(when([&] { return err().find("Ожидание устройств") != std::string::npos; }));
        hidraw_.plugAt(8, device);
        ASSERT_TRUE(when([&] { return row.moment(*device); }));
        const pid_t child = childWith(command_->pid(), "/dev/hidraw8");
        ASSERT_GT(child, 0) << "no child updates /dev/hidraw8";

        command_->kill(SIGTERM);
        ASSERT_TRUE(when([&] { return err().find(kFinishing) != std::string::npos; })) << err();
        hidraw_.plugAt(7, later);
        device->setTransferTime(std::chrono::microseconds(300));
        const std::optional<int> code = command_->waitForExit(kRunTimeout);
        // What systemd's SIGKILL would find of the unit: the child must have gone before.
        const bool childLeft = ::kill(child, 0) == 0;
        if (childLeft) {
            ::kill(child, SIGKILL);
        }
        EXPECT_FALSE(childLeft) << "the command ended before its child";
        EXPECT_EQ(code, 0) << err();

        expectImageWrittenOnce(*device);
        EXPECT_EQ(device->cell(kFirmwareValidFlag), kFirmwareComplete);
        EXPECT_TRUE(later->received().empty()) << "a device plugged in during the stop was started";
        EXPECT_EQ(journalRecords(journal), (std::map<std::string, std::vector<std::string>>{
                                               {"/dev/hidraw8", {"started", "ended completed"}}}))
            << fileText(journal);
        const std::vector<std::vector<std::string>> results = resultLines();
        ASSERT_EQ(results.size(), 1U) << out();
        ASSERT_GE(results[0].size(), 6U) << out();
        EXPECT_EQ(results[0][1], "/dev/hidraw8");
        EXPECT_EQ(results[0][5], "success");
        command_.reset();
        hidraw_.unplugAt(8);
        hidraw_.unplugAt(7);
    }
}

// Whatever happens to the command around the update (it is killed, its terminal hangs up, the
// reader of its output goes) while a child is between the erase and the under-way mark, the
// child completes its device and writes its lines: no device is left erased calling its old
// firmware complete.
TEST_F(Fleet, AChildFinishesItsDeviceWhateverBecomesOfTheCommand) {
    const struct {
        const char* label;
        std::function<void(Fleet&, pid_t command)> happen; // none: its output is read by head
        std::optional<int> code;                           // the command's, when it has one
    } rows[] = {
        {"killed", [](Fleet&, pid_t command) { ::kill(command, SIGKILL); }, std::nullopt},
        {"hung up", [](Fleet&, pid_t command) { ::kill(command, SIGHUP); }, 0},
        {"its output closed", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto device = freshDevice(0x06);
        // The old firmware called complete: an erase left without the mark would keep it so.
        device->setCell(kFirmwareValidFlag, kFirmwareComplete);
        device->setTransferTime(std::chrono::milliseconds(100)); // a slow start
        hidraw_.plugAt(6, device);
        const fs::path journal = scratch_ / (std::string(row.label) + ".journal");
        const std::string arguments = std::string(VELKOR_CLI_PATH) +
                                      " update --all --json --journal '" + journal.string() + "'";
        if (row.happen) {
            start({"update", "--all", "--json", "--journal", journal.string()});
        } else {
            // The reader stops after three lines; the command's exit status is kept.
            command_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/bin/bash", "-c",
                                         arguments + " | head -n 3 >/dev/null; echo " +
                                             "${PIPESTATUS[0]} >'" + (scratch_ / "code").string() +
                                             "'"},
                std::vector<std::string>{"LANG=C.UTF-8"}, scratch_ / "err");
        }
        ASSERT_TRUE(when([&] { return countOf(*device, Command::EraseFlash) == 1; }));
        if (row.happen) {
            row.happen(*this, command_->pid());
        }
        device->setTransferTime(std::chrono::microseconds(300));
        if (row.code) {
            EXPECT_EQ(command_->waitForExit(kRunTimeout), row.happen ? row.code : 0) << err();
            if (!row.happen) {
                EXPECT_EQ(fileText(scratch_ / "code"), std::to_string(*row.code) + "\n");
            }
        }
        // The child ends on its own, its parent gone or not.
        ASSERT_TRUE(when([&] { return journalRecords(journal)["/dev/hidraw6"].size() == 2; }))
            << fileText(journal);
        expectImageWrittenOnce(*device);
        EXPECT_EQ(journalRecords(journal), (std::map<std::string, std::vector<std::string>>{
                                               {"/dev/hidraw6", {"started", "ended completed"}}}));
        command_.reset();
        hidraw_.unplugAt(6);
    }
}

// --retry starts a failed device's child again, for that device alone and only after a failure
// a new attempt may get through: each attempt has its result and its journal lines, and the
// device's last attempt gives its code. Under --each a device updated again is no new device,
// and stderr, no terminal, has none of a bench's words.
TEST_F(Fleet, RetryStartsAFailedDevicesChildAgainAndItsLastAttemptCounts) {
    const auto failsOnce = freshDevice(1);
    failsOnce->setFaults(
        {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 1000});
    const auto alwaysFails = freshDevice(2);
    alwaysFails->setFaults({.corruptEveryChecksum = true});
    const auto noWriteBits = freshDevice(3);
    noWriteBits->setWriteBits(false);
    hidraw_.plugAt(1, failsOnce);
    hidraw_.plugAt(2, alwaysFails);
    hidraw_.plugAt(3, noWriteBits);
    const fs::path journal = scratch_ / "retried.jsonl";
    start({"update", "--all", "--json", "--retry", "1", "--journal", journal.string()});
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 7) << err();
    expectImageWritten(*failsOnce);

    std::map<std::string, std::vector<std::string>> results;
    const std::vector<QJsonObject> events = jsonLines(out());
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i]["event"].toString() == "result") {
            results[events[i]["node"].toString().toStdString()].push_back(
                std::to_string(events[i]["attempt"].toInt()) + " " +
                events[i]["outcome"].toString().toStdString() + " " +
                events[i]["ending"].toString().toStdString());
        }
    }
    EXPECT_EQ(results,
              (std::map<std::string, std::vector<std::string>>{
                  {"/dev/hidraw1", {"1 write_failed chunk_failed", "2 success completed"}},
                  {"/dev/hidraw2", {"1 write_failed chunk_failed", "2 write_failed chunk_failed"}},
                  {"/dev/hidraw3", {"1 start_failed write_bits_not_set"}}}))
        << out();
    EXPECT_EQ(events.back()["message"].toString().toStdString(),
              "/dev/hidraw2: Блок 0 (адрес 0x06000) не подтверждён устройством");

    std::map<std::string, std::vector<std::string>> attempts;
    for (const QJsonObject& line : jsonLines(fileText(journal))) {
        attempts[line["node"].toString().toStdString()].push_back(
            std::to_string(line["attempt"].toInt()));
    }
    EXPECT_EQ(journalRecords(journal),
              (std::map<std::string, std::vector<std::string>>{
                  {"/dev/hidraw1", {"started", "ended failed", "started", "ended completed"}},
                  {"/dev/hidraw2", {"started", "ended failed", "started", "ended failed"}},
                  {"/dev/hidraw3", {"started", "ended failed"}}}));
    EXPECT_EQ(attempts, (std::map<std::string, std::vector<std::string>>{
                            {"/dev/hidraw1", {"1", "1", "2", "2"}},
                            {"/dev/hidraw2", {"1", "1", "2", "2"}},
                            {"/dev/hidraw3", {"1", "1"}}}));
    for (const char* node : {"/dev/hidraw1", "/dev/hidraw2"}) {
        EXPECT_NE(err().find(std::string(node) + ": Повтор обновления: попытка 2 из 2"),
                  std::string::npos)
            << err();
    }
    EXPECT_EQ(err().find("/dev/hidraw3: Повтор"), std::string::npos) << err();

    for (const int number : {1, 2, 3}) {
        hidraw_.unplugAt(number);
    }
    const auto eachDevice = freshDevice(4);
    eachDevice->setFaults(
        {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 1000});
    start({"update", "--each", "--retry", "3"});
    ASSERT_TRUE(when([&] { return err().find("Ожидание устройств") != std::string::npos; }));
    hidraw_.plugAt(4, eachDevice);
    ASSERT_TRUE(when([&] { return resultLines().size() == 2; })) << err();
    command_->kill(SIGINT);
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 0) << err();
    expectImageWritten(*eachDevice);
    EXPECT_EQ(countOf(*eachDevice, Command::EraseFlash), 2U) << "updated once more, not again";
    std::vector<std::string> outcomes;
    for (const auto& row : resultLines()) {
        ASSERT_EQ(row.size(), 8U);
        outcomes.push_back(row[1] + " " + row[5]);
    }
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"/dev/hidraw4 write_failed", "/dev/hidraw4 success"}));
    EXPECT_EQ(err().find("можно снять"), std::string::npos) << "a bench's words on a terminal only";
}

// A child that ends without its result after it started (killed) gets its ended line from the
// command: the device's state is not known.
TEST_F(Fleet, TheCommandWritesTheEndedLineOfAChildThatEndedWithoutIt) {
    const auto device = freshDevice(0x01);
    device->setTransferTime(std::chrono::microseconds(300));
    hidraw_.plugAt(0, device);
    const fs::path journal = scratch_ / "lost.journal";
    start({"update", "--all", "-q", "--journal", journal.string(), "--station", "bench-2"});
    ASSERT_TRUE(when([&] { return countOf(*device, Command::ProgramChunk) >= 1000; }));
    const pid_t child = childWith(command_->pid(), "/dev/hidraw0");
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_EQ(command_->waitForExit(kRunTimeout), 1) << err();
    const std::vector<QJsonObject> lines = jsonLines(fileText(journal));
    ASSERT_EQ(lines.size(), 2U) << fileText(journal);
    EXPECT_EQ(lines[0]["record"].toString(), "started");
    QJsonObject ended = lines[1];
    EXPECT_EQ(ended["start"], lines[0]["start"]) << "the two lines pair up";
    EXPECT_GE(ended["chunks_written"].toInt(), 936) << "the last slice told";
    for (const char* varying : {"start", "end", "duration_s", "chunks_written", "image_sha256"}) {
        ended.remove(QString::fromLatin1(varying));
    }
    EXPECT_EQ(ended, (QJsonObject{{"record", "ended"},
                                  {"node", "/dev/hidraw0"},
                                  {"port", QJsonValue()},
                                  {"serial", QString::fromStdString(serialText(0x01))},
                                  {"version_before", "F1.25"},
                                  {"version_after", QJsonValue()},
                                  {"attempt", 1},
                                  {"outcome", "unknown"},
                                  {"ending", "no_result"},
                                  {"exit_code", 1},
                                  {"program", "velkor-updater-cli"},
                                  {"host", QSysInfo::machineHostName()},
                                  {"station", "bench-2"},
                                  {"program_version", "0.2.0"},
                                  {"image_version", "F1.26"}}));
}

} // namespace
} // namespace velkor::testing
