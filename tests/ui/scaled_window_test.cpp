#include "sim/sim_backend.h"
#include "testing/fakes.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

#include <cmath>

// The window at the scale the tests run at (CTest runs these again at QT_SCALE_FACTOR 1.5 and
// 2): its pixel values are logical pixels, so it keeps its layout and grows with the scale, and
// every caption is drawn whole inside its control, where a font drawn at the scaled size might
// come out wider or taller than the logical metrics that sized the control.

namespace velkor::ui {
namespace {

using namespace object_names;
using velkor::testing::FakeDialogs;

// The window's size in device pixels at each scale the tests run at.
struct ScaleRow {
    double factor;
    QSize deviceSize;
};
constexpr ScaleRow kScales[] = {
    {1.0, {569, 185}},
    {1.5, {854, 278}}, // 853.5 x 277.5, rounded
    {2.0, {1138, 370}},
};

double requestedScale() {
    bool ok = false;
    const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? factor : 1.0;
}

// The device pixels where `a` and `b` differ, as one box.
QRect differingPixels(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QImage grabbed(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The ink of `text` drawn alone in `font` at `scale`, nothing around it to cut it: its box's
// size in device pixels.
QSize freeInk(const QString& text, const QFont& font, double scale) {
    const QFontMetrics metrics(font);
    const QSize logical(metrics.horizontalAdvance(text) * 2 + 40, metrics.height() * 2 + 40);
    QImage blank((QSizeF(logical) * scale).toSize(), QImage::Format_RGB32);
    blank.setDevicePixelRatio(scale);
    blank.fill(Qt::white);
    QImage drawn = blank;
    {
        QPainter painter(&drawn);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(QPoint(0, 0), logical), Qt::AlignCenter, text);
    }
    return differingPixels(drawn, blank).size();
}

// Where a control lets its text go, in its own device pixels.
QRect textArea(QWidget* control, double scale) {
    QRect area = control->contentsRect();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return QRect((QPointF(area.topLeft()) * scale).toPoint(),
                 (QSizeF(area.size()) * scale).toSize());
}

QString textOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    return qobject_cast<QAbstractButton*>(control)->text();
}

void setTextOf(QWidget* control, const QString& value) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value); // the label keeps its size: only the ink goes
    } else {
        qobject_cast<QAbstractButton*>(control)->setText(value);
    }
}

class ScaledWindow : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<MainWindow>(dialogs_, backend_, [] {});
        form_->show();
    }

    FakeDialogs dialogs_;
    sim::SimBackend backend_;
    std::unique_ptr<MainWindow> form_;
};

TEST_F(ScaledWindow, KeepsItsLayoutAndGrowsWithTheScale) {
    const double scale = requestedScale();
    ASSERT_DOUBLE_EQ(form_->devicePixelRatioF(), scale) << "the scale reached the window";
    const ScaleRow* row = nullptr;
    for (const ScaleRow& candidate : kScales) {
        if (candidate.factor == scale) {
            row = &candidate;
        }
    }
    ASSERT_NE(row, nullptr) << "no row for scale " << scale;
    EXPECT_EQ(form_->size(), QSize(569, 185));
    EXPECT_EQ(form_->findChild<QWidget*>(kUpdateButton)->geometry(), QRect(8, 5, 370, 42));
    EXPECT_EQ(form_->findChild<QWidget*>(kLogPanel)->geometry(), QRect(382, 0, 187, 185));
    EXPECT_EQ(form_->grab().size(), row->deviceSize);
}

// Each caption, with the longest texts the program puts there, is drawn as wide and as tall as
// the same text drawn alone, and inside the control's text area.
TEST_F(ScaledWindow, EveryCaptionIsDrawnWholeInsideItsControl) {
    const double scale = form_->devicePixelRatioF();
    const struct {
        const char* name;
        const char* text; // empty: the control's own caption
    } rows[] = {
        {kUpdateButton, ""},
        {kClearLogButton, ""},
        {kSerialCaption, ""},
        {kBatteryCaption, ""},
        {kBatteryLabel, "3806мВ"},
        {kStatusLine, "Нет доступа: установите правило udev"},
        {kStatusLine, "Перезагрузите прошивку F1.26"},
        {kStatusLine, "Текущая версия прошивки F1.26"},
        {kStatusLine, "Подключите устройство "},
    };
    for (const auto& row : rows) {
        auto* control = form_->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr) << row.name;
        if (*row.text != '\0') {
            if (control->objectName() == QLatin1String(kBatteryLabel)) {
                form_->setBatteryText(row.text);
            } else {
                form_->setStatusText(row.text);
            }
        }
        const QString caption = textOf(control);
        SCOPED_TRACE(caption.toStdString());
        ASSERT_FALSE(caption.isEmpty());

        const QImage withText = grabbed(control);
        setTextOf(control, QString());
        const QImage withoutText = grabbed(control);
        setTextOf(control, caption);
        const QRect ink = differingPixels(withText, withoutText);

        const QSize whole = freeInk(caption, control->font(), scale);
        // Glyphs placed at other fractions of a pixel may gain or lose one column or row of ink.
        EXPECT_LE(std::abs(ink.width() - whole.width()), 1)
            << row.name << ": " << ink.width() << " device pixels wide, alone " << whole.width();
        EXPECT_LE(std::abs(ink.height() - whole.height()), 1)
            << row.name << ": " << ink.height() << " device pixels tall, alone " << whole.height();
        const QRect area = textArea(control, scale);
        EXPECT_TRUE(area.contains(ink))
            << row.name << ": ink " << ink.x() << ',' << ink.y() << ' ' << ink.width() << 'x'
            << ink.height() << " outside " << area.x() << ',' << area.y() << ' ' << area.width()
            << 'x' << area.height();
    }
}

} // namespace
} // namespace velkor::ui
