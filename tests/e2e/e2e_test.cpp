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
#include "support/poll_traffic.h"
#include "support/process.h"
#include "support/program_launcher.h"
#include "support/x11.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The shipped executable, unchanged, under a real X server with an emulated device that the
// real hidapi and libudev reach (or, under Wine, Wine's HID stack and the executable's own
// Windows backend). Driven from the outside by keyboard and mouse; checked on the device's
// side (what it received, its memory) and on the screen (titles, screenshots).

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Reports = std::vector<CommandReport>;
using Lines = std::vector<std::string>;

constexpr auto kWindowTimeout = 30s;
constexpr auto kTrafficTimeout = 15s;
constexpr auto kUpdateTimeout = 180s;
constexpr auto kExitTimeout = 15s;

// The build's executable, or the one VELKOR_E2E_PRODUCT names (the installed package's).
std::string productPath() {
    const char* other = std::getenv("VELKOR_E2E_PRODUCT");
    return other != nullptr && *other != '\0' ? other : VELKOR_UPDATER_PATH;
}

const std::string kArtifacts = artifactDirectory(VELKOR_ARTIFACT_DIR);
const std::string kStartupTitle = "Прошивка версии F1.26 для Велкор17";
const std::string kDeviceTitle = "Прошивка версии F1.26 для пинцет Велкор-17";
const std::string kConnected = "Пинцет Велкор-17 подключен";
CommandReport pollRequest(Command command, std::array<std::uint8_t, 4> parameters) {
    CommandReport r{};
    std::copy(parameters.begin(), parameters.end(), r.begin() + report::kP1);
    r[report::kStatus] = code(command);
    return r;
}

// The journal's lines as JSON objects.
std::vector<QJsonObject> journalRecords(const fs::path& journal) {
    std::vector<QJsonObject> records;
    for (const std::string& line : fileLines(journal)) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << line;
        records.push_back(document.object());
    }
    return records;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server (xvfb-run)";
        scratch_ = privateScratchDirectory("velkor-e2e");
        ASSERT_FALSE(scratch_.empty());
        // After the testbed: under Wine the launcher's Wine processes must see it.
        launcher_ = makeProgramLauncher(productPath(), "");
        product_ = launcher_->product();
    }
    void TearDown() override {
        children_.clear();
        launcher_.reset();
        fs::remove_all(scratch_);
        if (!user_.home.empty()) {
            fs::remove_all(user_.home);
        }
    }

    // The product inherits the umockdev preload and testbed through the environment.
    // `errors` receives its standard error, with the message log's lines in it.
    ChildProcess& start(const std::string& product = {}, const fs::path& errors = {},
                        const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> env{"HOME=" + scratch_.string(), "LANG=C.UTF-8", kMessageLogRules};
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        children_.push_back(
            launcher_->start(product.empty() ? product_ : product, env, errors, arguments));
        return *children_.back();
    }

    // A copy of the product at a path of its own, so that the instance guard admits it
    // beside another.
    std::string copyOfProduct(const fs::path& directory) {
        fs::create_directories(directory);
        const fs::path copy = directory / fs::path(product_).filename();
        fs::copy_file(product_, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }

    const OtherUser& unprivilegedUser() {
        user_ = testing::unprivilegedUser(hidraw_, {product_}, {kMessageLogRules});
        return user_;
    }

    ChildProcess& startAs(const OtherUser& user, const fs::path& errors) {
        std::vector<std::string> argv = user.command;
        argv.push_back(programOf(user, product_));
        children_.push_back(std::make_unique<ChildProcess>(argv, user.env, errors));
        return *children_.back();
    }

    std::string startWithWindow(const std::string& title) {
        ChildProcess& product = start();
        const std::optional<std::string> window =
            waitForWindowNamed(product.pid(), title, kWindowTimeout);
        if (!window) {
            ADD_FAILURE() << "no window named " << title;
            return {};
        }
        return *window;
    }

    std::size_t countOf(Command command, std::size_t from = 0) const {
        const Reports all = device_->received();
        return static_cast<std::size_t>(std::count_if(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(),
            [&](const CommandReport& r) { return r[report::kStatus] == code(command); }));
    }

    // The poll has read the serial number (from request `from` on) and gone on to the
    // version: the update button is enabled.
    bool waitForUpdateOffered(std::size_t from) const {
        return eventually([&] { return updateOfferedSince(device_->received(), from); },
                          kTrafficTimeout);
    }

    bool waitForUpdateComplete(std::size_t chunks) const {
        return eventually(
            [&] {
                return device_->cell(kFirmwareValidFlag) == kFirmwareComplete &&
                       countOf(Command::ProgramChunk) >= chunks;
            },
            kUpdateTimeout, 100ms);
    }

    EmulatedHidraw hidraw_{testingUnderWine() ? 0ms : EmulatedHidraw::kReadHold};
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    fs::path scratch_;
    OtherUser user_;
    std::unique_ptr<ProgramLauncher> launcher_;
    std::string product_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    std::vector<std::string> extraEnv_; // for every program start() starts
};

