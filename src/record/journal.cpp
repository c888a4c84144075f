#include "record/journal.h"

#include "files/own_file.h"
#include "record/host_name.h"
#include "record/image_digest.h"
#include "update/firmware_version.h"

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

} // namespace

std::string_view outcomeWord(UpdateEnding outcome) {
    switch (outcome) {
    case UpdateEnding::Completed:
        return "completed";
    case UpdateEnding::AnotherDevice:
    case UpdateEnding::Stopped:
        return "stopped";
    case UpdateEnding::Removed:
        return "removed";
    case UpdateEnding::Closed:
        return "closed";
    case UpdateEnding::NoResult:
        return "unknown";
    case UpdateEnding::None:
    case UpdateEnding::WriteBitsNotSet:
    case UpdateEnding::EraseFailed:
    // The window tells an exchange that found no device as the removal (watchedEnding); the
    // command tells it so only when the device has gone from the system.
    case UpdateEnding::NoDevice:
    case UpdateEnding::ChunkFailed:
    case UpdateEnding::MarkFailed:
    // Never ended: a start the journal refused has no end.
    case UpdateEnding::NotRecorded:
        break;
    }
    return "failed";
}

std::string journalTime(std::chrono::system_clock::time_point when) {
    return utcTime(when).toString().toStdString();
}

std::string journalLine(const JournalEntry& entry) {
    const bool started = entry.record == JournalEntry::Record::Started;
    QJsonObject object{
        {"record", started ? QStringLiteral("started") : QStringLiteral("ended")},
        {"start", utcTime(entry.started)},
        {"node", text(entry.node)},
        {"port", textOrNull(entry.port)},
        {"serial", entry.serial.empty() ? QJsonValue(QJsonValue::Null) : text(entry.serial)},
        {"version_before", textOrNull(entry.versionBefore)},
        {"attempt", entry.attempt},
        {"program", text(entry.program)},
        {"host", entry.host.empty() ? QJsonValue(QJsonValue::Null) : text(entry.host)},
        {"program_version", QStringLiteral(VELKOR_PROGRAM_VERSION)},
        {"image_version", text(kFirmwareVersion)},
        {"image_sha256", text(imageSha256())},
    };
    if (entry.station) {
        object["station"] = text(*entry.station);
    }
    if (!started) {
        object["end"] = utcTime(entry.ended);
        object["duration_s"] = std::round(entry.duration.count() * 1000) / 1000;
        object["version_after"] = textOrNull(entry.versionAfter);
        object["outcome"] = text(outcomeWord(entry.outcome));
        object["ending"] = text(endingName(entry.ending));
        object["exit_code"] =
            entry.exitCode ? QJsonValue(*entry.exitCode) : QJsonValue(QJsonValue::Null);
        object["chunks_written"] = entry.chunksWritten;
        if (entry.verified) {
            object["verified"] = *entry.verified;
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

bool appendToJournal(const std::string& path, std::string_view line, std::string& error) {
    std::optional<OwnFile> file = OwnFile::open(path, OwnFile::Mode::append, error);
    return file && file->appendLine(line, error) && file->close(error);
}

std::optional<std::string> Journal::check(const std::string& path) {
    std::string error;
    std::optional<OwnFile> file = OwnFile::open(path, OwnFile::Mode::append, error);
    if (!file || !file->close(error)) {
        return error;
    }
    return std::nullopt;
}

Journal::Journal(std::string path, std::optional<std::string> station)
    : path_(std::move(path)), host_(hostName()), station_(std::move(station)) {}

bool Journal::append(const JournalEntry& entry) {
    JournalEntry named = entry;
    named.host = host_;
    named.station = station_;
    std::string error;
    if (appendToJournal(path_, journalLine(named), error)) {
        return true;
    }
    failure_ = "Журнал обновлений " + path_ + " не записан: " + error;
    return false;
}

} // namespace velkor
