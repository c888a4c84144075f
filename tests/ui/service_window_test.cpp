/*
 * Drives the main window's service controls with key presses and clicks and checks the reports
 * that reach a simulated device. The fixture creates that device unplugged, so a test decides
 * whether and when to plug it in, and `start` must run before the window is used. A handler
 * finishes inside its key press or click, so its results are read straight afterwards, while
 * finding a device needs the event loop and is waited for.
 */
#include "protocol/exchange.h"
#include "protocol/memory.h"
#include "sim/sim_backend.h"
#include "testing/fakes.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velkor::ui {
namespace {

using namespace object_names;

using velkor::testing::FakeDialogs;
using velkor::testing::ShownBox;

class ServiceWindowTest : public ::testing::Test {
protected:
    void start() {
        form_ = std::make_unique<MainWindow>(dialogs_, backend_, [] {});
        backend_.setChangeNotice([this] { form_->hid().requestScan(); });
        form_->show();
        // Qt has a focus widget only while a window of the program is active, and the tests send
        // Space to that widget, so activation must be complete before the first key.
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    std::vector<CommandReport> serviceWordWrites() const {
        std::vector<CommandReport> writes;
        for (const CommandReport& r : device_->received()) {
            // Both conditions are needed: an update's marks are EEPROM writes too, but to 0xFE,
            // and a read of cell 252 also carries 0xFC.
            if (r[report::kStatus] == code(Command::EepromWrite) && r[report::kP3] == 0xFC) {
                writes.push_back(r);
            }
        }
        return writes;
    }

    FakeDialogs dialogs_;
    sim::SimBackend backend_;
    std::shared_ptr<sim::SimulatedDevice> device_ = std::make_shared<sim::SimulatedDevice>();
    // Declared last and so destroyed first, while the dialogs and the backend it was built with
    // still exist.
    std::unique_ptr<MainWindow> form_;
};

// Right after start the focus is on the service check box, which lies out of sight; Space
// toggles it and writes the service word.
TEST_F(ServiceWindowTest, SpaceOnTheServiceCheckBoxWritesTheServiceWord) {
    backend_.plug(device_);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->state().currentDevice != nullptr; }, 5000));
    auto* serviceCheckBox = form_->findChild<QCheckBox*>(QString::fromLatin1(kServiceCheckBox));
    ASSERT_EQ(QApplication::focusWidget(), serviceCheckBox);

    // The first press sets the mark and must write 0x33, 0x11; the second clears it and must write
    // two zeros. The low byte comes first, in the report and in the cells.
    const struct {
        std::uint8_t low;
        std::uint8_t high;
    } presses[] = {{0x33, 0x11}, {0x00, 0x00}};
    for (std::size_t press = 0; press < std::size(presses); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        const auto writes = serviceWordWrites();
        // The device keeps every report, so the count grows by exactly one write a press: 1, then
        // 2.
        ASSERT_EQ(writes.size(), press + 1);
        const CommandReport& w = writes.back();
        EXPECT_EQ(
            (std::vector<int>{w[1], w[2], w[3], w[4], w[5], w[6]}),
            (std::vector<int>{0xA0, 0x00, 0xFC, 0x02, presses[press].low, presses[press].high}));
        EXPECT_EQ(device_->cell(kServiceWord), presses[press].low);
        EXPECT_EQ(device_->cell(kServiceWord + 1), presses[press].high);
    }
    EXPECT_FALSE(serviceCheckBox->isChecked());
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(ServiceWindowTest, WithNoDeviceSpaceChangesOnlyTheMark) {
    start();
    auto* serviceCheckBox = form_->findChild<QCheckBox*>(QString::fromLatin1(kServiceCheckBox));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(serviceCheckBox->isChecked());
    EXPECT_EQ(form_->findChild<QListWidget*>(QString::fromLatin1(kMessageLog))->count(), 0);
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(device_->received().empty());
}

// The error box shows the error's text; the program goes on, and what the handler set before
// the exchange stays in the report.
TEST_F(ServiceWindowTest, AServiceButtonWithNoDeviceShowsTheError) {
    start();
    auto* eraseChip = form_->findChild<QPushButton*>(QString::fromLatin1(kEraseChipButton));
    eraseChip->click();
    const std::string caption = QApplication::applicationName().toStdString();
    EXPECT_EQ(dialogs_.shown,
              (std::vector<ShownBox>{{DeviceAbsent().what(), caption, BoxIcon::Error}}));
    EXPECT_EQ(form_->state().outReport[report::data(1)], 0x02);
    EXPECT_EQ(form_->state().outReport[report::data(12)], 0x77);

    backend_.plug(device_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->state().currentDevice != nullptr; }, 5000));
    eraseChip->click();
    // Still the one box from the click without a device: with a device present the same button
    // adds none.
    EXPECT_EQ(dialogs_.shown.size(), 1U);
    ASSERT_FALSE(device_->received().empty());
    EXPECT_EQ(device_->received().back()[report::kStatus], code(Command::EraseChip));
}

} // namespace
} // namespace velkor::ui
