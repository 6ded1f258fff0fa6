/*
 * Subscribes to the sleep signal on construction and passes on just the half that reports waking;
 * listening_ stays false when the bus is missing or the subscription fails.
 */
#include "platform/SleepWatcher.h"

#include <QDBusConnection>

namespace ostrel {

SleepWatcher::SleepWatcher(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    listening_ =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool goingToSleep) {
    if (!goingToSleep) emit woke();
}

} // namespace ostrel
