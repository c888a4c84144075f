#include "record/host_name.h"
#include "record/journal.h"
#include "support/files.h"
#include "support/journal_lines.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::textLines;
using namespace std::chrono_literals;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path fromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Device text is untrusted: a control character is escaped and bytes that are no UTF-8 are
// replaced, so that the line stays one line of valid JSON.
TEST(JournalLineTest, AnEntryIsOneLineOfJsonWithTheProgramAndTheImage) {
    JournalEntry entry;
    entry.started = std::chrono::system_clock::time_point(1777887012345ms);
    entry.ended = std::chrono::system_clock::time_point(1777887024691ms);
    entry.duration = std::chrono::duration<double>(12.34567);
    entry.node = "/dev/hidraw3";
    entry.serial = "1701\n\xff";
    entry.versionBefore = "F1.25";
    entry.outcome = UpdateEnding::ChunkFailed;
    entry.ending = UpdateEnding::ChunkFailed;
    entry.exitCode = 7;
    entry.chunksWritten = 1000;
    entry.attempt = 2;
    entry.program = "velkor-updater-cli";
    entry.host = "bench-3";
    EXPECT_EQ(journalLine(entry),
              "{\"attempt\":2,\"chunks_written\":1000,\"duration_s\":12.346,"
              "\"end\":\"2026-05-04T09:30:24.691Z\","
              "\"ending\":\"chunk_failed\",\"exit_code\":7,\"host\":\"bench-3\","
              "\"image_sha256\":\"" +
                  testing::imageSha256(VELKOR_FIRMWARE_IMAGE) +
                  "\",\"image_version\":\"F1.26\",\"node\":\"/dev/hidraw3\","
                  "\"outcome\":\"failed\","
                  "\"port\":null,\"program\":\"velkor-updater-cli\",\"program_version\":\"0.2.0\","
                  "\"record\":\"ended\",\"serial\":\"1701\\n\xEF\xBF\xBD\","
                  "\"start\":\"2026-05-04T09:30:12.345Z\","
                  "\"version_after\":null,\"version_before\":\"F1.25\"}\n");
    // Before the update only what is known then.
    entry.record = JournalEntry::Record::Started;
    EXPECT_EQ(journalLine(entry),
              "{\"attempt\":2,\"host\":\"bench-3\",\"image_sha256\":\"" +
                  testing::imageSha256(VELKOR_FIRMWARE_IMAGE) +
                  "\",\"image_version\":\"F1.26\",\"node\":\"/dev/hidraw3\","
                  "\"port\":null,\"program\":\"velkor-updater-cli\",\"program_version\":\"0.2.0\","
                  "\"record\":\"started\",\"serial\":\"1701\\n\xEF\xBF\xBD\","
                  "\"start\":\"2026-05-04T09:30:12.345Z\",\"version_before\":\"F1.25\"}\n");
    entry.record = JournalEntry::Record::Ended;

    entry.serial.clear();
    entry.versionBefore.reset();
    entry.exitCode.reset();
    entry.host.clear();
    const std::string line = journalLine(entry);
    for (const char* empty :
         {"\"serial\":null", "\"version_before\":null", "\"exit_code\":null", "\"host\":null"}) {
        EXPECT_NE(line.find(empty), std::string::npos) << empty << " in " << line;
    }
}

// Both lines name where the device sits, as the system tells it, so that a bench's records of
// one port pair up across replugs that changed the node.
TEST(JournalLineTest, BothLinesNameThePortTheDeviceSitsOn) {
    for (const char* port : {"1-4.2", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}) {
        for (const auto record : {JournalEntry::Record::Started, JournalEntry::Record::Ended}) {
            JournalEntry entry;
            entry.record = record;
            entry.node = "/dev/hidraw3";
            entry.port = port;
            const std::string line = journalLine(entry);
            EXPECT_NE(line.find("\"port\":\"" + std::string(port) + "\""), std::string::npos)
                << line;
        }
    }
}

// Whether the device reported the image's version and the complete mark after the update: an
// ended line's field, absent where no poll after a completed update read the firmware.
TEST(JournalLineTest, AnEndedLineSaysWhetherTheDeviceReportedTheImage) {
    const struct {
        JournalEntry::Record record;
        std::optional<bool> verified;
        const char* field; // nullptr: none
    } rows[] = {
        {JournalEntry::Record::Ended, true, "\"verified\":true"},
        {JournalEntry::Record::Ended, false, "\"verified\":false"},
        {JournalEntry::Record::Ended, std::nullopt, nullptr},
        {JournalEntry::Record::Started, true, nullptr},
    };
    for (const auto& row : rows) {
        JournalEntry entry;
        entry.record = row.record;
        entry.verified = row.verified;
        const std::string text = journalLine(entry);
        EXPECT_EQ(text.find("verified") != std::string::npos, row.field != nullptr) << text;
        if (row.field != nullptr) {
            EXPECT_NE(text.find(row.field), std::string::npos) << text;
        }
    }
}

class JournalFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name beyond ASCII: on Windows the path must go through as wide text.
        directory_ =
            fs::temp_directory_path() / fromUtf8("velkor-журнал-" + std::to_string(
#ifdef _WIN32
                                                                        GetCurrentProcessId()
#else
                                                                        getpid()
#endif
                                                                            ));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override {
        fs::remove_all(directory_);
    }

    std::string path(const char* name) const {
        return utf8(directory_ / fromUtf8(name));
    }

    fs::path directory_;
};

