#include "cli/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velkor::cli {
namespace {

TEST(FleetOrder, NodesGoByTheNumberAtTheirEnd) {
    // The text before the digits decides first, so sim:3 stays behind /dev/hidraw10. 02 and 2 are
    // the same number and still need a fixed order, since std::sort may leave equal elements
    // either way round.
    std::vector<std::string> nodes{"/dev/hidraw10", "/dev/hidraw2",  "sim:3",
                                   "/dev/hidraw1",  "/dev/hidraw02", "/dev/hidraw"};
    std::sort(nodes.begin(), nodes.end(), nodeBefore);
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/hidraw", "/dev/hidraw1", "/dev/hidraw02",
                                               "/dev/hidraw2", "/dev/hidraw10", "sim:3"}));
}

TEST(FleetOrder, TheFirstFailureGivesTheCodeAndALeftAloneDeviceIsASuccess) {
    const auto report = [](ExitCode code, bool skipped = false) {
        DeviceReport r;
        r.code = code;
        r.skipped = skipped;
        return r;
    };
    const struct {
        std::vector<DeviceReport> reports;
        ExitCode code;
    } rows[] = {
        {{report(ExitCode::Success), report(ExitCode::Success, true)}, ExitCode::Success},
        {{report(ExitCode::Success), report(ExitCode::Removed), report(ExitCode::WriteFailed)},
         ExitCode::Removed},
        {{report(ExitCode::Busy), report(ExitCode::Success)}, ExitCode::Busy},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fleetCode(row.reports), row.code);
    }
}

// Device text is shown as plain text: a control character in the serial cannot move the
// terminal's cursor or split the line's fields.
TEST(FleetOrder, AResultLineHasEveryFieldInItsPlace) {
    DeviceReport r;
    r.node = "/dev/hidraw3";
    // Tab and escape each become one ?, so the row keeps its eight fields.
    r.serial = "0123\t\x1b[2J";
    r.versionBefore = "F1.25";
    r.code = ExitCode::WriteFailed;
    r.message = "Блок 1000 (адрес 0x09E80) не подтверждён устройством";
    r.seconds = 12.34;
    r.ended = QDateTime(QDate(2026, 12, 21), QTime(22, 41, 5));
    EXPECT_EQ(resultLine(r),
              "2026-12-21 22:41:05\t/dev/hidraw3\t0123??[2J\tF1.25\t?\twrite_failed\t"
              "12.3 с\tБлок 1000 (адрес 0x09E80) не подтверждён устройством");
}

// The port comes last, so that a script reading the fields before it reads them where they
// were; a device without one adds no field.
TEST(FleetOrder, AResultLineEndsWithThePortWhereTheSystemTellsOne) {
    DeviceReport r;
    r.node = "/dev/hidraw3";
    r.serial = "17";
    r.code = ExitCode::Success;
    r.message = "Прошивка успешно";
    r.ended = QDateTime(QDate(2026, 12, 21), QTime(22, 41, 5));
    const std::string fields =
        "2026-12-21 22:41:05\t/dev/hidraw3\t17\t?\t?\tsuccess\t?\tПрошивка успешно";
    EXPECT_EQ(resultLine(r), fields);
    r.port = "1-4.2";
    EXPECT_EQ(resultLine(r), fields + "\t1-4.2");
}

// The operator of an update --each bench: each device's end says whether it may come off and
// what it still needs, and the counts take it in once, after its last attempt.
TEST(FleetOrder, ABenchTellsEachEndAndKeepsItsCounts) {
    const struct {
        ExitCode code;
        bool skipped;
        std::string note;
        std::string counts;
    } rows[] = {
        {ExitCode::Success, false, "/dev/hidraw3: обновлено, можно снять",
         "Обновлено: 1  Сбой: 0  Не тронуто: 0"},
        {ExitCode::Success, true, "/dev/hidraw3: не тронуто, можно снять",
         "Обновлено: 1  Сбой: 0  Не тронуто: 1"},
        {ExitCode::WriteFailed, false, "/dev/hidraw3: сбой, можно снять; нужно обновить снова",
         "Обновлено: 1  Сбой: 1  Не тронуто: 1"},
        {ExitCode::StartFailed, false, "/dev/hidraw3: сбой, можно снять; нужно обновить снова",
         "Обновлено: 1  Сбой: 2  Не тронуто: 1"},
        {ExitCode::Removed, false,
         "/dev/hidraw3: отключено во время обновления; нужно обновить снова",
         "Обновлено: 1  Сбой: 3  Не тронуто: 1"},
        // Another program's update may be under way on it.
        {ExitCode::Busy, false,
         "/dev/hidraw3: занято другой программой; не снимать, пока она не закончит",
         "Обновлено: 1  Сбой: 4  Не тронуто: 1"},
        {ExitCode::Interrupted, false, "/dev/hidraw3: сбой, можно снять; нужно обновить снова",
         "Обновлено: 1  Сбой: 5  Не тронуто: 1"},
    };
    BenchCounts counts;
    EXPECT_EQ(countsLine(counts), "Обновлено: 0  Сбой: 0  Не тронуто: 0");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        DeviceReport report;
        report.node = "/dev/hidraw3";
        report.code = row.code;
        report.skipped = row.skipped;
        EXPECT_EQ(takeOffNote(report), row.note);
        counts.add(report);
        EXPECT_EQ(countsLine(counts), row.counts);
    }
}

} // namespace
} // namespace velkor::cli
