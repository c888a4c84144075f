#include "cli/trace_replay.h"
#include "protocol/memory.h"
#include "protocol/report.h"
#include "sim/simulated_device.h"
#include "support/emulated_hidraw.h"
#include "support/fake_logind.h"
#include "support/files.h"
#include "support/image_written.h"
#include "support/journal_lines.h"
#include "support/message_log.h"
#include "support/other_user.h"
#include "support/process.h"
#include "support/program_launcher.h"
#include "update/firmware_version.h"
#include "update/updater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The shipped command, unchanged, against an emulated device that the real hidapi and libudev
// reach (or, under Wine, Wine's HID stack and the executable's own Windows backend): what it
// exits with, what it prints, what ends up in the device.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRunTimeout = 180s;
constexpr auto kTrafficTimeout = 15s;
// The build's command, or the one VELKOR_E2E_CLI names (the installed package's).
std::string commandPath() {
    const char* other = std::getenv("VELKOR_E2E_CLI");
    return other != nullptr && *other != '\0' ? other : VELKOR_CLI_PATH;
}

const std::string kCommand = commandPath();
const std::string kWindow = VELKOR_UPDATER_PATH;
const std::string kNode = "/dev/hidraw0";

// The cases Wine runs: the command's own ways through the Windows backend, its lock, its
// change notices and its console. The rest exercise the core and the Linux node's handling,
// which do not differ there.
const std::set<std::string> kUnderWine = {
    "UpdateWritesTheImageAndExitsZero",
    "EachEndingHasItsCodeAndMessage",
    "WithoutADeviceItEndsAtOnceOrAfterTheWait",
    "WaitPicksUpADevicePluggedInLater",
    "TheCommandIsRefusedWhileTheWindowHoldsTheDevice",
    "ATerminalShowsTheCyrillicAsWritten",
    "ANodeTypedInAnotherCaseIsTheDeviceOnWindowsOnly",
    "TheJournalAndTheTraceGoIntoAFolderNamedInCyrillic",
    "UpdateAllUpdatesEveryDeviceThroughItsChildren",
};

std::vector<QJsonObject> jsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : textLines(text)) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line;
        EXPECT_TRUE(document.isObject()) << line;
        objects.push_back(document.object());
    }
    return objects;
}

// What a terminal shows of what it was sent: without escape sequences and carriage returns.
std::string shownText(const std::string& sent) {
    static const std::regex kControl("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r");
    return std::regex_replace(sent, kControl, "");
}

struct Finished {
    std::optional<int> code;
    std::string out;
    std::string err;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (testingUnderWine() &&
            !kUnderWine.contains(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
            GTEST_SKIP() << "not among the cases Wine runs";
        }
        scratch_ = privateScratchDirectory("velkor-cli");
        ASSERT_FALSE(scratch_.empty());
        // After the testbed: under Wine the launcher's Wine processes must see it.
        launcher_ = makeProgramLauncher(kWindow, "", kCommand);
    }
    void TearDown() override {
        child_.reset();
        window_.reset();
        launcher_.reset();
        fs::remove_all(scratch_);
        if (!user_.home.empty()) {
            fs::remove_all(user_.home);
        }
    }

    // The window, offscreen where the window library has that platform (under Wine, on the
    // X server it runs with): no screen is needed to hold the device. Its message log goes to
    // `errors`.
    ChildProcess& startWindow(const fs::path& errors) {
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + scratch_.string(), "LANG=C.UTF-8",
                                     kMessageLogRules};
        if (!testingUnderWine()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        window_ = launcher_->start(launcher_->product(), env, errors);
        return *window_;
    }

    // The nodes the command lists, as it names them: under Wine, Windows device paths.
    std::vector<std::string> listedNodes() {
        const Finished listed = run({"list", "--json"});
        std::vector<std::string> nodes;
        for (const QJsonObject& event : jsonLines(listed.out)) {
            if (event["event"].toString() == "device") {
                nodes.push_back(event["node"].toString().toStdString());
            }
        }
        return nodes;
    }

    std::string nodeOfTheDevice() {
        if (!testingUnderWine()) {
            return kNode;
        }
        const std::vector<std::string> nodes = listedNodes();
        EXPECT_EQ(nodes.size(), 1U);
        return nodes.empty() ? std::string() : nodes.front();
    }

    // Wine's HID host takes a removal some time after the kernel's: a device plugged in again
    // before then would be lost with the old one.
    void unplug() {
        hidraw_.unplug();
        if (testingUnderWine()) {
            EXPECT_TRUE(eventually([&] { return listedNodes().empty(); }, kTrafficTimeout));
        }
    }

    std::size_t requestsOf(Command command, std::size_t from = 0) const {
        const auto all = device_->received();
        return static_cast<std::size_t>(std::count_if(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(),
            [&](const auto& r) { return r[report::kStatus] == code(command); }));
    }

    ChildProcess& start(const std::vector<std::string>& arguments,
                        std::vector<std::string> environment = {}) {
        environment.push_back("LANG=C.UTF-8");
        child_ = launcher_->start(launcher_->command(), environment, scratch_ / "err", arguments,
                                  scratch_ / "out");
        return *child_;
    }

    Finished finish() {
        Finished done;
        done.code = child_->waitForExit(kRunTimeout);
        done.out = fileText(scratch_ / "out");
        done.err = fileText(scratch_ / "err");
        return done;
    }

    Finished run(std::vector<std::string> arguments) {
        start(std::move(arguments));
        return finish();
    }

    std::size_t chunksReceived() const {
        const auto all = device_->received();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& r) {
            return r[report::kStatus] == code(Command::ProgramChunk);
        }));
    }

    // Wine's HID host reads the node it sends on: a held read would stall every exchange.
    EmulatedHidraw hidraw_{testingUnderWine() ? 0ms : EmulatedHidraw::kReadHold};
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    fs::path scratch_;
    std::unique_ptr<ProgramLauncher> launcher_;
    std::unique_ptr<ChildProcess> child_;
    std::unique_ptr<ChildProcess> window_;
    OtherUser user_;
};

TEST_F(CommandLine, UpdateWritesTheImageAndExitsZero) {
    hidraw_.plug(device_);
    const Finished done = run({"update"});
    ASSERT_EQ(done.code, 0) << done.err;
    expectImageWritten(*device_);
    EXPECT_EQ(chunksReceived(), static_cast<std::size_t>(kChunks));
    const std::vector<std::string> err = textLines(done.err);
    // The log lines the window would show, as they happen; progress lines in between.
    // The window empties its log at the start and shows the line again; a terminal shows it
    // once.
    EXPECT_EQ(std::count(err.begin(), err.end(), "Пинцет Велкор-17 подключен"), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), "Очистка успешно"), 1);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "Прошивка успешно");
    EXPECT_TRUE(std::any_of(err.begin(), err.end(), [](const std::string& line) {
        return line.starts_with("100%  6656/6656");
    })) << done.err;
}

struct FailureCase {
    const char* name;
    std::function<void(sim::SimulatedDevice&)> arrange;
    int code;
    std::string message; // the last line on stderr
    std::optional<std::uint8_t> cell254;
    std::optional<int> chunk; // in the JSON result
};

const std::string kMarkWarning = "; метка обновления не подтверждена: устройство может считать "
                                 "прошивку полной, повторите обновление";

