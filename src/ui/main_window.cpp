#include "ui/main_window.h"

#include "device/firmware_version.h"
#include "ui/fonts.h"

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
#include <QTimer>

#include <exception>

namespace velkor::ui {

namespace {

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
                       Trace* trace, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs), endCompanions_(std::move(endCompanions)) {
    setObjectName(QStringLiteral("MForm"));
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
        [this](const std::function<void()>& handler) { guarded(handler); }, trace);
    bindHandlers();
    formCreate();
}

MainWindow::~MainWindow() = default;

// Each control and timer event runs its handler behind the error boundary.
void MainWindow::bindHandlers() {
    const auto on = [this](auto* source, auto signal, std::function<void()> handler) {
        connect(source, signal, this, [this, handler = std::move(handler)] { guarded(handler); });
    };
    on(Timer1, &QTimer::timeout, [this] { core_->timerEvent(TimerId::Poll); });
    on(B1, &QPushButton::clicked, [this] { core_->updater().start(); });
    on(Timer2, &QTimer::timeout, [this] { core_->timerEvent(TimerId::Programming); });
    on(Timer3, &QTimer::timeout, [this] { core_->timerEvent(TimerId::Completion); });
    on(Button1, &QPushButton::clicked, [this] { button1Click(); });
    on(Button2, &QPushButton::clicked, [this] { core_->service().eraseChip(); });
    on(Button3, &QPushButton::clicked, [this] { core_->service().eraseOptionBits(); });
    on(Button4, &QPushButton::clicked, [this] { core_->service().writeNumber(); });
    on(B5, &QPushButton::clicked, [this] { core_->service().setWriteBits(); });
    on(Button6, &QPushButton::clicked, [this] { core_->service().readVersion(); });
    // A user's toggle (Space while it has the focus), after the mark has changed.
    on(C5, &QCheckBox::clicked, [this] { core_->service().writeServiceWord(); });
    on(Timer4, &QTimer::timeout, [this] { core_->timerEvent(TimerId::Service); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    guarded([this] { core_->discovery().formClose(); });
    QWidget::closeEvent(event);
}

void MainWindow::createControls() {
    B1 = makeButton(this, "B1", {8, 5, 370, 42}, QString(), focusFor(true));
    B1->setFont(layoutFont(kMsSansSerif, -13, true));
    B1->setEnabled(false);
    // B1 carries a hint text, but hints are off: no tooltip is shown.
    B1->setProperty("hintText", QStringLiteral("Жмем для обновления прошивки"));
    // Enter clicks it as Space does.
    B1->installEventFilter(this);

    Pr1 = new QProgressBar(this);
    Pr1->setObjectName(QStringLiteral("Pr1"));
    Pr1->setGeometry(8, 53, 370, 16);
    Pr1->setRange(0, 127);
    Pr1->setValue(0);
    Pr1->setOrientation(Qt::Horizontal);
    Pr1->setTextVisible(false);
    Pr1->setFocusPolicy(Qt::NoFocus);
    useBlockProgressStyle(Pr1);

    Label1 = makeLabel(this, "Label1", {11, 70}, layoutFont(kMsSansSerif, -16, true));
    L33 = makeLabel(this, "L33", {8, 107}, layoutFont(kTahoma, 16));

    E1 = new QLineEdit(this);
    E1->setObjectName(QStringLiteral("E1"));
    E1->setGeometry(8, 129, 257, 21);
    E1->setFocusPolicy(focusFor(false));

    L44 = makeLabel(this, "L44", {280, 107}, layoutFont(kTahoma, 16));
    L3 = makeLabel(this, "L3", {280, 129}, layoutFont(kTahoma, 20));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setGeometry(382, 0, 187, 185);

    LB = new QListWidget(Panel1);
    LB->setObjectName(QStringLiteral("LB"));
    LB->setGeometry(0, 0, 187, 160);
    LB->setFont(layoutFont(kTahoma, -12));
    LB->setFocusPolicy(focusFor(false));
    LB->setSelectionMode(QAbstractItemView::SingleSelection);
    LB->setSortingEnabled(false);
    LB->setAutoScroll(false);
    LB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LB->setWordWrap(false);
    LB->setTextElideMode(Qt::ElideNone);
    LB->setUniformItemSizes(true);

    Button1 = makeButton(Panel1, "Button1", {0, 160, 187, 25}, QString(), focusFor(false));
}

// These lie below the client area, which does not scroll: none of them can be seen. C5 is
// visible and a tab stop all the same, so the keyboard reaches it.
void MainWindow::createHiddenControls() {
    C5 = new QCheckBox(QStringLiteral("C5"), this);
    C5->setObjectName(QStringLiteral("C5"));
    C5->setGeometry(192, 216, 97, 17);
    C5->setFocusPolicy(focusFor(true));
    C5->setChecked(false);

    L4 = makeLabel(this, "L4", {10, 274}, layoutFont(kTahoma, -16));

    B5 = makeButton(this, "B5", {30, 271, 145, 25}, QStringLiteral("Установить биты записи"),
                    focusFor(false));
    Button4 = makeButton(this, "Button4", {192, 271, 133, 25}, QStringLiteral("Запись номера"),
                         focusFor(true));
    Button3 = makeButton(this, "Button3", {19, 316, 134, 25}, QStringLiteral("Сереть биты опций"),
                         focusFor(false));
    Button6 = makeButton(this, "Button6", {160, 316, 137, 52}, QStringLiteral("Button6"),
                         focusFor(false));
    Button2 = makeButton(this, "Button2", {19, 343, 135, 25}, QStringLiteral("Стереть чип"),
                         focusFor(false));
    for (QWidget* hidden :
         {static_cast<QWidget*>(B5), static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button3),
          static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button2)}) {
        hidden->setVisible(false);
    }
}