// A bench keeps one journal across days: what is there stays, each line goes after it.
TEST_F(JournalFileTest, LinesAreAppendedToWhatIsThere) {
    const std::string journal = path("обновления.jsonl");
    std::ofstream(fromUtf8(journal), std::ios::binary) << "{\"earlier\":1}\n";
    std::string error;
    ASSERT_TRUE(appendToJournal(journal, "{\"n\":1}\n", error)) << error;
    ASSERT_TRUE(appendToJournal(journal, "{\"n\":2}\n", error)) << error;
    EXPECT_EQ(fileText(fromUtf8(journal)), "{\"earlier\":1}\n{\"n\":1}\n{\"n\":2}\n");

    const std::string fresh = path("new.jsonl");
    ASSERT_TRUE(appendToJournal(fresh, "{\"n\":3}\n", error)) << error;
    EXPECT_EQ(fileText(fromUtf8(fresh)), "{\"n\":3}\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// The fault guarded: a line torn by a full disk or a crash ran into the next update's line,
// and neither parsed. A file that ends with its newline, or is empty, gets none more.
TEST_F(JournalFileTest, ALineAfterATornOneIsALineOfItsOwn) {
    JournalEntry entry;
    entry.node = "/dev/hidraw3";
    entry.outcome = UpdateEnding::Completed;
    entry.ending = UpdateEnding::Completed;
    entry.program = "velkor-updater-cli";
    const std::string line = journalLine(entry);
    const std::string whole = line.substr(0, line.size() - 1);
    const std::string torn = whole.substr(0, whole.size() / 2);
    const struct {
        const char* label;
        std::string before;
        std::vector<std::string> lines;
    } rows[] = {
        {"a torn last line", "{\"earlier\":1}\n" + torn, {"{\"earlier\":1}", torn, whole}},
        {"an empty file", "", {whole}},
        {"a newline at the end", "{\"earlier\":1}\n", {"{\"earlier\":1}", whole}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string journal = path("обновления.jsonl");
        std::ofstream(fromUtf8(journal), std::ios::binary) << row.before;
        std::string error;
        ASSERT_TRUE(appendToJournal(journal, line, error)) << error;
        const std::string text = fileText(fromUtf8(journal));
        EXPECT_TRUE(text.ends_with(line)) << text;
        const std::vector<std::string> lines = textLines(text);
        ASSERT_EQ(lines, row.lines);
        QJsonParseError parsed{};
        EXPECT_TRUE(
            QJsonDocument::fromJson(QByteArray::fromStdString(lines.back()), &parsed).isObject())
            << parsed.errorString().toStdString();
    }
}

// Several benches' journals are put together: each line names the machine that wrote it, as
// the system tells its name, and the station when one was given. A station's name is outside
// text: it is escaped as JSON, never written raw.
TEST_F(JournalFileTest, EachLineNamesTheMachineAndTheStationGiven) {
    const std::string host = QSysInfo::machineHostName().toStdString();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(hostName(), host);
    const struct {
        const char* label;
        std::optional<std::string> station;
    } rows[] = {
        {"no station", std::nullopt},
        {"a station", "стенд 2"},
        {"a station with quotes and a newline", "bench \"2\"\nend"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string file = path("обновления.jsonl");
        fs::remove(fromUtf8(file));
        Journal journal(file, row.station);
        JournalEntry entry;
        entry.node = "/dev/hidraw3";
        entry.host = "not this one";
        for (const auto record : {JournalEntry::Record::Started, JournalEntry::Record::Ended}) {
            entry.record = record;
            ASSERT_TRUE(journal.append(entry)) << journal.failureText();
        }
        const std::vector<std::string> lines = textLines(fileText(fromUtf8(file)));
        ASSERT_EQ(lines.size(), 2U);
        for (const std::string& text : lines) {
            const QJsonObject line =
                QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
            EXPECT_EQ(line["host"].toString().toStdString(), host) << text;
            EXPECT_EQ(line.contains("station"), row.station.has_value()) << text;
            if (row.station) {
                EXPECT_EQ(line["station"].toString().toStdString(), *row.station) << text;
            }
        }
    }
}

// A name planted by someone else cannot turn the line elsewhere.
TEST_F(JournalFileTest, WhatIsNoRegularFileIsRefusedUntouched) {
    std::string error;
    EXPECT_FALSE(appendToJournal(utf8(directory_), "{}\n", error));
    EXPECT_FALSE(error.empty());
#ifndef _WIN32
    const std::string target = path("target");
    std::ofstream(target) << "kept\n";
    const struct {
        const char* label;
        std::string path;
        std::string error;
    } rows[] = {
        {"a symbolic link", path("link.jsonl"), "символическая ссылка: укажите сам файл"},
        {"a FIFO without a reader", path("fifo.jsonl"), "не обычный файл"},
    };
    fs::create_symlink(target, rows[0].path);
    ASSERT_EQ(mkfifo(rows[1].path.c_str(), 0600), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        error.clear();
        EXPECT_FALSE(appendToJournal(row.path, "{}\n", error));
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(fileText(target), "kept\n");
#endif
}

} // namespace
} // namespace velkor