TEST_F(CommandLine, EachEndingHasItsCodeAndMessage) {
    const auto chunkFaults = [](sim::Faults faults) {
        faults.onlyCommand = code(Command::ProgramChunk);
        faults.startAfter = 1000;
        return faults;
    };
    // The under-way mark is the first cell write of the update, the complete mark the second.
    const auto markFaults = [](sim::Faults faults, int startAfter) {
        faults.onlyCommand = code(Command::EepromWrite);
        faults.startAfter = startAfter;
        return faults;
    };
    const std::string chunk1000 = "Блок 1000 (адрес 0x09E80) не подтверждён устройством";
    const std::vector<FailureCase> cases = {
        {"write bits not set",
         [](auto& d) { d.setWriteBits(false); },
         6,
         "Биты записи не установлены",
         kUpdateUnderWay,
         {}},
        {"erase fails",
         [](auto& d) { d.setFaults({.failedErases = 1}); },
         6,
         "Сбой очистки",
         kUpdateUnderWay,
         {}},
        {"a chunk's checksum differs",
         [&](auto& d) { d.setFaults(chunkFaults({.corruptChecksums = 1})); }, 7, chunk1000,
         kUpdateUnderWay, 1000},
        {"a chunk's echo keeps differing",
         [&](auto& d) { d.setFaults(chunkFaults({.corruptEchoes = 4})); }, 7, chunk1000,
         kUpdateUnderWay, 1000},
        {"a chunk is never answered", [&](auto& d) { d.setFaults(chunkFaults({.failReads = 3})); },
         7, chunk1000, kUpdateUnderWay, 1000},
        // As in the window, the programming goes on after the mark's box and completes.
        {"the under-way mark is not confirmed",
         [&](auto& d) { d.setFaults(markFaults({.corruptEchoes = 4}, 0)); },
         0,
         "Прошивка успешно",
         kFirmwareComplete,
         {}},
        // The device called its firmware complete before: it may still do so.
        {"every echo differs",
         [](auto& d) { d.setFaults({.corruptEveryEcho = true}); },
         7,
         "Блок 0 (адрес 0x06000) не подтверждён устройством" + kMarkWarning,
         {},
         0},
        // The device takes the complete mark, but its answer never comes.
        {"the complete mark is not confirmed",
         [&](auto& d) { d.setFaults(markFaults({.failReads = 3}, 1)); },
         7,
         "Образ записан, но устройство не подтвердило метку полной прошивки: повторите "
         "обновление",
         {},
         {}},
        {"the device never answers",
         [](auto& d) { d.setFaults({.unplugBeforeCommand = 1}); },
         1,
         "Устройство не отвечает",
         {},
         {}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        device_ = std::make_shared<sim::SimulatedDevice>();
        c.arrange(*device_);
        hidraw_.plug(device_);
        const Finished done = run({"update", "--json"});
        EXPECT_EQ(done.code, c.code) << done.err;
        const std::vector<std::string> err = textLines(done.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), c.message);
        if (c.cell254) {
            EXPECT_EQ(device_->cell(kFirmwareValidFlag), *c.cell254);
        }
        if (c.code == 0) {
            expectImageWritten(*device_);
        }
        const std::vector<QJsonObject> events = jsonLines(done.out);
        ASSERT_FALSE(events.empty());
        const QJsonObject& result = events.back();
        EXPECT_EQ(result["code"].toInt(), c.code);
        if (c.chunk) {
            EXPECT_EQ(result["chunk"].toInt(-1), *c.chunk);
            EXPECT_EQ(result["address"].toInt(-1), kUpdateStart + kChunkBytes * *c.chunk);
        } else {
            EXPECT_FALSE(result.contains("chunk"));
        }
        unplug();
    }
}

TEST_F(CommandLine, UnplugDuringProgrammingEndsWithTheRemovedCode) {
    hidraw_.plug(device_);
    start({"update"});
    ASSERT_TRUE(eventually([&] { return chunksReceived() >= 1000; }, kRunTimeout, 10ms));
    hidraw_.unplug();
    const Finished done = finish();
    EXPECT_EQ(done.code, 8) << done.err;
    EXPECT_EQ(textLines(done.err).back(), "Пинцет Велкор-17 отключен");
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), kUpdateUnderWay);
}

