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
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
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
    b1_ = form.findChild<QPushButton*>(QStringLiteral("B1"));
    log_ = form.findChild<QListWidget*>(QStringLiteral("LB"));
    form.show();
}

bool BenchWindow::waitUntilOffered() {
    return QTest::qWaitFor([&] { return b1_->isEnabled(); }, 5000);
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
    b1_->click();
    if (!logged) {
        loop.exec();
    }
    QObject::disconnect(connection);
    return logged && dialogs.shown.empty();
}

} // namespace velkor::bench
