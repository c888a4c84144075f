#include "cli/child_update.h"

#include "cli/ending_code.h"
#include "cli/interrupt.h"
#include "cli/output.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>

namespace velkor::cli {

namespace {

// A line of the child longer than this is no event of ours.
constexpr qsizetype kLongestLine = qsizetype{64} * 1024;

std::optional<std::string> optionalText(const QJsonValue& value) {
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

} // namespace

QStringList childArguments(const Options& options, const std::string& node, int attempt) {
    QStringList arguments{"update", "--device", QString::fromStdString(node),
                          "--json", "-q",       "--fleet-child"};
    if (options.skipCurrent) {
        arguments << "--skip-current";
    }
    // Each child appends its own device's line; the command itself writes none.
    if (options.journal) {
        arguments << "--journal" << QString::fromStdString(*options.journal);
    }
    // Its lines name the station as the command's own would.
    if (options.station) {
        arguments << "--station" << QString::fromStdString(*options.station);
    }
    if (attempt > 1) {
        arguments << "--attempt" << QString::number(attempt);
    }
    return arguments;
}

ChildUpdate::ChildUpdate(const Options& options, std::string node, std::optional<std::string> port,
                         int attempt, std::function<void(const QJsonObject&)> onEvent,
                         std::function<void()> onEnded)
    : options_(options), process_(std::make_unique<QProcess>()), onEvent_(std::move(onEvent)),
      onEnded_(std::move(onEnded)) {
    report_.node = std::move(node);
    report_.port = std::move(port);
    report_.attempt = attempt;
    process_->setProgram(QCoreApplication::applicationFilePath());
    process_->setArguments(childArguments(options_, report_.node, attempt));
    // With -q the child's stderr has only its failure, which its result carries too.
    process_->setStandardErrorFile(QProcess::nullDevice());
    keepInterruptsFromChild(*process_);
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, this,
                     [this] { readLines(); });
    QObject::connect(process_.get(), &QProcess::finished, this,
                     [this](int code, QProcess::ExitStatus status) {
                         onFinished(code, status == QProcess::CrashExit);
                     });
    QObject::connect(process_.get(), &QProcess::errorOccurred, this,
                     [this](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             onFinished(-1, true);
                         }
                     });
}

// A child still running is never cut off in its start: it is asked to stop and waited for, so
// that its device ends asking for the firmware, and its line is written.
ChildUpdate::~ChildUpdate() {
    if (process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        askToStop();
        process_->waitForFinished(-1);
    }
}

void ChildUpdate::start() {
    report_.begun = QDateTime::currentDateTime();
    process_->start();
}

void ChildUpdate::askToStop() {
    if (process_->state() != QProcess::NotRunning) {
        process_->write(kStopLine.data(), static_cast<qint64>(kStopLine.size()));
    }
}

void ChildUpdate::kill() {
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
    }
}

void ChildUpdate::readLines() {
    pending_ += process_->readAllStandardOutput();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject()) {
            take(document.object());
        }
    }
    if (pending_.size() > kLongestLine) {
        pending_.clear();
    }
}

void ChildUpdate::take(QJsonObject event) {
    const QString kind = event["event"].toString();
    if (kind == "device") {
        report_.serial = event["serial"].toString().toStdString();
        report_.versionBefore = optionalText(event["version"]);
    } else if (kind == "stage") {
        const QString stage = event["stage"].toString();
        report_.started = report_.started || stage == "started" || stage == "under_way";
        report_.underWay = report_.underWay || stage == "under_way";
        if (event["start"].isString()) {
            report_.startedAt = event["start"].toString().toStdString();
        }
        return;
    } else if (kind == "progress") {
        chunks_ = event["chunks"].toInt();
        totalChunks_ = event["total_chunks"].toInt();
        report_.chunksWritten = chunks_;
    } else if (kind == "result") {
        report_.resultSeen = true;
        report_.code = static_cast<ExitCode>(event["code"].toInt(static_cast<int>(report_.code)));
        report_.message = event["message"].toString().toStdString();
        if (event.contains("chunk")) {
            report_.chunk = FailedChunk{event["chunk"].toInt(), event["address"].toInt()};
        }
        if (event.contains("version_before")) {
            report_.versionBefore = optionalText(event["version_before"]);
        }
        report_.versionAfter = optionalText(event["version_after"]);
        if (event["duration_s"].isDouble()) {
            report_.seconds = event["duration_s"].toDouble();
        }
        report_.skipped = event["skipped"].toBool();
        if (event["journal_written"].isBool()) {
            report_.journalWritten = event["journal_written"].toBool();
        }
        if (event["verified"].isBool()) {
            report_.verified = event["verified"].toBool();
        }
        report_.ending = endingNamed(event["ending"].toString().toStdString());
        return;
    }
    event["node"] = QString::fromStdString(report_.node);
    event["port"] = jsonPort(report_.port);
    event["serial"] = report_.serial.empty() ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(QString::fromStdString(report_.serial));
    onEvent_(event);
}

// The child's exit status stands over what it said: a child that ended otherwise than by its
// result (a crash, a kill) is no success.
void ChildUpdate::onFinished(int exitCode, bool crashed) {
    if (ended_) {
        return;
    }
    readLines();
    ended_ = true;
    report_.ended = QDateTime::currentDateTime();
    if (crashed || !report_.resultSeen || exitCode != static_cast<int>(report_.code)) {
        const std::optional<ExitCode> code = exitCodeFromStatus(exitCode);
        report_.code = code && *code != ExitCode::Success && !crashed ? *code : ExitCode::NoAnswer;
        if (!report_.resultSeen || crashed) {
            report_.message = "Обновление на " + report_.node + " оборвалось: программа " +
                              (crashed ? "завершилась аварийно" : "не сообщила итог");
        }
    }
    onEnded_();
}

} // namespace velkor::cli
