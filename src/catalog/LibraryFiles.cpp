#include "catalog/LibraryFiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::LibraryFiles {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString linkRefusal(const QString& shown) {
    return QStringLiteral("“%1” is a symbolic link; nothing in a library is written through one").arg(shown);
}

std::optional<QStringList> components(const QString& relative) {
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return std::nullopt;
    return parts;
}

bool isLink(int dir, const QByteArray& name) {
    struct stat info;
    return ::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder holding the last component, opened component by component without following links.
// `missing` is set (and nothing returned) when a folder on the way does not exist and may not be made.
struct Opened {
    Descriptor folder;
    std::optional<QString> failure;
    bool missing = false;
};

Opened openParent(const QString& root, const QStringList& parts, Folders folders) {
    Opened out;
    out.folder = Descriptor(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) {
        out.missing = errno == ENOENT;
        out.failure = QStringLiteral("the library folder cannot be opened: %1").arg(systemError(errno));
        return out;
    }
    QString shown;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        shown += (shown.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(out.folder.get(), name.constData(), flags);
        if (fd < 0 && errno == ENOENT && folders == Folders::create) {
            if (::mkdirat(out.folder.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
                out.failure = QStringLiteral("“%1” cannot be made: %2").arg(shown, systemError(errno));
                return out;
            }
            fd = ::openat(out.folder.get(), name.constData(), flags);
        }
        if (fd < 0) {
            const int error = errno;
            out.missing = error == ENOENT;
            if (isLink(out.folder.get(), name))
                out.failure = linkRefusal(shown);
            else if (error == ENOENT)
                out.failure = QStringLiteral("“%1” does not exist").arg(shown);
            else
                out.failure = QStringLiteral("“%1” cannot be opened: %2").arg(shown, systemError(error));
            out.folder = Descriptor();
            return out;
        }
        out.folder = Descriptor(fd);
    }
    return out;
}

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

std::optional<QString> write(const QString& root, const QString& relative, const QByteArray& data,
                             Folders folders) {
    const std::optional<QStringList> parts = components(relative);
    if (!parts) return QStringLiteral("“%1” is not a path inside the library").arg(relative);
    Opened parent = openParent(root, *parts, folders);
    if (parent.failure) return parent.failure;
    const int dir = parent.folder.get();
    const QByteArray name = QFile::encodeName(parts->last());

    mode_t mode = 0666; // narrowed by the umask, as a new file would be
    struct stat existing;
    if (::fstatat(dir, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) return linkRefusal(relative);
        if (!S_ISREG(existing.st_mode)) return QStringLiteral("“%1” is not a file").arg(relative);
        mode = existing.st_mode & 07777;
    }

    const QByteArray temporary =
        "." + name + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
    Descriptor file(
        ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return systemError(errno);
    if (mode != 0666) ::fchmod(file.get(), mode); // the old file's permissions, not the umask's
    if (!writeAll(file.get(), data) || ::fdatasync(file.get()) != 0) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return systemError(error);
    }
    if (::close(file.release()) != 0) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return systemError(error);
    }
    // renameat replaces a name and never follows a link standing at it.
    if (::renameat(dir, temporary.constData(), dir, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return systemError(error);
    }
    return std::nullopt;
}

std::vector<std::optional<QString>> writeMany(const QString& root, const std::vector<FileWrite>& files) {
    // Each file goes through the same checks and steps as `write`, but every temporary file is written
    // before any is flushed.
    struct Staged {
        Descriptor dir;
        Descriptor file;
        QByteArray temporary;
        QByteArray name;
    };
    std::vector<std::optional<QString>> failures(files.size());
    std::vector<Staged> staged(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::optional<QStringList> parts = components(files[i].relative);
        if (!parts) {
            failures[i] = QStringLiteral("“%1” is not a path inside the library").arg(files[i].relative);
            continue;
        }
        Opened parent = openParent(root, *parts, Folders::mustExist);
        if (parent.failure) {
            failures[i] = parent.failure;
            continue;
        }
        Staged& s = staged[i];
        s.dir = std::move(parent.folder);
        s.name = QFile::encodeName(parts->last());
        mode_t mode = 0666;
        struct stat existing;
        if (::fstatat(s.dir.get(), s.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(existing.st_mode)) {
                failures[i] = linkRefusal(files[i].relative);
                s.dir = Descriptor();
                continue;
            }
            if (!S_ISREG(existing.st_mode)) {
                failures[i] = QStringLiteral("“%1” is not a file").arg(files[i].relative);
                s.dir = Descriptor();
                continue;
            }
            mode = existing.st_mode & 07777;
        }
        s.temporary =
            "." + s.name + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        s.file = Descriptor(::openat(s.dir.get(), s.temporary.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!s.file) {
            failures[i] = systemError(errno);
            s.dir = Descriptor();
            continue;
        }
        if (mode != 0666) ::fchmod(s.file.get(), mode);
        if (!writeAll(s.file.get(), files[i].data)) {
            failures[i] = systemError(errno);
            ::unlinkat(s.dir.get(), s.temporary.constData(), 0);
            s = Staged();
        }
    }
    // Every temporary file's contents reach the disk before any rename: writeback of all of them is
    // started first, then each is waited for. Unlike a per-file data sync this waits for no journal
    // commit (which on a busy disk also waits for other programs' data); the renames become durable
    // with the file system's next commit, and after a crash each file is either the old or the new
    // one, never a partial one. Where the call is not supported each file gets a data sync instead.
    for (const Staged& s : staged)
        if (s.file) ::sync_file_range(s.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    for (size_t i = 0; i < files.size(); ++i) {
        Staged& s = staged[i];
        if (!s.file) continue;
        const bool written = ::sync_file_range(s.file.get(), 0, 0,
                                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                   SYNC_FILE_RANGE_WAIT_AFTER) == 0 ||
                             (errno != EIO && ::fdatasync(s.file.get()) == 0);
        if (!written || ::close(s.file.release()) != 0 ||
            ::renameat(s.dir.get(), s.temporary.constData(), s.dir.get(), s.name.constData()) != 0) {
            failures[i] = systemError(errno);
            ::unlinkat(s.dir.get(), s.temporary.constData(), 0);
        }
        s = Staged();
    }
    return failures;
}

std::optional<QString> remove(const QString& root, const QString& relative) {
    const std::optional<QStringList> parts = components(relative);
    if (!parts) return QStringLiteral("“%1” is not a path inside the library").arg(relative);
    Opened parent = openParent(root, *parts, Folders::mustExist);
    if (parent.missing) return std::nullopt;
    if (parent.failure) return parent.failure;
    const QByteArray name = QFile::encodeName(parts->last());
    if (::unlinkat(parent.folder.get(), name.constData(), 0) != 0 && errno != ENOENT)
        return systemError(errno);
    return std::nullopt;
}

bool isFreeOfLinks(const QString& root, const QString& relative) {
    const std::optional<QStringList> parts = components(relative);
    if (!parts) return false;
    QString path = root;
    for (const QString& part : *parts) {
        path += u'/' + part;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return true; // nothing further exists
        if (S_ISLNK(info.st_mode)) return false;
    }
    return true;
}

} // namespace ostrel::LibraryFiles
