#include "ui/message_boxes.h"

#include <QMessageBox>

namespace velkor::ui {

namespace {

// Qt's window systems put the application's name in place of an empty title; a lone space
// is a title of its own, and reads as empty.
QString boxTitle(const std::string& caption) {
    return caption.empty() ? QStringLiteral(" ") : QString::fromStdString(caption);
}

} // namespace

void MessageBoxes::show(const std::string& text, const std::string& caption, BoxIcon icon) {
    QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    boxTitle(caption), QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace velkor::ui