TEST_F(EndToEnd, StartWithTheDevicePluggedIn) {
    hidraw_.plug(device_);
    const std::string window = startWithWindow(kDeviceTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(eventually([&] { return device_->received().size() >= 6; }, kTrafficTimeout));
    // The first tick, from a report buffer nothing has written yet.
    const Reports all = device_->received();
    const Reports firstTick(all.begin(), all.begin() + 6);
    EXPECT_EQ(firstTick, (Reports{pollRequest(Command::EepromRead, {0x0A, 0x00, 0xFE, 0x01}),
                                  pollRequest(Command::ReadBattery, {0x0A, 0x00, 0xFE, 0x01}),
                                  pollRequest(Command::WriteNumber, {0x82, 0x00, 0xFE, 0x01}),
                                  pollRequest(Command::ReadSerial, {0x82, 0x00, 0xFE, 0x01}),
                                  pollRequest(Command::ReadVersion, {0xFF, 0xFF, 0xFF, 0x01}),
                                  pollRequest(Command::EepromRead, {0x0A, 0x00, 0xFC, 0x02})}));
    screenshot(window, kArtifacts + "/e2e-device-status.png");
}

TEST_F(EndToEnd, TheWindowsTraceHoldsItsReportsAndLogLines) {
    hidraw_.plug(device_);
    const fs::path trace = scratch_ / "window.trace";
    ChildProcess& product = start({}, {}, {"--trace", launcher_->pathForProgram(trace)});
    ASSERT_TRUE(waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout));
    std::vector<std::string> lines;
    const auto read = [&] {
        lines.clear();
        std::ifstream file(trace);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line.substr(line.find(' ') + 1));
        }
    };
    // Reports reach the file within a tenth of a second of the next ones.
    ASSERT_TRUE(eventually(
        [&] {
            read();
            return lines.size() >= 13;
        },
        kTrafficTimeout));
    EXPECT_EQ(lines[0], "log Пинцет Велкор-17 подключен");
    const auto hex = [](const CommandReport& r) {
        std::string text;
        static constexpr char kDigits[] = "0123456789abcdef";
        for (const std::uint8_t byte : r) {
            text += {' ', kDigits[byte >> 4], kDigits[byte & 0x0F]};
        }
        return text;
    };
    // Each exchange: its request as the device received it, then the device's answer.
    const Reports sent = device_->received();
    std::size_t requests = 0;
    bool answerDue = false;
    for (const std::string& line : lines) {
        if (line.starts_with("log ")) {
            EXPECT_EQ(line, "log Пинцет Велкор-17 подключен");
            continue;
        }
        ASSERT_TRUE(line.starts_with(answerDue ? "< " : "> ")) << line;
        if (!answerDue) {
            ASSERT_LT(requests, sent.size());
            EXPECT_EQ(line, ">" + hex(sent[requests++]));
        }
        answerDue = !answerDue;
    }
}

