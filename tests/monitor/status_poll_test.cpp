/*
 * Runs the status poll one tick at a time against a simulated device and checks both ends: the
 * request reports the device received, and the texts and flags left in the view and the shared
 * state. A tick reads cell 254, the battery, the serial number until one attempt has been made,
 * the version and then cell 252, and several tests cut that chain short by a fault or a finished
 * status. The fixture's rig is plugged in before each test. Tests that loop over a table build a
 * new rig per row, because the serial read, the log and the last battery value carry over from
 * tick to tick.
 */
#include "support/core_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace velkor {
namespace {

using testing::CoreRig;
using Lines = std::vector<std::string>;
using Reports = std::vector<CommandReport>;
using namespace std::string_literals;

// Plugging in the rig's device logs this line, so every expected log that was not cleared
// beforehand starts with it.
const std::string kConnected = "Пинцет Велкор-17 подключен";

// Data bytes and marker as a chunk request leaves them: the poll sets none of them.
constexpr std::uint8_t kLeftData = 0x40;
constexpr std::uint8_t kLeftMarker = 0x22;

// Builds a whole expected report, so a comparison also catches a byte the poll should have left
// alone. The report starts zeroed; the four parameters go in from P1 on, the data bytes become
// 0x40, 0x41 and so on, and the status byte carries the command code.
CommandReport request(Command command, std::array<std::uint8_t, 4> parameters) {
    CommandReport r{};
    std::copy(parameters.begin(), parameters.end(), r.begin() + report::kP1);
    for (std::size_t k = 0; k < report::kDataSize; ++k) {
        r[report::data(k)] = static_cast<std::uint8_t>(kLeftData + k);
    }
    r[report::kMarker] = kLeftMarker;
    r[report::kStatus] = code(command);
    return r;
}

class StatusPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.plug();
        // Fills the outgoing report with the same leftovers that request() expects. They are not
        // zero, so a poll that cleared or overwrote them would fail the comparison.
        for (std::size_t k = 0; k < report::kDataSize; ++k) {
            rig_.state.outReport[report::data(k)] = static_cast<std::uint8_t>(kLeftData + k);
        }
        rig_.state.outReport[report::kMarker] = kLeftMarker;
        // With this value in the cell the version line takes its "Текущая версия прошивки" form;
        // another value gives the reload text.
        rig_.device->setCell(kFirmwareValidFlag, kFirmwareComplete);
    }

    // What the device received since the last call.
    Reports sentSinceLast() {
        // Returns the tail of the device's full list and moves the mark to its end. The first call
        // therefore returns everything since the plug, and the mark holds only while nothing
        // shortens that list.
        const Reports all = rig_.device->received();
        Reports fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    CoreRig rig_;
    std::size_t seen_ = 0;
};

// Parameter bytes persist from one command to the next within the tick and across ticks.
TEST_F(StatusPollTest, FirstAndFollowingTicksSendTheseWholeReports) {
    // The battery request sets no parameters and repeats those of the cell 254 read. WriteNumber
    // changes only P1, to 0x82, and the serial request inherits that. P4 stays 0x01 up to the
    // version request and becomes 0x02 with the cell 252 read.
    const CommandReport read254 = request(Command::EepromRead, {0x0A, 0x00, 0xFE, 0x01});
    const CommandReport battery = request(Command::ReadBattery, {0x0A, 0x00, 0xFE, 0x01});
    const CommandReport number = request(Command::WriteNumber, {0x82, 0x00, 0xFE, 0x01});
    const CommandReport serial = request(Command::ReadSerial, {0x82, 0x00, 0xFE, 0x01});
    const CommandReport version = request(Command::ReadVersion, {0xFF, 0xFF, 0xFF, 0x01});
    const CommandReport read252 = request(Command::EepromRead, {0x0A, 0x00, 0xFC, 0x02});

    // Both timers are switched on beforehand so that the checks below can see the tick switch them
    // off.
    rig_.timers.setTimerEnabled(TimerId::Programming, true);
    rig_.timers.setTimerEnabled(TimerId::Completion, true);
    rig_.poll.tick();
    EXPECT_EQ(sentSinceLast(), (Reports{read254, battery, number, serial, version, read252}));
    EXPECT_FALSE(rig_.timers.timerEnabled(TimerId::Programming));
    EXPECT_FALSE(rig_.timers.timerEnabled(TimerId::Completion));
    EXPECT_TRUE(rig_.state.pollRan);
    EXPECT_TRUE(rig_.state.serialRead);
    EXPECT_EQ(rig_.view.battery, "3806мВ");
    EXPECT_EQ(rig_.view.serial, "170123456789000000000000");
    EXPECT_TRUE(rig_.view.updateEnabled);
    EXPECT_EQ(rig_.view.status, "Текущая версия прошивки F1.25");

    rig_.view.updateEnabled = false; // only a tick that reads the serial number offers it
    rig_.poll.tick();
    EXPECT_EQ(sentSinceLast(), (Reports{read254, battery, number, version, read252}));
    EXPECT_FALSE(rig_.view.updateEnabled);
    EXPECT_EQ(rig_.view.log, Lines{kConnected}) << "the poll logs nothing of its own";
    EXPECT_TRUE(rig_.clock.pauses.empty());
}

