#include "app/refusal_box.h"
#include "ui/message_boxes.h"

namespace velkor {

// The desktop has no box of the system's own: the window library's, once the application
// object exists.
void showRefusalBox(const std::string& modulePath) {
    ui::MessageBoxes().show(kRefusalText, modulePath, BoxIcon::Error);
}

} // namespace velkor