TEST_F(EndToEnd, UpdateStartedFromTheKeyboard) {
    hidraw_.plug(device_);
    const std::string window = startWithWindow(kDeviceTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForUpdateOffered(0));

    // The under-way mark's echo comes back wrong every time: the write-error box, whose
    // caption is empty, opens inside the start.
    device_->setFaults(sim::Faults{.corruptEchoes = 4, .onlyCommand = code(Command::EepromWrite)});

    // The focus starts on the service check box; Tab reaches the update button once it is
    // enabled.
    pressKeyIn(window, "Tab");
    pressKeyIn(window, "space");
    const std::optional<std::string> box =
        waitForWindowNamed(children_.back()->pid(), " ", kWindowTimeout);
    ASSERT_TRUE(box) << "the write-error box's title reads as empty, not as the program's name";
    std::this_thread::sleep_for(300ms); // for the screenshot only: its first frame
    screenshot(*box, kArtifacts + "/e2e-write-error-box.png");
    pressKeyIn(*box, "Return");
    ASSERT_TRUE(waitForUpdateComplete(kChunks));
    expectImageWritten(*device_);
    const std::size_t serialReads = countOf(Command::ReadSerial);
    ASSERT_TRUE(
        eventually([&] { return countOf(Command::ReadSerial) > serialReads; }, kTrafficTimeout))
        << "the poll resumes and reads the serial number again";
    EXPECT_EQ(countOf(Command::ProgramChunk), static_cast<std::size_t>(kChunks));
    EXPECT_EQ(windowName(window), kDeviceTitle);
    screenshot(window, kArtifacts + "/e2e-after-update.png");
}

TEST_F(EndToEnd, UnplugMidProgrammingThenUpdateAgain) {
    hidraw_.plug(device_);
    const std::string window = startWithWindow(kDeviceTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForUpdateOffered(0));
    clickUpdateButton(window);
    // The click leaves no control with the focus: a Space must not reach the unseen service
    // check box, whose toggle writes the service word.
    pressKeyIn(window, "space");
    ASSERT_TRUE(
        eventually([&] { return countOf(Command::ProgramChunk) >= 2000; }, kUpdateTimeout, 10ms));

    hidraw_.unplug();
    const std::size_t sent = countOf(Command::ProgramChunk);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(countOf(Command::ProgramChunk), sent) << "programming stops with the removal";
    ASSERT_LT(sent, static_cast<std::size_t>(kChunks));
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), kUpdateUnderWay);
    screenshot(window, kArtifacts + "/e2e-after-unplug.png");

    const std::size_t replugged = device_->received().size();
    hidraw_.plug(device_);
    ASSERT_TRUE(waitForUpdateOffered(replugged));
    clickUpdateButton(window);
    pressKeyIn(window, "space");
    ASSERT_TRUE(waitForUpdateComplete(sent + kChunks));
    pressKeyIn(window, "space");
    expectImageWritten(*device_);
    EXPECT_EQ(countOf(Command::ProgramChunk, replugged), static_cast<std::size_t>(kChunks));
    const std::size_t serialReads = countOf(Command::ReadSerial);
    ASSERT_TRUE(
        eventually([&] { return countOf(Command::ReadSerial) > serialReads; }, kTrafficTimeout))
        << "the poll has run after the last key";
    EXPECT_EQ(device_->cell(kServiceWord), 0xFF);
    EXPECT_EQ(device_->cell(kServiceWord + 1), 0xFF);
    const Reports all = device_->received();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const CommandReport& r) {
        return r[report::kStatus] == code(Command::EepromWrite) && r[report::kP3] == 0xFC;
    })) << "no service-word write";
}

