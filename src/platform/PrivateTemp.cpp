#include "platform/PrivateTemp.h"

#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::PrivateTemp {
namespace {

// Creates `path` with mode 0700 when missing and accepts it only as a real folder of ours that nobody
// else can enter (a link or someone else's folder planted there is refused).
bool ensurePrivateFolder(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(bytes.constData(), 0700) != 0) return false;
    return true;
}

} // namespace

std::optional<QString> folder() {
    QStringList bases;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) bases << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) bases << cache;
    for (const QString& base : bases) {
        if (!QDir().mkpath(base)) continue;
        const QString path = base + QStringLiteral("/ostrel-tmp");
        if (ensurePrivateFolder(path)) return path;
    }
    return std::nullopt;
}

std::optional<QString> makeFolder(const QString& prefix) {
    const std::optional<QString> base = folder();
    if (!base) return std::nullopt;
    const QString path = *base + u'/' + prefix + newUuid();
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) return std::nullopt;
    return path;
}

} // namespace ostrel::PrivateTemp
