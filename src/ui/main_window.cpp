#include "ui/main_window.h"

#include "qt/guard.h"
#include "qt/timers.h"
#include "ui/fonts.h"
#include "update/firmware_version.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

namespace velkor::ui {

namespace {

namespace names = object_names;

constexpr QSize kClientSize{569, 185};

// The message log's lines also go to Qt's logging, off unless asked for
// (QT_LOGGING_RULES="velkor.log.info=true"), so that support and tests can read them.
Q_LOGGING_CATEGORY(messageLog, "velkor.log", QtWarningMsg)

// The low-battery state stays in sight beside the version line.
const QColor kLowBatteryColour{0xC0, 0x00, 0x00};

const QString kTahoma = QStringLiteral("Tahoma");
const QString kMsSansSerif = QStringLiteral("MS Sans Serif");

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QPushButton* makeButton(QWidget* parent, const char* name, QRect geometry, const QString& caption,
                        Qt::FocusPolicy focus) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setFocusPolicy(focus);
    button->setAutoDefault(false);
    return button;
}

// A label whose size follows its text, shown as plain text.
QLabel* makeLabel(QWidget* parent, const char* name, QPoint position, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->move(position);
    label->adjustSize();
    return label;
}

// A bar of blocks, as on the device's home platform. It also keeps the bar cheap to paint
// between slices: the default style strokes an animated stripe pattern on every repaint.
void useBlockProgressStyle(QProgressBar* bar) {
    QStyle* blocks = QStyleFactory::create(QStringLiteral("Windows"));
    if (blocks != nullptr) {
        blocks->setParent(bar);
        bar->setStyle(blocks);
    }
}

void setLabelText(QLabel* label, const QString& value) {
    label->setText(value);
    label->adjustSize();
}

// A control without a tab stop is reached only by a click.
Qt::FocusPolicy focusFor(bool tabStop) {
    return tabStop ? Qt::StrongFocus : Qt::ClickFocus;
}

std::string startupTitle() {
    return "Прошивка версии " + std::string(kFirmwareVersion) + " для Велкор17";
}

} // namespace

MainWindow::MainWindow(Dialogs& dialogs, HidBackend& backend, CompanionEnding endCompanions,
                       Trace* trace, UpdateWatch* watch, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs), endCompanions_(std::move(endCompanions)) {
    setObjectName(QString::fromLatin1(names::kWindow));
    setFixedSize(kClientSize);
    setFont(layoutFont(kTahoma, -11));

    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    createControls();
    createHiddenControls();
    setTabOrder();
    createTimers();
    // Posted calls run on the GUI thread, from any thread, and die with the window.
    core_ = std::make_unique<Core>(
        backend,
        [this](std::function<void()> call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        },
        Ports{*this, *this, dialogs_, clock_},
        [this](const std::function<void()>& handler) { guarded(handler); }, trace, watch);
    bindHandlers();
    finishCreation();
}

MainWindow::~MainWindow() = default;

