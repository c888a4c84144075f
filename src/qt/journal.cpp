#include "qt/journal.h"

#include "hid/own_file.h"
#include "update/firmware_image.h"
#include "update/firmware_version.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cmath>

namespace velkor {

namespace {

QJsonValue text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QJsonValue textOrNull(const std::optional<std::string>& value) {
    return value ? text(*value) : QJsonValue(QJsonValue::Null);
}

// ISO 8601 in UTC to the millisecond: "2026-05-04T09:30:12.345Z".
QJsonValue utcTime(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

const QString& imageSha256() {
    static const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(
            QByteArrayView(kFirmwareImage.data(), static_cast<qsizetype>(kFirmwareImage.size())),
            QCryptographicHash::Sha256)
            .toHex());
    return digest;
}

} // namespace

std::string journalLine(const JournalEntry& entry) {
    const QJsonObject object{
        {"start", utcTime(entry.started)},
        {"end", utcTime(entry.ended)},
        {"duration_s", std::round(entry.duration.count() * 1000) / 1000},
        {"node", text(entry.node)},
        {"serial", entry.serial.empty() ? QJsonValue(QJsonValue::Null) : text(entry.serial)},
        {"version_before", textOrNull(entry.versionBefore)},
        {"version_after", textOrNull(entry.versionAfter)},
        {"outcome", text(entry.outcome)},
        {"ending", text(entry.ending)},
        {"exit_code", entry.exitCode ? QJsonValue(*entry.exitCode) : QJsonValue(QJsonValue::Null)},
        {"chunks_written", entry.chunksWritten},
        {"program", text(entry.program)},
        {"program_version", QStringLiteral(VELKOR_PROGRAM_VERSION)},
        {"image_version", text(kFirmwareVersion)},
        {"image_sha256", imageSha256()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

bool appendToJournal(const std::string& path, std::string_view line, std::string& error) {
    std::optional<OwnFile> file = OwnFile::open(path, OwnFile::Mode::append, error);
    return file && file->appendLine(line, error) && file->close(error);
}

} // namespace velkor
