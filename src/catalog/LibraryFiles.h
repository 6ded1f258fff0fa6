#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// Writing and removing files inside a library without following symbolic links. The library folder
// itself may be reached through a link, but below it every folder is opened with O_NOFOLLOW through
// the descriptor of the one above, so a link standing in for "assets/<id>" or "boards" (or swapped in
// while a write runs) can never send a write, a rename or a removal to a folder outside the library.
// `relative` is a path below `root` with "/" between components; empty, "." and ".." components are
// refused. Each call answers nothing on success, else the reason, to be logged by the caller as
// "couldn’t write <path>: <reason>". Stateless; safe on any thread.
namespace LibraryFiles {

enum class Folders { mustExist, create };

// Replaces root/relative atomically (a temporary file in the same folder, synced, then renamed over the
// old one, whose permissions it keeps). Refuses when a folder on the way or the file itself is a link.
std::optional<QString> write(const QString& root, const QString& relative, const QByteArray& data,
                             Folders folders = Folders::mustExist);

// `write` without waiting for the disk, for a small record written often on the main thread: it
// replaces the old file at once and outlives the program (a crash, a kill), though not always a power
// cut.
std::optional<QString> writeUnsynced(const QString& root, const QString& relative, const QByteArray& data);

struct FileWrite {
    QString relative;
    QByteArray data;
};
// `write` for many files at once, each replaced atomically and checked the same way. Each file's
// contents are on disk before it replaces the old one, but no journal commit is awaited: a crash right
// after may leave the previous version of a file (never a partial one). For files derived from the
// catalog, which a later write or a rebuild brings back in step. One answer per file, in order. Keep batches
// to a few hundred files (each holds two descriptors until it is synced).
std::vector<std::optional<QString>> writeMany(const QString& root, const std::vector<FileWrite>& files);

// Removes the file root/relative; a link in its place is removed as a link. Refuses when a folder on the
// way is a link; a file or folder already missing is success.
std::optional<QString> remove(const QString& root, const QString& relative);

// True when no component of root/relative below root is a symbolic link; components that do not exist
// count as no link.
bool isFreeOfLinks(const QString& root, const QString& relative);

// A file of the library read whole, as sidecars and board files are. The open never waits (O_NONBLOCK)
// and the file is read only once the opened descriptor proves a regular file of at most `maxBytes`
// (fstat), so a FIFO, a device or a socket standing there never blocks or floods the reader; a file
// that grows past the cap while it is read is refused too. A refusal is logged with its path.
struct SmallFile {
    enum class Status { ok, missing, notRegular, tooLarge, unreadable };
    Status status = Status::unreadable;
    QByteArray data; // the whole file when ok
};
SmallFile readSmall(const QString& path, qint64 maxBytes);

} // namespace LibraryFiles

} // namespace ostrel