// Each control event runs its handler behind the error boundary, as each timer event does.
void MainWindow::bindHandlers() {
    const auto on = [this](auto* source, auto signal, std::function<void()> handler) {
        connect(source, signal, this, [this, handler = std::move(handler)] { guarded(handler); });
    };
    on(updateButton_, &QPushButton::clicked, [this] { core_->updater().start(); });
    on(clearLogButton_, &QPushButton::clicked, [this] { clearLogClicked(); });
    on(eraseChipButton_, &QPushButton::clicked, [this] { core_->service().eraseChip(); });
    on(eraseOptionBitsButton_, &QPushButton::clicked,
       [this] { core_->service().eraseOptionBits(); });
    on(writeNumberButton_, &QPushButton::clicked, [this] { core_->service().writeNumber(); });
    on(setWriteBitsButton_, &QPushButton::clicked, [this] { core_->service().setWriteBits(); });
    on(readVersionButton_, &QPushButton::clicked, [this] { core_->service().readVersion(); });
    // A user's toggle (Space while it has the focus), after the mark has changed.
    on(serviceCheckBox_, &QCheckBox::clicked, [this] { core_->service().writeServiceWord(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    guarded([this] { core_->release(); });
    QWidget::closeEvent(event);
}

void MainWindow::createControls() {
    updateButton_ =
        makeButton(this, names::kUpdateButton, {8, 5, 370, 42}, QString(), focusFor(true));
    updateButton_->setFont(layoutFont(kMsSansSerif, -13, true));
    updateButton_->setEnabled(false);
    // It carries a hint text, but hints are off: no tooltip is shown.
    updateButton_->setProperty("hintText", QStringLiteral("Жмем для обновления прошивки"));
    // Enter clicks it as Space does.
    updateButton_->installEventFilter(this);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QString::fromLatin1(names::kProgressBar));
    progressBar_->setGeometry(8, 53, 370, 16);
    progressBar_->setRange(0, 127);
    progressBar_->setValue(0);
    progressBar_->setOrientation(Qt::Horizontal);
    progressBar_->setTextVisible(false);
    progressBar_->setFocusPolicy(Qt::NoFocus);
    useBlockProgressStyle(progressBar_);

    statusLine_ =
        makeLabel(this, names::kStatusLine, {11, 70}, layoutFont(kMsSansSerif, -16, true));
    serialCaption_ = makeLabel(this, names::kSerialCaption, {8, 107}, layoutFont(kTahoma, 16));

    serialBox_ = new QLineEdit(this);
    serialBox_->setObjectName(QString::fromLatin1(names::kSerialBox));
    serialBox_->setGeometry(8, 129, 257, 21);
    serialBox_->setFocusPolicy(focusFor(false));

    batteryCaption_ = makeLabel(this, names::kBatteryCaption, {280, 107}, layoutFont(kTahoma, 16));
    batteryLabel_ = makeLabel(this, names::kBatteryLabel, {280, 129}, layoutFont(kTahoma, 20));

    logPanel_ = new QFrame(this);
    logPanel_->setObjectName(QString::fromLatin1(names::kLogPanel));
    logPanel_->setFrameShape(QFrame::NoFrame);
    logPanel_->setGeometry(382, 0, 187, 185);

    messageLog_ = new QListWidget(logPanel_);
    messageLog_->setObjectName(QString::fromLatin1(names::kMessageLog));
    messageLog_->setGeometry(0, 0, 187, 160);
    messageLog_->setFont(layoutFont(kTahoma, -12));
    messageLog_->setFocusPolicy(focusFor(false));
    messageLog_->setSelectionMode(QAbstractItemView::SingleSelection);
    messageLog_->setSortingEnabled(false);
    messageLog_->setAutoScroll(false);
    messageLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageLog_->setWordWrap(false);
    messageLog_->setTextElideMode(Qt::ElideNone);
    messageLog_->setUniformItemSizes(true);

    clearLogButton_ = makeButton(logPanel_, names::kClearLogButton, {0, 160, 187, 25}, QString(),
                                 focusFor(false));
}

// These lie below the client area, which does not scroll: none of them can be seen. The
// service check box is visible and a tab stop all the same, so the keyboard reaches it.
void MainWindow::createHiddenControls() {
    // This one and the read-version button show their object names, as the designer left them.
    serviceCheckBox_ = new QCheckBox(QString::fromLatin1(names::kServiceCheckBox), this);
    serviceCheckBox_->setObjectName(QString::fromLatin1(names::kServiceCheckBox));
    serviceCheckBox_->setGeometry(192, 216, 97, 17);
    serviceCheckBox_->setFocusPolicy(focusFor(true));
    serviceCheckBox_->setChecked(false);

    unusedLabel_ = makeLabel(this, names::kUnusedLabel, {10, 274}, layoutFont(kTahoma, -16));

    setWriteBitsButton_ = makeButton(this, names::kSetWriteBitsButton, {30, 271, 145, 25},
                                     QStringLiteral("Установить биты записи"), focusFor(false));
    writeNumberButton_ = makeButton(this, names::kWriteNumberButton, {192, 271, 133, 25},
                                    QStringLiteral("Запись номера"), focusFor(true));
    eraseOptionBitsButton_ = makeButton(this, names::kEraseOptionBitsButton, {19, 316, 134, 25},
                                        QStringLiteral("Сереть биты опций"), focusFor(false));
    readVersionButton_ =
        makeButton(this, names::kReadVersionButton, {160, 316, 137, 52},
                   QString::fromLatin1(names::kReadVersionButton), focusFor(false));
    eraseChipButton_ = makeButton(this, names::kEraseChipButton, {19, 343, 135, 25},
                                  QStringLiteral("Стереть чип"), focusFor(false));
    for (QPushButton* hidden : {setWriteBitsButton_, writeNumberButton_, eraseOptionBitsButton_,
                                readVersionButton_, eraseChipButton_}) {
        hidden->setVisible(false);
    }
}

void MainWindow::setTabOrder() {
    QWidget* const chain[] = {updateButton_,       progressBar_,           serialBox_,
                              eraseChipButton_,    eraseOptionBitsButton_, writeNumberButton_,
                              setWriteBitsButton_, readVersionButton_,     messageLog_,
                              clearLogButton_,     serviceCheckBox_};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

void MainWindow::createTimers() {
    timers_ = std::make_unique<QtTimers>(
        this, [this](TimerId id) { guarded([this, id] { core_->timerEvent(id); }); },
        QtTimers::Names{names::kPollTimer, names::kProgrammingTimer, names::kCompletionTimer,
                        names::kServiceTimer});
}

void MainWindow::finishCreation() {
    core_->state().serialRead = false;
    if (endCompanions_) {
        endCompanions_();
    }
    setTitle(startupTitle());
    updateButton_->setText(QStringLiteral("Обновление прошивки"));
    setLabelText(serialCaption_, QStringLiteral("Серийный номер"));
    setLabelText(batteryCaption_, QStringLiteral("Батарейка"));
    clearLogButton_->setText(QStringLiteral("Очистка экрана"));
}

void MainWindow::clearLogClicked() {
    clearLog();
}

void MainWindow::setTitle(const std::string& value) {
    setWindowTitle(text(value));
}
void MainWindow::setStatusText(const std::string& value) {
    setLabelText(statusLine_, text(value));
}
void MainWindow::setBatteryText(const std::string& value) {
    setLabelText(batteryLabel_, text(value));
}
void MainWindow::setBatteryLow(bool low) {
    QPalette colours = batteryLabel_->palette();
    colours.setColor(QPalette::WindowText,
                     low ? kLowBatteryColour : palette().color(QPalette::WindowText));
    batteryLabel_->setPalette(colours);
}
void MainWindow::setSerialText(const std::string& value) {
    serialBox_->setText(text(value));
}
// A disabled button keeps the keyboard to itself on the home platform, so no key reaches any
// control until the user clicks or tabs. Qt would hand the focus on to the next tab stop,
// the unseen service check box, where one Space writes the service word; the window holds it
// instead, so no control has it, and it stays so when the window is activated again.
void MainWindow::setUpdateEnabled(bool enabled) {
    if (!enabled && focusWidget() == updateButton_) {
        setFocus(Qt::OtherFocusReason);
    }
    updateButton_->setEnabled(enabled);
}
void MainWindow::setProgressMaximum(int maximum) {
    progressBar_->setMaximum(maximum);
}
// The position changes after every chunk, but the bar is only painted between slices: it
// takes the latest position once control is back in the event loop, where a box opened in
// the middle of a slice also brings it.
void MainWindow::setProgressPosition(int position) {
    const bool scheduled = pendingProgress_.has_value();
    pendingProgress_ = position;
    if (!scheduled) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (pendingProgress_) {
                    progressBar_->setValue(*pendingProgress_);
                    pendingProgress_.reset();
                }
            },
            Qt::QueuedConnection);
    }
}
void MainWindow::appendLog(const std::string& value) {
    messageLog_->addItem(text(value));
    qCInfo(messageLog).noquote() << text(value);
}
void MainWindow::clearLog() {
    messageLog_->clear();
}
bool MainWindow::serviceChecked() const {
    return serviceCheckBox_->isChecked();
}

