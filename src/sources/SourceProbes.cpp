#include "sources/SourceProbes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace ostrel::SourceProbes {

namespace {

bool statOf(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The mount source (device) of the file system with this device number, from mountinfo.
std::optional<QString> mountSource(dev_t device) {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields[2] != wanted) continue;
        const qsizetype dash = fields.indexOf("-");
        if (dash < 0 || dash + 2 >= fields.size()) continue;
        return QFile::decodeName(fields[dash + 2]);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> volumeIdentity(const QString& path) {
    struct stat st {};
    if (!statOf(path, st)) return std::nullopt;
    const std::optional<QString> source = mountSource(st.st_dev);
    if (!source || !source->startsWith(QLatin1String("/dev/"))) return std::nullopt;
    const QString device = QFileInfo(*source).canonicalFilePath();
    if (device.isEmpty()) return std::nullopt;
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    for (const QFileInfo& link : byUuid.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.canonicalFilePath() == device) return QStringLiteral("uuid:") + link.fileName();
    return std::nullopt;
}

bool persistentIdentities(const QString& path) {
    struct statfs fs {};
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // XFS
    case 0x9123683EUL: // Btrfs
    case 0xF2F52010UL: // F2FS
    case 0x2FC12FC1UL: // ZFS
    case 0x01021994UL: // tmpfs
        return true;
    default:
        return false;
    }
}

std::optional<bool> caseInsensitive(const QString& path) {
    struct stat st {};
    if (!statOf(path, st)) return std::nullopt;
    QStringList parts = QDir::cleanPath(path).split(u'/');
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        QString swapped;
        bool letters = false;
        for (const QChar ch : parts[i]) {
            if (ch.isLower()) {
                swapped += ch.toUpper();
                letters = true;
            } else if (ch.isUpper()) {
                swapped += ch.toLower();
                letters = true;
            } else {
                swapped += ch;
            }
        }
        if (!letters || swapped == parts[i]) continue;
        QStringList other = parts;
        other[i] = swapped;
        struct stat alt {};
        if (!statOf(other.join(u'/'), alt)) return false;
        return alt.st_dev == st.st_dev && alt.st_ino == st.st_ino;
    }
    return std::nullopt;
}

} // namespace ostrel::SourceProbes