TEST_F(EndToEnd, SecondStartIsRefusedWithItsBox) {
    hidraw_.plug(device_);
    ChildProcess& first = start();
    ASSERT_TRUE(waitForWindowNamed(first.pid(), kDeviceTitle, kWindowTimeout));

    ChildProcess& second = start();
    const std::optional<std::string> box =
        waitForWindowNamed(second.pid(), launcher_->ownPath(product_), kWindowTimeout);
    ASSERT_TRUE(box) << "the refusal box carries the executable's path as its caption";
    screenshot(*box, kArtifacts + "/e2e-refusal-box.png");
    pressKeyIn(*box, "Return");
    EXPECT_EQ(second.waitForExit(kExitTimeout), 0);
    EXPECT_TRUE(first.running());
}

TEST_F(EndToEnd, DeviceArrivesAfterTheWindowAndLeaves) {
    const std::string window = startWithWindow(kStartupTitle);
    ASSERT_FALSE(window.empty());

    hidraw_.plug(device_);
    ASSERT_TRUE(eventually([&] { return windowName(window) == kDeviceTitle; }, kTrafficTimeout))
        << "the arrival is announced in the title";
    ASSERT_TRUE(eventually([&] { return countOf(Command::ReadVersion) >= 1; }, kTrafficTimeout))
        << "the poll reaches the device";

    hidraw_.unplug();
    // Three poll intervals: a product still polling the gone device would try its handle.
    std::this_thread::sleep_for(1600ms);
    const int refused = hidraw_.refusedTransfers();
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(hidraw_.refusedTransfers(), refused) << "the poll's traffic has stopped";
    screenshot(window, kArtifacts + "/e2e-device-gone.png");
}

// Without the udev rule: the device is found, its node refused. One line names the node and
// the remedy, the device hears nothing; once udev sets the node's permissions and announces
// the change, the same window takes the device and offers the update.
TEST_F(EndToEnd, NodeWithoutAccessIsToldOnceAndTakenWhenAccessIsGranted) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "Wine opens the node in its own device host, not as the program's user";
    }
    hidraw_.plug(device_);
    const OtherUser& user = unprivilegedUser();
    hidraw_.setNodeMode(0);
    const fs::path errors = scratch_ / "no-access.log";
    ChildProcess& product = startAs(user, errors);
    const std::optional<std::string> window =
        waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout);
    ASSERT_TRUE(window) << "the device is found and announced";

    const std::string refused = "Нет доступа к /dev/hidraw0: установите правило udev (см. README)";
    ASSERT_TRUE(eventually([&] { return messageLogHas(errors, refused); }, kTrafficTimeout));
    // Three poll intervals: a product polling the refused node would log its failures.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(messageLogLines(errors), (Lines{kConnected, refused}));
    EXPECT_TRUE(device_->received().empty());
    screenshot(*window, kArtifacts + "/e2e-no-access.png");

    hidraw_.setNodeMode(0600);
    hidraw_.announceChange();
    ASSERT_TRUE(waitForUpdateOffered(0)) << "the change notice lets the window take the device";
    EXPECT_EQ(messageLogLines(errors), (Lines{kConnected, refused}));
    screenshot(*window, kArtifacts + "/e2e-access-granted.png");
}

