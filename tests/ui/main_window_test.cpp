/*
 * Checks the main window's looks, layout, timers, keyboard focus and text handling against fixed
 * expectations. Each fixture test builds a new window on a simulated backend and fake dialogs,
 * then finds its controls by object name and reads their Qt properties. Changes go in through the
 * window's own methods or through simulated keys and clicks. Tests that depend on focus call
 * showActive first, because Qt reports no focus widget until a window is active; the others mostly
 * leave the window unshown.
 */
#include "sim/sim_backend.h"
#include "testing/fakes.h"
#include "ui/fonts.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace velkor::ui {
namespace {

using namespace object_names;

using velkor::testing::FakeDialogs;
using velkor::testing::ShownBox;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback only counts, so a test can tell how often the window asked for companions
        // to be ended without any process being touched.
        form_ = std::make_unique<MainWindow>(dialogs_, backend_, [this] { ++companionEndings_; });
    }

    // A missing control is reported by name and returned as null. EXPECT is used because ASSERT
    // cannot be used in a function that returns a value.
    template <typename T> T* control(const char* name) {
        T* found = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void showActive() {
        form_->show();
        form_->activateWindow();
        // Activation arrives through the event loop, so the focus is settled only after this wait.
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    FakeDialogs dialogs_;
    sim::SimBackend backend_;
    int companionEndings_ = 0;
    // Declared last so that it is destroyed first, while the dialogs, the backend and the counter
    // it was given still exist.
    std::unique_ptr<MainWindow> form_;
};

TEST_F(MainWindowTest, FixedSingleBorderWindowWithButtonFaceBackground) {
    EXPECT_EQ(form_->size(), QSize(569, 185));
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(form_->minimumSize(), QSize(569, 185));
    EXPECT_EQ(form_->maximumSize(), QSize(569, 185));
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form_->autoFillBackground());
    // Two roles of the same palette are compared, not a fixed colour, so the check holds under any
    // style.
    EXPECT_EQ(form_->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
    EXPECT_EQ(form_->font().pixelSize(), 11);
}

TEST_F(MainWindowTest, CreationSetsTitleAndCaptionsAndEndsCompanionsOnce) {
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Прошивка версии F1.26 для Велкор17"));
    // The window has not been shown yet, so the one call must come from construction.
    EXPECT_EQ(companionEndings_, 1);
    EXPECT_EQ(control<QPushButton>(kUpdateButton)->text(), QStringLiteral("Обновление прошивки"));
    EXPECT_EQ(control<QLabel>(kSerialCaption)->text(), QStringLiteral("Серийный номер"));
    EXPECT_EQ(control<QLabel>(kBatteryCaption)->text(), QStringLiteral("Батарейка"));
    EXPECT_EQ(control<QPushButton>(kClearLogButton)->text(), QStringLiteral("Очистка экрана"));
    EXPECT_EQ(control<QLabel>(kStatusLine)->text(), QString());
    EXPECT_EQ(control<QLabel>(kBatteryLabel)->text(), QString());
    EXPECT_EQ(control<QLineEdit>(kSerialBox)->text(), QString());
    EXPECT_EQ(control<QListWidget>(kMessageLog)->count(), 0);
}

// What one control should look like on a newly made window. Positions are relative to the
// control's parent, so the log and its button count from the panel's corner and not from the
// window's.
struct ControlRow {
    const char* name;
    const char* kind;
    QRect geometry; // an empty size: a label, whose size follows its text
    bool visible;
    bool enabled;
    bool tabStop;
    int fontPixels; // character height; 0 for the cell-height fonts checked below
    bool bold;
};

TEST_F(MainWindowTest, EveryControlAsDescribed) {
    // The panel fills the right edge: 382 + 187 = 569 wide, and the log's 160 plus the button's 25
    // make its height of 185. The service check box at y = 216 and the unused label at y = 274 lie
    // below the window's 185 pixels: they count as visible to Qt but cannot be seen.
    const ControlRow rows[] = {
        {kUpdateButton, "QPushButton", {8, 5, 370, 42}, true, false, true, 13, true},
        {kProgressBar, "QProgressBar", {8, 53, 370, 16}, true, true, false, 11, false},
        {kStatusLine, "QLabel", {11, 70, 0, 0}, true, true, false, 16, true},
        {kSerialCaption, "QLabel", {8, 107, 0, 0}, true, true, false, 0, false},
        {kSerialBox, "QLineEdit", {8, 129, 257, 21}, true, true, false, 11, false},
        {kBatteryCaption, "QLabel", {280, 107, 0, 0}, true, true, false, 0, false},
        {kBatteryLabel, "QLabel", {280, 129, 0, 0}, true, true, false, 0, false},
        {kLogPanel, "QFrame", {382, 0, 187, 185}, true, true, false, 11, false},
        {kMessageLog, "QListWidget", {0, 0, 187, 160}, true, true, false, 12, false},
        {kClearLogButton, "QPushButton", {0, 160, 187, 25}, true, true, false, 11, false},
        {kServiceCheckBox, "QCheckBox", {192, 216, 97, 17}, true, true, true, 11, false},
        {kUnusedLabel, "QLabel", {10, 274, 0, 0}, true, true, false, 16, false},
        {kSetWriteBitsButton, "QPushButton", {30, 271, 145, 25}, false, true, false, 11, false},
        {kWriteNumberButton, "QPushButton", {192, 271, 133, 25}, false, true, true, 11, false},
        {kEraseOptionBitsButton, "QPushButton", {19, 316, 134, 25}, false, true, false, 11, false},
        {kReadVersionButton, "QPushButton", {160, 316, 137, 52}, false, true, false, 11, false},
        {kEraseChipButton, "QPushButton", {19, 343, 135, 25}, false, true, false, 11, false},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* w = control<QWidget>(row.name);
        ASSERT_NE(w, nullptr);
        // The class name must match exactly; a subclass that declares its own meta-object would
        // fail here.
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        // A zero width or height makes the rectangle empty, as in {11, 70, 0, 0}. Only the
        // position is then fixed, since the text's width depends on the installed fonts.
        if (row.geometry.isEmpty()) {
            EXPECT_EQ(w->pos(), row.geometry.topLeft());
            EXPECT_EQ(w->size(), w->sizeHint()) << "a label's size follows its text";
        } else {
            EXPECT_EQ(w->geometry(), row.geometry);
        }
        // The window is not shown in this test, so isVisible() would be false for every control.
        // isVisibleTo() tells whether the control would appear once the window does.
        EXPECT_EQ(w->isVisibleTo(form_.get()), row.visible);
        EXPECT_EQ(w->isEnabled(), row.enabled);
        // Focus policies are bit sets: one that takes the focus by click alone lacks the Tab bit,
        // so such a control can have the focus without being a tab stop.
        EXPECT_EQ(bool(w->focusPolicy() & Qt::TabFocus), row.tabStop);
        if (row.fontPixels != 0) {
            EXPECT_EQ(w->font().pixelSize(), row.fontPixels);
        }
        EXPECT_EQ(w->font().bold(), row.bold);
    }
    EXPECT_EQ(control<QWidget>(kMessageLog)->parentWidget()->objectName(),
              QString::fromLatin1(kLogPanel));
    EXPECT_EQ(control<QWidget>(kClearLogButton)->parentWidget()->objectName(),
              QString::fromLatin1(kLogPanel));

    const struct {
        const char* name;
        const char* caption;
    } captions[] = {
        {kServiceCheckBox, kServiceCheckBox}, // shows its own object name
        {kSetWriteBitsButton, "Установить биты записи"},
        {kWriteNumberButton, "Запись номера"},
        {kEraseOptionBitsButton, "Сереть биты опций"},
        {kReadVersionButton, kReadVersionButton}, // shows its own object name
        {kEraseChipButton, "Стереть чип"},
    };
    for (const auto& c : captions) {
        // QAbstractButton is the common base of the push buttons and the check box, so one lookup
        // serves both.
        auto* button = control<QAbstractButton>(c.name);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.caption)) << c.name;
    }

    auto* progress = control<QProgressBar>(kProgressBar);
    EXPECT_EQ(progress->minimum(), 0);
    // The bar starts at 0 and is full at 127, not at Qt's default of 100.
    EXPECT_EQ(progress->maximum(), 127);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(progress->orientation(), Qt::Horizontal);
    EXPECT_FALSE(control<QCheckBox>(kServiceCheckBox)->isChecked());
    EXPECT_TRUE(control<QPushButton>(kUpdateButton)->toolTip().isEmpty());
}

