#pragma once

#include "support/files.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
// checked apart: ISO 8601 in UTC, the end after the start, the duration between them. A started
// line has its start alone.
inline QJsonObject withoutTimes(QJsonObject line) {
    const QDateTime start = QDateTime::fromString(line["start"].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(start.isValid() && line["start"].toString().endsWith('Z'))
        << line["start"].toString().toStdString();
    if (line["record"].toString() == "ended") {
        const QDateTime end = QDateTime::fromString(line["end"].toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(end.isValid() && line["end"].toString().endsWith('Z'))
            << line["end"].toString().toStdString();
        EXPECT_LE(start, end);
        const double between = static_cast<double>(start.msecsTo(end)) / 1000;
        EXPECT_NEAR(line["duration_s"].toDouble(-1), between, 0.5);
    }
    for (const char* key : {"start", "end", "duration_s"}) {
        line.remove(QString::fromLatin1(key));
    }
    return line;
}

// A started line without its time (withoutTimes), of the simulated device.
inline QJsonObject startedLine(const std::string& node, const char* program) {
    return {{"record", "started"},
            {"node", QString::fromStdString(node)},
            {"serial", QString::fromStdString(kSimulatedSerial)},
            {"version_before", "F1.25"},
            {"program", program},
            {"program_version", "0.1.0"},
            {"image_version", "F1.26"},
            {"image_sha256", QString::fromStdString(imageSha256(VELKOR_FIRMWARE_IMAGE))}};
}

// An ended line without its times (withoutTimes), of the simulated device and the image the test's
// VELKOR_FIRMWARE_IMAGE names. The simulated device keeps its version text through an update:
// a poll after one reads "F1.25" again.
inline QJsonObject journalLine(const std::string& node, const char* outcome, const char* ending,
                               QJsonValue code, int chunks, const char* program,
                               QJsonValue versionAfter = QJsonValue::Null) {
    return {{"record", "ended"},
            {"node", QString::fromStdString(node)},
            {"serial", QString::fromStdString(kSimulatedSerial)},
            {"version_before", "F1.25"},
            {"version_after", versionAfter},
            {"outcome", outcome},
            {"ending", ending},
            {"exit_code", code},
            {"chunks_written", chunks},
            {"program", program},
            {"program_version", "0.1.0"},
            {"image_version", "F1.26"},
            {"image_sha256", QString::fromStdString(imageSha256(VELKOR_FIRMWARE_IMAGE))}};
}

} // namespace velkor::testing
