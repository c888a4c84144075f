#include "cli/output.h"

#include "update/updater.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>

namespace velkor::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kBarWidth = 30;

std::string clockText(double seconds) {
    const auto whole = static_cast<long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Progress figures to the thousandth: finer digits are noise in a line per slice.
double thousandths(double value) {
    return std::round(value * 1000) / 1000;
}

QJsonValue jsonText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as U+0080..U+009F, that is C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += '?';
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

QJsonValue jsonPort(const std::optional<std::string>& port) {
    return port ? jsonText(*port) : QJsonValue(QJsonValue::Null);
}

QJsonObject resultEvent(std::string_view command, ExitCode code, std::string_view message,
                        std::string_view node, const std::optional<std::string>& port,
                        const std::optional<FailedChunk>& chunk,
                        const std::optional<UpdateFacts>& facts, std::optional<int> attempt) {
    QJsonObject object{{"event", "result"},
                       {"command", jsonText(command)},
                       {"code", static_cast<int>(code)},
                       {"outcome", jsonText(outcomeName(code))},
                       {"message", jsonText(message)},
                       {"node", node.empty() ? QJsonValue(QJsonValue::Null) : jsonText(node)},
                       {"port", jsonPort(port)}};
    if (attempt) {
        object["attempt"] = *attempt;
    }
    if (chunk) {
        object["chunk"] = chunk->chunk;
        object["address"] = chunk->address;
    }
    if (facts) {
        const auto text = [](const std::optional<std::string>& value) {
            return value ? jsonText(*value) : QJsonValue(QJsonValue::Null);
        };
        object["serial"] = jsonText(facts->serial);
        object["version_before"] = text(facts->versionBefore);
        object["version_after"] = text(facts->versionAfter);
        object["duration_s"] = facts->seconds ? QJsonValue(thousandths(*facts->seconds))
                                              : QJsonValue(QJsonValue::Null);
        object["skipped"] = facts->skipped;
        if (facts->journalWritten) {
            object["journal_written"] = *facts->journalWritten;
        }
        if (facts->verified) {
            object["verified"] = *facts->verified;
        }
        if (facts->ending) {
            object["ending"] = jsonText(endingName(*facts->ending));
        }
    }
    return object;
}

Output::Output(bool json, bool quiet, bool terminal, std::FILE* out, std::FILE* err)
    : json_(json), quiet_(quiet), terminal_(terminal), ownOut_(std::make_unique<FileWriter>(out)),
      ownErr_(std::make_unique<FileWriter>(err)), out_(*ownOut_), err_(*ownErr_) {}

Output::Output(bool json, bool quiet, bool terminal, TerminalWriter& out, TerminalWriter& err)
    : json_(json), quiet_(quiet), terminal_(terminal), out_(out), err_(err) {}

void Output::clearBar() {
    if (barShown_) {
        err_.write("\r\033[K");
        barShown_ = false;
    }
    if (progressLinesShown_ > 0) {
        // Up to the first of them, and everything below goes.
        err_.write("\033[" + std::to_string(progressLinesShown_) + "F\033[J");
        progressLinesShown_ = 0;
    }
}

void Output::progressLines(const std::vector<std::string>& lines) {
    if (quiet_) {
        return;
    }
    if (!terminal_) {
        for (const std::string& text : lines) {
            line(err_, text);
        }
        return;
    }
    clearBar();
    std::string drawn; // one write: the lines never show half drawn
    for (const std::string& text : lines) {
        drawn += text;
        drawn += "\033[K\n";
    }
    err_.write(drawn);
    progressLinesShown_ = lines.size();
}

void Output::event(const QJsonObject& object) {
    if (json_) {
        jsonLine(object);
    }
}

void Output::standardLine(std::string_view text) {
    line(out_, text);
}

void Output::line(TerminalWriter& stream, std::string_view text) {
    clearBar();
    if (&stream == &err_) {
        lastErrorLine_ = text;
    }
    std::string whole(text);
    whole += '\n';
    stream.write(whole);
}

void Output::jsonLine(const QJsonObject& object) {
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    out_.write({bytes.constData(), static_cast<std::size_t>(bytes.size())});
}

void Output::log(std::string_view text) {
    if (!quiet_) {
        line(err_, printable(text));
    }
    if (json_) {
        jsonLine({{"event", "log"}, {"text", jsonText(text)}});
    }
}

void Output::box(std::string_view text) {
    if (!quiet_) {
        line(err_, printable(text));
    }
    if (json_) {
        jsonLine({{"event", "box"}, {"text", jsonText(text)}});
    }
}

void Output::note(std::string_view text) {
    if (!quiet_) {
        line(err_, text);
    }
}

void Output::warning(std::string_view text) {
    line(err_, printable(text));
}

void Output::stage(UpdateStage stage, std::string_view start) {
    if (stage == UpdateStage::Started) {
        started_.reset();
        lastDrawn_ = {};
        lastJsonSlice_ = -1;
    }
    if (!json_) {
        return;
    }
    QJsonObject object{{"event", "stage"},
                       {"stage", stage == UpdateStage::Started ? "started" : "under_way"}};
    if (!start.empty()) {
        object["start"] = jsonText(start);
    }
    jsonLine(object);
}

void Output::device(const DeviceStatus& status, bool detailed) {
    if (json_) {
        QJsonObject object{{"event", "device"},
                           {"node", jsonText(status.node)},
                           {"port", jsonPort(status.port)},
                           {"answered", status.answered}};
        if (!status.problem.empty()) {
            object["problem"] = jsonText(status.problem);
        }
        if (status.answered) {
            object["serial"] = jsonText(status.serial);
            object["version"] =
                status.version ? jsonText(*status.version) : QJsonValue(QJsonValue::Null);
            object["complete"] = status.complete;
            object["status"] = jsonText(status.statusText);
            object["battery"] = jsonText(status.battery);
            object["battery_mV"] = status.batteryMillivolts ? QJsonValue(*status.batteryMillivolts)
                                                            : QJsonValue(QJsonValue::Null);
            object["battery_low"] = status.batteryLow;
        }
        jsonLine(object);
        return;
    }
    const std::string low = status.batteryLow ? " (низкий заряд)" : "";
    if (!detailed) {
        std::string text = status.node;
        if (status.answered) {
            text += "\t" + printable(status.serial) + "\t" +
                    printable(status.version.value_or("?")) + "\t" +
                    (status.complete ? "полная" : "неполная") + "\t" + status.battery + low;
        } else {
            text += "\t" + (status.problem.empty() ? std::string("не отвечает") : status.problem);
        }
        // Last, so that the fields before it keep their places; only where the system tells it.
        if (status.port) {
            text += "\t" + printable(*status.port);
        }
        line(out_, text);
        return;
    }
    line(out_, "Узел: " + status.node);
    if (status.port) {
        line(out_, "Порт: " + printable(*status.port));
    }
    if (!status.answered) {
        line(out_, status.problem.empty() ? std::string("Устройство не отвечает") : status.problem);
        return;
    }
    line(out_, "Серийный номер: " + printable(status.serial));
    line(out_, "Батарейка: " + status.battery + low);
    line(out_, printable(status.statusText));
}

void Output::progress(int done, int total) {
    if (total <= 0 || done <= 0) {
        return;
    }
    const auto now = SteadyClock::now();
    if (!started_) {
        started_ = now;
    }
    const bool finished = done >= total;
    const double elapsed = std::chrono::duration<double>(now - *started_).count();
    const double remaining = elapsed * (total - done) / done;
    const int chunks = done / kChunkBytes;
    const int totalChunks = total / kChunkBytes;
    const double percent = 100.0 * done / total;

    if (json_ && (done % kSliceBytes == 0 || finished) && done / kSliceBytes != lastJsonSlice_) {
        lastJsonSlice_ = done / kSliceBytes;
        jsonLine({{"event", "progress"},
                  {"chunks", chunks},
                  {"total_chunks", totalChunks},
                  {"percent", thousandths(percent)},
                  {"elapsed_s", thousandths(elapsed)},
                  {"remaining_s", thousandths(remaining)}});
    }
    if (quiet_) {
        return;
    }
    const auto every = terminal_ ? kTerminalRedraw : kPlainProgressEvery;
    if (!finished && lastDrawn_.time_since_epoch().count() != 0 && now - lastDrawn_ < every) {
        return;
    }
    lastDrawn_ = now;
    char figures[128];
    std::snprintf(figures, sizeof figures, "%3.0f%%  %d/%d  %s прошло  %s осталось", percent,
                  chunks, totalChunks, clockText(elapsed).c_str(), clockText(remaining).c_str());
    if (terminal_) {
        const int filled = kBarWidth * done / total;
        std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
                          figures + "\033[K";
        barShown_ = !finished;
        if (finished) {
            bar += '\n';
        }
        err_.write(bar);
    } else {
        line(err_, figures);
    }
}

void Output::result(std::string_view command, ExitCode code, std::string_view message,
                    std::string_view node, const std::optional<std::string>& port,
                    const std::optional<FailedChunk>& chunk,
                    const std::optional<UpdateFacts>& facts, std::optional<int> attempt) {
    // Often the last log line already said it.
    if (code != ExitCode::Success && !message.empty() && printable(message) != lastErrorLine_) {
        line(err_, printable(message));
    }
    if (json_) {
        jsonLine(resultEvent(command, code, message, node, port, chunk, facts, attempt));
    }
}

} // namespace velkor::cli
