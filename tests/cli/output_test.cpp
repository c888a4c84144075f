/*
 * Checks what Output writes by giving it in-memory streams and comparing the text, as parsed JSON
 * objects in one mode and as exact terminal bytes in the other. Captured holds such a stream, and
 * jsonEvents wraps a pair of them around a callback, so a JSON test just says what it wants
 * emitted and receives the events in order. The objects are compared whole, which makes an added,
 * missing or renamed key a failure. The terminal tests fix the escape sequences by which progress
 * is redrawn without damaging other lines.
 */
#include "cli/output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Failures show the object as it was emitted.
void PrintTo(const QJsonObject& object, std::ostream* os) {
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace velkor::cli {
namespace {

// What a stream received.
class Captured {
public:
    // open_memstream keeps the addresses of buffer_ and size_ and writes to them whenever the
    // stream is flushed or closed, so both must stay where they are for the stream's whole life.
    Captured() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        // Closing comes first because it may still write to the buffer and move it; the memory
        // then belongs to the caller and is released with free.
        std::fclose(stream_);
        std::free(buffer_);
    }
    // A copy would close the same stream and free the same buffer a second time, and the stream
    // would go on updating the members of the first object.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string text() const {
        // buffer_ and size_ are current only after a flush. The string is built with the length,
        // so a zero byte in the output would not cut it short.
        std::fflush(stream_);
        return {buffer_, size_};
    }

private:
    // These two are declared before stream_ because members are initialized in that order: were
    // they set to null after open_memstream had run, they could lose what it stored.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// Each line of --json's stdout, parsed back; a line that is not one whole object fails.
std::vector<QJsonObject> jsonEvents(const std::function<void(Output&)>& say) {
    Captured out;
    Captured err;
    {
        // Output lives in an inner scope, so that whatever it may still write when destroyed is
        // there before the text is read. The other stream is captured as well, which keeps it off
        // the test's own stderr, but its text is not examined.
        Output output(true, true, false, out.stream(), err.stream());
        say(output);
    }
    std::vector<QJsonObject> events;
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);) {
        for (const char c : line) {
            // The cast matters where char is signed: a Cyrillic lead byte 0xD0 would compare as
            // -48 and fail. The newline that ends the line has already been removed by getline.
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control byte in " << line;
        }
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line;
        EXPECT_TRUE(document.isObject()) << line;
        // Runs even after a failed check, when object() gives an empty object, so the later events
        // keep their positions.
        events.push_back(document.object());
    }
    return events;
}

// Device text (its version bytes) reaches a terminal and JSON readers: no control sequence
// may pass through, and every byte must survive as text.
TEST(CliOutput, DeviceTextCannotDriveTheTerminal) {
    // The escape byte alone is replaced; the "[2J" after it is plain text without it and stays
    // readable.
    EXPECT_EQ(printable("F\x1b[2J1.26"), "F?[2J1.26");
    // Carriage return, newline and DEL each become one "?". So does U+009B below, although it
    // takes two bytes in UTF-8, while the two bytes of U+00E9 are left alone.
    EXPECT_EQ(printable("a\rb\nc\x7f"), "a?b?c?");
    // U+009B, the one-byte CSI, as the poll writes byte 0x9B; U+00E9 stays.
    EXPECT_EQ(printable("\xc2\x9b"
                        "1;31m\xc3\xa9"),
              "?1;31m\xc3\xa9");
}

// One object per line whatever the text holds, and the text read back is the text given.
TEST(CliOutput, JsonTextSurvivesWhole) {
    // The last text is split into two literals because a hex escape takes in every hex digit that
    // follows, and "\x9b1" would be read as a single escape.
    const std::string texts[] = {
        "F\x1b\"\\\n",
        "\r\t\x01\x1f\x7f",
        "Прошивка успешно",
        " Сбой записи 1 ",
        "\xc2\x9b"
        "1;31m",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The same text goes through log and box, so each round must give exactly two objects, in
        // that order. A raw newline let through from the first text would split an object over two
        // lines and break both the parse and the count.
        const std::vector<QJsonObject> events = jsonEvents([&](Output& output) {
            output.log(text);
            output.box(text);
        });
        const QString parsed = QString::fromStdString(text);
        EXPECT_EQ(events, (std::vector<QJsonObject>{{{"event", "log"}, {"text", parsed}},
                                                    {{"event", "box"}, {"text", parsed}}}));
    }
}