// --retry updates the device again on its node after a failed erase, chunk or mark, each
// attempt with its journal lines and its result, until one succeeds or none is left; not after
// write bits that are not set, nor after a removal.
TEST_F(CommandLine, RetryUpdatesAgainOnlyAfterAFailureAnotherAttemptMayGetThrough) {
    const struct {
        const char* label;
        std::function<void(sim::SimulatedDevice&)> arrange;
        bool unplugMidway;
        int code;
        std::string message; // the last line on stderr
        // Each attempt's result: its exit status and its ending.
        std::vector<std::pair<int, std::string>> attempts;
    } rows[] = {
        {"a chunk fails once",
         [](auto& d) {
             d.setFaults({.corruptChecksums = 1,
                          .onlyCommand = code(Command::ProgramChunk),
                          .startAfter = 1000});
         },
         false,
         0,
         "Прошивка успешно",
         {{7, "chunk_failed"}, {0, "completed"}}},
        {"the erase fails once",
         [](auto& d) { d.setFaults({.failedErases = 1}); },
         false,
         0,
         "Прошивка успешно",
         {{6, "erase_failed"}, {0, "completed"}}},
        {"every chunk fails",
         [](auto& d) { d.setFaults({.corruptEveryChecksum = true}); },
         false,
         7,
         "Блок 0 (адрес 0x06000) не подтверждён устройством",
         {{7, "chunk_failed"}, {7, "chunk_failed"}, {7, "chunk_failed"}}},
        {"the write bits are not set",
         [](auto& d) { d.setWriteBits(false); },
         false,
         6,
         "Биты записи не установлены",
         {{6, "write_bits_not_set"}}},
        {"removed mid-update",
         [](auto&) {},
         true,
         8,
         "Пинцет Велкор-17 отключен",
         {{8, "removed"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        device_ = std::make_shared<sim::SimulatedDevice>();
        row.arrange(*device_);
        hidraw_.plug(device_);
        const fs::path journal = scratch_ / (std::string(row.label) + ".journal");
        start({"update", "--json", "--retry", "2", "--journal", journal.string()});
        if (row.unplugMidway) {
            ASSERT_TRUE(eventually([&] { return chunksReceived() >= 1000; }, kRunTimeout, 10ms));
            hidraw_.unplug();
        }
        const Finished done = finish();
        EXPECT_EQ(done.code, row.code) << done.err;
        if (row.code == 0) {
            expectImageWritten(*device_);
        }
        EXPECT_EQ(textLines(done.err).back(), row.message);

        // What each attempt told: its result, its two journal lines, and before it the note.
        std::vector<std::string> results;
        std::vector<std::string> expectedResults;
        std::vector<std::string> lines;
        std::vector<std::string> expectedLines;
        std::vector<std::string> notes;
        std::vector<std::string> expectedNotes;
        for (const auto& [code, ending] : row.attempts) {
            const std::string attempt = std::to_string(expectedResults.size() + 1);
            expectedResults.push_back(attempt + " " + std::to_string(code) + " " + ending);
            const char* outcome = code == 0 ? "completed" : code == 8 ? "removed" : "failed";
            expectedLines.push_back("started " + attempt);
            expectedLines.push_back("ended " + attempt + " " + outcome);
            if (attempt != "1") {
                expectedNotes.push_back("Повтор обновления: попытка " + attempt + " из 3");
            }
        }
        for (const QJsonObject& event : jsonLines(done.out)) {
            if (event["event"].toString() == "result") {
                results.push_back(std::to_string(event["attempt"].toInt()) + " " +
                                  std::to_string(event["code"].toInt()) + " " +
                                  event["ending"].toString().toStdString());
            }
        }
        EXPECT_EQ(results, expectedResults) << done.out;
        const std::vector<QJsonObject> written = jsonLines(fileText(journal));
        for (std::size_t i = 0; i < written.size(); ++i) {
            const QJsonObject& line = written[i];
            std::string told = line["record"].toString().toStdString() + " " +
                               std::to_string(line["attempt"].toInt());
            if (line.contains("outcome")) {
                told += " " + line["outcome"].toString().toStdString();
                EXPECT_TRUE(endsTheUpdate(written[i - 1], line));
            }
            lines.push_back(told);
        }
        EXPECT_EQ(lines, expectedLines) << fileText(journal);
        for (const std::string& line : textLines(done.err)) {
            if (line.starts_with("Повтор обновления")) {
                notes.push_back(line);
            }
        }
        EXPECT_EQ(notes, expectedNotes) << done.err;
        if (!row.unplugMidway) {
            unplug();
        }
    }
}

// An interrupt asks the command to end: the update it lets finish is the last, even when it
// fails so that --retry would make another.
TEST_F(CommandLine, AnInterruptDuringAnAttemptEndsTheRetries) {
    device_->setFaults(
        {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 3000});
    device_->setTransferTime(std::chrono::microseconds(300)); // the interrupt comes before 3000
    hidraw_.plug(device_);
    start({"update", "--json", "--retry", "2"});
    ASSERT_TRUE(eventually([&] { return chunksReceived() >= 1000; }, kRunTimeout, 10ms));
    child_->kill(SIGINT);
    const Finished done = finish();
    EXPECT_EQ(done.code, 7) << done.err;
    EXPECT_EQ(requestsOf(Command::EraseFlash), 1U) << "no second attempt";
    const std::vector<std::string> err = textLines(done.err);
    EXPECT_NE(std::find(err.begin(), err.end(),
                        "Прерывание: обновление будет доведено до конца; второе прерывание "
                        "остановит его"),
              err.end())
        << done.err;
    EXPECT_EQ(done.err.find("Повтор обновления"), std::string::npos) << done.err;
    EXPECT_EQ(err.back(), "Блок 3000 (адрес 0x11B80) не подтверждён устройством");
}

TEST_F(CommandLine, WithoutADeviceItEndsAtOnceOrAfterTheWait) {
    Finished done = run({"update"});
    EXPECT_EQ(done.code, 3);
    EXPECT_EQ(textLines(done.err).back(), "Устройство не подключено");
    done = run({"status"});
    EXPECT_EQ(done.code, 3);
    done = run({"update", "--wait=1"});
    EXPECT_EQ(done.code, 3);
}

// A console on Windows takes characters: UTF-8 bytes written to it would be read in its code
// page and the Cyrillic would come out garbled.
TEST_F(CommandLine, ATerminalShowsTheCyrillicAsWritten) {
    const fs::path screen = scratch_ / "screen";
    child_ = launcher_->startInTerminal(launcher_->command(), {"LANG=C.UTF-8"}, {"update"}, screen);
    EXPECT_EQ(child_->waitForExit(kRunTimeout), 3);
    EXPECT_EQ(shownText(fileText(screen)), "Устройство не подключено\n");
}

// The operator of an update --each bench watches its terminal: a running device's line says
// not to take it off, each end whether it may be, and the last line keeps the counts.
TEST_F(CommandLine, ABenchsTerminalTellsWhenADeviceMayComeOffAndKeepsTheCounts) {
    const fs::path screen = scratch_ / "screen";
    child_ = launcher_->startInTerminal(launcher_->command(), {"LANG=C.UTF-8"},
                                        {"update", "--each", "--skip-current"}, screen);
    const auto shown = [&] {
        return textLines(shownText(fileText(screen)));
    };
    const auto told = [&](const std::string& line) {
        return eventually(
            [&] {
                const std::vector<std::string> lines = shown();
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            kRunTimeout, 10ms);
    };
    ASSERT_TRUE(told("Обновлено: 0  Сбой: 0  Не тронуто: 0")) << fileText(screen);
    hidraw_.plug(device_);
    ASSERT_TRUE(told(kNode + ": обновлено, можно снять")) << fileText(screen);
    const auto current = std::make_shared<sim::SimulatedDevice>();
    current->setVersion({'F', '1', '.', '2', '6'});
    current->setCell(kFirmwareValidFlag, kFirmwareComplete);
    hidraw_.plugAt(1, current);
    ASSERT_TRUE(told("/dev/hidraw1: не тронуто, можно снять")) << fileText(screen);
    // The counts stay the last line, drawn again below whatever came.
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<std::string> lines = shown();
            return !lines.empty() && lines.back() == "Обновлено: 1  Сбой: 0  Не тронуто: 1";
        },
        kRunTimeout, 10ms))
        << fileText(screen);
    expectImageWritten(*device_);
    const std::vector<std::string> lines = shown();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with(kNode + "  ") && line.ends_with("  не снимать");
    })) << "a running device's line";
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Обновлено: 1  Сбой: 0  Не тронуто: 0") !=
                lines.end())
        << "the counts as they were between the devices";
}

TEST_F(CommandLine, WaitPicksUpADevicePluggedInLater) {
    start({"update", "--wait=120"});
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(child_->running()) << "it waits for the device";
    hidraw_.plug(device_);
    const Finished done = finish();
    ASSERT_EQ(done.code, 0) << done.err;
    expectImageWritten(*device_);
}

TEST_F(CommandLine, StatusAndListShowTheDeviceAsTheWindowDoes) {
    device_->setBatteryRaw(0x0D00); // 3518 mV: low
    hidraw_.plug(device_);
    hidraw_.addOtherDevice();
    Finished done = run({"status"});
    ASSERT_EQ(done.code, 0) << done.err;
    const std::vector<std::string> out = textLines(done.out);
    ASSERT_EQ(out.size(), 4U) << done.out;
    EXPECT_EQ(out[0], "Узел: " + kNode);
    EXPECT_TRUE(out[1].starts_with("Серийный номер: ")) << out[1];
    EXPECT_EQ(out[2], "Батарейка: 3518мВ (низкий заряд)");
    EXPECT_EQ(out[3], "Перезагрузите прошивку F1.25") << "a fresh device holds no complete mark";

    done = run({"list"});
    ASSERT_EQ(done.code, 0) << done.err;
    ASSERT_EQ(textLines(done.out).size(), 1U) << "only the tweezers, not the other HID device";
    EXPECT_TRUE(textLines(done.out)[0].starts_with(kNode + "\t")) << done.out;
    EXPECT_TRUE(textLines(done.out)[0].ends_with("\tF1.25\tнеполная\t3518мВ (низкий заряд)"))
        << done.out;
}

