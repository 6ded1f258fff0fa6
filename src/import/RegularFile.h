#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace ostrel {

class FolderHandle;

// A file opened for reading only once it proved to be a regular file. Files come from outside: a FIFO
// or a device named like an image would block a reader forever or never end. The open never waits
// (O_NONBLOCK) and the check is made on the opened descriptor (fstat), so what was checked is what is
// read. Every reader of the import opens files through this class; libraries that open files by name
// (Exiv2, libheif, FFmpeg) are given linkPath(), a name of this very open file, never the path again.
class RegularFile {
public:
    // None when the path cannot be opened or is not a regular file (FIFO, device, socket, folder); then
    // `error`, when given, says why: open's errno, EISDIR for a folder, EINVAL for anything else.
    static std::optional<RegularFile> open(const QString& path, int* error = nullptr);
    // The same for the entry `name` of an open folder, reached through its descriptor: a link standing
    // there is refused (ELOOP), never followed.
    static std::optional<RegularFile> openIn(const FolderHandle& folder, const QString& name, int* error = nullptr);
    // The file at the absolute `path`, reached one name at a time from "/" through no symbolic link: a
    // path that crosses one (ELOOP, ENOTDIR) is refused, so a canonical path can't be led elsewhere.
    static std::optional<RegularFile> openWithoutLinks(const QString& path, int* error = nullptr);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    qint64 size() const { return size_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // The open descriptor, owned by this object, at offset 0 until the caller reads from it; for
    // callers that stream or copy the whole file (read, copy_file_range).
    int descriptor() const { return fd_; }
    // "/proc/self/fd/<n>" while the file is open: opening it opens this same file, with its own position.
    QString linkPath() const;
    // A new reader of the whole file with its own position; null when it cannot be opened.
    std::unique_ptr<QFile> reader() const;
    // Up to `maxBytes` from the start of the file (the whole file when the file is smaller); null on a
    // read error.
    QByteArray readHead(qint64 maxBytes) const;
    // Exactly n bytes at `offset`; false when they cannot all be read.
    bool readAt(qint64 offset, char* out, qint64 n) const;

private:
    explicit RegularFile(int fd) : fd_(fd) {}
    static std::optional<RegularFile> adopt(int fd, int* error);
    int fd_ = -1;
    qint64 size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace ostrel
