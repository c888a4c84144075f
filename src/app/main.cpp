#include "app/shell.h"
#include "device/linux_hid_backend.h"
#include "ui/main_form.h"

#include <QSocketNotifier>

int main(int argc, char* argv[]) {
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::LinuxHidBackend>(); },
        [](velkor::ui::MForm& form, velkor::HidBackend& backend) {
            auto& hidraw = static_cast<velkor::LinuxHidBackend&>(backend);
            if (hidraw.changeNoticeFd() < 0) {
                return;
            }
            // Every add or remove of a hidraw node asks for a scan; bursts make one.
            auto* notifier =
                new QSocketNotifier(hidraw.changeNoticeFd(), QSocketNotifier::Read, &form);
            QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, &hidraw] {
                if (hidraw.takeChangeNotices()) {
                    form.hid().requestScan();
                }
            });
        });
}
