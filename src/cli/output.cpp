#include "cli/output.h"

#include "update/updater.h"

#include <cinttypes>
#include <cmath>

namespace velkor::cli {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kBarRedraw = 100ms;
constexpr auto kPlainProgressEvery = 1s;
constexpr int kBarWidth = 30;

std::string clockText(double seconds) {
    const auto whole = static_cast<long>(std::lround(std::max(seconds, 0.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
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

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

Output::Output(bool json, bool quiet, bool terminal, std::FILE* out, std::FILE* err)
    : json_(json), quiet_(quiet), terminal_(terminal), out_(out), err_(err) {}

void Output::clearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", err_);
        barShown_ = false;
    }
}

void Output::line(std::FILE* stream, std::string_view text) {
    clearBar();
    if (stream == err_) {
        lastErrorLine_ = text;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Output::jsonLine(const std::string& object) {
    std::fputs(object.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Output::log(std::string_view text) {
    if (!quiet_) {
        line(err_, printable(text));
    }
    if (json_) {
        jsonLine("{\"event\":\"log\",\"text\":" + jsonString(text) + "}");
    }
}

void Output::box(std::string_view text) {
    if (!quiet_) {
        line(err_, printable(text));
    }
    if (json_) {
        jsonLine("{\"event\":\"box\",\"text\":" + jsonString(text) + "}");
    }
}

void Output::note(std::string_view text) {
    if (!quiet_) {
        line(err_, text);
    }
}

void Output::device(const DeviceStatus& status, bool detailed) {
    if (json_) {
        std::string object = "{\"event\":\"device\",\"node\":" + jsonString(status.node) +
                             ",\"answered\":" + (status.answered ? "true" : "false");
        if (!status.problem.empty()) {
            object += ",\"problem\":" + jsonString(status.problem);
        }
        if (status.answered) {
            object +=
                ",\"serial\":" + jsonString(status.serial) +
                ",\"version\":" + (status.version ? jsonString(*status.version) : "null") +
                ",\"complete\":" + (status.complete ? "true" : "false") +
                ",\"status\":" + jsonString(status.statusText) +
                ",\"battery\":" + jsonString(status.battery) + ",\"battery_mV\":" +
                (status.batteryMillivolts ? std::to_string(*status.batteryMillivolts) : "null") +
                ",\"battery_low\":" + (status.batteryLow ? "true" : "false");
        }
        jsonLine(object + "}");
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
        line(out_, text);
        return;
    }
    line(out_, "Узел: " + status.node);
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
        jsonLine("{\"event\":\"progress\",\"chunks\":" + std::to_string(chunks) +
                 ",\"total_chunks\":" + std::to_string(totalChunks) +
                 ",\"percent\":" + number(percent) + ",\"elapsed_s\":" + number(elapsed) +
                 ",\"remaining_s\":" + number(remaining) + "}");
    }
    if (quiet_) {
        return;
    }
    const auto every = terminal_ ? kBarRedraw : kPlainProgressEvery;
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
        std::fputs(bar.c_str(), err_);
        barShown_ = true;
        if (finished) {
            std::fputc('\n', err_);
            barShown_ = false;
        }
        std::fflush(err_);
    } else {
        line(err_, figures);
    }
}

void Output::result(std::string_view command, ExitCode code, std::string_view message,
                    std::string_view node, const std::optional<FailedChunk>& chunk) {
    // Often the last log line already said it.
    if (code != ExitCode::Success && !message.empty() && printable(message) != lastErrorLine_) {
        line(err_, printable(message));
    }
    if (json_) {
        jsonLine("{\"event\":\"result\",\"command\":" + jsonString(command) +
                 ",\"code\":" + std::to_string(static_cast<int>(code)) + ",\"outcome\":" +
                 jsonString(outcomeName(code)) + ",\"message\":" + jsonString(message) +
                 ",\"node\":" + (node.empty() ? std::string("null") : jsonString(node)) +
                 (chunk ? ",\"chunk\":" + std::to_string(chunk->chunk) +
                              ",\"address\":" + std::to_string(chunk->address)
                        : std::string()) +
                 "}");
    }
}

} // namespace velkor::cli
