#include "support/process.h"
#include "support/x11.h"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The product executable from the outside, under a real X server: the instance guard, the
// refusal box, the companion ending and what the window looks like.

namespace velkor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWindowTimeout = 30s;
constexpr auto kExitTimeout = 15s;

const std::string kProduct = VELKOR_UPDATER_PATH;
const std::string kArtifacts = VELKOR_ARTIFACT_DIR;
const std::string kStartupTitle = "Прошивка версии F1.26 для Велкор17";

class ProductProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server (xvfb-run)";
        scratch_ = privateScratchDirectory("velkor-process-test");
        ASSERT_FALSE(scratch_.empty());
        home_ = scratch_ / "home";
        fs::create_directory(home_);
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        children_.clear();
        fs::remove_all(scratch_);
    }

    ChildProcess& start(const std::string& program) {
        children_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{program},
            std::vector<std::string>{"HOME=" + home_.string(), "LANG=C.UTF-8"}));
        return *children_.back();
    }

    // A copy of the product at another path.
    std::string copyOfProduct() {
        const fs::path copy = scratch_ / "copy" / "velkor-updater";
        fs::create_directories(copy.parent_path());
        fs::copy_file(kProduct, copy);
        return copy.string();
    }

    ChildProcess& startSleeperNamed(const std::string& name) {
        const fs::path program = scratch_ / name;
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        children_.push_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{program.string(), "60"}));
        return *children_.back();
    }

    fs::path scratch_;
    fs::path home_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(ProductProcess, SecondStartFromTheSamePathIsRefusedWithItsBoxAndExitsZero) {
    ChildProcess& first = start(kProduct);
    ASSERT_TRUE(waitForWindowNamed(first.pid(), kStartupTitle, kWindowTimeout));

    // A companion started after the first window: the refused start must not end it.
    ChildProcess& companion = startSleeperNamed("Tarvik.exe");

    ChildProcess& second = start(kProduct);
    const std::optional<std::string> box =
        waitForWindowNamed(second.pid(), kProduct, kWindowTimeout);
    ASSERT_TRUE(box) << "the refusal box carries the executable's path as its caption";
    for (const std::string& window : visibleWindowsOf(second.pid())) {
        EXPECT_NE(windowName(window), kStartupTitle) << "a refused start shows no main window";
    }
    screenshot(*box, kArtifacts + "/refusal-box.png");

    pressKeyIn(*box, "Return");
    EXPECT_EQ(second.waitForExit(kExitTimeout), 0);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(companion.running()) << "a refused start ends no companion";
}

TEST_F(ProductProcess, CopyAtAnotherPathStartsBesideTheFirstAndEndsTheCompanion) {
    ChildProcess& first = start(kProduct);
    ASSERT_TRUE(waitForWindowNamed(first.pid(), kStartupTitle, kWindowTimeout));
    ChildProcess& companion = startSleeperNamed("Tarvik.exe");
    ChildProcess& bystander = startSleeperNamed("Tarvik");

    ChildProcess& copy = start(copyOfProduct());
    EXPECT_TRUE(waitForWindowNamed(copy.pid(), kStartupTitle, kWindowTimeout));
    EXPECT_EQ(companion.waitForExit(kExitTimeout), std::nullopt);
    EXPECT_EQ(companion.terminatingSignal(), SIGKILL);
    EXPECT_TRUE(bystander.running());
    EXPECT_TRUE(first.running());
}

TEST_F(ProductProcess, StartAfterTheHolderWasKilledIsAdmitted) {
    ChildProcess& first = start(kProduct);
    ASSERT_TRUE(waitForWindowNamed(first.pid(), kStartupTitle, kWindowTimeout));
    first.kill(SIGKILL);
    first.waitForExit(kExitTimeout);

    ChildProcess& next = start(kProduct);
    EXPECT_TRUE(waitForWindowNamed(next.pid(), kStartupTitle, kWindowTimeout));
}

TEST_F(ProductProcess, WindowRendersAtItsSizeAndIsNotBlank) {
    ChildProcess& product = start(kProduct);
    const std::optional<std::string> window =
        waitForWindowNamed(product.pid(), kStartupTitle, kWindowTimeout);
    ASSERT_TRUE(window);

    const std::string path = kArtifacts + "/main-window.png";
    fs::remove(path);
    // The first frame may still be on its way when the window is mapped.
    QImage image;
    eventually(
        [&] {
            screenshot(*window, path);
            image.load(QString::fromStdString(path));
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2) {
                    colours.insert(image.pixel(x, y));
                }
            }
            return colours.size() > 8;
        },
        10s, 200ms);
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.size(), QSize(569, 185));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 8) << "the window is blank; see " << path;
}

} // namespace
} // namespace velkor::testing