void MainWindow::setTimerEnabled(TimerId id, bool enabled) {
    timers_->setTimerEnabled(id, enabled);
}

bool MainWindow::timerEnabled(TimerId id) const {
    return timers_->timerEnabled(id);
}

void MainWindow::guarded(const std::function<void()>& handler) noexcept {
    runGuarded(handler, [this](const std::string& error) {
        dialogs_.show(error, QApplication::applicationName().toStdString(), BoxIcon::Error);
    });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == updateButton_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::NoModifier) {
            if (!key->isAutoRepeat() && updateButton_->isEnabled()) {
                updateButton_->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        centreOnScreen();
        focusFirstTabStop();
    }
}

void MainWindow::centreOnScreen() {
    const QScreen* target = screen();
    if (target == nullptr) {
        return;
    }
    const QRect available = target->availableGeometry();
    const QSize frame = frameGeometry().size();
    move(available.x() + (available.width() - frame.width()) / 2,
         available.y() + (available.height() - frame.height()) / 2);
}

// The first control in tab order that can take the focus gets it, as the window library
// of the device's home platform does when a window first shows.
void MainWindow::focusFirstTabStop() {
    if (focusWidget() != nullptr) {
        return;
    }
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (w->isEnabled() && w->isVisibleTo(this) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace velkor::ui