// Two windows from two paths on one device: the second is told who holds it and stays off
// the device; when the holder dies, the kernel drops its lock and the second takes over.
TEST_F(EndToEnd, SecondWindowWaitsForTheDeviceTheFirstHolds) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "the holder is named from the Linux lock table";
    }
    hidraw_.plug(device_);
    ChildProcess& first = start(copyOfProduct(scratch_ / "one"));
    ASSERT_TRUE(waitForWindowNamed(first.pid(), kDeviceTitle, kWindowTimeout));
    ASSERT_TRUE(waitForUpdateOffered(0));

    const fs::path errors = scratch_ / "second.log";
    ChildProcess& second = start(copyOfProduct(scratch_ / "two"), errors);
    const std::optional<std::string> window =
        waitForWindowNamed(second.pid(), kDeviceTitle, kWindowTimeout);
    ASSERT_TRUE(window);
    const std::string held = "Устройство /dev/hidraw0 занято программой velkor-updater (pid " +
                             std::to_string(first.pid()) + ")";
    ASSERT_TRUE(eventually([&] { return messageLogHas(errors, held); }, kTrafficTimeout));

    // With the holder stopped, nothing reaches the device: the second sends nothing.
    first.kill(SIGSTOP);
    std::this_thread::sleep_for(500ms);
    const std::size_t heard = device_->received().size();
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(device_->received().size(), heard);
    screenshot(*window, kArtifacts + "/e2e-device-held.png");

    first.kill(SIGKILL);
    EXPECT_FALSE(first.waitForExit(kExitTimeout));
    ASSERT_TRUE(waitForUpdateOffered(heard)) << "the second takes the device at a later tick";
    EXPECT_EQ(messageLogLines(errors), (Lines{kConnected, held}));
}

TEST_F(EndToEnd, ABadChecksumEndsTheUpdateWithItsBox) {
    constexpr int kGoodChunks = 300;
    hidraw_.plug(device_);
    const std::string window = startWithWindow(kDeviceTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForUpdateOffered(0));
    sim::Faults faults;
    faults.corruptChecksums = 1;
    faults.onlyCommand = code(Command::ProgramChunk);
    faults.startAfter = kGoodChunks;
    device_->setFaults(faults);
    clickUpdateButton(window);

    // The box has no caption: it is the product's other window.
    std::optional<std::string> box;
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& w : visibleWindowsOf(children_.back()->pid())) {
                if (w != window) {
                    box = w;
                }
            }
            return box.has_value();
        },
        kUpdateTimeout, 100ms))
        << "a box for the chunk the device did not confirm";
    screenshot(*box, kArtifacts + "/e2e-bad-checksum-box.png");
    pressKeyIn(*box, "Return");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(countOf(Command::ProgramChunk), static_cast<std::size_t>(kGoodChunks + 1))
        << "programming ends at the chunk with the bad checksum";
    EXPECT_EQ(device_->cell(kFirmwareValidFlag), kUpdateUnderWay);
}

