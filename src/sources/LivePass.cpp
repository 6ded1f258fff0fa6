#include "sources/LivePass.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/Records.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"
#include "import/Sha256.h"
#include "folders/FolderWatcher.h"
#include "folders/SourceFolderUse.h"
#include "sources/LiveCatalog.h"
#include "sources/SourceProbes.h"
#include "sources/SourceRules.h"
#include "store/StoreDismissals.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace ostrel::LivePass {

namespace {

bool identityMatches(const WatchRow& row, const DiskFile& file, bool sameDrive) {
    return !row.fileID.isEmpty() && !file.fileID.isEmpty() &&
           SourceRules::identityKey(row.fileID, sameDrive) == SourceRules::identityKey(file.fileID, sameDrive) &&
           row.byteSize == file.size && SourceRules::sameTime(row.mtime, file.mtime);
}

// The regular file at `path`, reached through no link; throws when there is none.
RegularFile fileOfTheFolder(const QString& path) {
    int error = 0;
    std::optional<RegularFile> file = RegularFile::openWithoutLinks(path, &error);
    if (!file) throw std::system_error(error, std::generic_category(), path.toStdString());
    return std::move(*file);
}

template <class F> bool writeQuietly(LibraryDatabase& db, F&& body) {
    try {
        db.dbQueue().write(std::forward<F>(body));
        return true;
    } catch (const std::exception&) {
        return false; // the next pass tries again
    }
}

// How long one batch of row writes may hold the catalog before it commits and lets others in.
constexpr auto batchSlice = std::chrono::milliseconds(50);

// Runs `work(i)` for i in [0, n) in order, the rows' writes sharing write transactions: each row's own
// write runs nested (a savepoint, so a failing row undoes only itself, as a transaction of its own would)
// and a batch commits after `batchSlice`, so thousands of rows cost a few commits instead of one each.
// Rows for which `alone(i)` holds run between batches. Each batch's rows report their changed ids
// through `changed`, kept only once the batch has committed. Once `stop()` holds, no further row starts.
template <class Work, class Alone, class Stop>
void inBatches(LibraryDatabase& db, qsizetype n, QStringList& out, Work&& work, Alone&& alone, Stop&& stop) {
    qsizetype i = 0;
    while (i < n && !stop()) {
        if (alone(i)) {
            QStringList changed;
            work(i++, changed);
            out += changed;
            continue;
        }
        QStringList changed;
        const qsizetype first = i;
        try {
            db.dbQueue().write([&](sql::Connection&) {
                const auto until = std::chrono::steady_clock::now() + batchSlice;
                do {
                    work(i++, changed);
                } while (i < n && !alone(i) && !stop() && std::chrono::steady_clock::now() < until);
            });
            out += changed;
        } catch (const std::exception&) {
            // The batch's commit failed: its rows stay as they were and the next pass tries again. A
            // batch that could not even begin (the catalog refuses writes) gives up the rows it would
            // have held.
            if (i == first)
                while (i < n && !alone(i))
                    ++i;
        }
    }
}

} // namespace