// Covers the three states of a device event, then a progress event and two results. The devices
// are one that answered in full, one that answered without serial, battery or version, and one
// that could not be opened.
TEST(CliOutput, JsonEventsCarryTheirFields) {
    DeviceStatus shown;
    shown.node = "/dev/hidraw0";
    shown.answered = true;
    shown.statusText = "Текущая версия прошивки F1.25";
    shown.serial = "170123456789000000000000";
    shown.battery = "3518мВ";
    shown.batteryMillivolts = 3518;
    shown.batteryLow = true;
    shown.version = "F1.25";
    shown.complete = true;
    // Nothing but the node, the answer and the status text is set. The unset texts, serial and
    // battery, come out as empty strings, while version and battery_mV come out as null.
    DeviceStatus unread;
    unread.node = "/dev/hidraw1";
    unread.answered = true;
    unread.statusText = "Перезагрузите";
    // answered stays false, and the event then carries the problem and leaves out serial, version,
    // battery and status altogether instead of sending them empty.
    DeviceStatus closed;
    closed.node = "/dev/hidraw2";
    closed.problem = "Нет доступа к /dev/hidraw2";
    const std::vector<QJsonObject> events = jsonEvents([&](Output& output) {
        output.device(shown, true);
        output.device(unread, false);
        output.device(closed, false);
        // Progress is given in bytes and reported in chunks: two slices are 208 chunks, so one
        // slice is 104, and 208 of 6656 is 3.125 percent.
        output.progress(2 * kSliceBytes, kImageBytes);
        // The failed chunk adds the keys chunk and address, the address as a plain JSON number,
        // 40576 for 0x9E80. The result after this one has no failed chunk, and there the two keys
        // are absent, not null.
        output.result("update", ExitCode::WriteFailed, "Блок 1000 не подтверждён", "/dev/hidraw0",
                      std::nullopt, FailedChunk{1000, 0x9E80});
        // An empty command stays an empty string, but an empty node becomes null.
        output.result("", ExitCode::Usage, "velkor-updater-cli: нет команды", "", std::nullopt);
    });
    // Stops the test when an event is missing, since the checks below index up to events[5].
    ASSERT_EQ(events.size(), 6U);
    EXPECT_EQ(events[0], (QJsonObject{{"event", "device"},
                                      {"node", "/dev/hidraw0"},
                                      {"port", QJsonValue::Null},
                                      {"answered", true},
                                      {"serial", "170123456789000000000000"},
                                      {"version", "F1.25"},
                                      {"complete", true},
                                      {"status", "Текущая версия прошивки F1.25"},
                                      {"battery", "3518мВ"},
                                      {"battery_mV", 3518},
                                      {"battery_low", true}}));
    EXPECT_EQ(events[1], (QJsonObject{{"event", "device"},
                                      {"node", "/dev/hidraw1"},
                                      {"port", QJsonValue::Null},
                                      {"answered", true},
                                      {"serial", ""},
                                      {"version", QJsonValue::Null},
                                      {"complete", false},
                                      {"status", "Перезагрузите"},
                                      {"battery", ""},
                                      {"battery_mV", QJsonValue::Null},
                                      {"battery_low", false}}));
    EXPECT_EQ(events[2], (QJsonObject{{"event", "device"},
                                      {"node", "/dev/hidraw2"},
                                      {"port", QJsonValue::Null},
                                      {"answered", false},
                                      {"problem", "Нет доступа к /dev/hidraw2"}}));
    // Works on a copy, because take removes the key it returns. The two times depend on the clock,
    // so their type alone is checked; a missing key gives an undefined value and fails too. With
    // them gone, the rest can be compared exactly.
    QJsonObject progress = events[3];
    EXPECT_TRUE(progress.take("elapsed_s").isDouble());
    EXPECT_TRUE(progress.take("remaining_s").isDouble());
    EXPECT_EQ(
        progress,
        (QJsonObject{
            {"event", "progress"}, {"chunks", 208}, {"total_chunks", 6656}, {"percent", 3.125}}));
    EXPECT_EQ(events[4], (QJsonObject{{"event", "result"},
                                      {"command", "update"},
                                      {"code", 7},
                                      {"outcome", "write_failed"},
                                      {"message", "Блок 1000 не подтверждён"},
                                      {"node", "/dev/hidraw0"},
                                      {"port", QJsonValue::Null},
                                      {"chunk", 1000},
                                      {"address", 0x9E80}}));
    EXPECT_EQ(events[5], (QJsonObject{{"event", "result"},
                                      {"command", ""},
                                      {"code", 2},
                                      {"outcome", "usage"},
                                      {"message", "velkor-updater-cli: нет команды"},
                                      {"node", QJsonValue::Null},
                                      {"port", QJsonValue::Null}}));
}