// The window holds logind's lock only while an update runs, however the update ends, and
// journals each update twice, a started line at its start and an ended line at its end: it
// stays open between them, so a lock it kept would show.
TEST_F(EndToEnd, TheSleepLockLastsAsLongAsEachUpdateAndEachUpdateIsJournalled) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "logind is Linux's";
    }
    FakeLogind logind(scratch_);
    ASSERT_TRUE(logind.ready()) << logind.logs();
    extraEnv_ = {logind.environment()};
    const fs::path journal = scratch_ / "window.journal";
    const std::vector<std::string> none;
    const std::vector<std::string> held{"sleep:idle:handle-lid-switch\tvelkor-updater\tblock"};

    hidraw_.plug(device_);
    ChildProcess& product = start({}, {}, {"--journal", journal.string()});
    const std::optional<std::string> window =
        waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForUpdateOffered(0));
    EXPECT_EQ(logind.locks(), none) << "no lock before the update";
    std::size_t updates = 0;
    const auto update = [&](std::size_t from) {
        ASSERT_TRUE(waitForUpdateOffered(from));
        clickUpdateButton(*window);
        ASSERT_TRUE(eventually([&] { return countOf(Command::ProgramChunk, from) >= 100; },
                               kUpdateTimeout, 10ms));
        EXPECT_EQ(logind.locks(), held);
        EXPECT_GT(fileLines(journal).size(), 2 * updates++)
            << "the started line is there while the update runs";
    };
    const auto replug = [&](sim::Faults faults) {
        hidraw_.unplug();
        device_->setFaults(faults);
        const std::size_t from = device_->received().size();
        hidraw_.plug(device_);
        return from;
    };

    // Removed: the lock goes with the device.
    device_->setTransferTime(std::chrono::microseconds(500)); // some seconds for the update
    update(0);
    hidraw_.unplug();
    EXPECT_TRUE(eventually([&] { return logind.locks() == none; }, kTrafficTimeout));
    device_->setTransferTime({});

    // Failed: the write-error box holds the update's end, and the lock with it.
    update(replug(
        {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 1000}));
    const std::optional<std::string> box = waitForWindowNamed(product.pid(), " ", kWindowTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(logind.locks(), held);
    pressKeyIn(*box, "Return");
    EXPECT_TRUE(eventually([&] { return logind.locks() == none; }, kTrafficTimeout));

    // Completed.
    const std::size_t chunksBefore = countOf(Command::ProgramChunk);
    update(replug({}));
    ASSERT_TRUE(waitForUpdateComplete(chunksBefore + kChunks));
    expectImageWritten(*device_);
    EXPECT_TRUE(eventually([&] { return fileLines(journal).size() == 6; }, kTrafficTimeout));
    EXPECT_EQ(logind.locks(), none);
    EXPECT_TRUE(product.running());

    const std::vector<QJsonObject> written = journalRecords(journal);
    ASSERT_EQ(written.size(), 6U);
    std::vector<QJsonObject> parsed;
    for (std::size_t i = 0; i < written.size(); i += 2) {
        EXPECT_TRUE(endsTheUpdate(written[i], written[i + 1]));
        EXPECT_EQ(compact(withoutTimes(written[i])),
                  compact(startedLine("/dev/hidraw0", "velkor-updater")));
        parsed.push_back(withoutTimes(written[i + 1]));
    }
    // A removal inside a chunk's exchange is an exchange that failed first.
    const QString removedEnding = parsed[0]["ending"].toString();
    EXPECT_TRUE(removedEnding == "none" || removedEnding == "chunk_failed") << compact(written[1]);
    const int removedChunks = parsed[0]["chunks_written"].toInt(-1);
    EXPECT_GE(removedChunks, 100);
    EXPECT_EQ(compact(parsed[0]),
              compact(journalLine("/dev/hidraw0", removedEnding == "none" ? "removed" : "failed",
                                  removedEnding.toUtf8().constData(), QJsonValue::Null,
                                  removedChunks, "velkor-updater")));
    EXPECT_EQ(compact(parsed[1]), compact(journalLine("/dev/hidraw0", "failed", "chunk_failed",
                                                      QJsonValue::Null, 1000, "velkor-updater")));
    EXPECT_EQ(compact(parsed[2]),
              compact(journalLine("/dev/hidraw0", "completed", "completed", QJsonValue::Null,
                                  kChunks, "velkor-updater")));
}

// A journal asked for that cannot be opened ends the start before any window, with the usage
// code and the reason on standard error: the message log says nothing and the device hears
// nothing, a link's target is left as it was and a missing folder is not made.
TEST_F(EndToEnd, AJournalThatCannotBeOpenedEndsTheStart) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "on Windows the reason waits in the system's box, which the process "
                        "tests read for the trace";
    }
    const fs::path target = scratch_ / "elsewhere";
    std::ofstream(target) << "kept\n";
    const fs::path link = scratch_ / "link.journal";
    fs::create_symlink(target, link);
    const fs::path missing = scratch_ / "missing" / "window.journal";
    const struct {
        std::vector<std::string> arguments;
        std::string told;
    } cases[] = {
        {{"--journal", link.string()},
         "--journal " + link.string() + ": символическая ссылка: укажите сам файл"},
        {{"--journal=" + missing.string()},
         "--journal " + missing.string() + ": No such file or directory"},
        {{"--journal="}, "--journal: не указан файл"},
    };
    hidraw_.plug(device_);
    // A runtime directory keeps Qt's own warning about it off standard error.
    extraEnv_ = {"XDG_RUNTIME_DIR=" + scratch_.string()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const fs::path errors = scratch_ / "window.err";
        ChildProcess& product = start({}, errors, c.arguments);
        EXPECT_EQ(product.waitForExit(kExitTimeout), 2);
        EXPECT_EQ(fileText(errors), c.told + "\n");
    }
    EXPECT_EQ(device_->received(), Reports{}) << "no window polled the device";
    EXPECT_EQ(fileText(target), "kept\n");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// Each line opens the journal anew. Replaced by a link while the update waits in its
