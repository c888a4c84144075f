#pragma once

#include <QFont>
#include <QString>

namespace velkor::ui {

// A font given as the window layout gives it: a negative height is the character height
// in pixels, a positive one the height of the whole character cell. A family that is not
// installed falls back to an installed sans font of the same size.
QFont layoutFont(const QString& family, int height, bool bold = false);

// The family used for Tahoma and MS Sans Serif when they are missing.
QString fallbackSansFamily();

} // namespace velkor::ui
