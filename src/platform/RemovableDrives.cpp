/*
 * Finds which drive a path belongs to from its text alone, then looks in the mount table to see
 * whether something is mounted there. A path outside the drive folders ends at the first step and
 * counts as connected. The root and the table's location are shared settings behind one mutex;
 * they are copied out under the lock, so it isn't held while files are read.
 */
#include "platform/RemovableDrives.h"

#include "platform/MountMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include <mutex>

namespace ostrel {

namespace {

struct System {
    QString root; // stands for "/"; empty: the real one
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
};

std::mutex systemMutex;
System& system() {
    static System instance;
    return instance;
}

System currentSystem() {
    std::lock_guard lock(systemMutex);
    return system();
}

// Without a readable mount table: whether another file system is mounted on the folder (its device
// differs from its parent's, or it is its own parent).
bool deviceDiffersFromParent(const QString& path) {
    struct stat here {
    }, parent{};
    // A path that can't be examined counts as not mounted, which notConnected reports as a missing
    // drive.
    if (::stat(QFile::encodeName(path).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) != 0)
        return false;
    return here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
}

bool mounted(const QString& mountPoint, const QString& mountInfo) {
    QFile table(mountInfo);
    if (!table.open(QIODevice::ReadOnly)) return deviceDiffersFromParent(mountPoint);
    // The proc file reports size 0: read until the end.
    const std::vector<MountEntry> mounts = MountTable::parse(table.readAll());
    // A table without entries is treated like an unreadable one; searching it would make every
    // drive look disconnected.
    if (mounts.empty()) return deviceDiffersFromParent(mountPoint);
    for (const MountEntry& mount : mounts)
        if (mount.mountPoint == mountPoint) return true;
    return false;
}

} // namespace

QString RemovableDrives::mountPointOf(const QString& path) {
    const System sys = currentSystem();
    const QString clean = QDir::cleanPath(path);
    QString relative;
    if (sys.root.isEmpty()) {
        if (!clean.startsWith(u'/')) return {};
        relative = clean;
    } else {
        const QString root = QDir::cleanPath(sys.root);
        // The added slash keeps a sibling out: with the root "/tmp/sys", "/tmp/system/mnt/d" is
        // refused.
        if (!clean.startsWith(root + u'/')) return {};
        relative = clean.mid(root.size());
    }
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    // How many leading parts name the mount point. "/run/media/u/usb/a.jpg" has five parts and
    // depth 4, giving "/run/media/u/usb"; "/media/u" has only two, so it names no drive and the
    // depth stays 0.
    qsizetype depth = 0;
    if (parts.size() >= 3 && parts[0] == QLatin1String("media"))
        depth = 3;
    else if (parts.size() >= 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
        depth = 4;
    else if (parts.size() >= 2 && parts[0] == QLatin1String("mnt"))
        depth = 2;
    if (depth == 0) return {};
    return QDir::cleanPath(sys.root) + u'/' + parts.mid(0, depth).join(u'/');
}

bool RemovableDrives::notConnected(const QString& path) {
    const QString mountPoint = mountPointOf(path);
    if (mountPoint.isEmpty()) return false;
    if (!QFileInfo(mountPoint).isDir()) return true;
    return !mounted(mountPoint, currentSystem().mountInfo);
}

void RemovableDrives::setSystemForTesting(const QString& root, const QString& mountInfo) {
    std::lock_guard lock(systemMutex);
    system().root = root;
    system().mountInfo = mountInfo.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : mountInfo;
}

} // namespace ostrel
