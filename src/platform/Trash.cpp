/*
 * Picks a Trash by comparing device numbers: the home one when the entry shares its volume,
 * otherwise a per-user folder at the volume's mount point. The two moves made by hand keep one
 * order: create the record in "info", which claims a name, then rename the entry into "files"
 * under that name, and remove the record if the rename fails. The overload taking only a path
 * leaves the work to Qt. Failed moves throw TrashError, so a normal return means the entry was
 * moved.
 */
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
    // The path is made absolute first, so that climbing is sure to reach "/". If only "/data"
    // exists, "/data/new/x" gives "/data".
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    struct stat info;
    while (::stat(QFile::encodeName(current).constData(), &info) != 0) {
        if (current == QLatin1String("/")) return current;
        current = QFileInfo(current).path();
    }
    return current;
}

// Follows links and also answers for a path that doesn't exist yet, through its nearest existing
// ancestor.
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
    // With a drive mounted at "/mnt/d", "/mnt/d/a/b" climbs to "/mnt/d" and stops there, because
    // "/mnt" is on another device.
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
    // lstat also sees a dangling link, so a link, a plain file or another user's folder under this
    // name is refused rather than used.
    if (lstatPath(path, info)) return false; // something else is in the way
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool makeTrashLayout(const QString& trash) {
    // The order matters: mkdir makes a single level, so the Trash folder has to exist before its
    // two subfolders.
    return makeOwnFolder(trash) && makeOwnFolder(trash + QStringLiteral("/files")) &&
           makeOwnFolder(trash + QStringLiteral("/info"));
}

QString homeTrash() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// "name (2).ext", "name (3).ext"…: the next name tried when the Trash already holds one.
QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString number = QStringLiteral(" (%1)").arg(n);
    // The number goes before the last dot: "a.tar.gz" becomes "a.tar (2).gz". A name without a
    // dot, or with its only dot in front like ".profile", gets it at the end.
    return dot <= 0 ? name + number : name.left(dot) + number + name.mid(dot);
}

// One write may take only part of the data, so the loop goes on from what was accepted. An
// interrupted call is repeated; a write of zero bytes counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QString> Trash::topdirTrash(const QString& topdir, unsigned uid) {
    const QString base = topdir.endsWith(u'/') && topdir.size() > 1 ? topdir.chopped(1) : topdir;
    // For "/" the prefix is empty, so the result is "/.Trash" and not "//.Trash".
    const QString prefix = base == QLatin1String("/") ? QString() : base;
    const QString admin = prefix + QStringLiteral("/.Trash");
    struct stat info;
    // A shared ".Trash" is used only as a real folder with its sticky bit set, which stops users
    // from renaming or deleting each other's entries. If it doesn't qualify, or our folder in it
    // can't be made, ".Trash-<uid>" is tried next.
    if (lstatPath(admin, info) && S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
        (info.st_mode & S_ISVTX)) {
        const QString own = admin + u'/' + QString::number(uid);
        if (makeTrashLayout(own)) return own;
    }
    const QString user = prefix + QStringLiteral("/.Trash-") + QString::number(uid);
    if (makeTrashLayout(user)) return user;
    return std::nullopt;
}

// Asking has an effect: the Trash folders are created when they are missing, and the answer is
// whether that worked.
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

