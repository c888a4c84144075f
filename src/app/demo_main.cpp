#include "app/shell.h"
#include "sim/demo_device.h"
#include "sim/sim_backend.h"
#include "ui/main_window.h"
#include "update/updater.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTimer>

#include <memory>

// The window on a simulated device that is plugged in a second after start, so anyone can
// watch the tool work without hardware. Its transfers take as long as a real device's, so an
// update runs for some seconds and the progress can be followed.
namespace {

// For watching the demo from outside (its tests): with VELKOR_DEMO_RECORD_DIR set, the whole
// log is written to log.txt there (UTF-8, a line each) whenever it changes, after the device's
// image area has been written to memory.bin, so whoever reads a line finds the memory at least
// as far as it was then.
void recordInto(const QString& directory, velkor::ui::MainWindow& form,
                const std::shared_ptr<velkor::sim::SimulatedDevice>& device) {
    auto* log = form.findChild<QListWidget*>();
    if (log == nullptr) {
        return;
    }
    const QDir dir(directory);
    const auto write = [log, device, dir] {
        const std::vector<std::uint8_t> memory =
            device->programMemory(velkor::kUpdateStart, velkor::kUpdateEnd);
        QFile image(dir.filePath(QStringLiteral("memory.bin")));
        if (image.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            image.write(reinterpret_cast<const char*>(memory.data()),
                        static_cast<qint64>(memory.size()));
        }
        QFile lines(dir.filePath(QStringLiteral("log.txt")));
        if (lines.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (int row = 0; row < log->count(); ++row) {
                lines.write(log->item(row)->text().toUtf8() + '\n');
            }
        }
    };
    QAbstractItemModel* model = log->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &form, write);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &form, write);
    QObject::connect(model, &QAbstractItemModel::modelReset, &form, write);
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    return velkor::runShell(
        argc, argv, [] { return std::make_unique<velkor::sim::SimBackend>(); },
        [](velkor::ui::MainWindow& form, velkor::HidBackend& backend) {
            auto& sim = static_cast<velkor::sim::SimBackend&>(backend);
            sim.setChangeNotice([&form] { form.hid().requestScan(); });
            std::shared_ptr<velkor::sim::SimulatedDevice> device = velkor::sim::makeDemoDevice();
            const QString record = qEnvironmentVariable("VELKOR_DEMO_RECORD_DIR");
            if (!record.isEmpty()) {
                recordInto(record, form, device);
            }
            QTimer::singleShot(1s, &form, [&sim, device] { sim.plug(device); });
        });
}
