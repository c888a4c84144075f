#include "cli/fleet.h"

#include "cli/device_nodes.h"
#include "cli/ending_code.h"
#include "cli/node_name.h"
#include "cli/output.h"
#include "cli/verification.h"
#include "qt/interrupts.h"
#include "record/journal.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace velkor::cli {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Change notices can be missed (a monitor's queue overflows; the emulated devices of the tests
// deliver them to one process of several): the list is read again this often as well.
constexpr auto kRescanEvery = 1s;
// After the second interrupt, how long a child may take to stop at its chunk boundary before it
// is ended: one exchange with a silent device takes up to 25 s on Linux (five transfers of 5 s).
constexpr auto kStopGrace = 30s;

const std::string kFinishingNote = "Прерывание: начатые обновления будут доведены до конца; "
                                   "второе прерывание остановит их после текущего блока";
const std::string kStoppingNote = "Обновления останавливаются после текущего блока";
const std::string kStoppedNote = "Обновления остановлены: устройства покажут прерванное "
                                 "обновление, следующее обновление его исправит";
// After a running device's line on a bench's terminal.
const std::string kKeepOnBench = "не снимать";

// The journal's ended line for a child that ended without its own: what its device holds is
// not known.
JournalEntry lostChildEntry(const DeviceReport& report) {
    // The start the child's started line names, so that the two lines pair up.
    const QDateTime named =
        QDateTime::fromString(QString::fromStdString(report.startedAt), Qt::ISODateWithMs);
    const QDateTime start = named.isValid() ? named : report.begun;
    const auto at = [](const QDateTime& time) {
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(time.toMSecsSinceEpoch()));
    };
    JournalEntry entry;
    entry.started = at(start);
    entry.ended = at(report.ended);
    entry.duration = std::chrono::milliseconds(start.msecsTo(report.ended));
    entry.node = report.node;
    entry.port = report.port;
    entry.serial = report.serial;
    entry.versionBefore = report.versionBefore;
    entry.outcome = UpdateEnding::NoResult;
    entry.ending = UpdateEnding::NoResult;
    entry.exitCode = static_cast<int>(report.code);
    entry.chunksWritten = report.chunksWritten;
    entry.attempt = report.attempt;
    entry.program = "velkor-updater-cli";
    return entry;
}

// The number that ends a node's name, and where it starts.
std::pair<std::string_view, long long> splitNumber(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') {
        --start;
    }
    long long number = -1;
    // Eighteen digits fit; a longer number is compared as text.
    if (start < name.size() && name.size() - start <= 18) {
        number = std::stoll(std::string(name.substr(start)));
    } else {
        start = name.size();
    }
    return {name.substr(0, start), number};
}

struct NodeOrder {
    bool operator()(const std::string& a, const std::string& b) const { return nodeBefore(a, b); }
};

bool listed(const std::vector<std::string>& nodes, const std::string& node) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const std::string& other) { return sameNode(other, node); });
}

std::string optionalText(const std::optional<std::string>& text) {
    return text ? printable(*text) : "?";
}

// The children of one command, what they show while they run, and the interrupts.
class Fleet {
public:
    Fleet(const Options& options, Output& output, bool terminal, QEventLoop& loop)
        : options_(options), output_(output), terminal_(terminal), loop_(loop) {
        if (options_.journal) {
            journal_.emplace(*options_.journal, options_.station);
        }
        watchInterrupts(&owner_, [this](const Interrupt& interrupt) { onInterrupt(interrupt); });
        stopGrace_.setSingleShot(true);
        stopGrace_.setInterval(kStopGrace);
        QObject::connect(&stopGrace_, &QTimer::timeout, &owner_, [this] { endStragglers(); });
    }

    // A device's report once its child has ended, after its last attempt.
    std::function<void(const DeviceReport&)> onDeviceEnded;
    // Whether a node is still the device its update ran on, plugged in all along: only such a
    // device is updated again by --retry.
    std::function<bool(const std::string& node)> stillPlugged;

