#include "app/shell.h"
#include "hid/linux/hidraw_backend.h"
#include "qt/change_notices.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::LinuxHidBackend>(); },
        [](velkor::ui::MainWindow& form, velkor::HidBackend& backend) {
            velkor::watchChangeNotices(&form, static_cast<velkor::LinuxHidBackend&>(backend),
                                       [&form] { form.hid().requestScan(); });
        });
}
