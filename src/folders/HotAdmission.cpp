/*
 * Decides which files in a hot folder are ready to be taken in, and finds what the library already
 * holds from that folder. forEachArrivedFile drives the walk and tests names, siblings and
 * creation dates before it hands a file to the caller. referencedPaths and copiedHashes query the
 * asset table for the same root, and fileHash supplies the content hash to look up in the result
 * of copiedHashes. What lasts between calls is the hash cache in the caller's HotMemories.
 */
#include "folders/HotAdmission.h"

#include "folders/PathMatch.h"

#include "catalog/LibraryDatabase.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"
#include "import/Sha256.h"
#include "session/LibraryFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel {

bool FileStamp::matches(const FileStamp& other) const {
    // The limit is inclusive: times 100.0 and 100.5 match, 100.0 and 100.6 don't. Matching doesn't
    // chain (100.0, 100.4, 100.8), so it can't replace == in a hashed container.
    return size == other.size && std::abs(mtime - other.mtime) <= 0.5;
}

size_t qHash(const FileStamp& stamp, size_t seed) {
    // -0 and 0 are the same time and must hash alike.
    const double mtime = stamp.mtime == 0 ? 0.0 : stamp.mtime;
    return qHashMulti(seed, stamp.size, mtime);
}

namespace HotAdmission {

const QStringList& inProgressDownloadExtensions() {
    static const QStringList extensions{QStringLiteral("crdownload"), QStringLiteral("part"),
                                        QStringLiteral("partial"), QStringLiteral("download")};
    return extensions;
}

std::optional<FileStamp> fileStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{qint64(st.st_size), double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9};
}

bool hasCopyPlaceholderDate(std::optional<double> created) {
    if (!created)
        return false;
    // Both windows exclude their ends: 86399 s from the constant counts, 86400 s doesn't. The plus
    // sign puts the second constant before 1970. A file without a known creation date has already
    // left as acceptable.
    return std::abs(*created - 443779200.0) < 86400.0 || std::abs(*created + 753552000.0) < 86400.0;
}

bool hasInProgressSibling(const FolderHandle& folder, const QString& name) {
    // The extension goes after the full name, so photo.jpg is held back by photo.jpg.part but not
    // by photo.part.
    for (const QString& ext : inProgressDownloadExtensions())
        if (folder.stat(name + u'.' + ext))
            return true;
    return false;
}

bool isItemFolder(const QString& path) {
    const QString name = PathMatch::lastComponent(path);
    if (name.size() != 36 || QUuid::fromString(name).isNull())
        return false;
    QString parent = path;
    while (parent.size() > 1 && parent.endsWith(u'/'))
        parent.chop(1);
    // Without any slash, lastIndexOf gives -1 and left(-1) keeps the whole text, so the UUID
    // itself is compared with "assets" and the answer is false.
    parent = parent.left(parent.lastIndexOf(u'/'));
    return PathMatch::lastComponent(parent) == u"assets";
}

bool insideOtherLibrary(const QString& folder, const QString& libraryRoot) {
    QString path = folder;
    while (!path.isEmpty()) {
        // Only libraryRoot itself is passed over, by exact text, so both paths must be canonical.
        // The climb continues above it, and an item folder of the open library still counts.
        if (path != libraryRoot && (LibraryFolders::isOstrelLibraryDir(path) || isItemFolder(path)))
            return true;
        QString trimmed = path;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        const qsizetype slash = trimmed.lastIndexOf(u'/');
        // Keeps "/" where left(0) would be empty. /a/b climbs to /a, then to /, whose parent
        // equals itself and ends the loop; a relative path ends after its first component.
        const QString parent = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
        if (parent == path || parent.isEmpty())
            return false;
        path = parent;
    }
    return false;
}