Services standardServices(LibraryDatabase& db, const QString& assetsDir, std::function<bool(const QString&)> active,
                          std::function<bool()> writesOpen) {
    Services s;
    s.rootActive = std::move(active);
    // Hashing a large file stops within a piece once the library closes.
    const std::function<bool()> stop = [writesOpen] { return !writesOpen(); };
    s.writesOpen = std::move(writesOpen);
    s.volumeIdentity = [](const QString& path) { return FolderWatcher::volumeIdentity(path); };
    s.caseInsensitive = [](const QString& path) { return SourceProbes::caseInsensitive(path); };
    s.persistentIdentities = [](const QString& path) { return persistentFileIdentities(path); };
    s.walk = [](const QString& root, const QString& library) { return LiveWalk::walk(root, root, library); };
    s.isDirectory = [](const QString& path) { return QFileInfo(path).isDir(); };
    // Files are read only through a path that crosses no link (the folder's root is canonical), so a
    // subfolder swapped for a link since the walk leads nowhere outside.
    s.sha256 = [stop](const QString& path) {
        const std::optional<RegularFile> file = RegularFile::openWithoutLinks(path);
        return file ? Sha256::ofFile(*file, stop) : QString();
    };
    LibraryDatabase* database = &db;
    s.reingest = [database, assetsDir](const QString& id, const QString& path) {
        fileOfTheFolder(path);
        ImportService::reingest(id, path, assetsDir, *database, false);
    };
    s.indexReferenced = [database, assetsDir](const QString& path) {
        const RegularFile file = fileOfTheFolder(path);
        return ImportService::place(
                   ImportService::stage(path, assetsDir, std::nullopt, std::nullopt, false, {.opened = &file}),
                   *database)
            .id;
    };
    s.dismissed = [database](const QString& root) {
        QSet<QString> out = DismissalRules::activeDismissals(*database, root);
        out.unite(LiveCatalog::activeConvertedOriginals(*database, root));
        return out;
    };
    s.canonical = [](const QString& path) { return ImportService::canonicalPath(path); };
    return s;
}

