/*
 * Runs whole command lines against simulated devices and judges them by exit code, printed text
 * and the requests each device received. The fixture's run() parses the arguments and executes the
 * command on a shared in-memory backend, so devices have to be plugged in beforehand or from a
 * timer that fires while the command waits. Output goes to two captured streams that live as long
 * as the fixture, so text from several runs in one test adds up.
 */
#include "cli/commands.h"
#include "protocol/memory.h"
#include "protocol/report.h"
#include "sim/sim_backend.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

// The commands on simulated devices in this process's event loop: which devices they open,
// and what they say when more than one would do.

namespace velkor::cli {
namespace {

using namespace std::chrono_literals;

// A stream whose text can be read back.
class Captured {
public:
    Captured() : file_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        // Closing comes before freeing: fclose flushes and may still move the buffer, which
        // open_memstream leaves to the caller to free.
        std::fclose(file_);
        std::free(buffer_);
    }
    // The stream holds the addresses of buffer_ and size_, and a copy would close and free the
    // same resources twice.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::FILE* file() { return file_; }
    std::string text() {
        // buffer_ and size_ are only valid after a flush; the text is everything written so far,
        // not just the latest part.
        std::fflush(file_);
        return {buffer_, size_};
    }

private:
    // Both are declared before file_ so that their initialisers run before open_memstream is given
    // their addresses.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

class Commands : public ::testing::Test {
protected:
    ExitCode run(std::vector<std::string> arguments) {
        std::string error;
        const std::optional<Options> options = parseOptions(arguments, error);
        EXPECT_TRUE(options) << error;
        Output output(false, false, false, out_.file(), err_.file());
        const Platform platform{backend_, [this](QObject*, std::function<void()> scan) {
                                    backend_.setChangeNotice(std::move(scan));
                                }};
        const ExitCode code = runCommand(*options, platform, output, nullptr);
        // The backend outlives the command, so the callback received from it is dropped here
        // before a later plug or unplug could reach it.
        backend_.setChangeNotice({});
        return code;
    }

    std::string plug() {
        auto device = std::make_shared<sim::SimulatedDevice>();
        // Kept in plug order, so a test can still read a device's requests after the run.
        devices_.push_back(device);
        return backend_.plug(device);
    }

    sim::SimBackend backend_;
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices_;
    Captured out_;
    Captured err_;
};

TEST_F(Commands, SeveralDevicesAreRefusedWithTheirNodesAndNoneIsOpened) {
    const std::string first = plug();
    const std::string second = plug();
    EXPECT_EQ(run({"update"}), ExitCode::Usage);
    EXPECT_EQ(run({"status"}), ExitCode::Usage);
    EXPECT_NE(err_.text().find("Подключено несколько устройств: " + first + ", " + second),
              std::string::npos)
        << err_.text();
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(backend_.openCount(first), 0);
    EXPECT_EQ(backend_.openCount(second), 0);
}

TEST_F(Commands, TheChosenDeviceIsTheOnlyOneOpened) {
    const std::string first = plug();
    const std::string second = plug();
    ASSERT_EQ(run({"status", "--device", second}), ExitCode::Success) << err_.text();
    EXPECT_NE(out_.text().find("Узел: " + second + "\n"), std::string::npos) << out_.text();
    EXPECT_EQ(backend_.openCount(first), 0);
    EXPECT_GT(backend_.openCount(second), 0);
}

TEST_F(Commands, ListShowsEveryDevice) {
    const std::string first = plug();
    // Plugged between the two devices, this one must not be listed: the output has exactly two
    // lines.
    backend_.plugOther({0x046D, 0xC077});
    const std::string second = plug();
    ASSERT_EQ(run({"list"}), ExitCode::Success) << err_.text();
    const std::string listed = out_.text();
    EXPECT_EQ(listed.find(first + "\t"), 0U) << listed;
    // Without a newline npos + 1 wraps to 0, where the first node stands, so the next check still
    // fails.
    const std::size_t secondLine = listed.find('\n') + 1;
    EXPECT_EQ(listed.find(second + "\t", secondLine), secondLine) << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2);
}

TEST_F(Commands, TwoDevicesArrivingDuringTheWaitAreRefused) {
    // Both arrive in one callback, with no return to the event loop between them.
    QTimer::singleShot(100ms, [this] {
        plug();
        plug();
    });
    EXPECT_EQ(run({"update", "--wait=30"}), ExitCode::Usage);
    EXPECT_NE(err_.text().find("Подключено несколько устройств"), std::string::npos) << err_.text();
    // The check looks at requests, not open counts: what must be absent is the ReadOptionBytes
    // command.
    for (const auto& device : devices_) {
        for (const CommandReport& request : device->received()) {
            EXPECT_NE(request[report::kStatus], code(Command::ReadOptionBytes))
                << "no update started";
        }
    }
}

// Only the image's version text together with the complete mark leaves a device alone.
TEST_F(Commands, SkipCurrentLeavesAloneOnlyADeviceWithTheImagesVersionAndTheCompleteMark) {
    const std::vector<std::uint8_t> image{'F', '1', '.', '2', '6'};
    const std::vector<std::uint8_t> older{'F', '1', '.', '2', '5'};
    const struct {
        const char* label;
        std::vector<std::uint8_t> version;
        std::uint8_t cell254;
        bool skipped;
    } rows[] = {
        {"the image's version, complete", image, kFirmwareComplete, true},
        {"the image's version, an update under way", image, kUpdateUnderWay, false},
        {"an older version, complete", older, kFirmwareComplete, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto device = std::make_shared<sim::SimulatedDevice>();
        device->setVersion(row.version);
        device->setCell(kFirmwareValidFlag, row.cell254);
        const std::string node = backend_.plug(device);
        EXPECT_EQ(run({"update", "--skip-current"}), ExitCode::Success) << err_.text();
        const auto requests = device->received();
        const bool erased = std::any_of(requests.begin(), requests.end(), [](const auto& r) {
            return r[report::kStatus] == code(Command::EraseFlash);
        });
        EXPECT_EQ(erased, !row.skipped);
        // err_ keeps the first row's message, so a plain search would also match in later rows;
        // ends_with asks whether this run printed it last.
        EXPECT_EQ(err_.text().ends_with("Прошивка F1.26 уже записана: устройство не тронуто\n"),
                  row.skipped)
            << err_.text();
        // A skipped device keeps its mark; in the second row an update turns kUpdateUnderWay into
        // kFirmwareComplete.
        EXPECT_EQ(device->cell(kFirmwareValidFlag), row.skipped ? row.cell254 : kFirmwareComplete);
        // A device left plugged in would make the next row's update face two and be refused.
        backend_.unplug(node);
    }
}

} // namespace
} // namespace velkor::cli