// Two tweezers on two ports: each line of the listing ends with its device's port, and a port
// picks its device whatever its node; a port with no device on it is no device.
TEST_F(CommandLine, AListingShowsEachPortAndAPortPicksItsDevice) {
    const auto onHub = std::make_shared<sim::SimulatedDevice>();
    hidraw_.plugAt(0, device_, "3-1");
    hidraw_.plugAt(1, onHub, "1-4.2");
    hidraw_.addOtherDevice();
    Finished done = run({"list"});
    ASSERT_EQ(done.code, 0) << done.err;
    const std::vector<std::string> listed = textLines(done.out);
    ASSERT_EQ(listed.size(), 2U) << done.out;
    // In the system's order: node first, port last, the five fields of a device that answered
    // before it.
    std::map<std::string, std::string> portOfNode;
    for (const std::string& line : listed) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
        portOfNode[line.substr(0, line.find('\t'))] = line.substr(line.rfind('\t') + 1);
    }
    EXPECT_EQ(portOfNode, (std::map<std::string, std::string>{{"/dev/hidraw0", "3-1"},
                                                              {"/dev/hidraw1", "1-4.2"}}));

    const struct {
        const char* port;
        int code;
        const char* node; // nullptr: none
    } rows[] = {{"3-1", 0, "/dev/hidraw0"}, {"1-4.2", 0, "/dev/hidraw1"}, {"2-9", 3, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        const std::string chosen = std::string("port:") + row.port;
        done = run({"status", "--device", chosen});
        ASSERT_EQ(done.code, row.code) << done.err;
        if (row.node != nullptr) {
            const std::vector<std::string> out = textLines(done.out);
            ASSERT_EQ(out.size(), 5U) << done.out;
            EXPECT_EQ(out[0], std::string("Узел: ") + row.node);
            EXPECT_EQ(out[1], std::string("Порт: ") + row.port);
        }
        done = run({"status", "--json", "--device", chosen});
        const std::vector<QJsonObject> events = jsonLines(done.out);
        ASSERT_FALSE(events.empty()) << done.err;
        const QJsonObject& result = events.back();
        EXPECT_EQ(result["event"].toString(), "result");
        EXPECT_EQ(result["code"].toInt(-1), row.code);
        if (row.node != nullptr) {
            EXPECT_EQ(result["node"].toString().toStdString(), row.node);
            EXPECT_EQ(result["port"].toString().toStdString(), row.port);
            const auto shown = std::find_if(events.begin(), events.end(), [](const auto& e) {
                return e["event"].toString() == "device";
            });
            ASSERT_NE(shown, events.end()) << done.out;
            EXPECT_EQ((*shown)["port"].toString().toStdString(), row.port);
        } else {
            EXPECT_TRUE(result["node"].isNull() && result["port"].isNull()) << done.out;
        }
    }
    EXPECT_TRUE(device_->received().size() > 0 && onHub->received().size() > 0);
}

// A bench flashes "the tweezers on port 1-4.2" after each replug: the device comes back under
// another number, since a second device took its old one, and the wait finds it by its port.
// The other device is never opened; the result and the journal name node and port.
TEST_F(CommandLine, AWaitForAPortFindsTheDeviceRepluggedUnderAnotherNode) {
    const fs::path journal = scratch_ / "bench.journal";
    const auto other = std::make_shared<sim::SimulatedDevice>();
    hidraw_.plugAt(0, device_, "1-4.2");
    hidraw_.unplugAt(0);
    hidraw_.plugAt(0, other, "3-1");
    start({"update", "--json", "-q", "--device", "port:1-4.2", "--wait=120", "--journal",
           journal.string()});
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(child_->running()) << "the device on 3-1 is not the one";
    hidraw_.plugAt(1, device_, "1-4.2");
    const Finished done = finish();
    ASSERT_EQ(done.code, 0) << done.err;
    expectImageWritten(*device_);
    EXPECT_TRUE(other->received().empty()) << "the device on another port is left alone";

    const QJsonObject result = jsonLines(done.out).back();
    EXPECT_EQ(result["node"].toString(), "/dev/hidraw1");
    EXPECT_EQ(result["port"].toString(), "1-4.2");
    const std::vector<std::string> written = textLines(fileText(journal));
    ASSERT_EQ(written.size(), 2U);
    for (const std::string& text : written) {
        const QJsonObject line = jsonLines(text).front();
        EXPECT_EQ(line["node"].toString(), "/dev/hidraw1") << text;
        EXPECT_EQ(line["port"].toString(), "1-4.2") << text;
    }
}

TEST_F(CommandLine, JsonHasTheDocumentedFields) {
    device_->setCell(kFirmwareValidFlag, kFirmwareComplete);
    hidraw_.plug(device_);
    Finished done = run({"--json", "status"});
    ASSERT_EQ(done.code, 0) << done.err;
    std::vector<QJsonObject> events = jsonLines(done.out);
    ASSERT_EQ(events.size(), 3U) << done.out;
    EXPECT_EQ(events[0]["event"].toString(), "log");
    const QJsonObject& shown = events[1];
    EXPECT_EQ(shown["event"].toString(), "device");
    EXPECT_EQ(shown["node"].toString().toStdString(), kNode);
    EXPECT_TRUE(shown["answered"].toBool());
    EXPECT_EQ(shown["serial"].toString().size(), 24);
    EXPECT_EQ(shown["version"].toString(), "F1.25");
    EXPECT_TRUE(shown["complete"].toBool());
    EXPECT_EQ(shown["battery_mV"].toInt(), 3806);
    EXPECT_FALSE(shown["battery_low"].toBool());
    EXPECT_EQ(events[2]["event"].toString(), "result");
    EXPECT_EQ(events[2]["code"].toInt(), 0);

    done = run({"update", "--json", "-q"});
    ASSERT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.err, "") << "-q leaves stderr to failures";
    events = jsonLines(done.out);
    ASSERT_FALSE(events.empty());
    const QJsonObject result = events.back();
    EXPECT_EQ(result["event"].toString(), "result");
    EXPECT_EQ(result["command"].toString(), "update");
    EXPECT_EQ(result["code"].toInt(), 0);
    EXPECT_EQ(result["outcome"].toString(), "success");
    EXPECT_EQ(result["message"].toString(), "Прошивка успешно");
    EXPECT_EQ(result["node"].toString().toStdString(), kNode);
    EXPECT_EQ(result["ending"].toString(), "completed");
    EXPECT_EQ(result["attempt"].toInt(), 1) << "a first attempt without --retry too";
    int lastChunks = 0;
    std::vector<std::string> logged;
    for (const QJsonObject& event : events) {
        const QString kind = event["event"].toString();
        if (kind == "progress") {
            EXPECT_GT(event["chunks"].toInt(), lastChunks);
            EXPECT_EQ(event["total_chunks"].toInt(), kChunks);
            EXPECT_TRUE(event["percent"].isDouble() && event["elapsed_s"].isDouble() &&
                        event["remaining_s"].isDouble());
            lastChunks = event["chunks"].toInt();
        } else if (kind == "log") {
            logged.push_back(event["text"].toString().toStdString());
        }
    }
    EXPECT_EQ(lastChunks, kChunks);
    EXPECT_EQ(logged, (std::vector<std::string>{"Пинцет Велкор-17 подключен", "Очистка успешно",
                                                "Прошивка успешно"}));
}

TEST_F(CommandLine, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"status", "--wait"},
                                               {"list", "--device", kNode},
                                               {"update", "--wait=soon"},
                                               {"update", "--colour"},
                                               {"update", "--trace", "/nonexistent/dir/trace"}}) {
        const Finished done = run(arguments);
        EXPECT_EQ(done.code, 2) << (arguments.empty() ? "" : arguments[0]) << ": " << done.err;
    }
    const Finished help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("update [--device УЗЕЛ|port:ПОРТ]"), std::string::npos);
    const Finished version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_NE(version.out.find("F1.26, 106496 байт, SHA-256 "), std::string::npos);
}

