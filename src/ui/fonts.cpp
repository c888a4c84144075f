#include "ui/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>

namespace velkor::ui {

namespace {

// Wider sizes are never tried: a cell this tall is beyond any control of the window.
constexpr int kLargestCellHeight = 200;

QString installedFamily(const QString& family) {
    return QFontDatabase::hasFamily(family) ? family : fallbackSansFamily();
}

} // namespace

QString fallbackSansFamily() {
    for (const QString& candidate :
         {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}) {
        if (QFontDatabase::hasFamily(candidate)) {
            return candidate;
        }
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont layoutFont(const QString& family, int height, bool bold) {
    QFont font(installedFamily(family));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    if (height < 0) {
        font.setPixelSize(-height);
        return font;
    }
    // The largest character height whose cell still fits the given cell height.
    int pixels = 1;
    for (int candidate = 2; candidate <= kLargestCellHeight; ++candidate) {
        font.setPixelSize(candidate);
        if (QFontMetrics(font).height() > height) {
            break;
        }
        pixels = candidate;
    }
    font.setPixelSize(pixels);
    return font;
}

} // namespace velkor::ui
