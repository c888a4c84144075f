#include "app/change_notices.h"
#include "app/shell.h"
#include "device/linux_hid_backend.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::LinuxHidBackend>(); },
        [](velkor::ui::MainWindow& form, velkor::HidBackend& backend) {
            auto& hidraw = static_cast<velkor::LinuxHidBackend&>(backend);
            velkor::watchChangeNotices(
                &form, hidraw.changeNoticeFd(), [&hidraw] { return hidraw.takeChangeNotices(); },
                [&form] { form.hid().requestScan(); });
        });
}