Result run(LibraryDatabase& db, const Input& in, const Services& sv) {
    Result result;
    const QString& root = in.root;
    // 1, 2: the folder was removed or its library turned view-only since; the drive changed.
    if (!sv.rootActive(root)) return result;
    if (sv.volumeIdentity(root) != in.volume) return result;

    // 3: a case-only rename of the folder.
    const std::optional<bool> insensitive = sv.caseInsensitive(root);
    const std::optional<QStringList> respelled =
        LiveCatalog::healCaseOnlyRename(db, root, QStringLiteral("referenced"), insensitive.value_or(false));
    if (!respelled) return result;
    result.sidecars += *respelled;
    result.changed += *respelled;

    // 4: the walk, then a second look at the drive: pulled out mid-walk, the listing is not the folder.
    DiskListing listing = sv.walk(root, in.libraryPath);
    if (sv.afterWalk) sv.afterWalk();
    if (listing.ioError || !sv.isDirectory(root) || sv.volumeIdentity(root) != in.volume) {
        result.end = result.changed.isEmpty() ? Result::End::quietly : Result::End::reload;
        return result;
    }
    const QHash<QString, DiskFile>& files = listing.files;

    // 5: the folder's rows, those that need nothing only marking their files.
    std::vector<WatchRow> rowList;
    try {
        rowList = db.dbQueue().read(
            [&](sql::Connection& c) { return LiveCatalog::rowsNeedingWork(c, root, listing.files); });
    } catch (const std::exception&) {
        // A failed read gives no rows: every file counts as new (and is indexed only when no item has
        // its path).
        rowList.clear();
        for (DiskFile& file : listing.files)
            file.rowed = false;
    }
    if (!sv.writesOpen()) return result;
    // The library closing (quit, switch) stops the pass at its next file: a file is hashed, rendered or
    // indexed only while writes are open, and what was written so far is reported.
    const auto stopped = [&] { return !sv.writesOpen(); };
    const auto endEarly = [&] {
        result.end = result.changed.isEmpty() && result.added.isEmpty() ? Result::End::quietly : Result::End::reload;
        return result;
    };
    // Each file's content is read at most once a pass, however many rows it is compared with.
    QHash<QString, QString> hashes;
    const auto hashOf = [&](const QString& path) {
        if (const auto known = hashes.constFind(path); known != hashes.constEnd()) return *known;
        if (stopped()) return QString();
        ++result.hashed;
        const QString hash = sv.sha256(path);
        if (!stopped()) hashes.insert(path, hash);
        return hash;
    };

    const bool persistent = sv.persistentIdentities(root);
    QSet<QString> healed, failed, claimed, failedPaths;
    std::optional<QSet<QString>> dismissedCache;
    auto dismissed = [&]() -> const QSet<QString>& {
        if (!dismissedCache) dismissedCache = sv.dismissed(root);
        return *dismissedCache;
    };
    // Files with no row (in a fixed order; paths freed by a row that followed its file join them later),
    // and the rows whose file is at their path and needs something; an unchanged folder sorts nothing.
    QStringList unrowed;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (!it->rowed) unrowed.append(it.key());
    std::vector<std::pair<QString, WatchRow*>> atKnownPaths;
    std::vector<bool> seen(rowList.size(), false);
    for (size_t i = 0; i < rowList.size(); ++i)
        if (files.contains(rowList[i].sourcePath)) {
            seen[i] = true;
            atKnownPaths.emplace_back(rowList[i].sourcePath, &rowList[i]);
        }
    std::sort(unrowed.begin(), unrowed.end());
    std::sort(atKnownPaths.begin(), atKnownPaths.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    // Ids and content hashes, read only for the rows that need something: those at their path (an edited
    // file's own file may have moved and something new taken its place) and those whose file is gone.
    {
        std::vector<WatchRow*> wanted;
        for (WatchRow& row : rowList)
            wanted.push_back(&row);
        if (!wanted.empty()) {
            try {
                db.dbQueue().read([&](sql::Connection& c) { LiveCatalog::fillIdsAndHashes(c, wanted); });
            } catch (const std::exception&) {
                // The rows can't be told apart: the next pass tries again.
                result.end = result.changed.isEmpty() ? Result::End::quietly : Result::End::reload;
                return result;
            }
        }
    }
    QStringList freed;

    auto follow = [&](const WatchRow& row, const QString& path, QStringList& changed) {
        ++result.rendered;
        try {
            sv.reingest(row.id, path);
            healed.insert(row.id);
            claimed.insert(path);
            changed.append(row.id);
            return true;
        } catch (const std::exception&) {
            failed.insert(row.id);
            failedPaths.insert(path);
            return false;
        }
    };
    const bool rendersInBatch = sv.reingestWritesOnly;

    // 7: files at known paths. What each one needs is worked out first (hashing included), then the
    // writes run in batches, in the same order.
    struct KnownFile {
        enum class Act { fixTime, rerender, follow, unflag } act;
        const WatchRow* row;
        QString path; // the file's path, or where the row's file moved to
        double mtime = 0;
    };
    std::vector<KnownFile> known;
    std::vector<std::pair<QString, QString>> identities;
    QSet<QString> chosen; // moved-to paths taken by earlier rows
    for (const auto& [path, rowAtPath] : atKnownPaths) {
        const WatchRow& row = *rowAtPath;
        const DiskFile& file = *files.constFind(path);
        if (row.mtime == 0 && row.byteSize == file.size) {
            known.push_back({KnownFile::Act::fixTime, &row, path, file.mtime});
        } else if (!SourceRules::sameTime(row.mtime, file.mtime) || row.byteSize != file.size) {
            // Before taking the file at this path as an edit of the row's file: the row's own file may
            // have moved inside the folder and something new taken its place.
            const WatchRow* self = &row;
            QString movedTo;
            for (const QString& candidate : unrowed) {
                if (chosen.contains(candidate) || dismissed().contains(candidate)) continue;
                const DiskFile& other = files[candidate];
                if (persistent && identityMatches(*self, other, in.sameDrive)) {
                    movedTo = candidate;
                    break;
                }
            }
            if (movedTo.isEmpty() && !row.contentHash.isEmpty())
                for (const QString& candidate : unrowed) {
                    if (chosen.contains(candidate) || dismissed().contains(candidate)) continue;
                    if (files[candidate].size != row.byteSize) continue;
                    if (hashOf(candidate) == row.contentHash) {
                        movedTo = candidate;
                        break;
                    }
                }
            if (stopped()) return endEarly();
            if (!movedTo.isEmpty()) {
                chosen.insert(movedTo);
                known.push_back({KnownFile::Act::follow, &row, movedTo});
            } else {
                known.push_back({KnownFile::Act::rerender, &row, path});
            }
            continue; // the identity check is skipped: re-rendering records the new identity
        } else if (row.missing) {
            known.push_back({KnownFile::Act::unflag, &row, path});
        }
        if (!file.fileID.isEmpty() && file.fileID != row.fileID) {
            identities.emplace_back(row.id, file.fileID);
            if (SourceRules::inodePart(file.fileID) != SourceRules::inodePart(row.fileID))
                result.sidecars.append(row.id);
        }
    }
    inBatches(
        db, qsizetype(known.size()), result.changed,
        [&](qsizetype i, QStringList& changed) {
            const KnownFile& k = known[size_t(i)];
            switch (k.act) {
            case KnownFile::Act::fixTime:
                if (writeQuietly(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET mtime=?, missing=0 WHERE id=? AND mtime=0"),
                                  {k.mtime, k.row->id});
                    }))
                    changed.append(k.row->id);
                break;
            case KnownFile::Act::unflag:
                if (writeQuietly(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET missing=0 WHERE id=?"), {k.row->id});
                    }))
                    changed.append(k.row->id);
                break;
            case KnownFile::Act::follow:
                if (follow(*k.row, k.path, changed)) freed.append(k.row->sourcePath);
                break;
            case KnownFile::Act::rerender:
                ++result.rendered;
                try {
                    sv.reingest(k.row->id, k.path);
                    changed.append(k.row->id);
                } catch (const std::exception&) {
                    // left as it was; the next pass tries again
                }
                break;
            }
        },
        [&](qsizetype i) {
            const KnownFile::Act act = known[size_t(i)].act;
            return !rendersInBatch && (act == KnownFile::Act::follow || act == KnownFile::Act::rerender);
        },
        stopped);
    // 8
    if (!identities.empty() && writeQuietly(db, [&](sql::Connection& c) {
            for (const auto& [id, fileID] : identities)
                c.execute(QStringLiteral("UPDATE asset SET fileID=? WHERE id=?"), {fileID, id});
        }))
        for (const auto& pair : identities)
            result.changed.append(pair.first);
    // 9
    if (stopped()) {
        result.end = Result::End::reload;
        return result;
    }

    // 10: what is left over.
    std::vector<const WatchRow*> vanished;
    for (size_t i = 0; i < rowList.size(); ++i)
        if (!seen[i] && !healed.contains(rowList[i].id) && !failed.contains(rowList[i].id))
            vanished.push_back(&rowList[i]);
    QStringList newPaths;
    for (const QString& path : unrowed)
        if (!claimed.contains(path) && !failedPaths.contains(path) && !dismissed().contains(path))
            newPaths.append(path);
    for (const QString& path : freed)
        if (!dismissed().contains(path)) newPaths.append(path);

    // 11: files moved within the folder, by identity (the vanished rows indexed by identity key), else
    // by content (indexed by hash; a file is hashed only when a vanished row has its size).
    // The matches are found first (hashing included), then followed in batches.
    std::vector<std::pair<const WatchRow*, QString>> moves;
    QSet<QString> matched;
    if (!vanished.empty() && !newPaths.isEmpty()) {
        auto taken = [&](const WatchRow* row) {
            return healed.contains(row->id) || failed.contains(row->id) || matched.contains(row->id);
        };
        QHash<QString, std::vector<const WatchRow*>> byIdentity;
        QHash<QString, std::vector<const WatchRow*>> byHash;
        QHash<qint64, int> hashedSizes;
        for (const WatchRow* row : vanished) {
            if (persistent && !row->fileID.isEmpty())
                byIdentity[SourceRules::identityKey(row->fileID, in.sameDrive)].push_back(row);
            if (!row->contentHash.isEmpty()) {
                byHash[row->contentHash].push_back(row);
                ++hashedSizes[row->byteSize];
            }
        }
        for (const QString& path : newPaths) {
            if (claimed.contains(path) || failedPaths.contains(path)) continue;
            const DiskFile& file = *files.constFind(path);
            const WatchRow* match = nullptr;
            if (persistent && !file.fileID.isEmpty()) {
                const auto it = byIdentity.constFind(SourceRules::identityKey(file.fileID, in.sameDrive));
                if (it != byIdentity.constEnd())
                    for (const WatchRow* row : *it)
                        if (!taken(row) && identityMatches(*row, file, in.sameDrive)) {
                            match = row;
                            break;
                        }
            }
            if (!match && hashedSizes.value(file.size) > 0) {
                const QString hash = hashOf(path);
                if (!hash.isEmpty())
                    for (const WatchRow* row : byHash.value(hash))
                        if (!taken(row)) {
                            match = row;
                            break;
                        }
            }
            if (match) {
                matched.insert(match->id);
                moves.emplace_back(match, path);
            }
            if (stopped()) return endEarly();
        }
    }

    inBatches(
        db, qsizetype(moves.size()), result.changed,
        [&](qsizetype i, QStringList& changed) { follow(*moves[size_t(i)].first, moves[size_t(i)].second, changed); },
        [&](qsizetype) { return !rendersInBatch; }, stopped);
    if (stopped()) return endEarly();

    // 12: files moved in from the other live folders.
    QHash<QString, LiveCatalog::NewFile> arrivals;
    for (const QString& path : newPaths)
        if (!claimed.contains(path) && !failedPaths.contains(path) && files.contains(path)) {
            const DiskFile& file = files[path];
            arrivals.insert(path, {file.size, file.fileID, file.mtime});
        }
    QStringList others;
    for (const QString& other : in.otherRoots)
        if (sv.rootActive(other) && sv.isDirectory(other)) others.append(other);
    if (!arrivals.isEmpty() && !others.isEmpty()) {
        const std::vector<std::pair<QString, WatchRow>> arrived =
            LiveCatalog::movedFromOtherRoots(db, arrivals, others, QStringLiteral("referenced"), persistent, hashOf);
        if (stopped()) return endEarly();
        inBatches(
            db, qsizetype(arrived.size()), result.changed,
            [&](qsizetype i, QStringList& changed) { follow(arrived[size_t(i)].second, arrived[size_t(i)].first, changed); },
            [&](qsizetype) { return !rendersInBatch; }, stopped);
        if (stopped()) return endEarly();
    }

    // 13: what is still gone.
    QStringList gone;
    for (const WatchRow* row : vanished)
        if (!healed.contains(row->id) && !failed.contains(row->id) && !row->missing) gone.append(row->id);
    if (!gone.isEmpty() && writeQuietly(db, [&](sql::Connection& c) {
            for (const QString& id : gone)
                c.execute(QStringLiteral("UPDATE asset SET missing=1 WHERE id=?"), {id});
        }))
        result.changed += gone;

    // 14: new files.
    for (const QString& path : newPaths) {
        if (!sv.rootActive(root)) break;
        if (stopped()) return endEarly();
        if (failedPaths.contains(path) || claimed.contains(path)) continue;
        std::optional<qint64> count;
        try {
            count = db.dbQueue().read([&](sql::Connection& c) {
                return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE sourcePath=?"),
                                   {sv.canonical(path)});
            });
        } catch (const std::exception&) {
            count.reset();
        }
        if (count && *count >= 1) continue;
        ++result.rendered;
        try {
            result.added.append(sv.indexReferenced(path));
        } catch (const std::exception&) {
            // the next pass tries again
        }
    }
    result.end = Result::End::normal;
    result.changed.removeDuplicates();
    result.sidecars.removeDuplicates();
    return result;
}

} // namespace ostrel::LivePass