// A positive height is the whole character cell: the font is the largest whose cell fits.
TEST_F(MainWindowTest, CellHeightFontsFillTheirCell) {
    const struct {
        const char* name;
        int cell;
    } rows[] = {{kSerialCaption, 16}, {kBatteryCaption, 16}, {kBatteryLabel, 20}};
    for (const auto& row : rows) {
        const QFont font = control<QWidget>(row.name)->font();
        // Two bounds pin the size down: for a 16-pixel cell this font's height is at most 16, and
        // one pixel more of font size must exceed 16. A font that merely fits but is too small
        // fails the second check.
        EXPECT_LE(QFontMetrics(font).height(), row.cell) << row.name;
        QFont larger = font;
        larger.setPixelSize(font.pixelSize() + 1);
        EXPECT_GT(QFontMetrics(larger).height(), row.cell) << row.name;
    }
}

TEST_F(MainWindowTest, EveryCaptionFits) {
    for (const char* name :
         {kUpdateButton, kClearLogButton, kSetWriteBitsButton, kWriteNumberButton,
          kEraseOptionBitsButton, kReadVersionButton, kEraseChipButton}) {
        auto* button = control<QPushButton>(name);
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // The style's margin is needed on both sides of the text, hence twice.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin,
                  button->width())
            << name;
        EXPECT_LE(button->fontMetrics().height(), button->height()) << name;
    }
    auto* serviceCheckBox = control<QCheckBox>(kServiceCheckBox);
    // The size hint covers the box, the gap and the text together.
    EXPECT_LE(serviceCheckBox->sizeHint().width(), serviceCheckBox->width());
    // Labels grow with their text: neither caption may run into the control to its right.
    EXPECT_LE(control<QLabel>(kSerialCaption)->geometry().right(),
              control<QLabel>(kBatteryCaption)->x());
    EXPECT_LE(control<QLabel>(kBatteryCaption)->geometry().right(),
              control<QWidget>(kLogPanel)->x());
}

