#pragma once

#include <QHash>
#include <QString>

namespace ostrel {

// One regular file found in a live folder.
struct DiskFile {
    double mtime = 0; // content modification time, seconds since 1970
    qint64 size = 0;
    QString fileID; // "device:inode" as the import writes it
    bool rowed = false; // the pass found the file's catalog row
    bool operator==(const DiskFile&) const = default;
};

// The files of a folder, keyed by path in the folder's canonical spelling.
struct DiskListing {
    QHash<QString, DiskFile> files;
    bool rootListed = false; // the root itself could be opened and read
    bool ioError = false;    // the device answered with an I/O error somewhere (a drive pulled mid-walk)
};

namespace LiveWalk {

// Walks `root` (a directory path; relative to each folder's descriptor, so no link inside is followed,
// not even a subfolder swapped for one while the walk runs; one status per entry) for the files a live
// folder shows: regular files only; hidden names, in-progress downloads ("crdownload", "part",
// "partial", "download"), ".download" folders, package folders (the import's bundle extensions) and the
// library folder `libraryPath` with everything below it are skipped, as are names that do not survive
// decoding to text and back. Paths are recorded rebased onto `spelling` (the root's canonical form).
// Any thread; reads nothing but the disk.
DiskListing walk(const QString& root, const QString& spelling, const QString& libraryPath);

// The identity of an open file's status, in the import's "device:inode" form.
QString identityOf(quint64 device, quint64 inode);

} // namespace LiveWalk
} // namespace ostrel
