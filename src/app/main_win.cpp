#include "app/shell.h"
#include "hid/windows/hid_backend.h"
#include "qt/change_notices.h"
#include "ui/main_window.h"

// Device-node changes reach the backend's message-only window on the GUI thread; each one
// asks the HID layer for a scan.
int main(int argc, char* argv[]) {
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::WindowsHidBackend>(); },
        [](velkor::ui::MainWindow& form, velkor::HidBackend& backend) {
            velkor::watchChangeNotices(&form, static_cast<velkor::WindowsHidBackend&>(backend),
                                       [&form] { form.hid().requestScan(); });
        });
}
