#include "platform/MachineId.h"

#include <QFile>
#include <QSysInfo>

namespace ostrel {

std::optional<QString> MachineId::read() {
    // Qt reads /etc/machine-id, and D-Bus's copy only when that file cannot be opened.
    const QByteArray id = QSysInfo::machineUniqueId().trimmed();
    if (!id.isEmpty()) return QString::fromLatin1(id);
    // An empty /etc/machine-id (containers, a first boot) may still leave an identifier in D-Bus's copy.
    QFile file(QStringLiteral("/var/lib/dbus/machine-id"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString fallback = QString::fromLatin1(file.read(256)).trimmed();
    if (fallback.isEmpty()) return std::nullopt;
    return fallback;
}

} // namespace ostrel
