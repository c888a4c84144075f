#include "support/core_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velkor {
namespace {

using testing::CoreRig;
using Lines = std::vector<std::string>;

const std::string kConnected = "Пинцет Велкор-17 подключен";

// A report every byte of which shows whether a handler set it.
CommandReport leftByEarlierCommands() {
    CommandReport r{};
    for (std::size_t i = 0; i < kReportSize; ++i) {
        r[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    return r;
}

CommandReport sent(Command command, std::initializer_list<std::pair<std::size_t, int>> set) {
    CommandReport r = leftByEarlierCommands();
    for (const auto& [index, value] : set) {
        r[index] = static_cast<std::uint8_t>(value);
    }
    r[report::kReportId] = 0;
    r[report::kStatus] = code(command);
    return r;
}

using report::data;
using report::kP1;
using report::kP2;
using report::kP3;
using report::kP4;

const std::initializer_list<std::pair<std::size_t, int>> kWriteBitsBytes = {
    {kP1, 0x1F},     {kP2, 0x00},     {kP3, 0x00},     {kP4, 0x00},
    {data(0), 0x01}, {data(1), 0x01}, {data(2), 0xBB}, {data(12), 0x99}};

struct Handler {
    const char* label;
    std::function<void(CoreRig&)> run;
    bool checked = false; // the service check box after the click
};

const Handler kEraseChip{"erase chip button", [](CoreRig& r) {
                             r.service.eraseChip();
                         }};
const Handler kEraseOptionBits{"erase option bits button", [](CoreRig& r) {
                                   r.service.eraseOptionBits();
                               }};
const Handler kWriteNumber{"write number button", [](CoreRig& r) {
                               r.service.writeNumber();
                           }};
const Handler kSetWriteBits{"set write bits button", [](CoreRig& r) {
                                r.service.setWriteBits();
                            }};
const Handler kReadVersion{"read version button", [](CoreRig& r) {
                               r.service.readVersion();
                           }};
const Handler kServiceTimer{"service timer", [](CoreRig& r) {
                                r.service.serviceTimerEvent();
                            }};
const Handler kTicked{"check box ticked", [](CoreRig& r) { r.service.writeServiceWord(); }, true};
const Handler kUnticked{"check box unticked", [](CoreRig& r) { r.service.writeServiceWord(); },
                        false};

TEST(ServiceCommands, EachHandlerSendsItsOneReport) {
    const struct {
        Handler handler;
        CommandReport expected;
        Lines log; // after the connected line
        bool serialReadAfter;
        std::uint8_t data12After;
    } rows[] = {
        {kEraseChip,
         sent(Command::EraseChip, {{data(1), 0x02}, {data(2), 0xAA}, {data(12), 0x77}}),
         {},
         true,
         0x77},
        {kEraseOptionBits, sent(Command::EraseOptionBits, {}), {}, true, 0xD1},
        {kWriteNumber, sent(Command::WriteNumber, {{kP1, 0x82}}), {}, false, 0xD1},
        {kSetWriteBits, sent(Command::SetWriteBits, kWriteBitsBytes), {}, true, 0x99},
        {kReadVersion,
         sent(Command::ReadVersion, {{kP1, 0x00}, {kP2, 0x60}, {kP3, 0x01}}),
         {},
         true,
         0x77},
        {kServiceTimer,
         sent(Command::SetWriteBits, kWriteBitsBytes),
         {"Process 0-8 completed!"},
         true,
         0x99},
        {kTicked,
         sent(Command::EepromWrite, {{kP1, 0xA0},
                                     {kP2, 0x00},
                                     {kP3, 0xFC},
                                     {kP4, 0x02},
                                     {data(0), 0x33},
                                     {data(1), 0x11}}),
         {},
         true,
         0xD1},
        {kUnticked,
         sent(Command::EepromWrite, {{kP1, 0xA0},
                                     {kP2, 0x00},
                                     {kP3, 0xFC},
                                     {kP4, 0x02},
                                     {data(0), 0x00},
                                     {data(1), 0x00}}),
         {},
         true,
         0xD1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.handler.label);
        CoreRig rig;
        rig.plug();
        rig.state.outReport = leftByEarlierCommands();
        rig.state.serialRead = true;
        rig.view.serviceBox = row.handler.checked;
        rig.timers.setTimerEnabled(TimerId::Service, true);
        row.handler.run(rig);

        EXPECT_EQ(rig.device->received(), std::vector<CommandReport>{row.expected});
        Lines log{kConnected};
        log.insert(log.end(), row.log.begin(), row.log.end());
        EXPECT_EQ(rig.view.log, log);
        EXPECT_EQ(rig.state.serialRead, row.serialReadAfter);
        EXPECT_EQ(rig.state.outReport[data(12)], row.data12After);
        EXPECT_EQ(rig.timers.timerEnabled(TimerId::Service),
                  row.handler.label != kServiceTimer.label);
        if (row.expected[report::kStatus] == code(Command::EepromWrite)) {
            EXPECT_EQ(rig.device->cell(kServiceWord), row.expected[data(0)]);
            EXPECT_EQ(rig.device->cell(kServiceWord + 1), row.expected[data(1)]);
        }
        EXPECT_TRUE(rig.dialogs.shown.empty());
    }
}

// What a handler leaves in OutReport goes out with the next command that does not set it;
// after the write number button the poll reads and shows the serial number again.
TEST(ServiceCommands, WhatTheNextPollTickSends) {
    CoreRig rig;
    rig.connectAndPoll();
    rig.view.serial = "typed over";
    rig.view.updateEnabled = false;
    rig.service.readVersion();
    rig.service.writeNumber();
    const std::size_t before = rig.device->received().size();
    rig.poll.tick();
    const std::vector<CommandReport> all = rig.device->received();
    const std::vector<CommandReport> tick(all.begin() + static_cast<std::ptrdiff_t>(before),
                                          all.end());
    ASSERT_FALSE(tick.empty());
    for (const CommandReport& r : tick) {
        EXPECT_EQ(r[data(12)], 0x77) << "command " << int{r[report::kStatus]};
    }
    EXPECT_EQ(rig.receivedOf(Command::ReadSerial).size(), 2U);
    EXPECT_EQ(rig.view.serial, "170123456789000000000000");
    EXPECT_TRUE(rig.view.updateEnabled);
}

TEST(ServiceCommands, TheServiceTimerLogsItsLineAlsoWhenTheExchangeFails) {
    CoreRig rig;
    rig.plug()->setFaults({.failReads = 3});
    rig.timers.setTimerEnabled(TimerId::Poll, false);
    rig.timers.setTimerEnabled(TimerId::Service, true);
    rig.runUntil([&] { return rig.timers.fired[3] == 1; });
    EXPECT_EQ(rig.view.log,
              (Lines{kConnected, "Сбой чтения", "Ошибка протокола 77", "Process 0-8 completed!"}));
    EXPECT_FALSE(rig.timers.timerEnabled(TimerId::Service));
}

// With no device the error leaves the handler (the window shows it); what was set before the
// exchange stays in OutReport and nothing after it happens. The check box absorbs the error.
TEST(ServiceCommands, WithNoDevice) {
    const struct {
        Handler handler;
        bool raises;
        std::uint8_t data12After;
    } rows[] = {
        {kEraseChip, true, 0x77},    {kEraseOptionBits, true, 0xD1}, {kWriteNumber, true, 0xD1},
        {kSetWriteBits, true, 0x99}, {kReadVersion, true, 0xD1},     {kServiceTimer, true, 0x99},
        {kTicked, false, 0xD1},      {kUnticked, false, 0xD1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.handler.label);
        CoreRig rig;
        rig.state.outReport = leftByEarlierCommands();
        rig.state.serialRead = true;
        rig.view.serviceBox = row.handler.checked;
        rig.timers.setTimerEnabled(TimerId::Service, true);
        bool raised = false;
        try {
            row.handler.run(rig);
        } catch (const DeviceAbsent&) {
            raised = true;
        }
        EXPECT_EQ(raised, row.raises);
        EXPECT_EQ(rig.state.outReport[data(12)], row.data12After);
        EXPECT_TRUE(rig.state.serialRead);
        EXPECT_TRUE(rig.view.log.empty());
        EXPECT_TRUE(rig.dialogs.shown.empty());
        EXPECT_TRUE(rig.clock.pauses.empty());
        EXPECT_EQ(rig.timers.timerEnabled(TimerId::Service),
                  row.handler.label != kServiceTimer.label);
    }
}

} // namespace
} // namespace velkor