    void start(const std::string& node, const std::optional<std::string>& port, int attempt = 1) {
        auto child = std::make_unique<ChildUpdate>(
            options_, node, port, attempt,
            [this, node](const QJsonObject& event) { onEvent(node, event); },
            [this, node] { onEnded(node); });
        ChildUpdate& started = *child;
        running_[node] = std::move(child);
        started.start();
        draw(true);
    }

    // The lines below the rest, drawn now: a bench's counts before its first device.
    void drawLines() { draw(true); }

    bool running(const std::string& node) const { return running_.contains(node); }
    std::vector<std::string> runningNodes() const {
        std::vector<std::string> nodes;
        for (const auto& entry : running_) {
            nodes.push_back(entry.first);
        }
        return nodes;
    }
    bool stopping() const { return stopping_; }
    bool stopAsked() const { return stopAsked_; }

private:
    void onEvent(const std::string& node, const QJsonObject& event) {
        output_.event(event);
        const QString kind = event["event"].toString();
        if (kind == "log" || kind == "box") {
            output_.note(printable(node + ": " + event["text"].toString().toStdString()));
            draw(true);
        } else {
            draw(false);
        }
    }

    void onEnded(const std::string& node) {
        const auto found = running_.find(node);
        if (found == running_.end()) {
            return;
        }
        // Its process may still be in the call that told the end: it goes once that is over.
        // Or with the command, should the loop not come to it.
        ChildUpdate* child = found->second.release();
        running_.erase(found);
        child->setParent(&owner_);
        child->deleteLater();
        const DeviceReport report = child->report();
        recordEnd(report);
        // The child's own line went to its stderr, which nobody reads.
        if (report.verified == false) {
            output_.warning(unverifiedDeviceText(report.node, report.versionAfter));
        }
        if (options_.json) {
            QJsonObject result = resultEvent(
                "update", report.code, report.message, report.node, report.port, report.chunk,
                UpdateFacts{report.serial, report.versionBefore, report.versionAfter,
                            report.seconds, report.skipped, report.journalWritten, report.verified,
                            report.ending},
                report.attempt);
            result["time"] = report.ended.toString(Qt::ISODate);
            output_.event(result);
        } else {
            output_.standardLine(resultLine(report));
        }
        if (retrying(report)) {
            output_.note(report.node + ": " + retryText(report.attempt + 1, attempts()));
            start(report.node, report.port, report.attempt + 1);
            return;
        }
        counts_.add(report);
        if (benchView()) {
            output_.note(takeOffNote(report));
        }
        if (onDeviceEnded) {
            onDeviceEnded(report);
        }
        draw(true);
        if (stopping_ && running_.empty()) {
            loop_.quit();
        }
    }

    int attempts() const { return 1 + options_.retry.value_or(0); }

    // Another attempt at a device whose update failed so that one may get through: not once
    // the command is stopping, nor for a device unplugged meanwhile.
    bool retrying(const DeviceReport& report) const {
        return report.attempt < attempts() && report.ending && worthRetrying(*report.ending) &&
               !stopping_ && stillPlugged && stillPlugged(report.node);
    }

    // The operator of an update --each bench watching its terminal: the running counts, and
    // whether each device may come off.
    bool benchView() const {
        return options_.each && terminal_ && !options_.quiet && !options_.json;
    }

    // A child that had started and ended without its result wrote no ended line: its parent
    // writes one. One whose own line failed is told, even with -q.
    void recordEnd(const DeviceReport& report) {
        if (!journal_ || !report.started) {
            return;
        }
        if (!report.resultSeen) {
            if (!journal_->append(lostChildEntry(report))) {
                output_.warning(journal_->failureText());
            }
        } else if (report.journalWritten == false) {
            output_.warning(report.node + ": журнал обновлений " + journal_->path() +
                            " не записан");
        }
    }