TEST_F(StatusPollTest, BatteryVoltageAndLowState) {
    // The rows fit a factor of about 1.0572 with the fraction dropped: 3405 gives 3599.9, shown as
    // 3599, and 3406 gives 3600. Those two sit on either side of the limit, since 3600 no longer
    // counts as low. The last row exceeds 16 bits once converted, so the millivolts need a wider
    // type than the raw value.
    const struct {
        std::uint16_t raw;
        const char* shown;
        bool low;
    } rows[] = {
        {0, "0мВ", true},
        {3405, "3599мВ", true},
        {3406, "3600мВ", false},
        {65535, "69286мВ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        CoreRig rig;
        rig.plug()->setBatteryRaw(row.raw);
        rig.device->setCell(kFirmwareValidFlag, kFirmwareComplete);
        rig.poll.tick();
        EXPECT_EQ(rig.view.battery, row.shown);
        EXPECT_EQ(rig.view.batteryLow, row.low) << "the low state outlasts the version line";
        EXPECT_EQ(rig.view.status, "Текущая версия прошивки F1.25");

        // A tick that ends before the version line leaves the low-battery text in sight.
        rig.state.serialRead = false;
        // With serialRead cleared the tick asks for the serial number again, and finished status 1
        // ends it there. The first tick had left a version line, so an empty status for a good
        // battery shows that the old line is removed even when no new one is written.
        rig.device->setFinishedStatus(Command::ReadSerial, 1);
        rig.poll.tick();
        EXPECT_EQ(rig.view.status, row.low ? "Зарядите батарею" : "");
    }
}

// A read that fails leaves the answer bytes of the command before it: nothing shown may be
// made of them.
TEST_F(StatusPollTest, AFailedReadShowsNothingMadeOfAnotherAnswer) {
    const struct {
        Command failing;
        std::string status;
        Command last; // the tick's last request
    } rows[] = {
        // The bytes would be cell 254's answer: about 270 mV and "Зарядите батарею".
        {Command::ReadBattery, "Текущая версия прошивки F1.25", Command::EepromRead},
        // The tick ends as after a failed cell-254 read: no version line, no cell-252 read.
        {Command::ReadVersion, "", Command::ReadVersion},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(code(row.failing));
        CoreRig rig;
        rig.plug()->setCell(kFirmwareValidFlag, kFirmwareComplete);
        // A good first tick gives the values that must survive, and uses up the serial read, so
        // the second tick consists of the other requests only.
        rig.poll.tick();
        ASSERT_EQ(rig.view.battery, "3806мВ");
        rig.view.log.clear();
        // The fault is tied to one command, so the rest of the tick is answered normally. It
        // yields a single pair of log lines, not one pair per failed read.
        rig.device->setFaults({.failReads = 3, .onlyCommand = code(row.failing)});
        rig.poll.tick();
        EXPECT_EQ(rig.view.battery, "3806мВ");
        EXPECT_FALSE(rig.view.batteryLow);
        // The stored reading must keep the last good voltage just as the label does.
        EXPECT_EQ(rig.poll.reading().millivolts, 3806);
        EXPECT_EQ(rig.view.status, row.status);
        // What the front ends decide from follows what is shown.
        EXPECT_EQ(rig.poll.reading().firmwareShown, !row.status.empty());
        EXPECT_EQ(rig.view.log,
                  (Lines{"Сбой чтения", "Ошибка протокола " + std::to_string(code(row.failing))}));
        // Shows how far the tick got: a failed battery read lets it run on to the cell 252 read,
        // while a failed version read is its last request.
        EXPECT_EQ(rig.device->received().back()[report::kStatus], code(row.last));
    }
}

TEST_F(StatusPollTest, SerialNumberReadOutcomes) {
    // Each byte is shown low half first: 0x01 becomes "10" and 0x23 becomes "32", so twelve bytes
    // give 24 characters. The last four bytes have equal halves and look the same either way.
    const std::vector<std::uint8_t> partExample = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                                   0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33};
    // Updating is offered only when the read succeeds and the model code is 17. A failed read
    // shows "0000" and the tick goes on, whereas finished status 1 leaves the box alone and stops
    // the tick before the version line.
    const struct {
        const char* label;
        std::uint8_t finishedStatus;
        bool readFails;
        std::uint8_t modelCode;
        std::string serial;
        bool updateEnabled;
        std::string status;
        Lines log;
    } rows[] = {
        {"read",
         0,
         false,
         17,
         "1032547698BADCFE00112233",
         true,
         "Текущая версия прошивки F1.25",
         {kConnected}},
        {"status 1: serial box kept, tick ends", 1, false, 17, "", false, "", {kConnected}},
        {"read fails",
         0,
         true,
         17,
         "0000",
         false,
         "Текущая версия прошивки F1.25",
         {kConnected, "Сбой чтения", "Ошибка протокола 9"}},
        {"another model",
         0,
         false,
         16,
         "1032547698BADCFE00112233",
         false,
         "Текущая версия прошивки F1.25",
         {kConnected}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        CoreRig rig;
        rig.plug()->setSerial(partExample);
        rig.device->setCell(kFirmwareValidFlag, kFirmwareComplete);
        rig.device->setFinishedStatus(Command::ReadSerial, row.finishedStatus);
        if (row.readFails) {
            rig.device->setFaults({.failReads = 3, .onlyCommand = code(Command::ReadSerial)});
        }
        rig.state.modelCode = row.modelCode;
        rig.poll.tick();
        EXPECT_EQ(rig.view.serial, row.serial);
        EXPECT_EQ(rig.view.updateEnabled, row.updateEnabled);
        EXPECT_EQ(rig.view.status, row.status);
        EXPECT_EQ(rig.view.log, row.log);
        EXPECT_TRUE(rig.state.serialRead) << "set whatever the outcome";

        // The next tick asks no more and writes the version line.
        rig.poll.tick();
        // One request in total, even in the row where reading failed: neither the exchange nor the
        // next tick sends it again.
        EXPECT_EQ(rig.receivedOf(Command::ReadSerial).size(), 1U);
        EXPECT_EQ(rig.view.serial, row.serial);
        EXPECT_EQ(rig.view.status, "Текущая версия прошивки F1.25");
    }
}

// The version line and the integer check of characters 2, 4 and 5.
TEST_F(StatusPollTest, VersionLineAndNumberCheck) {
    constexpr auto kCurrent = "Текущая версия прошивки ";
    constexpr auto kReload = "Перезагрузите прошивку ";
    // Character 3 is left out of the check, so "F0.x1" is tested as "0x1" and "F1x.2" as "1.2".
    // The rows accept leading spaces, then one sign, then a hex prefix, but at least one digit
    // must follow, and a zero byte ends the text. Hence " -1" passes while "- 1" and "12 " fail.
    const struct {
        const char* label;
        std::string version; // five bytes
        std::uint8_t cell254;
        bool passes;
    } rows[] = {
        {"complete", "F1.26", 1, true},
        {"under way", "F1.26", 0x88, true},
        {"erased cell", "F1.26", 0xFF, true},
        {"leading space", "F .12", 1, true},
        {"minus", "F-.12", 1, true},
        {"plus", "F+.12", 1, true},
        {"dollar hex", "F$.1F", 1, true},
        {"x hex", "Fx.1F", 1, true},
        {"X hex", "FX.a0", 1, true},
        {"0x hex", "F0.x1", 1, true},
        {"0X hex", "F0.X1", 1, true},
        {"ends at a zero byte", "F1.2\0"s, 1, true},
        {"digits then a space", "F1.2 ", 1, false},
        {"full stop inside", "F1x.2", 1, false},
        {"letters", "FG.HZ", 1, false},
        {"empty: zero byte first", "F\0.12"s, 1, false},
        {"dollar alone", "F$.\0\0"s, 1, false},
        {"0x alone", "F0.x\0"s, 1, false},
        {"two signs", "F-.-1", 1, false},
        {"sign after space", "F .-1", 1, true},
        {"space after sign", "F-. 1", 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Guards the rows with zero bytes: without the s suffix the string would stop at the first
        // one, leaving "F\0.12" one byte long. In a new row, a digit right after \0 would become
        // part of the escape.
        ASSERT_EQ(row.version.size(), 5U);
        CoreRig rig;
        rig.plug()->setVersion({row.version.begin(), row.version.end()});
        rig.device->setCell(kFirmwareValidFlag, row.cell254);
        rig.poll.tick();
        // A failed check gives the bare text without trailing space or version. Otherwise cell 254
        // picks the prefix, so 0x88 with F1.26 gives "Перезагрузите прошивку F1.26". All five
        // version bytes are appended, a closing zero byte included.
        const std::string expected = !row.passes
                                         ? "Перезагрузите прошивку"
                                         : (row.cell254 == 1 ? kCurrent : kReload) + row.version;
        EXPECT_EQ(rig.view.status, expected);
        const auto reads = rig.receivedOf(Command::EepromRead);
        ASSERT_FALSE(reads.empty());
        // P3 holds the cell number, 0xFC for 252 and 0xFE for 254, so the last EEPROM read tells
        // whether the tick went past the check.
        const bool read252 = reads.back()[report::kP3] == 0xFC;
        EXPECT_EQ(read252, row.passes) << "a failed check ends the tick before cell 252";
    }
}

TEST_F(StatusPollTest, NoDeviceAndADeviceGoneBetweenTicks) {
    // A separate rig, because the fixture's own is already plugged in.
    CoreRig rig;
    rig.poll.tick();
    EXPECT_EQ(rig.view.status, "Подключите устройство ");
    EXPECT_FALSE(rig.view.updateEnabled);
    EXPECT_TRUE(rig.state.pollRan);

    rig.plug();
    rig.poll.tick();
    // Only a tick that reads the serial number enables updating, so the earlier tick without a
    // device has not cost this device its read.
    EXPECT_TRUE(rig.view.updateEnabled);
    const std::size_t sent = rig.device->received().size();

    rig.unplug();
    rig.poll.tick();
    EXPECT_EQ(rig.view.status, "Подключите устройство ");
    EXPECT_FALSE(rig.view.updateEnabled);
    EXPECT_EQ(rig.view.battery, "3806мВ") << "the battery label keeps the last voltage";
    EXPECT_EQ(rig.device->received().size(), sent);
    EXPECT_TRUE(rig.uncaught.empty());
}

// A device that stops answering: each tick ends after the cell-254 read, with only the
// exchange's own lines.
TEST_F(StatusPollTest, SilentDeviceEndsEveryTickAfterTheFirstRead) {
    rig_.poll.tick();
    rig_.view.log.clear();
    rig_.device->setFaults({.failReads = 1'000});
    // Called only to move the mark past the first tick's reports; the result is dropped on
    // purpose.
    sentSinceLast();
    for (int tick = 0; tick < 2; ++tick) {
        rig_.poll.tick();
        EXPECT_EQ(rig_.view.status, "");
    }
    // One request per tick although every read fails. P3 and P4 are back at 0xFE and 0x01 after
    // the first tick's cell 252 read, so the cell 254 read sets them itself.
    EXPECT_EQ(sentSinceLast(),
              (Reports(2, request(Command::EepromRead, {0x0A, 0x00, 0xFE, 0x01}))));
    // The number is the failed command's code in decimal, here that of EepromRead.
    EXPECT_EQ(rig_.view.log,
              (Lines{"Сбой чтения", "Ошибка протокола 71", "Сбой чтения", "Ошибка протокола 71"}));
}

} // namespace
} // namespace velkor
