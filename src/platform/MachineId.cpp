#include "platform/MachineId.h"

#include <QFile>

namespace ostrel {

std::optional<QString> MachineId::read() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString id = QString::fromLatin1(file.read(256)).trimmed();
        if (!id.isEmpty()) return id;
    }
    return std::nullopt;
}

} // namespace ostrel