TEST_F(MainWindowTest, FourTimersWithTheirIntervalsAndOnlyThePollRunning) {
    const struct {
        const char* name;
        TimerId id;
        int interval;
        bool running;
    } rows[] = {{kPollTimer, TimerId::Poll, 500, true},
                {kProgrammingTimer, TimerId::Programming, 1, false},
                {kCompletionTimer, TimerId::Completion, 2, false},
                {kServiceTimer, TimerId::Service, 1000, false}};
    for (const auto& row : rows) {
        auto* timer = control<QTimer>(row.name);
        // The running state is checked both on the QTimer and through timerEnabled, so that the
        // two cannot disagree unnoticed.
        EXPECT_EQ(timer->interval(), row.interval) << row.name;
        EXPECT_EQ(timer->isActive(), row.running) << row.name;
        EXPECT_EQ(form_->timerEnabled(row.id), row.running) << row.name;
    }
    // One timer is started and another stopped, and the events are not processed in between, so
    // the states read below come from these calls alone.
    form_->setTimerEnabled(TimerId::Programming, true);
    form_->setTimerEnabled(TimerId::Poll, false);
    EXPECT_TRUE(control<QTimer>(kProgrammingTimer)->isActive());
    EXPECT_FALSE(control<QTimer>(kPollTimer)->isActive());
}

TEST_F(MainWindowTest, TabOrderFollowsTheLayout) {
    // The order also names controls that are hidden or are not tab stops: the focus chain holds
    // them all the same, and Tab merely skips them.
    const QStringList expected = {kUpdateButton,       kProgressBar,           kSerialBox,
                                  kEraseChipButton,    kEraseOptionBitsButton, kWriteNumberButton,
                                  kSetWriteBitsButton, kReadVersionButton,     kMessageLog,
                                  kClearLogButton,     kServiceCheckBox};
    QStringList chain;
    // The chain is a ring, so the walk ends when it is back at the update button. The loop tests
    // at its end because it also starts there.
    QWidget* w = control<QWidget>(kUpdateButton);
    do {
        // The ring also holds labels, the window and the inner widgets of the list, which are left
        // out of the comparison.
        if (expected.contains(w->objectName())) {
            chain << w->objectName();
        }
        w = w->nextInFocusChain();
    } while (w != control<QWidget>(kUpdateButton));
    EXPECT_EQ(chain, expected);
}