    // The first interrupt starts no new device; the second asks each child to stop at its next
    // chunk boundary. No child is ever cut off before its device confirmed the under-way mark.
    // One that ends this program (the console closed on Windows) asks the children nothing:
    // each finishes its device without it and writes its own journal lines.
    void onInterrupt(const Interrupt& interrupt) {
        if (running_.empty()) {
            stopping_ = true;
            loop_.quit();
        } else if (interrupt.ending) {
            stopping_ = true;
            output_.warning(goingOnNote());
        } else if (interrupt.count == 1) {
            stopping_ = true;
            output_.note(kFinishingNote);
            draw(true);
        } else {
            stopping_ = true;
            stopAsked_ = true;
            for (auto& [node, child] : running_) {
                child->askToStop();
            }
            output_.note(kStoppingNote);
            draw(true);
            if (!stopGrace_.isActive()) {
                stopGrace_.start();
            }
        }
    }

    // Told before this program ends, so that a new run's busy devices are no surprise.
    std::string goingOnNote() const {
        std::string nodes;
        for (const auto& entry : running_) {
            nodes += (nodes.empty() ? "" : ", ") + entry.first;
        }
        std::string note = "Консоль закрыта: обновления " + nodes + " завершатся без неё";
        if (journal_) {
            note += "; их строки будут в журнале " + journal_->path();
        }
        return note;
    }

    // Children still running long after they were asked to stop: those past the under-way
    // mark are ended (their devices ask for the firmware); the others are left to finish.
    void endStragglers() {
        for (auto& [node, child] : running_) {
            if (child->report().underWay) {
                output_.note(node + ": не остановилось вовремя, завершено");
                child->kill();
            }
        }
    }

    // One line per running device; redrawn at most every so often.
    void draw(bool now) {
        if (options_.quiet) {
            return;
        }
        const auto time = SteadyClock::now();
        const auto every = terminal_ ? kTerminalRedraw : kPlainProgressEvery;
        if (!(now && terminal_) && lastDrawn_ && time - *lastDrawn_ < every) {
            return;
        }
        if (!terminal_ && running_.empty()) {
            return;
        }
        lastDrawn_ = time;
        std::vector<std::string> lines;
        for (const auto& [node, child] : running_) {
            const std::string serial =
                child->report().serial.empty() ? "…" : printable(child->report().serial);
            std::string state = "подготовка";
            if (child->totalChunks() > 0) {
                char figures[64];
                std::snprintf(figures, sizeof figures, "%3d%%  %d/%d",
                              100 * child->chunks() / child->totalChunks(), child->chunks(),
                              child->totalChunks());
                state = figures;
            }
            std::string line = node;
            line += "  ";
            line += serial;
            line += "  ";
            line += state;
            if (benchView()) {
                line += "  ";
                line += kKeepOnBench;
            }
            lines.push_back(std::move(line));
        }
        if (benchView()) {
            lines.push_back(countsLine(counts_));
        }
        output_.progressLines(lines);
    }

    Options options_;
    Output& output_;
    bool terminal_;
    QEventLoop& loop_;
    QObject owner_;
    std::map<std::string, std::unique_ptr<ChildUpdate>, NodeOrder> running_;
    std::optional<Journal> journal_;
    QTimer stopGrace_;
    bool stopping_ = false;
    bool stopAsked_ = false;
    std::optional<SteadyClock::time_point> lastDrawn_;
    BenchCounts counts_;
};

// The summary: the exit status and what it stands for.
ExitCode summarize(Output& output, const std::vector<DeviceReport>& reports, bool stopAsked) {
    ExitCode code = fleetCode(reports);
    std::string message = "Устройств обновлено или не тронуто: " +
                          std::to_string(std::count_if(
                              reports.begin(), reports.end(),
                              [](const DeviceReport& r) { return r.code == ExitCode::Success; })) +
                          " из " + std::to_string(reports.size());
    if (stopAsked) {
        code = ExitCode::Interrupted;
        message = kStoppedNote;
    } else if (code != ExitCode::Success) {
        const auto first = std::find_if(reports.begin(), reports.end(), [](const DeviceReport& r) {
            return r.code != ExitCode::Success;
        });
        message = first->node + ": " + first->message;
    }
    output.result("update", code, message, "", std::nullopt);
    return code;
}

