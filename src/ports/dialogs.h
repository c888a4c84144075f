#pragma once

#include <string>

namespace velkor {

enum class BoxIcon { None, Error };

// Modal boxes with one OK button and no owner window. show() returns once the box is
// dismissed; until then the event loop keeps running, so timers and device events may run
// handlers in between.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
};

} // namespace velkor