// The window's tab order: B1, Pr1, E1, Button2, Button3, Button4, B5, Button6, the panel
// with LB and Button1, then C5.
void MainWindow::setTabOrder() {
    const QWidget* chain[] = {B1, Pr1, E1, Button2, Button3, Button4, B5, Button6, LB, Button1, C5};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
    }
}

void MainWindow::createTimers() {
    auto make = [this](const char* name, TimerId id, Qt::TimerType type) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(timerInterval(id));
        t->setTimerType(type);
        return t;
    };
    Timer1 = make("Timer1", TimerId::Poll, Qt::CoarseTimer);
    Timer2 = make("Timer2", TimerId::Programming, Qt::PreciseTimer);
    Timer3 = make("Timer3", TimerId::Completion, Qt::PreciseTimer);
    Timer4 = make("Timer4", TimerId::Service, Qt::CoarseTimer);
    Timer1->start();
}

void MainWindow::formCreate() {
    core_->state().serialRead = false;
    if (endCompanions_) {
        endCompanions_();
    }
    setTitle(startupTitle());
    B1->setText(QStringLiteral("Обновление прошивки"));
    setLabelText(L33, QStringLiteral("Серийный номер"));
    setLabelText(L44, QStringLiteral("Батарейка"));
    Button1->setText(QStringLiteral("Очистка экрана"));
}

void MainWindow::button1Click() {
    clearLog();
}

void MainWindow::setTitle(const std::string& value) {
    setWindowTitle(text(value));
}
void MainWindow::setStatusText(const std::string& value) {
    setLabelText(Label1, text(value));
}
void MainWindow::setBatteryText(const std::string& value) {
    setLabelText(L3, text(value));
}
void MainWindow::setBatteryLow(bool low) {
    QPalette colours = L3->palette();
    colours.setColor(QPalette::WindowText,
                     low ? kLowBatteryColour : palette().color(QPalette::WindowText));
    L3->setPalette(colours);
}
void MainWindow::setSerialText(const std::string& value) {
    E1->setText(text(value));
}
// A disabled button keeps the keyboard to itself on the home platform, so no key reaches any
// control until the user clicks or tabs. Qt would hand the focus on to the next tab stop,
// the unseen C5, where one Space writes the service word; the window holds it instead, so
// no control has it, and it stays so when the window is activated again.
void MainWindow::setUpdateEnabled(bool enabled) {
    if (!enabled && focusWidget() == B1) {
        setFocus(Qt::OtherFocusReason);
    }
    B1->setEnabled(enabled);
}
void MainWindow::setProgressMaximum(int maximum) {
    Pr1->setMaximum(maximum);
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
                    Pr1->setValue(*pendingProgress_);
                    pendingProgress_.reset();
                }
            },
            Qt::QueuedConnection);
    }
}
void MainWindow::appendLog(const std::string& value) {
    LB->addItem(text(value));
    qCInfo(messageLog).noquote() << text(value);
}
void MainWindow::clearLog() {
    LB->clear();
}
bool MainWindow::serviceChecked() const {
    return C5->isChecked();
}

QTimer* MainWindow::timer(TimerId id) const {
    switch (id) {
    case TimerId::Poll:
        return Timer1;
    case TimerId::Programming:
        return Timer2;
    case TimerId::Completion:
        return Timer3;
    case TimerId::Service:
        return Timer4;
    }
    return Timer1;
}

void MainWindow::setTimerEnabled(TimerId id, bool enabled) {
    QTimer* t = timer(id);
    if (!enabled) {
        t->stop();
    } else if (!t->isActive()) {
        t->start();
    }
}

bool MainWindow::timerEnabled(TimerId id) const {
    return timer(id)->isActive();
}

void MainWindow::guarded(const std::function<void()>& handler) noexcept {
    try {
        try {
            handler();
        } catch (const std::exception& error) {
            dialogs_.show(error.what(), QApplication::applicationName().toStdString(),
                          BoxIcon::Error);
        } catch (...) {
            dialogs_.show("Unknown error", QApplication::applicationName().toStdString(),
                          BoxIcon::Error);
        }
    } catch (...) {
        // Showing the box failed too; nothing is left to tell the user with.
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == B1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::NoModifier) {
            if (!key->isAutoRepeat() && B1->isEnabled()) {
                B1->click();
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
