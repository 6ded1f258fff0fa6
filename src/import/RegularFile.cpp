/*
 * Opens files for reading and refuses whatever is not a regular file, checking the open descriptor
 * rather than the path, so the file checked is the file read. Each way of opening ends in adopt(),
 * which takes over the descriptor and records the file's size and identity. Direct reads pass
 * explicit offsets and share no file position.
 */
#include "import/RegularFile.h"

#include "platform/FolderHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ostrel {

// O_NONBLOCK keeps a FIFO without a writer from blocking the open, so adopt() gets to refuse it.
// `error` is set only on failure.
std::optional<RegularFile> RegularFile::open(const QString& path, int* error) {
    auto fail = [error](int code) -> std::optional<RegularFile> {
        if (error) *error = code;
        return std::nullopt;
    };
    if (path.isEmpty()) return fail(ENOENT);
    // O_NOCTTY: a terminal standing at the path must not become the process's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno);
    return adopt(fd, error);
}

std::optional<RegularFile> RegularFile::openIn(const FolderHandle& folder, const QString& name, int* error) {
    int openError = 0;
    const int fd = folder.openForReading(name, &openError);
    if (fd < 0) {
        if (error) *error = openError;
        return std::nullopt;
    }
    return adopt(fd, error);
}

// Needs an absolute path that does not end in a slash: "/a/b/c.png" opens folder "/a/b", then
// "c.png" inside it.
std::optional<RegularFile> RegularFile::openWithoutLinks(const QString& path, int* error) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (!path.startsWith(u'/') || slash == path.size() - 1) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    // Cleared so that an older errno is not reported as the reason the folder failed to open.
    errno = 0;
    const std::optional<FolderHandle> folder = FolderHandle::openBelow(QStringLiteral("/"), path.left(slash));
    if (!folder) {
        if (error) *error = errno == 0 ? ENOENT : errno;
        return std::nullopt;
    }
    return openIn(*folder, path.mid(slash + 1), error);
}

std::optional<RegularFile> RegularFile::adopt(int fd, int* error) {
    // Wrapped first, so the destructor closes the descriptor on the failing return too.
    RegularFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // `st` starts zeroed, so a failed fstat reports EINVAL.
        if (error) *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    file.size_ = qint64(st.st_size);
    file.device_ = st.st_dev;
    file.inode_ = st.st_ino;
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // Without this check, self-assignment would close the descriptor the object goes on holding.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

QString RegularFile::linkPath() const {
    return QStringLiteral("/proc/self/fd/") + QString::number(fd_);
}

// Opening the /proc link gives the QFile a descriptor and position of its own, so it may outlive
// this object.
std::unique_ptr<QFile> RegularFile::reader() const {
    auto file = std::make_unique<QFile>(linkPath());
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    return file;
}

// All or nothing: reaching the end of the file before `n` bytes returns false, with `out` perhaps
// partly filled.
bool RegularFile::readAt(qint64 offset, char* out, qint64 n) const {
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, size_t(n - done), off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

QByteArray RegularFile::readHead(qint64 maxBytes) const {
    // Bounded by the size recorded at opening, so later growth is not read.
    const qint64 wanted = std::min(maxBytes, size_);
    QByteArray bytes(qsizetype(std::max<qint64>(wanted, 0)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, size_t(wanted - done), off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break; // the file shrank since it was opened
        done += n;
    }
    bytes.truncate(qsizetype(done));
    if (bytes.isNull()) bytes = QByteArray(""); // empty but not null: null means a read error
    return bytes;
}

} // namespace ostrel