// write-error box, the journal holds the started line and the ended line is refused: one line
// of the message log after the update's own, the link not followed, and the window goes on.
TEST_F(EndToEnd, AnEndedLineThatCannotBeWrittenIsOneLogLine) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "a symbolic link is made here the POSIX way";
    }
    const fs::path journal = scratch_ / "window.journal";
    const fs::path moved = scratch_ / "moved.journal";
    const fs::path target = scratch_ / "elsewhere";
    std::ofstream(target) << "";
    device_->setFaults(
        {.corruptChecksums = 1, .onlyCommand = code(Command::ProgramChunk), .startAfter = 1000});
    hidraw_.plug(device_);
    const fs::path errors = scratch_ / "window.err";
    ChildProcess& product = start({}, errors, {"--journal", journal.string()});
    const std::optional<std::string> window =
        waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForUpdateOffered(0));
    clickUpdateButton(*window);
    const std::optional<std::string> box = waitForWindowNamed(product.pid(), " ", kUpdateTimeout);
    ASSERT_TRUE(box) << "the write-error box holds the update's end";
    fs::rename(journal, moved);
    fs::create_symlink(target, journal);
    pressKeyIn(*box, "Return");

    const std::string told = "Журнал обновлений " + journal.string() +
                             " не записан: символическая ссылка: укажите сам файл";
    ASSERT_TRUE(eventually([&] { return messageLogHas(errors, told); }, kTrafficTimeout));
    // The update's start writes the connected line again, into the log it clears.
    EXPECT_EQ(messageLogLines(errors),
              (Lines{kConnected, kConnected, "Очистка успешно", "Сбой прошивки", told}));
    EXPECT_TRUE(product.running());
    // A failed update leaves the poll off until the device comes back: once its removal has
    // been told, so that the replug is one the window sees.
    hidraw_.unplug();
    ASSERT_TRUE(eventually([&] { return messageLogHas(errors, "Пинцет Велкор-17 отключен"); },
                           kTrafficTimeout));
    const std::size_t replugged = device_->received().size();
    hidraw_.plug(device_);
    EXPECT_TRUE(waitForUpdateOffered(replugged)) << "the window goes on";
    EXPECT_EQ(fileText(target), "") << "the link was not followed";
    const std::vector<QJsonObject> written = journalRecords(moved);
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(compact(withoutTimes(written[0])),
              compact(startedLine("/dev/hidraw0", "velkor-updater")));
}

// A device on a USB port: the window's journal lines name the port, and its message log tells
// nothing it would not tell of any device.
TEST_F(EndToEnd, TheJournalNamesThePortAndTheLogTellsNothingNew) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "the emulated device has no location path there; the scripted SetupAPI "
                        "calls of tests/windows have them";
    }
    hidraw_.plugAt(0, device_, "2-3");
    const fs::path journal = scratch_ / "port.journal";
    const fs::path errors = scratch_ / "port.err";
    ChildProcess& product = start({}, errors, {"--journal", journal.string()});
    const std::optional<std::string> window =
        waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForUpdateOffered(0));
    clickUpdateButton(*window);
    ASSERT_TRUE(waitForUpdateComplete(kChunks));
    expectImageWritten(*device_);
    ASSERT_TRUE(eventually([&] { return fileLines(journal).size() == 2; }, kTrafficTimeout));
    const std::vector<QJsonObject> written = journalRecords(journal);
    QJsonObject started = startedLine("/dev/hidraw0", "velkor-updater");
    QJsonObject ended = journalLine("/dev/hidraw0", "completed", "completed", QJsonValue::Null,
                                    kChunks, "velkor-updater");
    started["port"] = "2-3";
    ended["port"] = "2-3";
    EXPECT_EQ(compact(withoutTimes(written[0])), compact(started));
    EXPECT_EQ(compact(withoutTimes(written[1])), compact(ended));
    EXPECT_EQ(messageLogLines(errors),
              (Lines{kConnected, kConnected, "Очистка успешно", "Прошивка успешно"}));
}