// A node that is there and is another kind of device is a mistake on the command line, also
// when waiting: only a node that is not there yet is waited for.
TEST_F(CommandLine, ANodeOfAnotherDeviceIsAUsageError) {
    hidraw_.plug(device_);
    hidraw_.addOtherDevice();
    const std::string other = "/dev/hidraw" + std::to_string(EmulatedHidraw::kOtherDeviceNumber);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"update", "--device", other},
          std::vector<std::string>{"update", "--device", other.substr(5), "--wait=60"},
          std::vector<std::string>{"status", "--device", other}}) {
        SCOPED_TRACE(arguments.back());
        const Finished done = run(arguments);
        EXPECT_EQ(done.code, 2) << done.err;
        EXPECT_EQ(textLines(done.err).back(), "Устройство " + other + " не пинцет Велкор-17");
    }
    EXPECT_TRUE(device_->received().empty());
}

// An input report takes the device from the core, though it is still plugged in: the command
// finds it again and never tells a removal that did not happen.
TEST_F(CommandLine, AnInputReportIsNoRemoval) {
    for (const char* command : {"status", "update"}) {
        SCOPED_TRACE(command);
        device_ = std::make_shared<sim::SimulatedDevice>();
        hidraw_.plug(device_);
        hidraw_.sendInputReport({0x01, 0x02, 0x03});
        const Finished done = run({command});
        EXPECT_EQ(done.code, 0) << done.err;
        EXPECT_EQ(done.err.find("отключен"), std::string::npos) << done.err;
        if (std::string(command) == "update") {
            expectImageWritten(*device_);
        }
        unplug();
    }
}

TEST_F(CommandLine, ATraceOfAWholeUpdateReplaysToTheSameMemory) {
    hidraw_.plug(device_);
    const fs::path tracePath = scratch_ / "update.trace";
    const Finished done = run({"update", "--trace", tracePath.string()});
    ASSERT_EQ(done.code, 0) << done.err;

    const std::vector<TraceEntry> trace = readTrace(tracePath);
    std::size_t reports = 0;
    std::vector<std::string> texts;
    std::vector<std::uint32_t> chunkAddresses;
    long long last = 0;
    for (const TraceEntry& entry : trace) {
        ASSERT_NE(entry.kind, "?") << "a line that does not parse: " << entry.text;
        EXPECT_GE(entry.microseconds, last) << "time stamps never go back";
        last = entry.microseconds;
        if (entry.kind == ">" || entry.kind == "<") {
            ASSERT_EQ(entry.bytes.size(), kReportSize);
            ++reports;
            if (entry.kind == ">" && entry.bytes[report::kStatus] == code(Command::ProgramChunk)) {
                chunkAddresses.push_back(static_cast<std::uint32_t>(
                    entry.bytes[1] << 16 | entry.bytes[2] << 8 | entry.bytes[3]));
            }
        } else {
            texts.push_back(entry.kind + " " + entry.text);
        }
    }
    // Two per exchange: the poll's, the start's, 6,656 chunks and the complete mark.
    EXPECT_GT(reports, 2U * kChunks);
    EXPECT_LT(reports, 2U * kChunks + 60);
    ASSERT_EQ(chunkAddresses.size(), static_cast<std::size_t>(kChunks));
    for (std::size_t i = 0; i < chunkAddresses.size(); ++i) {
        ASSERT_EQ(chunkAddresses[i], kUpdateStart + kChunkBytes * i) << "chunk " << i;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"log Пинцет Велкор-17 подключен",
                                               "log Пинцет Велкор-17 подключен",
                                               "log Очистка успешно", "log Прошивка успешно"}));

    // As the emulated device, it takes the image's version, which the poll after reads.
    sim::SimulatedDevice replayed;
    replayed.setImageVersion({kFirmwareVersion.begin(), kFirmwareVersion.end()});
    const ReplayResult result = replay(trace, replayed);
    EXPECT_EQ(result.sent + result.received, reports);
    EXPECT_EQ(result.answersDiffering, 0U) << "the device answers the replay as it answered";
    EXPECT_TRUE(replayed.programMemory(kUpdateStart, kUpdateEnd) ==
                device_->programMemory(kUpdateStart, kUpdateEnd));
    EXPECT_EQ(replayed.cell(kFirmwareValidFlag), kFirmwareComplete);
}

// One program per device: the second to come is told which program holds it, where the
// system can tell (Windows cannot name a mutex's owner).
TEST_F(CommandLine, TheCommandIsRefusedWhileTheWindowHoldsTheDevice) {
    hidraw_.plug(device_);
    const std::string node = nodeOfTheDevice();
    const std::size_t before = device_->received().size();
    ChildProcess& window = startWindow(scratch_ / "window.log");
    ASSERT_TRUE(
        eventually([&] { return requestsOf(Command::ReadVersion, before) >= 1; }, kTrafficTimeout))
        << "the window has the device";

    const Finished done = run({"update"});
    EXPECT_EQ(done.code, 5) << done.err;
    const std::string holder =
        testingUnderWine() ? "другой программой"
                           : "программой velkor-updater (pid " + std::to_string(window.pid()) + ")";
    EXPECT_EQ(textLines(done.err).back(), "Устройство " + node + " занято " + holder);
    EXPECT_EQ(requestsOf(Command::EraseFlash), 0U) << "the command sent nothing";
    EXPECT_TRUE(window.running());

    // Once the window has gone, the system has dropped its lock. The node as the command named
    // it chooses the device.
    window.kill(SIGKILL);
    EXPECT_FALSE(window.waitForExit(kTrafficTimeout));
    const Finished after = run({"status", "--device", node});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(textLines(after.out).at(0), "Узел: " + node) << after.out;
}

