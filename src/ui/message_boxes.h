#pragma once

#include "ports/dialogs.h"

namespace velkor::ui {

// Modal boxes on QMessageBox: no owner window, one OK button, text shown as plain text.
class MessageBoxes final : public Dialogs {
public:
    void show(const std::string& text, const std::string& caption, BoxIcon icon) override;
};

} // namespace velkor::ui