// A kill or a closed terminal during an update lets it finish, so that the device is not left
// erased: the window says so, completes the update, journals its end and then ends by itself
// with 0.
TEST_F(EndToEnd, AnInterruptDuringAnUpdateEndsTheWindowOnceTheUpdateIsDone) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "POSIX signals; Windows' console events are tested in tests/windows";
    }
    const std::string told = "Закрытие после обновления";
    for (const int signal : {SIGTERM, SIGHUP}) {
        const std::string name = sigabbrev_np(signal);
        SCOPED_TRACE(name);
        device_ = std::make_shared<sim::SimulatedDevice>();
        device_->setTransferTime(std::chrono::microseconds(500)); // some seconds for the update
        hidraw_.plug(device_);
        const fs::path journal = scratch_ / (name + ".journal");
        const fs::path errors = scratch_ / (name + ".err");
        ChildProcess& product = start({}, errors, {"--journal", journal.string()});
        const std::optional<std::string> window =
            waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout);
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitForUpdateOffered(0));
        clickUpdateButton(*window);
        ASSERT_TRUE(eventually([&] { return countOf(Command::ProgramChunk) >= 300; },
                               kUpdateTimeout, 10ms));
        product.kill(signal);
        ASSERT_TRUE(eventually([&] { return messageLogHas(errors, told); }, kTrafficTimeout));
        screenshot(*window, kArtifacts + "/e2e-closing-after-update-" + name + ".png");

        EXPECT_EQ(product.waitForExit(kUpdateTimeout), 0);
        expectImageWritten(*device_);
        EXPECT_EQ(countOf(Command::ProgramChunk), static_cast<std::size_t>(kChunks));
        EXPECT_EQ(messageLogLines(errors),
                  (Lines{kConnected, kConnected, "Очистка успешно", told, "Прошивка успешно"}));
        const std::vector<QJsonObject> written = journalRecords(journal);
        ASSERT_EQ(written.size(), 2U);
        EXPECT_TRUE(endsTheUpdate(written[0], written[1]));
        EXPECT_EQ(compact(withoutTimes(written[0])),
                  compact(startedLine("/dev/hidraw0", "velkor-updater")));
        EXPECT_EQ(compact(withoutTimes(written[1])),
                  compact(journalLine("/dev/hidraw0", "completed", "completed", QJsonValue::Null,
                                      kChunks, "velkor-updater")));
        hidraw_.unplug();
    }
}

TEST_F(EndToEnd, AnInterruptOutsideAnUpdateEndsTheWindowAtOnce) {
    if (testingUnderWine()) {
        GTEST_SKIP() << "POSIX signals; Windows' console events are tested in tests/windows";
    }
    hidraw_.plug(device_);
    const fs::path errors = scratch_ / "window.err";
    ChildProcess& product = start({}, errors);
    ASSERT_TRUE(waitForWindowNamed(product.pid(), kDeviceTitle, kWindowTimeout));
    ASSERT_TRUE(waitForUpdateOffered(0));
    product.kill(SIGTERM);
    EXPECT_EQ(product.waitForExit(kExitTimeout), 0);
    EXPECT_EQ(messageLogLines(errors), Lines{kConnected});
    EXPECT_EQ(countOf(Command::EraseFlash), 0U) << "no update began";
}

} // namespace
} // namespace velkor::testing