// Windows compares its device paths whatever their case, Linux its node names exactly: the node
// typed in capitals is the device under Wine, and no device on Linux.
TEST_F(CommandLine, ANodeTypedInAnotherCaseIsTheDeviceOnWindowsOnly) {
    hidraw_.plug(device_);
    const std::string node = nodeOfTheDevice();
    std::string typed = node;
    std::transform(typed.begin(), typed.end(), typed.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    ASSERT_NE(typed, node);
    const Finished done = run({"status", "--device", typed});
    if (testingUnderWine()) {
        EXPECT_EQ(done.code, 0) << done.err;
        EXPECT_EQ(textLines(done.out).at(0), "Узел: " + node) << "named as the system lists it";
    } else {
        EXPECT_EQ(done.code, 3) << done.err;
        EXPECT_EQ(textLines(done.err).back(), "Устройство не подключено") << done.err;
    }
}

// A user's folder named in Cyrillic (C:\Users\Иван\Документы) holds the journal and the trace as
// any other: on Windows their names reach the system as wide text.
TEST_F(CommandLine, TheJournalAndTheTraceGoIntoAFolderNamedInCyrillic) {
    const fs::path folder = scratch_ / fs::path(u8"Документы Ивана");
    ASSERT_TRUE(fs::create_directories(folder));
    const fs::path journal = folder / fs::path(u8"журнал обновлений.jsonl");
    const fs::path tracePath = folder / fs::path(u8"сеанс.trace");
    hidraw_.plug(device_);
    const std::string node = nodeOfTheDevice();
    const Finished done = run({"update", "--journal", launcher_->pathForProgram(journal), "--trace",
                               launcher_->pathForProgram(tracePath)});
    ASSERT_EQ(done.code, 0) << done.err;
    expectImageWritten(*device_);

    const std::vector<QJsonObject> lines = jsonLines(fileText(journal));
    ASSERT_EQ(lines.size(), 2U) << fileText(journal);
    EXPECT_EQ(compact(withoutTimes(lines[0])), compact(startedLine(node, "velkor-updater-cli")));
    EXPECT_EQ(compact(withoutTimes(lines[1])),
              compact(journalLine(node, "completed", "completed", 0, kChunks, "velkor-updater-cli",
                                  QJsonValue("F1.26"), true)));

    // As the emulated device, it takes the image's version, which the poll after reads.
    sim::SimulatedDevice replayed;
    replayed.setImageVersion({kFirmwareVersion.begin(), kFirmwareVersion.end()});
    const ReplayResult result = replay(readTrace(tracePath), replayed);
    EXPECT_GT(result.sent, static_cast<std::size_t>(kChunks));
    EXPECT_EQ(result.answersDiffering, 0U);
    EXPECT_TRUE(replayed.programMemory(kUpdateStart, kUpdateEnd) ==
                device_->programMemory(kUpdateStart, kUpdateEnd))
        << "the trace holds the whole update";
}

// update --all on Windows: a child per device, each on a hidden console of its own, with its
// lock, its journal lines and its result. cli_fleet_tests has the Linux side.
TEST_F(CommandLine, UpdateAllUpdatesEveryDeviceThroughItsChildren) {
    if (!testingUnderWine()) {
        GTEST_SKIP() << "on Linux cli_fleet_tests has it";
    }
    auto second = std::make_shared<sim::SimulatedDevice>();
    hidraw_.plugAt(0, device_);
    hidraw_.plugAt(1, second);
    ASSERT_TRUE(eventually([&] { return listedNodes().size() == 2; }, kTrafficTimeout));
    const std::vector<std::string> nodes = listedNodes();
    const fs::path journal = scratch_ / "bench.journal";
    const Finished done =
        run({"update", "--all", "--json", "--journal", launcher_->pathForProgram(journal)});
    EXPECT_EQ(done.code, 0) << done.err;
    for (const auto& device : {device_, second}) {
        expectImageWritten(*device);
    }
    std::map<std::string, int> results;
    for (const QJsonObject& event : jsonLines(done.out)) {
        if (event["event"].toString() == "result" && event["node"].isString()) {
            results[event["node"].toString().toStdString()] = event["code"].toInt(-1);
        }
    }
    EXPECT_EQ(results, (std::map<std::string, int>{{nodes.at(0), 0}, {nodes.at(1), 0}}))
        << done.out;
    std::map<std::string, std::vector<std::string>> records;
    for (const QJsonObject& line : jsonLines(fileText(journal))) {
        records[line["node"].toString().toStdString()].push_back(
            line["record"].toString().toStdString() + " " +
            line["outcome"].toString().toStdString());
    }
    const std::vector<std::string> pair{"started ", "ended completed"};
    EXPECT_EQ(records, (std::map<std::string, std::vector<std::string>>{{nodes.at(0), pair},
                                                                        {nodes.at(1), pair}}));
}

TEST_F(CommandLine, TheWindowIsToldWhileTheCommandHoldsTheDevice) {
    device_->setTransferTime(std::chrono::microseconds(500)); // some seconds for the update
    hidraw_.plug(device_);
    ChildProcess& command = start({"update"});
    ASSERT_TRUE(eventually([&] { return chunksReceived() >= 100; }, kRunTimeout, 10ms));

    const fs::path windowLog = scratch_ / "window.log";
    startWindow(windowLog);
    const std::string held = "Устройство " + kNode + " занято программой velkor-updater-cli (pid " +
                             std::to_string(command.pid()) + ")";
    EXPECT_TRUE(eventually([&] { return messageLogHas(windowLog, held); }, kTrafficTimeout));

    const Finished done = finish();
    ASSERT_EQ(done.code, 0) << done.err << "the window did not come between";
    expectImageWritten(*device_);
    const std::size_t serialReads = requestsOf(Command::ReadSerial);
    EXPECT_TRUE(
        eventually([&] { return requestsOf(Command::ReadSerial) > serialReads; }, kTrafficTimeout))
        << "the window takes the device once the command has let go";
}

TEST_F(CommandLine, ANodeTheUserMayNotOpenGivesTheNoAccessCode) {
    hidraw_.plug(device_);
    user_ = unprivilegedUser(hidraw_, {kCommand});
    hidraw_.setNodeMode(0);
    std::vector<std::string> argv = user_.command;
    argv.push_back(programOf(user_, kCommand));
    argv.push_back("update");
    child_ = std::make_unique<ChildProcess>(argv, user_.env, scratch_ / "err", scratch_ / "out");
    const Finished done = finish();
    EXPECT_EQ(done.code, 4) << done.err;
    EXPECT_EQ(textLines(done.err).back(),
              "Нет доступа к " + kNode + ": установите правило udev (см. README)");
    EXPECT_TRUE(device_->received().empty());
}

// A refusal during a wait is not the end: access may be granted and a holder may let go. What
// still stands in the way when the wait is over gives the code, and never before.
TEST_F(CommandLine, ARefusalDuringTheWaitIsToldOnlyOnceTheWaitIsOver) {
    enum class Refusal { NoAccess, Held };
    const struct {
        const char* label;
        Refusal refusal;
        bool granted; // access comes (the rule is installed, udev triggered) while it waits
        int code;
        const char* wait;
        std::chrono::seconds waitLength;
    } rows[] = {
        {"no access, never granted", Refusal::NoAccess, false, 4, "--wait=3", 3s},
        {"no access, granted after 3 s", Refusal::NoAccess, true, 0, "--wait=120", 120s},
        {"held by the window", Refusal::Held, false, 5, "--wait=3", 3s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        device_ = std::make_shared<sim::SimulatedDevice>();
        hidraw_.plug(device_);
        std::vector<std::string> argv{kCommand};
        std::vector<std::string> env{"LANG=C.UTF-8"};
        if (row.refusal == Refusal::NoAccess) {
            user_ = unprivilegedUser(hidraw_, {kCommand});
            hidraw_.setNodeMode(0);
            argv = user_.command;
            argv.push_back(programOf(user_, kCommand));
            env = user_.env;
        } else {
            startWindow(scratch_ / "window.log");
            ASSERT_TRUE(
                eventually([&] { return requestsOf(Command::ReadVersion) >= 1; }, kTrafficTimeout));
        }
        argv.insert(argv.end(), {"update", row.wait});
        const auto started = std::chrono::steady_clock::now();
        child_ = std::make_unique<ChildProcess>(argv, env, scratch_ / "err", scratch_ / "out");
        if (row.granted) {
            std::this_thread::sleep_for(3s);
            ASSERT_TRUE(child_->running()) << "it waits for access";
            hidraw_.setNodeMode(0666);
            hidraw_.announceChange();
        }
        const Finished done = finish();
        EXPECT_EQ(done.code, row.code) << done.err;
        if (row.code != 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, row.waitLength)
                << "it ended before the wait was over";
            EXPECT_EQ(requestsOf(Command::EraseFlash), 0U);
        } else {
            expectImageWritten(*device_);
        }
        window_.reset();
        fs::remove_all(user_.home);
        user_ = {};
        unplug();
    }
}

// A bench keeps one journal: each update appends its started line before the device is touched
// and exactly one ended line, however it ends.
TEST_F(CommandLine, EachUpdateAppendsAStartedAndAnEndedJournalLine) {
    const fs::path journal = scratch_ / "bench.journal";
    const struct {
        const char* label;
        sim::Faults faults;
        bool unplugMidway;
        int code;
        const char* outcome;
        const char* ending; // none: the update's ending, a failed chunk or none, comes first
        int chunks;         // -1: as many as the device confirmed before it went
    } rows[] = {
        {"completed", {}, false, 0, "completed", "completed", kChunks},
        {"a chunk's checksum differs",
         {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 1000},
         false,
         7,
         "failed",
         "chunk_failed",
         1000},
        {"removed mid-update", {}, true, 8, "removed", nullptr, -1},
    };
    std::vector<QJsonObject> expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        device_ = std::make_shared<sim::SimulatedDevice>();
        device_->setFaults(row.faults);
        hidraw_.plug(device_);
        start({"update", "--journal", journal.string()});
        if (row.unplugMidway) {
            ASSERT_TRUE(eventually([&] { return chunksReceived() >= 1000; }, kRunTimeout, 10ms));
            hidraw_.unplug();
        }
        const Finished done = finish();
        EXPECT_EQ(done.code, row.code) << done.err;
        if (!row.unplugMidway) {
            hidraw_.unplug();
        }
        const std::vector<std::string> written = textLines(fileText(journal));
        ASSERT_EQ(written.size(), expected.size() + 2) << "two lines more, the others kept";
        const QJsonObject started = jsonLines(written[written.size() - 2]).front();
        QJsonObject line = jsonLines(written.back()).front();
        EXPECT_EQ(started["start"], line["start"]) << "the two lines pair up";
        EXPECT_EQ(compact(withoutTimes(started)),
                  compact(startedLine(kNode, "velkor-updater-cli")));
        line = withoutTimes(line);
        expected.push_back(started);
        int chunks = row.chunks;
        std::string ending = row.ending != nullptr ? row.ending : "";
        if (chunks < 0) {
            chunks = line["chunks_written"].toInt(-1);
            EXPECT_GE(chunks, 1000);
            EXPECT_LE(static_cast<std::size_t>(chunks), chunksReceived());
            ending = line["ending"].toString().toStdString();
            EXPECT_TRUE(ending == "none" || ending == "chunk_failed") << ending;
        }
        // The command polls once after a completed update.
        expected.push_back(journalLine(kNode, row.outcome, ending.c_str(), row.code, chunks,
                                       "velkor-updater-cli",
                                       row.code == 0 ? QJsonValue("F1.26") : QJsonValue(),
                                       row.code == 0 ? std::optional<bool>(true) : std::nullopt));
        EXPECT_EQ(compact(line), compact(expected.back()));
    }
    EXPECT_EQ(fs::status(journal).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// After a completed update the command compares the device's version and complete mark, as a
// poll reads them once more, with the image: told on stderr (also with -q), in the result and
// in the journal, and the exit code stays the update's. A poll that read nothing says nothing.
TEST_F(CommandLine, AfterAnUpdateTheDeviceIsComparedWithTheImage) {
    const std::vector<std::uint8_t> otherVersion{'F', '1', '.', '2', '7'};
    const std::string lead = "Проверка после обновления: устройство сообщает ";
    const struct {
        const char* label;
        bool otherImage; // the device takes F1.27 instead
        sim::Faults faults;
        std::optional<bool> verified;
        QJsonValue versionAfter;
        std::string err; // the whole of stderr with -q
    } rows[] = {
        {"the image's version and the mark", false, {}, true, "F1.26", ""},
        {"another version", true, {}, false, "F1.27", lead + "версию F1.27, а не F1.26\n"},
        {"the mark not kept",
         false,
         {.dropCompleteMark = true},
         false,
         "F1.26",
         lead + "версию F1.26, но нет метки полной прошивки\n"},
        {"another version, the mark not kept",
         true,
         {.dropCompleteMark = true},
         false,
         "F1.27",
         lead + "версию F1.27, а не F1.26, и нет метки полной прошивки\n"},
        // The poll before the update read the version once; every read after it fails.
        {"no version read after",
         false,
         {.failReads = 3, .onlyCommand = code(Command::ReadVersion), .startAfter = 1},
         std::nullopt,
         QJsonValue(),
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        device_ = std::make_shared<sim::SimulatedDevice>();
        if (row.otherImage) {
            device_->setImageVersion(otherVersion);
        }
        device_->setFaults(row.faults);
        hidraw_.plug(device_);
        const fs::path journal = scratch_ / (std::string(row.label) + ".journal");
        const Finished done = run({"update", "--json", "-q", "--journal", journal.string()});
        EXPECT_EQ(done.code, 0) << done.err;
        EXPECT_TRUE(device_->programMemory(kUpdateStart, kUpdateEnd) ==
                    readBytes(VELKOR_FIRMWARE_IMAGE));
        EXPECT_EQ(device_->cell(kFirmwareValidFlag),
                  row.faults.dropCompleteMark ? kUpdateUnderWay : kFirmwareComplete);
        EXPECT_EQ(done.err, row.err);
        const std::vector<QJsonObject> events = jsonLines(done.out);
        ASSERT_FALSE(events.empty());
        const QJsonObject& result = events.back();
        EXPECT_EQ(result["code"].toInt(-1), 0);
        EXPECT_EQ(result["version_after"], row.versionAfter);
        EXPECT_EQ(result.contains("verified"), row.verified.has_value()) << compact(result);
        EXPECT_EQ(result["verified"].toBool(), row.verified.value_or(false));
        const std::vector<QJsonObject> lines = jsonLines(fileText(journal));
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(compact(withoutTimes(lines[1])),
                  compact(journalLine(kNode, "completed", "completed", 0, kChunks,
                                      "velkor-updater-cli", row.versionAfter, row.verified)));
        unplug();
    }
}

// Each line is one write at the file's end: two commands ending at once never mix theirs.
TEST_F(CommandLine, TwoCommandsAppendingToOneJournalAtOnceKeepTheirLinesWhole) {
    const fs::path journal = scratch_ / "shared.journal";
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices;
    std::vector<std::unique_ptr<ChildProcess>> commands;
    for (int number : {0, 1}) {
        devices.push_back(std::make_shared<sim::SimulatedDevice>());
        const std::string node = hidraw_.plugAt(number, devices.back());
        commands.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{kCommand, "update", "--device", node, "--journal",
                                     journal.string()},
            std::vector<std::string>{"LANG=C.UTF-8"}, scratch_ / ("err" + std::to_string(number))));
    }
    for (auto& command : commands) {
        EXPECT_EQ(command->waitForExit(kRunTimeout), 0);
    }
    std::vector<std::string> nodes;
    for (const QJsonObject& line : jsonLines(fileText(journal))) {
        nodes.push_back(line["node"].toString().toStdString());
        EXPECT_EQ(compact(withoutTimes(line)),
                  compact(line["record"] == "started"
                              ? startedLine(nodes.back(), "velkor-updater-cli")
                              : journalLine(nodes.back(), "completed", "completed", 0, kChunks,
                                            "velkor-updater-cli", "F1.26", true)));
    }
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw0", "/dev/hidraw1",
                                               "/dev/hidraw1"}));
}