// With --wait and no device yet: until the first comes or the wait is over.
std::vector<HidDeviceInfo> waitForDevices(const Options& options, const Platform& platform,
                                          Output& output) {
    std::vector<HidDeviceInfo> nodes;
    QEventLoop loop;
    QObject owner;
    if (platform.watchNotices) {
        platform.watchNotices(&owner, [&] {
            if (nodes.empty()) {
                nodes = matchingDevices(platform.backend);
                if (!nodes.empty()) {
                    loop.quit();
                }
            }
        });
    }
    nodes = matchingDevices(platform.backend);
    if (!nodes.empty() || !options.wait) {
        return nodes;
    }
    QTimer rescan;
    QObject::connect(&rescan, &QTimer::timeout, &owner, [&] {
        nodes = matchingDevices(platform.backend);
        if (!nodes.empty()) {
            loop.quit();
        }
    });
    rescan.start(kRescanEvery);
    output.note("Ожидание устройства");
    if (options.waitSeconds) {
        QTimer::singleShot(
            std::chrono::milliseconds(static_cast<long long>(*options.waitSeconds * 1000.0)),
            Qt::PreciseTimer, &owner, [&loop] { loop.quit(); });
    }
    loop.exec();
    return nodes;
}

} // namespace

void BenchCounts::add(const DeviceReport& report) {
    if (report.code != ExitCode::Success) {
        ++failed;
    } else if (report.skipped) {
        ++untouched;
    } else {
        ++updated;
    }
}

std::string countsLine(const BenchCounts& counts) {
    return "Обновлено: " + std::to_string(counts.updated) +
           "  Сбой: " + std::to_string(counts.failed) +
           "  Не тронуто: " + std::to_string(counts.untouched);
}

std::string takeOffNote(const DeviceReport& report) {
    std::string note = report.node + ": ";
    switch (report.code) {
    case ExitCode::Success:
        return note + (report.skipped ? "не тронуто" : "обновлено") + ", можно снять";
    case ExitCode::Removed:
        return note + "отключено во время обновления; нужно обновить снова";
    // Another program's update may be under way on it.
    case ExitCode::Busy:
        return note + "занято другой программой; не снимать, пока она не закончит";
    default:
        return note + "сбой, можно снять; нужно обновить снова";
    }
}

bool nodeBefore(const std::string& a, const std::string& b) {
    const auto [aText, aNumber] = splitNumber(a);
    const auto [bText, bNumber] = splitNumber(b);
    if (aText != bText) {
        return aText < bText;
    }
    if (aNumber != bNumber) {
        return aNumber < bNumber;
    }
    return a < b;
}

ExitCode fleetCode(const std::vector<DeviceReport>& reports) {
    for (const DeviceReport& report : reports) {
        if (report.code != ExitCode::Success) {
            return report.code;
        }
    }
    return ExitCode::Success;
}

std::string resultLine(const DeviceReport& report) {
    char seconds[32] = "?";
    if (report.seconds) {
        std::snprintf(seconds, sizeof seconds, "%.1f с", *report.seconds);
    }
    const std::string outcome =
        report.skipped ? std::string("skipped") : std::string(outcomeName(report.code));
    return report.ended.toString("yyyy-MM-dd HH:mm:ss").toStdString() + "\t" + report.node + "\t" +
           (report.serial.empty() ? "?" : printable(report.serial)) + "\t" +
           optionalText(report.versionBefore) + "\t" + optionalText(report.versionAfter) + "\t" +
           outcome + "\t" + seconds + "\t" + printable(report.message) +
           // Last, so that the fields before it keep their places; only where the system tells it.
           (report.port ? "\t" + printable(*report.port) : std::string());
}