TEST_F(MainWindowTest, FocusStartsOnTheServiceCheckBoxAndSpaceTogglesIt) {
    showActive();
    auto* serviceCheckBox = control<QCheckBox>(kServiceCheckBox);
    // The update button starts disabled, so the check box is the first control that can take the
    // focus. The test stops here if it has not, since the keys below go to whatever is focused.
    ASSERT_EQ(QApplication::focusWidget(), serviceCheckBox);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(serviceCheckBox->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(serviceCheckBox->isChecked());
    // The window's own answer must follow the check box, as well as the box's state.
    EXPECT_FALSE(form_->serviceChecked());
}

TEST_F(MainWindowTest, TabMovesBetweenTheUpdateButtonAndTheServiceCheckBoxOnceEnabled) {
    showActive();
    auto* serviceCheckBox = control<QCheckBox>(kServiceCheckBox);
    auto* updateButton = control<QPushButton>(kUpdateButton);
    // With no other stop to go to, Tab comes round to the same check box. The write-number button
    // is a tab stop too, but it is hidden and so passed over.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), serviceCheckBox)
        << "the service check box is the only tab stop while the update button is disabled";

    form_->setUpdateEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), serviceCheckBox)
        << "enabling the update button leaves the focus where it is";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), updateButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), serviceCheckBox);
}

// Whatever disables a focused update button (the update's start, its end, a poll without a
// device), the focus must not fall to the unseen service check box, where a Space would write
// to the device.
TEST_F(MainWindowTest, DisablingAFocusedUpdateButtonLeavesNoControlWithTheFocus) {
    showActive();
    auto* serviceCheckBox = control<QCheckBox>(kServiceCheckBox);
    auto* updateButton = control<QPushButton>(kUpdateButton);
    // With no control focused, the focus may rest on the window itself. That counts as none here,
    // so the lambda returns null for both cases.
    const auto focusedControl = [this]() -> QWidget* {
        QWidget* focused = QApplication::focusWidget();
        return focused == form_.get() ? nullptr : focused;
    };
    int clicks = 0;
    QObject::connect(updateButton, &QPushButton::clicked, [&] { ++clicks; });

    form_->setUpdateEnabled(true);
    // A real click is used instead of setFocus, so the button gets the focus the way a user would
    // give it.
    QTest::mouseClick(updateButton, Qt::LeftButton);
    ASSERT_EQ(focusedControl(), updateButton) << "a click focuses what it clicks";
    ASSERT_EQ(clicks, 1);
    form_->setUpdateEnabled(false);
    EXPECT_EQ(focusedControl(), nullptr);

    // The keys go to the window because no control has the focus. Neither the check box's state
    // nor the click count may change.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(form_.get(), key);
    }
    EXPECT_FALSE(serviceCheckBox->isChecked()) << "no key reaches the service check box";
    EXPECT_EQ(clicks, 1);

    // A box closing, or the user coming back from another window, activates it again.
    QWidget other;
    // A second window must take the activation away first; otherwise activating the form again
    // would change nothing and test nothing.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    EXPECT_EQ(focusedControl(), nullptr) << "activation gives the focus to no control";

    form_->setUpdateEnabled(true);
    EXPECT_EQ(focusedControl(), nullptr)
        << "enabling the update button leaves the focus where it is";
    // From the window itself the first Tab enters the chain at the update button, and the next two
    // go to the check box and back.
    QTest::keyClick(form_.get(), Qt::Key_Tab);
    EXPECT_EQ(focusedControl(), updateButton);
    QTest::keyClick(updateButton, Qt::Key_Tab);
    EXPECT_EQ(focusedControl(), serviceCheckBox);
    QTest::keyClick(serviceCheckBox, Qt::Key_Tab);
    ASSERT_EQ(focusedControl(), updateButton);

    // Enter clicks a focused update button as Space does.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Qt tells the keypad's Enter from the main Return key, and a real keypad press carries
        // the keypad modifier.
        QTest::keyClick(updateButton, key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }
    // One click from the mouse earlier and one from each of the three keys.
    EXPECT_EQ(clicks, 4);
    EXPECT_FALSE(serviceCheckBox->isChecked());
}