// The journal stands before the device: one that cannot be opened ends the command before the
// device is touched (2); a started line that cannot be written keeps the update from starting
// (9); an ended line that cannot be written is told, also with -q, and in the result, and the
// update's own result stands.
TEST_F(CommandLine, AJournalThatCannotBeWrittenStopsTheUpdateBeforeItOrIsToldAfterIt) {
    const fs::path target = scratch_ / "elsewhere";
    std::ofstream(target) << "";
    const fs::path journal = scratch_ / "bench.journal";
    const std::string refusal = "Журнал обновлений " + journal.string() +
                                " не записан: символическая ссылка: укажите сам файл";
    const auto becomeALink = [&] {
        fs::remove(journal);
        fs::create_symlink(target, journal);
    };
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::function<void()> before;       // before the command starts
        std::function<void()> duringUpdate; // none: the device is plugged in before the start
        int code;
        std::string told; // on stderr
        std::size_t erases;
    } rows[] = {
        {"refused at the start",
         {"update", "--json", "-q", "--journal", journal.string()},
         becomeALink,
         nullptr,
         2,
         "velkor-updater-cli: --journal " + journal.string() +
             ": символическая ссылка: укажите сам файл",
         0},
        {"in a directory that is not there",
         {"update", "-q", "--journal", (scratch_ / "none" / "bench.journal").string()},
         nullptr,
         nullptr,
         2,
         "velkor-updater-cli: --journal " + (scratch_ / "none" / "bench.journal").string() +
             ": No such file or directory",
         0},
        // Checked while waiting, refused when the device comes.
        {"its started line refused",
         {"update", "--json", "-q", "--wait=60", "--journal", journal.string()},
         nullptr,
         [&] {
             ASSERT_TRUE(eventually([&] { return fs::exists(journal); }, kTrafficTimeout));
             becomeALink();
             hidraw_.plug(device_);
         },
         9,
         refusal + "; устройство не тронуто",
         0},
        {"its ended line refused",
         {"update", "--json", "-q", "--journal", journal.string()},
         nullptr,
         [&] {
             ASSERT_TRUE(eventually([&] { return chunksReceived() >= 100; }, kRunTimeout, 10ms));
             becomeALink();
             device_->setTransferTime({});
         },
         0,
         refusal,
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(journal);
        device_ = std::make_shared<sim::SimulatedDevice>();
        device_->setCell(kFirmwareValidFlag, kFirmwareComplete);
        if (row.before) {
            row.before();
        }
        const bool plugFirst = !(row.duringUpdate && row.code == 9);
        if (plugFirst) {
            device_->setTransferTime(std::chrono::microseconds(row.duringUpdate ? 300 : 0));
            hidraw_.plug(device_);
        }
        start(row.arguments);
        if (row.duringUpdate) {
            row.duringUpdate();
        }
        const Finished done = finish();
        EXPECT_EQ(done.code, row.code) << done.err;
        const std::vector<std::string> err = textLines(done.err);
        EXPECT_NE(std::find(err.begin(), err.end(), row.told), err.end()) << done.err;
        EXPECT_EQ(requestsOf(Command::EraseFlash), row.erases);
        EXPECT_EQ(device_->cell(kFirmwareValidFlag), kFirmwareComplete)
            << "untouched, or updated whole";
        if (row.code == 0) {
            expectImageWritten(*device_);
            const std::vector<QJsonObject> events = jsonLines(done.out);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back()["journal_written"], QJsonValue(false));
        } else if (std::find(row.arguments.begin(), row.arguments.end(), "--json") !=
                   row.arguments.end()) {
            const std::vector<QJsonObject> events = jsonLines(done.out);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back()["outcome"].toString().toStdString(),
                      row.code == 9 ? "journal_failed" : "usage");
        }
        EXPECT_EQ(fileText(target), "") << "the link was not followed";
        hidraw_.unplug();
    }
}

