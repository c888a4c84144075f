#include "app/companion.h"
#include "app/instance_guard.h"
#include "app/module_path.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"

#include <QApplication>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr auto kGuardWait = 50ms;

} // namespace

int main(int argc, char* argv[]) {
    // The window's pixel values hold at any screen resolution.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    // The guard comes first, before any window exists.
    const std::string modulePath = velkor::modulePathFrom(velkor::executablePath());
    velkor::InstanceGuard guard;
    const bool anotherInstanceRunning = !guard.tryAcquire(modulePath, kGuardWait);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velkor-updater"));
    velkor::ui::MessageBoxes boxes;

    if (anotherInstanceRunning) {
        boxes.show("Вы пытаетесь запустить программу повторно", modulePath, velkor::BoxIcon::Error);
        return 0;
    }

    {
        velkor::ui::MForm form(boxes,
                               [] { velkor::endProcessesNamed(velkor::kCompanionImageName); });
        form.show();
        QApplication::exec();
        guard.release();
    }
    return 0;
}
