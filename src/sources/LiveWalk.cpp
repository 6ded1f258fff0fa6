/*
 * Lists the regular files below a folder, each with its modification time, size and device:inode
 * identity. The walk opens the root and hands it three callbacks: one decides which folders are
 * descended into, one records files and one notes device errors. They share locals of the walk by
 * reference, so they are valid only while it runs.
 */
#include "sources/LiveWalk.h"

#include "import/ImportPass.h"
#include "sources/SourceRules.h"

#include <QFile>

#include "platform/FolderHandle.h"

#include <cerrno>
#include <sys/stat.h>

namespace ostrel::LiveWalk {

namespace {

bool inProgressExtension(const QString& ext) {
    return ext == QLatin1String("crdownload") || ext == QLatin1String("part") ||
           ext == QLatin1String("partial") || ext == QLatin1String("download");
}

QString lowerExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 marks a hidden name, not an extension: ".part" gives an empty string,
    // "a.tar.PART" gives "part".
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isIoError(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == ESTALE; }

} // namespace

// Device numbers above 2147483647 come out negative: device 4294967295 with inode 12 gives
// "-1:12".
QString identityOf(quint64 device, quint64 inode) {
    // As the import writes it: the device number as a signed 32-bit value.
    return QString::number(qint32(quint32(device))) + u':' + QString::number(inode);
}

DiskListing walk(const QString& root, const QString& spelling, const QString& libraryPath) {
    DiskListing listing;
    const std::optional<FolderHandle> start = FolderHandle::open(root);
    if (!start) {
        // This must read errno before another call overwrites it. rootListed stays false, which
        // tells an unreadable root from an empty folder.
        if (isIoError(errno)) listing.ioError = true;
        return listing;
    }
    // The library is recognised by comparing whole paths, so a slash left on the end would keep it
    // from matching.
    const QString library = libraryPath.size() > 1 && libraryPath.endsWith(u'/') ? libraryPath.chopped(1)
                                                                               : libraryPath;
    FolderHandle::Walk walk;
    walk.enter = [&](const FolderHandle& folder, const FolderHandle::Entry& entry, const FolderHandle::Trail&) {
        const QString ext = lowerExtension(entry.name);
        return !entry.name.startsWith(u'.') && folder.pathOf(entry.name) != library &&
               ext != QLatin1String("download") && !ImportPass::bundleExtensions().contains(ext);
    };
    walk.visit = [&](const FolderHandle& folder, const FolderHandle::Entry& entry, const FolderHandle::Trail&) {
        // Links, devices, FIFOs, sockets and the folders not walked are no files of the folder.
        if (!S_ISREG(entry.st.st_mode) || entry.name.startsWith(u'.')) return;
        if (inProgressExtension(lowerExtension(entry.name))) return;
        const struct stat& st = entry.st;
        // Seconds and nanoseconds join into one number: 10 s and 500000000 ns give 10.5.
        listing.files.insert(SourceRules::rebased(folder.pathOf(entry.name), root, spelling),
                             DiskFile{double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9,
                                      qint64(st.st_size), identityOf(st.st_dev, st.st_ino)});
    };
    walk.failed = [&](int error) {
        if (isIoError(error)) listing.ioError = true;
    };
    listing.rootListed = start->walk(walk);
    return listing;
}

} // namespace ostrel::LiveWalk
