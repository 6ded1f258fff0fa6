#include "platform/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

bool lstatPath(const QString& path, struct stat& info) {
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The nearest folder at or above `path` that exists, so a Trash can be judged for a path not yet made.
QString existingAncestor(const QString& path) {
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    struct stat info;
    while (::stat(QFile::encodeName(current).constData(), &info) != 0) {
        if (current == QLatin1String("/")) return current;
        current = QFileInfo(current).path();
    }
    return current;
}

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(existingAncestor(path)).constData(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The mount point of the volume holding `path`: the highest ancestor on the same device.
QString topdirOf(const QString& path) {
    QString current = existingAncestor(path);
    struct stat info;
    if (::stat(QFile::encodeName(current).constData(), &info) != 0) return QStringLiteral("/");
    const dev_t device = info.st_dev;
    while (current != QLatin1String("/")) {
        const QString parent = QFileInfo(current).path();
        struct stat parentInfo;
        if (::stat(QFile::encodeName(parent).constData(), &parentInfo) != 0 || parentInfo.st_dev != device)
            break;
        current = parent;
    }
    return current;
}

// A Trash folder must be a real folder of ours, never a link that could send files elsewhere.
bool isOwnFolder(const QString& path) {
    struct stat info;
    return lstatPath(path, info) && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

bool makeOwnFolder(const QString& path) {
    if (isOwnFolder(path)) return true;
    struct stat info;
    if (lstatPath(path, info)) return false; // something else is in the way
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool makeTrashLayout(const QString& trash) {
    return makeOwnFolder(trash) && makeOwnFolder(trash + QStringLiteral("/files")) &&
           makeOwnFolder(trash + QStringLiteral("/info"));
}

QString homeTrash() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

} // namespace

std::optional<QString> Trash::topdirTrash(const QString& topdir, unsigned uid) {
    const QString base = topdir.endsWith(u'/') && topdir.size() > 1 ? topdir.chopped(1) : topdir;
    const QString prefix = base == QLatin1String("/") ? QString() : base;
    const QString admin = prefix + QStringLiteral("/.Trash");
    struct stat info;
    if (lstatPath(admin, info) && S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
        (info.st_mode & S_ISVTX)) {
        const QString own = admin + u'/' + QString::number(uid);
        if (makeTrashLayout(own)) return own;
    }
    const QString user = prefix + QStringLiteral("/.Trash-") + QString::number(uid);
    if (makeTrashLayout(user)) return user;
    return std::nullopt;
}

bool Trash::volumeHasTrash(const QString& path) {
    const std::optional<dev_t> device = deviceOf(path);
    if (!device) return false;
    const std::optional<dev_t> homeDevice = deviceOf(QDir::homePath());
    if (homeDevice && *homeDevice == *device) {
        const QString trash = homeTrash();
        return QDir().mkpath(trash + QStringLiteral("/files")) &&
               QDir().mkpath(trash + QStringLiteral("/info"));
    }
    return topdirTrash(topdirOf(path), ::getuid()).has_value();
}

void Trash::moveToTrash(const QString& path) {
    QFile file(path);
    if (!file.moveToTrash()) {
        const QString reason = file.errorString();
        throw TrashError(QStringLiteral("couldn’t move %1 to the Trash%2")
                             .arg(path, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
}

void Trash::moveToTrashAs(const QString& path, const QString& restoresTo) {
    if (restoresTo.isEmpty() || restoresTo == path) {
        moveToTrash(path);
        return;
    }
    auto refuse = [&](const QString& why) {
        throw TrashError(QStringLiteral("couldn’t move %1 to the Trash: %2").arg(path, why));
    };
    if (!restoresTo.startsWith(u'/')) refuse(QStringLiteral("the place to restore it to isn’t absolute"));
    struct stat info;
    if (!lstatPath(path, info)) refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // The Trash of the volume the file is on, so the move is one rename.
    QString trash;
    const std::optional<dev_t> homeDevice = deviceOf(homeTrash());
    if (homeDevice && *homeDevice == info.st_dev) {
        trash = homeTrash();
        if (!QDir().mkpath(trash + QStringLiteral("/files")) || !QDir().mkpath(trash + QStringLiteral("/info")))
            refuse(QStringLiteral("the Trash folder can’t be made"));
    } else if (const std::optional<QString> topdir = topdirTrash(topdirOf(path), ::getuid())) {
        trash = *topdir;
    } else {
        refuse(QStringLiteral("its volume has no Trash"));
    }

    // The entry's name is the restore place's; a name already in the Trash gets a number, as file
    // managers do ("b (2).jpg"). The info file is made first and exclusively, which reserves the name.
    const QString placeName = QFileInfo(restoresTo).fileName();
    const QByteArray record = QByteArrayLiteral("[Trash Info]\nPath=") +
                              QUrl::toPercentEncoding(restoresTo, QByteArrayLiteral("/")) +
                              QByteArrayLiteral("\nDeletionDate=") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                              '\n';
    for (int n = 1; n < 10000; ++n) {
        const qsizetype dot = placeName.lastIndexOf(u'.');
        const QString number = QStringLiteral(" (%1)").arg(n);
        const QString name = n == 1 ? placeName
                             : dot <= 0 ? placeName + number
                                        : placeName.left(dot) + number + placeName.mid(dot);
        const QByteArray infoPath = QFile::encodeName(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QByteArray filePath = QFile::encodeName(trash + QStringLiteral("/files/") + name);
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            refuse(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool written = ::write(fd, record.constData(), size_t(record.size())) == record.size();
        ::close(fd);
        struct stat existing;
        if (written && ::lstat(filePath.constData(), &existing) != 0 &&
            ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, filePath.constData(),
                        RENAME_NOREPLACE) == 0)
            return;
        const int error = errno;
        ::unlink(infoPath.constData());
        if (written && (error == EEXIST || ::lstat(filePath.constData(), &existing) == 0)) continue;
        refuse(QString::fromLocal8Bit(std::strerror(written ? error : EIO)));
    }
    refuse(QStringLiteral("no free name in the Trash"));
}

std::shared_ptr<Trash> Trash::system() {
    static const std::shared_ptr<Trash> instance = std::make_shared<Trash>();
    return instance;
}

} // namespace ostrel
