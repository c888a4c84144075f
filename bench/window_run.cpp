#include "bench/window_run.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QListWidget>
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

bool runUntilLogged(QListWidget& log, const QString& line, std::chrono::seconds limit) {
    QEventLoop loop;
    bool logged = false;
    const auto connection =
        QObject::connect(log.model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
            if (log.item(log.count() - 1)->text() == line) {
                logged = true;
                loop.quit();
            }
        });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return logged;
}

} // namespace velkor::bench
