/*
 * Remembers source files of deleted items that lie in a watched or live folder, so that a later
 * pass over the folder can leave them out. A deletion goes through two steps: candidates are
 * gathered and stored while the catalog rows still exist, then settled against the set of ids that
 * really went. Reading the dismissals of a folder compares each with the file on disk and drops
 * those whose file has changed. Catalog errors are swallowed throughout, so this bookkeeping
 * doesn't stop a deletion.
 */
#include "store/StoreDismissals.h"

#include "store/StoreInternal.h"

#include "catalog/DismissalQueries.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

#include <sys/stat.h>

namespace ostrel {

namespace {

// A dismissed file counts as unchanged while its time stays within this many seconds of the recorded
// one: copies and cloud syncs round modification times.
constexpr double mtimeTolerance = 0.5;

// The closing slash keeps a prefix test on whole folder names: "/a/pics/" does not match
// "/a/pics2/x.jpg", which "/a/pics" would.
QString withSlash(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

// Uses lstat, so a link whose target is gone still counts as something there.
bool anythingAt(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// Follows links, and gives nothing for a missing path, an unreadable status or anything but a
// regular file.
std::optional<DismissalRules::FileStamp> DismissalRules::fileStamp(QString path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{qint64(info.st_size), double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9};
}

// Must run before the items are removed, since the source paths are read from their catalog rows.
// Items whose source lies under none of the folders get no candidate.
Dismissals::Candidates Dismissals::dismissalCandidates(QStringList ids, bool convertedOriginals) {
    QStringList roots;
    // canonicalFilePath is empty for a folder that doesn't exist; the path is then kept as given.
    auto addRoot = [&](const QString& path) {
        const QString real = QFileInfo(path).canonicalFilePath();
        roots.append(real.isEmpty() ? path : real);
    };
    for (const WatchFolder& folder : s_.watchFolders())
        addRoot(folder.path);
    for (const LiveFolder& folder : s_.liveFolders())
        addRoot(folder.path);
    if (roots.isEmpty()) return {};

    Candidates candidates;
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        std::vector<DismissalQueries::SourceRow> rows =
            s_.readCatalog([&](sql::Connection& c) {
                  return DismissalQueries::itemSources(c, chunk);
              }).value_or(std::vector<DismissalQueries::SourceRow>{});
        if (convertedOriginals) {
            auto converted = s_.readCatalog(
                [&](sql::Connection& c) { return DismissalQueries::convertedOriginalSources(c, chunk); });
            if (converted) rows.insert(rows.end(), converted->begin(), converted->end());
        }
        for (const DismissalQueries::SourceRow& row : rows) {
            std::optional<QString> folder;
            for (const QString& root : roots) {
                if (!row.sourcePath.startsWith(withSlash(root))) continue;
                // The deepest folder wins: with roots "/p" and "/p/new", the file "/p/new/a.jpg"
                // is filed under "/p/new".
                if (!folder || root.toUtf8().size() > folder->toUtf8().size()) folder = root;
            }
            if (!folder) continue;
            std::optional<DismissalRules::FileStamp> stamp = DismissalRules::fileStamp(row.sourcePath);
            if (!stamp) {
                // A folder or other non-file at that path is not a dismissed file; a vanished one is.
                if (anythingAt(row.sourcePath)) continue;
                // With no file left to measure, the size and time from the catalog row stand in.
                stamp = DismissalRules::FileStamp{row.byteSize, row.mtime};
            }
            candidates.insert(row.id, Candidate{row.sourcePath, *folder, *stamp});
        }
    });
    if (!candidates.isEmpty() && s_.db()) {
        try {
            s_.db()->dbQueue().write([&](sql::Connection& c) {
                for (const Candidate& candidate : candidates)
                    DismissalQueries::storeDismissal(c, candidate.path, candidate.folder,
                                                     candidate.stamp.size, candidate.stamp.mtime);
            });
        } catch (const std::exception&) {
            // Bookkeeping: the folder pass will at worst bring the file back.
        }
    }
    return candidates;
}

// Withdrawals come after the stores, so when a removed and a kept item share one source path, the
// kept item decides and the dismissal goes.
void Dismissals::recordDismissals(const Candidates& candidates, QSet<QString> removed) {
    if (candidates.isEmpty() || !s_.db()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) {
            for (auto it = candidates.cbegin(); it != candidates.cend(); ++it)
                if (removed.contains(it.key()))
                    DismissalQueries::storeDismissal(c, it.value().path, it.value().folder,
                                                     it.value().stamp.size, it.value().stamp.mtime);
            for (auto it = candidates.cbegin(); it != candidates.cend(); ++it)
                if (!removed.contains(it.key())) DismissalQueries::deleteDismissal(c, it.value().path);
        });
    } catch (const std::exception&) {
        // Left as dismissalCandidates wrote them.
    }
}

QSet<QString> DismissalRules::activeDismissals(LibraryDatabase& db, QString folder) {
    const QString prefix = withSlash(folder);
    std::vector<std::tuple<QString, qint64, double>> rows;
    try {
        rows = db.dbQueue().read(
            [&](sql::Connection& c) { return DismissalQueries::dismissalsUnder(c, prefix); });
    } catch (const std::exception&) {
        return {};
    }
    QSet<QString> active;
    QStringList lapsed;
    for (const auto& [path, size, mtime] : rows) {
        const std::optional<DismissalRules::FileStamp> stamp = fileStamp(path);
        // A path without a regular file stays dismissed. Otherwise the size must match exactly: at
        // equal size, a time 0.4 s off stays active and 0.6 s off lapses.
        if (!stamp || (stamp->size == size && std::abs(stamp->mtime - mtime) <= mtimeTolerance))
            active.insert(path);
        else
            lapsed.append(path);
    }
    if (!lapsed.isEmpty()) {
        try {
            db.dbQueue().write([&](sql::Connection& c) {
                for (const QString& path : lapsed)
                    DismissalQueries::deleteDismissal(c, path);
            });
        } catch (const std::exception&) {
            // They lapse again at the next pass.
        }
    }
    return active;
}

} // namespace ostrel
