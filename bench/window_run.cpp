/*
 * Drives the window on a simulated device and reads the process's peak memory from /proc.
 * waitUntilOffered has to succeed before clickAndRunUpdate, because a click on a disabled button
 * does nothing.
 */
#include "bench/window_run.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <string>

namespace velkor::bench {

void resetPeakResident() {
    // The kernel takes 5 as the order to set VmHWM back to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // Past the six characters of the label, stod skips the blanks and stops at the unit.
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

BenchWindow::BenchWindow(Trace* trace)
    : form(
          dialogs, backend, [] {}, trace) {
    backend.setChangeNotice([this] { form.hid().requestScan(); });
    device->setRecording(false);
    backend.plug(device);
    updateButton_ =
        form.findChild<QPushButton*>(QString::fromLatin1(ui::object_names::kUpdateButton));
    log_ = form.findChild<QListWidget*>(QString::fromLatin1(ui::object_names::kMessageLog));
    form.show();
}

bool BenchWindow::waitUntilOffered() {
    return QTest::qWaitFor([&] { return updateButton_->isEnabled(); }, 5000);
}

bool BenchWindow::clickAndRunUpdate(std::chrono::seconds limit) {
    const QString success = QStringLiteral("Прошивка успешно");
    QEventLoop loop;
    bool logged = false;
    const auto connection =
        QObject::connect(log_->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
            if (log_->item(log_->count() - 1)->text() == success) {
                logged = true;
                loop.quit();
            }
        });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    updateButton_->click();
    // The click may log success before the loop runs; that quit() would be lost and exec() would
    // then last until the limit.
    if (!logged) {
        loop.exec();
    }
    QObject::disconnect(connection);
    return logged && dialogs.shown.empty();
}

} // namespace velkor::bench
