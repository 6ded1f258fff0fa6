#include "catalog/LibraryFiles.h"

#include "platform/Log.h"
#include "platform/Stripes.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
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

// Folders below the root already opened during one call, by their path below the root; the folder
// holding each file is not kept here (each file's own descriptor holds it until the file is renamed).
using FolderCache = std::unordered_map<QString, Descriptor>;

Descriptor openRoot(const QString& root) {
    return Descriptor(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QString rootFailure(int error) {
    return QStringLiteral("the library folder cannot be opened: %1").arg(systemError(error));
}

// The folder holding the last component, opened component by component from `root` (a descriptor of
// the library folder) without following links. `missing` is set (and nothing returned) when a folder on
// the way does not exist and may not be made.
struct Opened {
    Descriptor folder;
    std::optional<QString> failure;
    bool missing = false;
};

Opened openParent(int root, const QStringList& parts, Folders folders, FolderCache& cache) {
    Opened out;
    int current = root;
    QString shown;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        shown += (shown.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        const bool last = i + 2 == parts.size();
        if (!last) {
            const auto cached = cache.find(shown);
            if (cached != cache.end()) {
                current = cached->second.get();
                continue;
            }
        }
        const QByteArray name = QFile::encodeName(parts[i]);
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current, name.constData(), flags);
        if (fd < 0 && errno == ENOENT && folders == Folders::create) {
            if (::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST) {
                out.failure = QStringLiteral("“%1” cannot be made: %2").arg(shown, systemError(errno));
                return out;
            }
            fd = ::openat(current, name.constData(), flags);
        }
        if (fd < 0) {
            const int error = errno;
            out.missing = error == ENOENT;
            if (isLink(current, name))
                out.failure = linkRefusal(shown);
            else if (error == ENOENT)
                out.failure = QStringLiteral("“%1” does not exist").arg(shown);
            else
                out.failure = QStringLiteral("“%1” cannot be opened: %2").arg(shown, systemError(error));
            return out;
        }
        if (last) {
            out.folder = Descriptor(fd);
            return out;
        }
        current = cache.emplace(shown, Descriptor(fd)).first->second.get();
    }
    // A file directly in the root: its folder is the root itself.
    out.folder = Descriptor(::dup(root));
    if (!out.folder) out.failure = rootFailure(errno);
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

// One file of a batch between its steps: written to its temporary, not yet flushed and renamed.
struct Staged {
    Descriptor dir;
    Descriptor file;
    QByteArray temporary;
    QByteArray name;
};

// Checks the path, opens its folder and writes the temporary file; nothing staged on failure.
std::optional<QString> stage(int root, const FileWrite& write, Folders folders, FolderCache& cache,
                             Staged& s) {
    const std::optional<QStringList> parts = components(write.relative);
    if (!parts) return QStringLiteral("“%1” is not a path inside the library").arg(write.relative);
    Opened parent = openParent(root, *parts, folders, cache);
    if (parent.failure) return parent.failure;
    const int dir = parent.folder.get();
    const QByteArray name = QFile::encodeName(parts->last());
    mode_t mode = 0666; // narrowed by the umask, as a new file would be
    struct stat existing;
    if (::fstatat(dir, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) return linkRefusal(write.relative);
        if (!S_ISREG(existing.st_mode)) return QStringLiteral("“%1” is not a file").arg(write.relative);
        mode = existing.st_mode & 07777;
    }
    QByteArray temporary =
        "." + name + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
    Descriptor file(
        ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return systemError(errno);
    if (mode != 0666) ::fchmod(file.get(), mode); // the old file's permissions, not the umask's
    if (!writeAll(file.get(), write.data)) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return systemError(error);
    }
    s = Staged{std::move(parent.folder), std::move(file), std::move(temporary), name};
    return std::nullopt;
}

// Renames a staged file over the old one once `flushed` said its contents are on disk.
std::optional<QString> commit(Staged& s, bool flushed) {
    std::optional<QString> failure;
    if (!flushed || ::close(s.file.release()) != 0 ||
        // renameat replaces a name and never follows a link standing at it.
        ::renameat(s.dir.get(), s.temporary.constData(), s.dir.get(), s.name.constData()) != 0) {
        failure = systemError(errno);
        ::unlinkat(s.dir.get(), s.temporary.constData(), 0);
    }
    s = Staged();
    return failure;
}

// The files numbered first, first + step, … of a batch: every temporary file is written before any is
// flushed. Writeback of all of them is started first, then each is waited for. Unlike a per-file
// data sync this waits for no journal commit (which on a busy disk also waits for other programs'
// data); the renames become durable with the file system's next commit, and after a crash each file
// is either the old or the new one, never a partial one. Where the call is not supported each file
// gets a data sync instead.
void writeStriped(int root, const std::vector<FileWrite>& files, size_t first, size_t step,
                  std::vector<std::optional<QString>>& failures) {
    FolderCache cache;
    std::vector<Staged> staged(files.size());
    for (size_t i = first; i < files.size(); i += step)
        failures[i] = stage(root, files[i], Folders::mustExist, cache, staged[i]);
    for (size_t i = first; i < files.size(); i += step)
        if (staged[i].file) ::sync_file_range(staged[i].file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    for (size_t i = first; i < files.size(); i += step) {
        Staged& s = staged[i];
        if (!s.file) continue;
        const bool flushed = ::sync_file_range(s.file.get(), 0, 0,
                                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                   SYNC_FILE_RANGE_WAIT_AFTER) == 0 ||
                             (errno != EIO && ::fdatasync(s.file.get()) == 0);
        failures[i] = commit(s, flushed);
    }
}

} // namespace

std::optional<QString> write(const QString& root, const QString& relative, const QByteArray& data,
                             Folders folders) {
    const Descriptor rootFolder = openRoot(root);
    if (!rootFolder) return rootFailure(errno);
    FolderCache cache;
    Staged s;
    if (std::optional<QString> failure = stage(rootFolder.get(), {relative, data}, folders, cache, s))
        return failure;
    return commit(s, ::fdatasync(s.file.get()) == 0);
}

std::optional<QString> writeUnsynced(const QString& root, const QString& relative, const QByteArray& data) {
    const Descriptor rootFolder = openRoot(root);
    if (!rootFolder) return rootFailure(errno);
    FolderCache cache;
    Staged s;
    if (std::optional<QString> failure = stage(rootFolder.get(), {relative, data}, Folders::mustExist, cache, s))
        return failure;
    return commit(s, true);
}

std::vector<std::optional<QString>> writeMany(const QString& root, const std::vector<FileWrite>& files) {
    std::vector<std::optional<QString>> failures(files.size());
    const Descriptor rootFolder = openRoot(root);
    if (!rootFolder) {
        const QString failure = rootFailure(errno);
        std::fill(failures.begin(), failures.end(), failure);
        return failures;
    }
    // Most of a file's time is spent in the file system (creating, flushing, renaming, freeing the old
    // one), so a batch is shared among a few threads. Each file is written by one of them, so the
    // order of writes to one file is the order of the batches.
    constexpr size_t filesPerThread = 16;
    constexpr size_t maxThreads = 4;
    const size_t threads = std::clamp<size_t>(files.size() / filesPerThread, 1, maxThreads);
    runStripes(threads, [&](size_t stripe, size_t stripes) {
        writeStriped(rootFolder.get(), files, stripe, stripes, failures);
    });
    return failures;
}

std::optional<QString> remove(const QString& root, const QString& relative) {
    const std::optional<QStringList> parts = components(relative);
    if (!parts) return QStringLiteral("“%1” is not a path inside the library").arg(relative);
    const Descriptor rootFolder = openRoot(root);
    if (!rootFolder) return errno == ENOENT ? std::nullopt : std::optional<QString>(rootFailure(errno));
    FolderCache cache;
    Opened parent = openParent(rootFolder.get(), *parts, Folders::mustExist, cache);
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

SmallFile readSmall(const QString& path, qint64 maxBytes) {
    SmallFile out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.status = errno == ENOENT ? SmallFile::Status::missing : SmallFile::Status::unreadable;
        return out;
    }
    const auto refuse = [&](SmallFile::Status status, const QString& why) {
        ::close(fd);
        logLine(QStringLiteral("not reading %1: %2").arg(path, why));
        out.status = status;
        return out;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return out;
    }
    if (!S_ISREG(st.st_mode)) return refuse(SmallFile::Status::notRegular, QStringLiteral("it isn’t a regular file"));
    const auto tooLarge = [&] {
        return refuse(SmallFile::Status::tooLarge,
                      QStringLiteral("it is larger than %1 bytes, far more than such a file ever holds").arg(maxBytes));
    };
    if (st.st_size > maxBytes) return tooLarge();
    // One byte more than the cap tells a file that grew past it.
    QByteArray data(qsizetype(std::min<qint64>(st.st_size, maxBytes) + 1), Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        if (done == data.size()) {
            if (done > maxBytes) return tooLarge();
            data.resize(qsizetype(std::min<qint64>(done * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        done += n;
    }
    ::close(fd);
    if (done > maxBytes) return tooLarge();
    data.truncate(qsizetype(done));
    out.status = SmallFile::Status::ok;
    out.data = std::move(data);
    return out;
}

} // namespace ostrel::LibraryFiles
