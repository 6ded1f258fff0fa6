/*
 * Reconciles rows of the asset table, and the tables keyed by source path, with the state of
 * folders on disk. A folder pass starts in rowsNeedingWork, which ties rows to files through the
 * shared `rowed` mark; the rows it returns carry no id or hash until fillIdsAndHashes has run on
 * them. Folder membership is tested with substr and length instead of LIKE, so a % or _ in a
 * folder name stays an ordinary character. The functions that take a database gather rows in a
 * read first and open a write, where they need one, afterwards; they catch exceptions and answer
 * with an empty, absent or partial result.
 */
#include "sources/LiveCatalog.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/sql/DatabaseQueue.h"
#include "sources/SourceRules.h"
#include "store/StoreDismissals.h"

#include <QFileInfo>

#include <algorithm>

namespace ostrel::LiveCatalog {

namespace {

// The column order is a contract with rowFrom, which reads by position. The text stops after WHERE
// so that the caller can append its condition. The rowid is not selected, so rows built this way
// do not carry one.
const QString rowColumns =
    QStringLiteral("SELECT id, sourcePath, contentHash, mtime, byteSize, missing, fileID FROM asset WHERE ");

WatchRow rowFrom(const sql::Statement& s) {
    WatchRow row;
    row.id = s.text(0);
    row.sourcePath = s.text(1);
    row.contentHash = s.text(2);
    row.mtime = s.real(3);
    row.byteSize = s.int64(4);
    row.missing = s.int64(5) != 0;
    row.fileID = s.text(6);
    return row;
}

// QFileInfo::exists follows links and is false for a link whose target is gone. The second test
// counts such a link as present, so its item is not taken for one that moved away.
bool fileExists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

// The `rowed` marks are both input and output: a file already marked on entry suppresses its rows,
// and a file still unmarked afterwards had no row here. The query has no ORDER BY, so the first
// row of a shared path is whichever one SQLite delivers first.
std::vector<WatchRow> rowsNeedingWork(sql::Connection& c, const QString& root, QHash<QString, DiskFile>& files) {
    std::vector<WatchRow> out;
    QSet<QString> gone; // paths of rows without a file, for the first-row rule
    sql::Statement s = c.prepare(QStringLiteral("SELECT rowid, sourcePath, mtime, byteSize, missing, fileID FROM "
                                                "asset WHERE storage='referenced' AND "
                                                "substr(sourcePath, 1, length(?)) = ?"));
    const QString prefix = SourceRules::prefixOf(root);
    s.bindAll({prefix, prefix});
    while (s.step()) {
        QString path = s.text(1);
        const double mtime = s.real(2);
        const qint64 byteSize = s.int64(3);
        const bool missing = s.int64(4) != 0;
        const auto file = files.find(path);
        if (file != files.end()) {
            if (file->rowed) continue;
            // Set before the comparison, so a changed row claims its file just as an unchanged one
            // does and a later row with the same path is skipped.
            file->rowed = true;
            // Identities are digits and a colon: compared as they lie in the row, without a copy.
            const std::string_view id = s.textView(5);
            // A recorded time of 0 never counts as unchanged, even if size and identity agree. A
            // file without an identity is judged by time and size alone. If the file has an
            // identity and the row's is empty or different, the row is returned although size and
            // time match.
            if (mtime != 0 && SourceRules::sameTime(mtime, file->mtime) && byteSize == file->size && !missing &&
                (file->fileID.isEmpty() || file->fileID == QLatin1StringView(id.data(), qsizetype(id.size()))))
                continue;
        } else {
            // There is no DiskFile to mark for a vanished path, so this set does the work of
            // `rowed`: two rows for the same absent path yield one returned row.
            if (gone.contains(path)) continue;
            gone.insert(path);
        }
        WatchRow& row = out.emplace_back();
        row.rowid = s.int64(0);
        row.sourcePath = std::move(path);
        row.mtime = mtime;
        row.byteSize = byteSize;
        row.missing = missing;
        row.fileID = s.text(5);
    }
    return out;
}

// Fills the rows through their pointers, so the container that holds them must not reallocate
// between taking the pointers and this call. Pointers must not be null. If two rows share a rowid,
// the later one replaces the earlier in the map and is the one filled; a rowid no longer in the
// table leaves its row as it was.
void fillIdsAndHashes(sql::Connection& c, const std::vector<WatchRow*>& rows) {
    QHash<qint64, WatchRow*> byRowid;
    for (WatchRow* row : rows)
        byRowid.insert(row->rowid, row);
    const QList<qint64> rowids = byRowid.keys();
    // SQLite limits the parameters of one statement, so the rowids go in chunks of 400. With 950
    // of them the ranges are 0 to 400, 400 to 800 and 800 to 950, the end being exclusive.
    for (qsizetype start = 0; start < rowids.size(); start += 400) {
        const qsizetype end = std::min(rowids.size(), start + 400);
        std::vector<sql::Value> args;
        QStringList marks;
        for (qsizetype i = start; i < end; ++i) {
            args.emplace_back(rowids[i]);
            marks.append(QStringLiteral("?"));
        }
        sql::Statement s = c.prepare(QStringLiteral("SELECT rowid, id, contentHash FROM asset WHERE rowid IN (") +
                                     marks.join(u',') + u')');
        s.bindAll(std::span<const sql::Value>(args));
        while (s.step())
            if (WatchRow* row = byRowid.value(s.int64(0))) {
                row->id = s.text(1);
                row->contentHash = s.text(2);
            }
    }
}

int flagMissingUnder(sql::Connection& c, const QString& root) {
    const QString prefix = SourceRules::prefixOf(root);
    // The missing=0 condition keeps rows that already carry the flag from being written again and
    // from being counted.
    return c.execute(QStringLiteral("UPDATE asset SET missing=1 WHERE storage='referenced' AND missing=0 AND "
                                    "substr(sourcePath, 1, length(?)) = ?"),
                     {prefix, prefix});
}

std::optional<QStringList> healCaseOnlyRename(LibraryDatabase& db, const QString& rootPath,
                                              const QString& storage, bool caseInsensitiveVolume) {
    if (!caseInsensitiveVolume) return QStringList();
    const QString prefix = SourceRules::prefixOf(rootPath);
    // SQL length and substr count characters, while QString::size counts UTF-16 units, so the
    // prefix is measured in code points. For a prefix made of a slash, one emoji and a slash,
    // size() is 4 but n is 3.
    const qsizetype n = qsizetype(prefix.toUcs4().size());
    std::vector<std::pair<QString, QString>> candidates;
    try {
        // The candidates match the prefix when case is ignored and differ from it when case
        // counts. Finding them in a read spares the write transaction in the usual case of no
        // difference.
        candidates = db.dbQueue().read([&](sql::Connection& c) {
            std::vector<std::pair<QString, QString>> out;
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT id, sourcePath FROM asset WHERE storage = ? AND "
                "lower(substr(sourcePath, 1, length(?))) = lower(?) AND substr(sourcePath, 1, length(?)) <> ?"));
            s.bindAll({storage, prefix, prefix, prefix, prefix});
            while (s.step())
                out.emplace_back(s.text(0), s.text(1));
            return out;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (candidates.empty()) return QStringList();
    try {
        return db.dbQueue().write([&](sql::Connection& c) {
            QStringList healed;
            for (const auto& [id, path] : candidates) {
                // Cuts at the code point where the SQL comparison ended. With the prefix
                // /Data/Pics/ n is 11, so /Data/pics/a.png leaves a.png and becomes
                // /Data/Pics/a.png. Letter case below the root is kept.
                const QList<uint> scalars = path.toUcs4();
                const QString rest = QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()) + n,
                                                       scalars.size() - n);
                const QString respelled = prefix + rest;
                // If a row of any storage already has the respelled path, the candidate keeps its
                // old spelling and is left out of the result, so two items do not end up on one
                // path. The count runs inside the transaction and therefore also sees paths
                // rewritten earlier in this loop.
                const std::optional<qint64> taken =
                    c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE sourcePath = ?"), {respelled});
                if (!taken || *taken != 0) continue;
                c.execute(QStringLiteral("UPDATE asset SET sourcePath = ? WHERE id = ?"), {respelled, id});
                healed.append(id);
            }
            // OR REPLACE settles a uniqueness conflict by dropping the row that already has the
            // new spelling, where a plain UPDATE would fail and undo the whole transaction. The
            // expression joins the new prefix to the tail that starts one character after the old
            // one.
            c.execute(QStringLiteral("UPDATE OR REPLACE dismissedSource SET path = ? || substr(path, length(?) + 1) "
                                     "WHERE lower(substr(path, 1, length(?))) = lower(?) AND "
                                     "substr(path, 1, length(?)) <> ?"),
                      {prefix, prefix, prefix, prefix, prefix, prefix});
            // This column is compared with the root as a whole, not by prefix, so rows naming a
            // subfolder are not touched.
            c.execute(QStringLiteral("UPDATE dismissedSource SET folderPath = ? WHERE lower(folderPath) = lower(?) "
                                     "AND folderPath <> ?"),
                      {rootPath, rootPath, rootPath});
            if (storage == QLatin1String("referenced"))
                c.execute(QStringLiteral("UPDATE OR REPLACE convertedOriginal SET path = ? || substr(path, length(?) "
                                         "+ 1) WHERE lower(substr(path, 1, length(?))) = lower(?) AND "
                                         "substr(path, 1, length(?)) <> ?"),
                          {prefix, prefix, prefix, prefix, prefix, prefix});
            return healed;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Collects candidates from the catalog, drops those that are not gone from another root, then
// assigns them greedily to the new files. Hashing starts after the reads have ended, so a slow
// sha256 call does not hold a read open.
std::vector<std::pair<QString, WatchRow>>
movedFromOtherRoots(LibraryDatabase& db, const QHash<QString, NewFile>& files, const QStringList& otherRoots,
                    const QString& storage, bool useFileIDs, const std::function<QString(const QString&)>& sha256) {
    std::vector<std::pair<QString, WatchRow>> matches;
    if (otherRoots.isEmpty() || files.isEmpty()) return matches;

    // Candidates: by size, then by identity, each item once.
    std::vector<WatchRow> candidates;
    // The same item can come back from both the size query and the identity query; without this
    // set it would be listed twice.
    QSet<QString> seen;
    // `column` is pasted into the SQL text, so it has to be a fixed column name from the code; the
    // values themselves are bound.
    auto readGroup = [&](const QString& column, const std::vector<sql::Value>& values) {
        for (size_t start = 0; start < values.size(); start += 400) {
            const size_t end = std::min(values.size(), start + 400);
            QStringList marks;
            // The storage comes first because its placeholder precedes the IN list. A full chunk
            // therefore binds 401 values.
            std::vector<sql::Value> args{sql::Value(storage)};
            for (size_t i = start; i < end; ++i) {
                marks.append(QStringLiteral("?"));
                args.push_back(values[i]);
            }
            try {
                db.dbQueue().read([&](sql::Connection& c) {
                    sql::Statement s = c.prepare(rowColumns + QStringLiteral("storage = ? AND ") + column +
                                                 QStringLiteral(" IN (") + marks.join(u',') + u')');
                    s.bindAll(std::span<const sql::Value>(args));
                    while (s.step()) {
                        WatchRow row = rowFrom(s);
                        if (seen.contains(row.id)) continue;
                        seen.insert(row.id);
                        candidates.push_back(std::move(row));
                    }
                });
            } catch (const std::exception&) {
                // a chunk that cannot be read contributes nothing
            }
        }
    };
    // Sets fold duplicates, so a thousand new files of equal size cost one query value.
    QSet<qint64> sizes;
    QSet<QString> ids;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        sizes.insert(it->size);
        if (!it->fileID.isEmpty()) ids.insert(it->fileID);
    }
    std::vector<sql::Value> sizeValues;
    for (qint64 size : sizes)
        sizeValues.emplace_back(size);
    readGroup(QStringLiteral("byteSize"), sizeValues);
    if (useFileIDs) {
        std::vector<sql::Value> idValues;
        for (const QString& id : ids)
            idValues.emplace_back(id);
        readGroup(QStringLiteral("fileID"), idValues);
    }

    // Only items of the other folders whose own file is gone.
    std::erase_if(candidates, [&](const WatchRow& row) {
        const bool underOther = std::any_of(otherRoots.begin(), otherRoots.end(), [&](const QString& root) {
            return SourceRules::isUnder(row.sourcePath, root);
        });
        // A row flagged missing is accepted without looking at the disk. For an unflagged row the
        // disk decides, since its file may have vanished after the flag was last written.
        return !underOther || (!row.missing && fileExists(row.sourcePath));
    });
    if (candidates.empty()) return matches;

    // The order of a QHash is not stable, and it matters here because a claimed item is no longer
    // available. If a.png and b.png have the same content and one candidate fits, a.png gets it.
    QStringList paths = files.keys();
    std::sort(paths.begin(), paths.end());
    QSet<QString> claimed;
    for (const QString& path : paths) {
        const NewFile& file = files[path];
        const WatchRow* match = nullptr;
        // Identity goes first because it needs no file content. A file that finds no match this
        // way still goes on to the hash comparison.
        if (useFileIDs && !file.fileID.isEmpty())
            for (const WatchRow& row : candidates)
                if (!claimed.contains(row.id) && row.fileID == file.fileID && row.byteSize == file.size &&
                    SourceRules::sameTime(row.mtime, file.mtime)) {
                    match = &row;
                    break;
                }
        if (!match) {
            // The new file is hashed only if an unclaimed candidate has its size and a recorded
            // hash, so a large file without a possible counterpart is not read.
            const bool anySized = std::any_of(candidates.begin(), candidates.end(), [&](const WatchRow& row) {
                return !claimed.contains(row.id) && row.byteSize == file.size && !row.contentHash.isEmpty();
            });
            if (anySized) {
                const QString hash = sha256(path);
                // An empty hash means no match; comparing it would pair the file with candidates
                // that have no recorded hash.
                if (!hash.isEmpty())
                    for (const WatchRow& row : candidates)
                        if (!claimed.contains(row.id) && row.contentHash == hash) {
                            match = &row;
                            break;
                        }
            }
        }
        if (match) {
            claimed.insert(match->id);
            matches.emplace_back(path, *match);
        }
    }
    return matches;
}

QSet<QString> activeConvertedOriginals(LibraryDatabase& db, const QString& root) {
    struct Row {
        QString path;
        qint64 size;
        double mtime;
        bool alive;
    };
    // The rows are copied out first, so the file checks below run without an open read.
    std::vector<Row> rows;
    const QString prefix = SourceRules::prefixOf(root);
    try {
        rows = db.dbQueue().read([&](sql::Connection& c) {
            std::vector<Row> out;
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT c.path, c.size, c.mtime, EXISTS (SELECT 1 FROM asset a WHERE a.id = c.assetId) AS alive\n"
                "FROM convertedOriginal c WHERE substr(c.path, 1, length(?)) = ?"));
            s.bindAll({prefix, prefix});
            while (s.step())
                out.push_back({s.text(0), s.int64(1), s.real(2), s.int64(3) != 0});
            return out;
        });
    } catch (const std::exception&) {
        return {};
    }
    QSet<QString> inForce;
    QStringList stale;
    for (const Row& row : rows) {
        const std::optional<DismissalRules::FileStamp> stamp = DismissalRules::fileStamp(row.path);
        // A file without a stamp counts as unchanged, so its row stays in force while the item
        // lives. With a recorded size of 100 and a stamp of 120 the row is stale, whatever the
        // times say.
        const bool unchanged = !stamp || (stamp->size == row.size && SourceRules::sameTime(stamp->mtime, row.mtime));
        if (row.alive && unchanged)
            inForce.insert(row.path);
        else
            stale.append(row.path);
    }
    // The write is skipped when nothing lapsed. The returned set does not depend on it: stale
    // paths are left out even if the deletion fails.
    if (!stale.isEmpty()) {
        try {
            db.dbQueue().write([&](sql::Connection& c) {
                for (const QString& path : stale)
                    c.execute(QStringLiteral("DELETE FROM convertedOriginal WHERE path = ?"), {path});
            });
        } catch (const std::exception&) {
            // the rows lapse again on the next pass
        }
    }
    return inForce;
}

QStringList rewriteSourcePaths(sql::Connection& c, const QString& oldRoot, const QString& newRoot,
                               const QString& storage, bool hold) {
    const QString prefix = SourceRules::prefixOf(oldRoot);
    std::vector<std::pair<QString, QString>> rows;
    {
        // The inner block ends the statement before the updates begin, so the query is not still
        // stepping over a table whose sourcePath values are changing.
        sql::Statement s = c.prepare(QStringLiteral(
            "SELECT id, sourcePath FROM asset WHERE storage = ? AND substr(sourcePath, 1, length(?)) = ?"));
        s.bindAll({storage, prefix, prefix});
        while (s.step())
            rows.emplace_back(s.text(0), s.text(1));
    }
    QStringList ids;
    for (const auto& [id, path] : rows) {
        if (!path.startsWith(oldRoot)) continue;
        // The tail keeps its leading slash: moving /A to /B/C turns /A/x/1.png into /B/C/x/1.png.
        // Both roots must therefore agree on a trailing slash; /A/ with /B would give /Bx/1.png.
        const QString moved = newRoot + path.mid(oldRoot.size());
        // The missing flag is cleared without checking that a file exists at the new path.
        c.execute(QStringLiteral("UPDATE asset SET sourcePath = ?, missing = 0 WHERE id = ?"), {moved, id});
        if (hold) c.execute(QStringLiteral("INSERT OR IGNORE INTO mirrorHold (assetId) VALUES (?)"), {id});
        ids.append(id);
    }
    return ids;
}

// An emptied identity differs from that of a file that has one, so the next rowsNeedingWork
// returns those rows even if size and time are unchanged.
void clearFileIDs(sql::Connection& c, const QString& root) {
    const QString prefix = SourceRules::prefixOf(root);
    c.execute(QStringLiteral("UPDATE asset SET fileID='' WHERE storage='referenced' AND "
                             "substr(sourcePath, 1, length(?)) = ?"),
              {prefix, prefix});
}

} // namespace ostrel::LiveCatalog
