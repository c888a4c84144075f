#include "app/shell.h"

#include "app/companion.h"
#include "app/instance_guard.h"
#include "app/module_path.h"
#include "app/refusal_box.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"

#include <QApplication>

#include <chrono>

namespace velkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kGuardWait = 50ms;

} // namespace

int runShell(int argc, char* argv[],
             const std::function<std::unique_ptr<HidBackend>()>& makeBackend,
             const std::function<void(ui::MForm&, HidBackend&)>& attach) {
    // The window's pixel values hold at any screen resolution.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    // The guard comes first, before any window exists.
    const std::string modulePath = modulePathFrom(executablePath());
    InstanceGuard guard;
    const bool anotherInstanceRunning = !guard.tryAcquire(modulePath, kGuardWait);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velkor-updater"));
    ui::MessageBoxes boxes;

    if (anotherInstanceRunning) {
        showRefusalBox(modulePath);
        return 0;
    }

    const std::unique_ptr<HidBackend> backend = makeBackend();
    {
        ui::MForm form(boxes, *backend, [] { endProcessesNamed(kCompanionImageName); });
        attach(form, *backend);
        form.show();
        QApplication::exec();
        guard.release();
    }
    return 0;
}

} // namespace velkor