// A reader that stops early (`| head -n 2`) closes the command's output: the update runs to its
// end all the same, with its code and its journal lines.
TEST_F(CommandLine, AReaderThatStopsEarlyDoesNotStopTheUpdate) {
    device_->setCell(kFirmwareValidFlag, kFirmwareComplete);
    device_->setTransferTime(std::chrono::microseconds(300)); // the reader goes first
    hidraw_.plug(device_);
    const fs::path journal = scratch_ / "piped.journal";
    const fs::path code = scratch_ / "code";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/bash", "-c",
                                 "'" + kCommand + "' update --json --journal '" + journal.string() +
                                     "' | head -n 2 >'" + (scratch_ / "out").string() +
                                     "'; echo ${PIPESTATUS[0]} >'" + code.string() + "'"},
        std::vector<std::string>{"LANG=C.UTF-8"}, scratch_ / "err");
    ASSERT_EQ(child_->waitForExit(kRunTimeout), 0);
    EXPECT_EQ(fileText(code), "0\n") << fileText(scratch_ / "err");
    EXPECT_EQ(textLines(fileText(scratch_ / "out")).size(), 2U);
    expectImageWritten(*device_);
    const std::vector<QJsonObject> lines = jsonLines(fileText(journal));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(compact(withoutTimes(lines[1])),
              compact(journalLine(kNode, "completed", "completed", 0, kChunks, "velkor-updater-cli",
                                  "F1.26", true)));
}

// The update holds logind's lock from its start to its end, with the lid switch where logind
// grants it and without where it refuses; either way the log says nothing of it.
TEST_F(CommandLine, TheUpdateHoldsTheSleepLockWhileItRuns) {
    const struct {
        const char* label;
        bool lidRefused;
        std::vector<std::string> requests;
        std::string held;
    } rows[] = {
        {"the lid switch granted",
         false,
         {"sleep:idle:handle-lid-switch"},
         "sleep:idle:handle-lid-switch\tvelkor-updater-cli\tblock"},
        {"the lid switch refused",
         true,
         {"sleep:idle:handle-lid-switch", "sleep:idle"},
         "sleep:idle\tvelkor-updater-cli\tblock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path busDirectory = scratch_ / (row.lidRefused ? "refused" : "granted");
        fs::create_directory(busDirectory);
        FakeLogind logind(busDirectory);
        ASSERT_TRUE(logind.ready()) << logind.logs();
        if (row.lidRefused) {
            logind.refuseLidSwitch();
        }
        device_ = std::make_shared<sim::SimulatedDevice>();
        device_->setTransferTime(std::chrono::microseconds(500)); // some seconds for the update
        hidraw_.plug(device_);
        start({"update", "--json"}, {logind.environment()});
        ASSERT_TRUE(eventually([&] { return chunksReceived() >= 100; }, kRunTimeout, 10ms));
        EXPECT_EQ(logind.locks(), std::vector<std::string>{row.held});
        device_->setTransferTime({});
        const Finished done = finish();
        ASSERT_EQ(done.code, 0) << done.err;
        EXPECT_EQ(logind.locks(), std::vector<std::string>{});
        EXPECT_EQ(logind.requests(), row.requests);
        std::vector<std::string> logged;
        for (const QJsonObject& event : jsonLines(done.out)) {
            if (event["event"].toString() == "log") {
                logged.push_back(event["text"].toString().toStdString());
            }
        }
        EXPECT_EQ(logged, (std::vector<std::string>{"Пинцет Велкор-17 подключен", "Очистка успешно",
                                                    "Прошивка успешно"}));
        hidraw_.unplug();
    }
}

} // namespace
} // namespace velkor::testing