namespace {

std::vector<sql::Value> underValues(const QString& root) {
    const QStringList under = PathMatch::underArguments(root);
    const QStringList range = PathMatch::rangeArguments(root);
    // The order must follow the placeholders in underSql, the under condition before the range
    // condition, so change the two together.
    return {under[0], under[1], range[0], range[1]};
}

QString underSql() {
    return QString::fromLatin1(PathMatch::underCondition) + QStringLiteral(" AND ") +
           QString::fromLatin1(PathMatch::rangeCondition);
}

} // namespace

QSet<QString> referencedPaths(LibraryDatabase& db, const QString& root) {
    try {
        return db.dbQueue().read([&](sql::Connection& c) {
            QSet<QString> out;
            sql::Statement s = c.prepare(QStringLiteral("SELECT sourcePath FROM asset WHERE storage='referenced' AND ") +
                                         underSql());
            s.bindAll(underValues(root));
            while (s.step())
                out.insert(s.text(0));
            return out;
        });
    } catch (const std::exception&) {
        return {};
    }
}

QHash<QString, QSet<QString>> copiedHashes(LibraryDatabase& db, const QString& root) {
    try {
        return db.dbQueue().read([&](sql::Connection& c) {
            QHash<QString, QSet<QString>> out;
            // Empty hashes are left out because fileHash gives the empty text for an unreadable
            // file, which would otherwise match. Several items may share one source path, hence a
            // set per path.
            sql::Statement s = c.prepare(QStringLiteral("SELECT sourcePath, contentHash FROM asset WHERE storage <> "
                                                        "'referenced' AND contentHash <> '' AND ") +
                                         underSql());
            s.bindAll(underValues(root));
            while (s.step())
                out[s.text(0)].insert(s.text(1));
            return out;
        });
    } catch (const std::exception&) {
        return {};
    }
}

QString fileHash(HotMemories& memories, const QString& key, const FolderHandle& folder, const QString& name,
                 const FileStamp& stamp) {
    if (auto cached = memories.hashCache.get(key); cached && cached->stamp == stamp)
        return cached->hash;
    const std::optional<RegularFile> file = RegularFile::openIn(folder, name);
    const QString hash = file ? Sha256::ofFile(*file) : QString();
    // The stamp was taken before the read, so a file that changes meanwhile gets a different stamp
    // next time and is hashed again. A new entry also starts with `reported` false.
    memories.hashCache.put(key, HotMemories::Hash{stamp, hash, false});
    return hash;
}

void forEachArrivedFile(const QString& root, const QString& libraryRoot, bool subfolders, const ArrivedFile& arrived,
                        const std::function<void(const QString& path)>& unnamable) {
    const std::optional<FolderHandle> start = FolderHandle::open(root);
    if (!start) return;
    FolderHandle::Walk walk;
    walk.nameOrder = true;
    walk.enter = [&](const FolderHandle& folder, const FolderHandle::Entry& entry, const FolderHandle::Trail&) {
        const QString path = folder.pathOf(entry.name);
        return subfolders && entry.name[0] != u'.' && path != libraryRoot &&
               !LibraryFolders::isOstrelLibraryDir(path) && !isItemFolder(path) && !ImportPass::isPackage(path);
    };
    walk.visit = [&](const FolderHandle& folder, const FolderHandle::Entry& found, const FolderHandle::Trail& trail) {
        if (found.name[0] == u'.' || !S_ISREG(found.st.st_mode)) return;
        const DirListing::Entry entry{folder.pathOf(found.name), found.name, found.st};
        if (entry.path == libraryRoot || inProgressDownloadExtensions().contains(DirListing::lowerExtension(entry.name)))
            return;
        // These tests come last because they go back to the disk, with up to four sibling lookups,
        // for files that passed on name and type.
        if (hasInProgressSibling(folder, entry.name) || hasCopyPlaceholderDate(folder.birthTime(entry.name))) return;
        arrived(folder, entry, trail);
    };
    if (unnamable)
        walk.unnamable = [&](const QString& path) {
            if (!PathMatch::lastComponent(path).startsWith(u'.')) unnamable(path);
        };
    start->walk(walk);
}

} // namespace HotAdmission
} // namespace ostrel
