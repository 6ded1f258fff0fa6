#include "folders/HotAdmission.h"

#include "folders/PathMatch.h"

#include "catalog/LibraryDatabase.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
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

std::optional<double> creationTime(const QString& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) / 1e9;
}

bool hasCopyPlaceholderDate(std::optional<double> created) {
    if (!created)
        return false;
    return std::abs(*created - 443779200.0) < 86400.0 || std::abs(*created + 753552000.0) < 86400.0;
}

bool hasInProgressSibling(const QString& path) {
    for (const QString& ext : inProgressDownloadExtensions())
        if (QFileInfo::exists(path + u'.' + ext))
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
    parent = parent.left(parent.lastIndexOf(u'/'));
    return PathMatch::lastComponent(parent) == u"assets";
}

bool insideOtherLibrary(const QString& folder, const QString& libraryRoot) {
    QString path = folder;
    while (!path.isEmpty()) {
        if (path != libraryRoot && (LibraryFolders::isOstrelLibraryDir(path) || isItemFolder(path)))
            return true;
        QString trimmed = path;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        const qsizetype slash = trimmed.lastIndexOf(u'/');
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

QString fileHash(HotMemories& memories, const QString& key, const QString& path, const FileStamp& stamp) {
    if (auto cached = memories.hashCache.get(key); cached && cached->stamp == stamp)
        return cached->hash;
    const QString hash = ImportService::sha256(path);
    memories.hashCache.put(key, HotMemories::Hash{stamp, hash, false});
    return hash;
}

void forEachArrivedFile(const QString& root, const QString& libraryRoot, bool subfolders,
                        const std::function<void(const DirListing::Entry&)>& arrived,
                        const std::function<void(const QString& path)>& unnamable) {
    std::vector<QString> stack{root};
    while (!stack.empty()) {
        const QString dir = std::move(stack.back());
        stack.pop_back();
        std::vector<DirListing::Entry> entries;
        DirListing::list(
            dir,
            [&](const DirListing::Entry& entry) {
                entries.push_back(entry);
                return DirListing::Visit::next;
            },
            unnamable);
        std::sort(entries.begin(), entries.end(),
                  [](const DirListing::Entry& a, const DirListing::Entry& b) { return a.name < b.name; });
        std::vector<QString> below;
        for (const DirListing::Entry& entry : entries) {
            if (entry.path == libraryRoot) continue;
            if (S_ISDIR(entry.st.st_mode)) {
                if (subfolders && !LibraryFolders::isOstrelLibraryDir(entry.path) &&
                    !isItemFolder(entry.path) && !ImportPass::isPackage(entry.path))
                    below.push_back(entry.path);
                continue;
            }
            if (inProgressDownloadExtensions().contains(DirListing::lowerExtension(entry.name)) ||
                !S_ISREG(entry.st.st_mode) || hasInProgressSibling(entry.path) ||
                hasCopyPlaceholderDate(creationTime(entry.path)))
                continue;
            arrived(entry);
        }
        // Push the subfolders so that the first name is listed next.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            stack.push_back(*it);
    }
}

} // namespace HotAdmission
} // namespace ostrel
