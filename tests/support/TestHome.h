#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace ostrel::test {

// Points HOME and the XDG folders (config, data, cache, runtime) into `root`, a per-run temporary
// folder, so no test reads or writes the developer's real settings. Call before the application object
// is made: Qt reads these once.
inline void useTemporaryHome(const QString& root) {
    for (const char* sub : {"/config", "/data", "/cache", "/runtime"})
        QDir().mkpath(root + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
}

} // namespace ostrel::test