TEST_F(MainWindowTest, ShownCentredOnTheScreen) {
    showActive();
    const QRect available = form_->screen()->availableGeometry();
    // The frame is compared, so a title bar counts towards the centring. The screen's available
    // area leaves out task bars.
    const QPoint offset = form_->frameGeometry().center() - available.center();
    // Centres are rounded to whole pixels. A frame 569 wide on an area 800 wide would start at
    // 115.5: starting at 115 gives an offset of 0, at 116 an offset of 1, and both pass.
    EXPECT_LE(std::abs(offset.x()), 1);
    EXPECT_LE(std::abs(offset.y()), 1);
}

TEST_F(MainWindowTest, TheClearButtonEmptiesTheLog) {
    auto* log = control<QListWidget>(kMessageLog);
    form_->appendLog("первая");
    form_->appendLog("вторая");
    ASSERT_EQ(log->count(), 2);
    // New lines go to the end, and Cyrillic text must survive the change from std::string to
    // QString.
    EXPECT_EQ(log->item(1)->text(), QStringLiteral("вторая"));

    QTest::mouseClick(control<QPushButton>(kClearLogButton), Qt::LeftButton);
    EXPECT_EQ(log->count(), 0);
    // Clearing a log that is already empty must do no harm.
    QTest::mouseClick(control<QPushButton>(kClearLogButton), Qt::LeftButton);
    EXPECT_EQ(log->count(), 0);
}

TEST_F(MainWindowTest, NewLogLinesDoNotScrollTheView) {
    showActive();
    auto* log = control<QListWidget>(kMessageLog);
    // Fifty lines in a 12-pixel font need some 600 pixels against the list's 160, so a view that
    // followed new lines would have scrolled.
    for (int i = 0; i < 50; ++i) {
        form_->appendLog("line " + std::to_string(i));
    }
    // Lists put off layout and scrolling to the event loop; without this the view could look
    // unscrolled merely because nothing had happened yet.
    QApplication::processEvents();
    EXPECT_EQ(log->indexAt(QPoint(2, 2)).row(), 0);
    EXPECT_EQ(log->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(log->isSortingEnabled());
}

TEST_F(MainWindowTest, DeviceTextIsShownAsPlainText) {
    const std::string markup = "<b>x</b>";
    form_->appendLog(markup);
    form_->setStatusText(markup);
    form_->setBatteryText(markup);
    form_->setSerialText(markup);
    EXPECT_EQ(control<QListWidget>(kMessageLog)->item(0)->text(), QStringLiteral("<b>x</b>"));
    for (const char* name :
         {kStatusLine, kBatteryLabel, kSerialCaption, kBatteryCaption, kUnusedLabel}) {
        auto* label = control<QLabel>(name);
        // The text alone proves little: by default a QLabel would draw this markup as a bold x
        // while text() still returned the tags. The format settles how it is drawn.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    auto* status = control<QLabel>(kStatusLine);
    EXPECT_EQ(status->text(), QStringLiteral("<b>x</b>"));
    // The status label must also have grown to hold the whole string, tags included.
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()));
    EXPECT_EQ(control<QLineEdit>(kSerialBox)->text(), QStringLiteral("<b>x</b>"));
}

TEST_F(MainWindowTest, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn) {
    form_->guarded([] { throw std::runtime_error("Устройство не найдено"); });
    // A thrown int does not derive from std::exception, so it needs a handler of its own. It has
    // no message to expect, and only the error icon is checked.
    form_->guarded([] { throw 42; });
    const std::string caption = QApplication::applicationName().toStdString();
    ASSERT_EQ(dialogs_.shown.size(), 2U);
    EXPECT_EQ(dialogs_.shown[0], (ShownBox{"Устройство не найдено", caption, BoxIcon::Error}));
    EXPECT_EQ(dialogs_.shown[1].icon, BoxIcon::Error);
}

TEST(DescribedFont, MissingFamiliesFallBackToAnInstalledSans) {
    // A negative height is the character height itself, so -13 gives 13 pixels; a positive one
    // would be the whole cell. Size and weight must survive the change of family.
    const QFont font = layoutFont(QStringLiteral("No Such Family 1234"), -13, true);
    EXPECT_EQ(font.family(), fallbackSansFamily());
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_TRUE(font.bold());
}

} // namespace
} // namespace velkor::ui