ExitCode runAll(const Options& options, const Platform& platform, Output& output) {
    std::vector<HidDeviceInfo> devices = waitForDevices(options, platform, output);
    if (devices.empty()) {
        output.result("update", ExitCode::NoDevice, kDeviceAbsentText, "", std::nullopt);
        return ExitCode::NoDevice;
    }
    std::sort(devices.begin(), devices.end(), [](const HidDeviceInfo& a, const HidDeviceInfo& b) {
        return nodeBefore(a.path, b.path);
    });
    QEventLoop loop;
    std::vector<DeviceReport> reports;
    Fleet fleet(options, output, output.terminal(), loop);
    fleet.onDeviceEnded = [&](const DeviceReport& report) {
        reports.push_back(report);
        if (reports.size() == devices.size()) {
            loop.quit();
        }
    };
    fleet.stillPlugged = [&](const std::string& node) {
        return listed(matchingNodes(platform.backend), node);
    };
    for (const HidDeviceInfo& device : devices) {
        fleet.start(device.path, device.port);
    }
    loop.exec();
    std::sort(reports.begin(), reports.end(), [](const DeviceReport& a, const DeviceReport& b) {
        return nodeBefore(a.node, b.node);
    });
    return summarize(output, reports, fleet.stopAsked());
}

ExitCode runEach(const Options& options, const Platform& platform, Output& output) {
    QEventLoop loop;
    std::vector<DeviceReport> reports;
    // Updated and still plugged in; and those found gone while their update ran.
    std::set<std::string> done;
    std::set<std::string> goneDuring;
    Fleet fleet(options, output, output.terminal(), loop);
    const auto scan = [&] {
        const std::vector<HidDeviceInfo> devices = matchingDevices(platform.backend);
        const std::vector<std::string> present = nodesOf(devices);
        const auto there = [&](const std::string& node) {
            return listed(present, node);
        };
        for (auto node = done.begin(); node != done.end();) {
            if (!there(*node)) {
                output.note("Устройство " + *node + " отключено");
                node = done.erase(node);
            } else {
                ++node;
            }
        }
        std::vector<HidDeviceInfo> fresh;
        for (const std::string& node : fleet.runningNodes()) {
            if (!there(node)) {
                goneDuring.insert(node);
            }
        }
        for (const HidDeviceInfo& device : devices) {
            if (fleet.running(device.path)) {
                continue;
            }
            if (!done.contains(device.path) && !fleet.stopping()) {
                fresh.push_back(device);
            }
        }
        std::sort(fresh.begin(), fresh.end(), [](const HidDeviceInfo& a, const HidDeviceInfo& b) {
            return nodeBefore(a.path, b.path);
        });
        for (const HidDeviceInfo& device : fresh) {
            fleet.start(device.path, device.port);
        }
    };
    fleet.onDeviceEnded = [&](const DeviceReport& report) {
        reports.push_back(report);
        const std::vector<std::string> present = matchingNodes(platform.backend);
        const bool there = listed(present, report.node);
        if (there && !goneDuring.contains(report.node)) {
            done.insert(report.node);
        } else if (there) {
            // Unplugged and plugged back while its update ran: a device to update.
            QTimer::singleShot(0, &loop, scan);
        }
        goneDuring.erase(report.node);
    };
    // Unplugged and plugged back during its update, it is a device that comes anew.
    fleet.stillPlugged = [&](const std::string& node) {
        return listed(matchingNodes(platform.backend), node) && !goneDuring.contains(node);
    };
    QObject owner;
    if (platform.watchNotices) {
        platform.watchNotices(&owner, [&] { scan(); });
    }
    QTimer rescan;
    QObject::connect(&rescan, &QTimer::timeout, &owner, scan);
    rescan.start(kRescanEvery);
    output.note("Ожидание устройств; Ctrl+C: конец");
    fleet.drawLines();
    scan();
    loop.exec();
    return summarize(output, reports, fleet.stopAsked());
}

} // namespace velkor::cli
