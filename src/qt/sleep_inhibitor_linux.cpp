#include "qt/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace velkor {

namespace {

// A logind that does not answer soon is taken as absent: the update waits for this at most.
constexpr int kInhibitTimeoutMs = 1000;

// logind lets the lid switch ignore sleep locks (LidSwitchIgnoreInhibited=yes), so only the
// lid-switch lock keeps a closed laptop awake; polkit grants it on an active seat alone.
constexpr const char* kLocks[] = {"sleep:idle:handle-lid-switch", "sleep:idle"};

} // namespace

// The lock lasts as long as its descriptor is open.
struct SleepInhibitor::Held {
    QDBusUnixFileDescriptor descriptor;
};

SleepInhibitor::SleepInhibitor() = default;
SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::hold(const std::string& who) {
    if (held_) {
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return;
    }
    for (const char* what : kLocks) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QString::fromLatin1(what) << QString::fromStdString(who)
             << QStringLiteral("Обновление прошивки") << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply =
            bus.call(call, QDBus::Block, kInhibitTimeoutMs);
        if (reply.isValid() && reply.value().isValid()) {
            held_ = std::make_unique<Held>(Held{reply.value()});
            return;
        }
        if (reply.error().type() == QDBusError::ServiceUnknown ||
            reply.error().type() == QDBusError::NoReply) {
            return;
        }
    }
}

void SleepInhibitor::release() {
    held_.reset();
}

} // namespace velkor
