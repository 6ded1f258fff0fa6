#include "sources/LiveWalk.h"

#include "import/ImportPass.h"
#include "sources/SourceRules.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fts.h>
#include <sys/stat.h>

namespace ostrel::LiveWalk {

namespace {

bool inProgressExtension(const QString& ext) {
    return ext == QLatin1String("crdownload") || ext == QLatin1String("part") ||
           ext == QLatin1String("partial") || ext == QLatin1String("download");
}

QString lowerExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isIoError(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == ESTALE; }

} // namespace

QString identityOf(quint64 device, quint64 inode) {
    // As the import writes it: the device number as a signed 32-bit value.
    return QString::number(qint32(quint32(device))) + u':' + QString::number(inode);
}

DiskListing walk(const QString& root, const QString& spelling, const QString& libraryPath) {
    DiskListing listing;
    QByteArray rootBytes = QFile::encodeName(root);
    char* paths[] = {rootBytes.data(), nullptr};
    FTS* fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts) return listing;
    const QString library = libraryPath.size() > 1 && libraryPath.endsWith(u'/') ? libraryPath.chopped(1)
                                                                               : libraryPath;
    for (;;) {
        errno = 0;
        FTSENT* entry = ::fts_read(fts);
        if (!entry) break;
        const bool isRoot = entry->fts_level == FTS_ROOTLEVEL;
        switch (entry->fts_info) {
        case FTS_DP:
            continue;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            if (isIoError(entry->fts_errno)) listing.ioError = true;
            continue;
        default:
            break;
        }
        const QByteArray bytes(entry->fts_path, qsizetype(entry->fts_pathlen));
        const QString path = QFile::decodeName(bytes);
        if (QFile::encodeName(path) != bytes) {
            // A name that is not text in this locale: it could not be stored and found again.
            if (entry->fts_info == FTS_D) ::fts_set(fts, entry, FTS_SKIP);
            continue;
        }
        const QString name = QFile::decodeName(QByteArray(entry->fts_name, qsizetype(entry->fts_namelen)));
        if (entry->fts_info == FTS_D) {
            if (isRoot) {
                listing.rootListed = true;
                continue;
            }
            const QString ext = lowerExtension(name);
            if (name.startsWith(u'.') || path == library || ext == QLatin1String("download") ||
                ImportPass::bundleExtensions().contains(ext))
                ::fts_set(fts, entry, FTS_SKIP);
            continue;
        }
        if (entry->fts_info != FTS_F || name.startsWith(u'.')) continue; // links, devices, FIFOs, sockets
        if (inProgressExtension(lowerExtension(name))) continue;
        const struct stat* st = entry->fts_statp;
        listing.files.insert(SourceRules::rebased(path, root, spelling),
                             DiskFile{double(st->st_mtim.tv_sec) + double(st->st_mtim.tv_nsec) / 1e9,
                                      qint64(st->st_size), identityOf(st->st_dev, st->st_ino)});
    }
    if (errno != 0 && isIoError(errno)) listing.ioError = true;
    ::fts_close(fts);
    return listing;
}

} // namespace ostrel::LiveWalk