// The first result has every fact set, the second lacks most of them. An unknown version_after or
// duration_s is still sent, as null, whereas journal_written, verified, ending and attempt are
// left out when they have no value, so a reader must be ready for both.
TEST(CliOutput, AnUpdatesResultCarriesWhatTheDeviceSaidBeforeAndAfter) {
    const std::vector<QJsonObject> events = jsonEvents([](Output& output) {
        // The duration 13.41234 is given with more digits than are sent: the event has 13.412,
        // rounded to thousandths of a second.
        output.result("update", ExitCode::Success, "Прошивка успешно", "/dev/hidraw3", std::nullopt,
                      std::nullopt,
                      UpdateFacts{"170123456789000000000000", "F1.25", "F1.26", 13.41234, false,
                                  true, true, UpdateEnding::Completed},
                      2);
        // Here skipped is true and the optional facts after it are empty; the attempt number is
        // not passed at all.
        output.result("update", ExitCode::Removed, "Пинцет Велкор-17 отключен", "/dev/hidraw2",
                      std::nullopt, std::nullopt,
                      UpdateFacts{"17", "F1.25", std::nullopt, std::nullopt, true, std::nullopt,
                                  std::nullopt, std::nullopt});
    });
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0], (QJsonObject{{"event", "result"},
                                      {"command", "update"},
                                      {"code", 0},
                                      {"outcome", "success"},
                                      {"message", "Прошивка успешно"},
                                      {"node", "/dev/hidraw3"},
                                      {"port", QJsonValue::Null},
                                      {"serial", "170123456789000000000000"},
                                      {"version_before", "F1.25"},
                                      {"version_after", "F1.26"},
                                      {"duration_s", 13.412},
                                      {"skipped", false},
                                      {"journal_written", true},
                                      {"verified", true},
                                      {"ending", "completed"},
                                      {"attempt", 2}}));
    EXPECT_EQ(events[1], (QJsonObject{{"event", "result"},
                                      {"command", "update"},
                                      {"code", 8},
                                      {"outcome", "removed"},
                                      {"message", "Пинцет Велкор-17 отключен"},
                                      {"node", "/dev/hidraw2"},
                                      {"port", QJsonValue::Null},
                                      {"serial", "17"},
                                      {"version_before", "F1.25"},
                                      {"version_after", QJsonValue::Null},
                                      {"duration_s", QJsonValue::Null},
                                      {"skipped", true}}));
}

// One line per device below the rest: a terminal has them drawn again in place (back up to
// the first, erased to the end), with any other line first; elsewhere they are plain lines.
TEST(CliOutput, ProgressLinesAreDrawnAgainInPlaceOnATerminal) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        Captured err;
        {
            // Both JSON and the bar are out of play; the third argument says whether the error
            // stream is a terminal, and it is the one thing that differs between the two rounds.
            Output output(false, false, terminal, stdout, err.stream());
            // The first call has nothing to go back over, so it just writes its two lines. The
            // second moves up two lines, erases to the end of the screen and writes them anew.
            output.progressLines({"/dev/hidraw2  17  10%", "/dev/hidraw10  18  подготовка"});
            output.progressLines({"/dev/hidraw2  17  20%", "/dev/hidraw10  18   5%"});
            // The note takes the place of the two drawn lines: they are erased, the note is
            // written, and they are not drawn again. The next call therefore starts below the note
            // with no move upwards, which would otherwise wipe the note out.
            output.note("/dev/hidraw2: Прошивка успешно");
            output.progressLines({"/dev/hidraw10  18  60%"});
        }
        // The number in "\x1b[2F" is the count of lines drawn last, and "\x1b[K" clears what a
        // longer earlier text may have left on a line. For a file the same calls give the same
        // texts in the same order with no escape sequences, so nothing earlier is lost there.
        EXPECT_EQ(err.text(), terminal ? "/dev/hidraw2  17  10%\x1b[K\n"
                                         "/dev/hidraw10  18  подготовка\x1b[K\n"
                                         "\x1b[2F\x1b[J"
                                         "/dev/hidraw2  17  20%\x1b[K\n"
                                         "/dev/hidraw10  18   5%\x1b[K\n"
                                         "\x1b[2F\x1b[J"
                                         "/dev/hidraw2: Прошивка успешно\n"
                                         "/dev/hidraw10  18  60%\x1b[K\n"
                                       : "/dev/hidraw2  17  10%\n"
                                         "/dev/hidraw10  18  подготовка\n"
                                         "/dev/hidraw2  17  20%\n"
                                         "/dev/hidraw10  18   5%\n"
                                         "/dev/hidraw2: Прошивка успешно\n"
                                         "/dev/hidraw10  18  60%\n");
    }
}

// Draws the bar at one slice, 104 of 6656 chunks, interrupts it with a log line, and then draws it
// full.
TEST(CliOutput, ATerminalGetsABarThatEndsItsLineWhenFull) {
    Captured err;
    {
        Output output(false, false, true, stdout, err.stream());
        output.progress(kSliceBytes, kImageBytes);
        output.log("Сбой записи");
        output.progress(kImageBytes, kImageBytes);
    }
    const std::string text = err.text();
    // Position 0 means that the output opens with the carriage return and the bar's bracket, with
    // nothing printed before them.
    EXPECT_EQ(text.find("\r["), 0U) << text;
    // A log line first clears the bar from its line.
    EXPECT_NE(text.find("\r\x1b[KСбой записи\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] 100%  6656/6656"), std::string::npos) << text;
    // The bar is redrawn with a carriage return and so stays on its line; once it is full the line
    // has to be closed, or the next text would start right behind it.
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
} // namespace velkor::cli
