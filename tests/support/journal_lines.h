#pragma once

#include "support/files.h"
#include "support/program_launcher.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The journal's lines as the end-to-end tests of both programs check them.

namespace velkor::testing {

// The simulated device's serial number as the poll shows it.
inline const std::string kSimulatedSerial = "170123456789000000000000";

inline std::string imageSha256(const std::string& path) {
    const std::vector<std::uint8_t> image = readBytes(path);
    return QCryptographicHash::hash(
               QByteArrayView(image.data(), static_cast<qsizetype>(image.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The file's lines, without their newlines.
inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        out.push_back(line);
    }
    return out;
}

inline std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A journal line's fields that do not change with the time it was written, and its times
// checked apart: ISO 8601 in UTC; on an ended line the end after the start and the duration
// between them. A started line has no end: one that had would keep it here and differ.
inline QJsonObject withoutTimes(QJsonObject line) {
    const QString startText = line["start"].toString();
    const QDateTime start = QDateTime::fromString(startText, Qt::ISODateWithMs);
    EXPECT_TRUE(start.isValid() && startText.endsWith('Z')) << startText.toStdString();
    line.remove(QStringLiteral("start"));
    if (line["record"].toString() == QStringLiteral("started")) {
        return line;
    }
    const QString endText = line["end"].toString();
    const QDateTime end = QDateTime::fromString(endText, Qt::ISODateWithMs);
    EXPECT_TRUE(end.isValid() && endText.endsWith('Z')) << endText.toStdString();
    EXPECT_LE(start, end);
    const double between = static_cast<double>(start.msecsTo(end)) / 1000;
    EXPECT_NEAR(line["duration_s"].toDouble(-1), between, 0.5);
    line.remove(QStringLiteral("end"));
    line.remove(QStringLiteral("duration_s"));
    return line;
}

// The machine's name as the program under test tells it. Wine's Windows gives the DNS host name
// as wineboot took it from the Unix one: without its domain, as Windows gives it.
inline QString expectedHostName() {
    const QString name = QSysInfo::machineHostName();
    return testingUnderWine() ? name.section('.', 0, 0) : name;
}

// What every line of the simulated device's updates holds with the image the test's
// VELKOR_FIRMWARE_IMAGE names, whatever the update's end.
inline QJsonObject lineOfTheUpdate(const char* record, const std::string& node,
                                   const char* program) {
    return {{"record", record},
            {"node", QString::fromStdString(node)},
            {"port", QJsonValue::Null},
            {"serial", QString::fromStdString(kSimulatedSerial)},
            {"version_before", "F1.25"},
            {"attempt", 1},
            {"program", program},
            {"host", expectedHostName()},
            {"program_version", "0.2.0"},
            {"image_version", "F1.26"},
            {"image_sha256", QString::fromStdString(imageSha256(VELKOR_FIRMWARE_IMAGE))}};
}

// The line written before the device is touched, without its time (withoutTimes).
inline QJsonObject startedLine(const std::string& node, const char* program) {
    return lineOfTheUpdate("started", node, program);
}

// The line written at the update's end, without its times (withoutTimes). The emulated device
// takes the image's version with a completed update: a poll after one reads "F1.26", and the
// command's line says it verified.
inline QJsonObject journalLine(const std::string& node, const char* outcome, const char* ending,
                               QJsonValue code, int chunks, const char* program,
                               QJsonValue versionAfter = QJsonValue::Null,
                               std::optional<bool> verified = std::nullopt) {
    QJsonObject line = lineOfTheUpdate("ended", node, program);
    line["version_after"] = versionAfter;
    line["outcome"] = outcome;
    line["ending"] = ending;
    line["exit_code"] = code;
    line["chunks_written"] = chunks;
    if (verified) {
        line["verified"] = *verified;
    }
    return line;
}

// Whether `ended` closes the update `started` opened: the same node and start time, as the
// lines themselves say (before withoutTimes).
inline ::testing::AssertionResult endsTheUpdate(const QJsonObject& started,
                                                const QJsonObject& ended) {
    if (started["record"] == "started" && ended["record"] == "ended" &&
        started["node"] == ended["node"] && started["start"] == ended["start"] &&
        started["start"].isString()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << compact(started) << "\n is not closed by\n"
                                         << compact(ended);
}

} // namespace velkor::testing