// The entry must be the one the caller looked at earlier: its identity is compared with `expected`
// before the rename and again afterwards, as the name may pass to another file in between.
void Trash::moveToTrash(const FolderHandle& folder, const QString& name, const FolderHandle::Identity& expected) {
    const QString original = folder.pathOf(name);
    // Always throws, so the optionals checked with it can be dereferenced in the lines that
    // follow.
    const auto fail = [&](const QString& why) {
        throw TrashError(QStringLiteral("couldn’t move %1 to the Trash: %2").arg(original, why));
    };
    const auto errorText = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    const std::optional<struct stat> st = folder.stat(name);
    if (!st) fail(errorText(ENOENT));
    if (FolderHandle::Identity::of(*st) != expected) fail(QStringLiteral("it was replaced"));

    // The Trash of the entry's own volume: a rename never crosses volumes.
    std::optional<QString> trash;
    const std::optional<dev_t> homeDevice = deviceOf(QDir::homePath());
    if (homeDevice && *homeDevice == st->st_dev) {
        trash = homeTrash();
        if (!QDir().mkpath(*trash + QStringLiteral("/files")) || !QDir().mkpath(*trash + QStringLiteral("/info")))
            trash.reset();
    } else {
        trash = topdirTrash(topdirOf(folder.path()), ::getuid());
    }
    if (!trash) fail(QStringLiteral("its volume has no Trash"));
    const std::optional<FolderHandle> files = FolderHandle::open(*trash + QStringLiteral("/files"));
    const std::optional<FolderHandle> info = FolderHandle::open(*trash + QStringLiteral("/info"));
    if (!files || !info) fail(QStringLiteral("its volume has no Trash"));
    // The home Trash was chosen by the home folder's device, but the data folder may lie on
    // another volume. Checking here reports that before any record is written.
    if (files->identity().device != st->st_dev) fail(errorText(EXDEV));

    // The record first, made exclusively: it claims the name in the Trash.
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/") + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                              "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString trashName = n == 1 ? name : numberedName(name, n);
        const QString recordName = trashName + QStringLiteral(".trashinfo");
        int error = 0;
        const int fd = info->createFile(recordName, 0600, &error);
        // Another entry's record holds this name, so the next number is tried.
        if (fd < 0 && error == EEXIST) continue;
        if (fd < 0) fail(errorText(error));
        const bool written = writeAll(fd, record);
        ::close(fd);
        if (!written) {
            info->removeFile(recordName);
            fail(errorText(EIO));
        }
        // "files" can hold an entry without a record, so the rename may find the name taken
        // although the record was new. The record is then withdrawn and the next number tried.
        if (!folder.moveTo(name, *files, trashName, &error)) {
            info->removeFile(recordName);
            if (error == EEXIST) continue;
            fail(errorText(error));
        }
        // Swapped between the look and the move: what went is put back.
        const std::optional<struct stat> moved = files->stat(trashName);
        if (!moved || FolderHandle::Identity::of(*moved) != expected) {
            // The record goes only once the entry is back in its folder. If it can't go back, the
            // record stays, so the entry left in the Trash still has its original path noted.
            if (files->moveTo(trashName, folder, name)) info->removeFile(recordName);
            fail(QStringLiteral("it was replaced"));
        }
        return;
    }
    fail(QStringLiteral("the Trash holds too many files of that name"));
}

// Lets the record name another place than the one the file is moved from, so restoring puts it at
// `restoresTo`. When that is empty or equal to `path`, the ordinary move does.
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
    // Measured on the Trash's own location rather than the home folder, so a data folder on
    // another volume is judged correctly. It needn't exist yet, since deviceOf climbs to an
    // existing ancestor.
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
    // Percent-encoding keeps the path on one line whatever its name holds: "/p/a b.jpg" is written
    // as "/p/a%20b.jpg", with the slashes left as they are.
    const QByteArray record = QByteArrayLiteral("[Trash Info]\nPath=") +
                              QUrl::toPercentEncoding(restoresTo, QByteArrayLiteral("/")) +
                              QByteArrayLiteral("\nDeletionDate=") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                              '\n';
    // For "b.jpg" the names tried are "b.jpg", "b (2).jpg" and so on up to "b (9999).jpg".
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? placeName : numberedName(placeName, n);
        const QByteArray infoPath = QFile::encodeName(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QByteArray filePath = QFile::encodeName(trash + QStringLiteral("/files/") + name);
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            refuse(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool written = writeAll(fd, record);
        ::close(fd);
        struct stat existing;
        // The look finds a name already in use; RENAME_NOREPLACE covers a file that appears
        // between the look and the rename, which would otherwise be overwritten.
        if (written && ::lstat(filePath.constData(), &existing) != 0 &&
            ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, filePath.constData(),
                        RENAME_NOREPLACE) == 0)
            return;
        // Kept before unlink, which may change errno.
        const int error = errno;
        ::unlink(infoPath.constData());
        // A taken name moves on to the next number, now that its record is gone. A record that
        // couldn't be written ends the attempt and is reported as EIO.
        if (written && (error == EEXIST || ::lstat(filePath.constData(), &existing) == 0)) continue;
        refuse(QString::fromLocal8Bit(std::strerror(written ? error : EIO)));
    }
    refuse(QStringLiteral("no free name in the Trash"));
}

std::shared_ptr<Trash> Trash::system() {
    // Made on the first call and shared by all callers; the language runs this initialisation once
    // even when several threads arrive together.
    static const std::shared_ptr<Trash> instance = std::make_shared<Trash>();
    return instance;
}

} // namespace ostrel
