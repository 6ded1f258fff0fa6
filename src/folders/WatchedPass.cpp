#include "folders/WatchedPass.h"

#include "folders/DirListing.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolderUse.h"
#include "folders/WatchRow.h"
#include "folders/WatchVersions.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/SidecarRefresh.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "import/Ingest.h"
#include "platform/CatalogDate.h"
#include "platform/Log.h"
#include "store/StoreDismissals.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::WatchedPass {

namespace {

struct DiskEntry {
    double mtime = 0;
    qint64 size = 0;
    QString fileID;
};

struct Snapshot {
    std::map<QString, DiskEntry> files;
    QSet<QString> unsettled;
    QSet<QString> inProgress;
    QSet<QString> unnamable; // names that are not valid UTF-8: never imported
    bool failed = false;
};

// Every regular file under the root: never through links, never hidden names, packages, download
// bundles or the library folder. Files still being downloaded and files modified in the last 1.5 s
// are noted so nothing decides on them yet.
Snapshot listFolder(const QString& root, const QString& libraryPath, double now) {
    Snapshot snap;
    std::vector<QString> stack{root};
    while (!stack.empty()) {
        const QString dir = std::move(stack.back());
        stack.pop_back();
        const bool listed = DirListing::list(
            dir,
            [&](const DirListing::Entry& entry) {
                if (entry.path == libraryPath)
                    return DirListing::Visit::next;
                const QString ext = DirListing::lowerExtension(entry.name);
                if (S_ISDIR(entry.st.st_mode)) {
                    if (ext != u"download" && !ImportPass::isPackage(entry.path))
                        stack.push_back(entry.path);
                    return DirListing::Visit::next;
                }
                if (inProgressDownloadExtensions().contains(ext)) {
                    snap.inProgress.insert(entry.path);
                    return DirListing::Visit::next;
                }
                if (!S_ISREG(entry.st.st_mode))
                    return DirListing::Visit::next;
                const double mtime = DirListing::mtimeOf(entry.st);
                snap.files[entry.path] = DiskEntry{mtime, qint64(entry.st.st_size), DirListing::fileIdentity(entry.st)};
                const double age = now - mtime;
                if (age >= 0 && age < 1.5)
                    snap.unsettled.insert(entry.path);
                return DirListing::Visit::next;
            },
            [&](const QString& path) {
                if (!snap.unnamable.contains(path))
                    logLine(QStringLiteral("skipped “%1” in a watched folder: its name isn’t valid UTF-8").arg(path));
                snap.unnamable.insert(path);
            },
            &snap.failed);
        if (!listed)
            snap.failed = true;
    }
    return snap;
}

// One write transaction; a failure is ignored (the next pass corrects the catalog) and answered false.
template <class F> bool tryWrite(LibraryDatabase& db, F&& body) {
    try {
        db.dbQueue().write([&](sql::Connection& c) { body(c); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<sql::Value> underValues(const QString& root) {
    const QStringList under = PathMatch::underArguments(root);
    const QStringList range = PathMatch::rangeArguments(root);
    return {under[0], under[1], range[0], range[1]};
}

QString underSql() {
    return QStringLiteral("substr(sourcePath, 1, length(?)) = ? AND sourcePath >= ? AND sourcePath < ?");
}

double secondsOf(const sql::Statement& s, int column) {
    if (s.isNull(column))
        return 0;
    if (auto date = parseCatalogDateMSecs(s.text(column).toStdString()))
        return double(*date) / 1000.0;
    return s.real(column);
}

std::vector<WatchRow> readRows(LibraryDatabase& db, const QString& root) {
    return db.dbQueue().read([&](sql::Connection& c) {
        std::vector<WatchRow> rows;
        sql::Statement s = c.prepare(
            QStringLiteral("SELECT id, sourcePath, contentHash, mtime, byteSize, missing, importedAt, fileID, pHash, "
                           "watchFolderId FROM asset WHERE storage='copied' AND ") +
            underSql());
        const auto args = underValues(root);
        s.bindAll(args);
        while (s.step()) {
            WatchRow row;
            row.id = s.text(0);
            row.sourcePath = s.text(1);
            row.contentHash = s.text(2);
            row.mtime = s.real(3);
            row.byteSize = s.int64(4);
            row.missing = s.int64(5) != 0;
            row.importedAt = secondsOf(s, 6);
            row.fileID = s.isNull(7) ? QString() : s.text(7);
            row.pHash = s.isNull(8) ? QString() : s.text(8);
            if (!s.isNull(9))
                row.watchFolderId = s.text(9);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

QSet<QString> readTexts(LibraryDatabase& db, const QString& sql, const std::vector<sql::Value>& args) {
    return db.dbQueue().read([&](sql::Connection& c) {
        QSet<QString> out;
        sql::Statement s = c.prepare(sql);
        s.bindAll(args);
        while (s.step())
            out.insert(s.text(0));
        return out;
    });
}

bool setMissing(LibraryDatabase& db, const QStringList& ids, bool missing) {
    if (ids.isEmpty())
        return true;
    return tryWrite(db, [&](sql::Connection& c) {
        for (const QString& id : ids)
            c.execute(QStringLiteral("UPDATE asset SET missing=? WHERE id=?"), {missing ? 1 : 0, id});
    });
}

} // namespace

const QStringList& inProgressDownloadExtensions() {
    static const QStringList extensions{QStringLiteral("crdownload"), QStringLiteral("part"),
                                        QStringLiteral("partial"), QStringLiteral("download")};
    return extensions;
}

Result run(LibraryDatabase& db, const Input& in, const Hooks& hooks) {
    Result result;
    auto stillActive = [&] { return (!hooks.active || hooks.active()) && (!hooks.writesOpen || hooks.writesOpen()); };
    auto sameDrive = [&] {
        return !hooks.volumeIdentity || hooks.volumeIdentity(in.root) == in.driveIdentity;
    };
    if (!stillActive() || !sameDrive())
        return result;

    const bool restricted = in.restricted();
    const bool useFileIDs = !restricted && persistentFileIdentities(in.root);
    const double now = hooks.now ? hooks.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Snapshot snap = listFolder(in.root, in.libraryPath, now);
    result.ran = true;
    result.enumerationFailed = snap.failed;
    if (hooks.afterListing)
        hooks.afterListing();

    std::vector<WatchRow> rows;
    try {
        rows = readRows(db, in.root);
    } catch (const std::exception& error) {
        // An empty answer would treat every file as new and import the folder a second time.
        logLine(QStringLiteral("reading the items of the watched folder %1 failed: %2").arg(in.root, QString::fromUtf8(error.what())));
        result.reload = true;
        return result;
    }
    if (hooks.writesOpen && !hooks.writesOpen())
        return result;

    QSet<QString> changed;
    if (restricted && std::any_of(rows.begin(), rows.end(), [](const WatchRow& r) { return !r.fileID.isEmpty(); })) {
        tryWrite(db, [&](sql::Connection& c) {
            const auto args = underValues(in.root);
            c.execute(QStringLiteral("UPDATE asset SET fileID='' WHERE storage='copied' AND fileID <> '' AND ") + underSql(),
                      std::span<const sql::Value>(args));
        });
        for (WatchRow& row : rows)
            row.fileID.clear();
    }

    QHash<QString, const WatchRow*> byPath;
    QHash<QString, std::vector<const WatchRow*>> versions;
    for (const WatchRow& row : rows) {
        if (!byPath.contains(row.sourcePath))
            byPath.insert(row.sourcePath, &row);
        versions[row.sourcePath].push_back(&row);
    }
    QSet<QString> referenced;
    QSet<QString> dismissed;
    try {
        referenced = readTexts(db, QStringLiteral("SELECT sourcePath FROM asset WHERE storage='referenced' AND ") + underSql(),
                               underValues(in.root));
    } catch (const std::exception&) {
    }
    dismissed = DismissalRules::activeDismissals(db, in.root);

    QStringList importAsNew;
    std::vector<std::pair<QString, QString>> identityFixes;

    auto apply = [&](WatchChange::Action action, const WatchRow& row, const QString& path, const DiskEntry& disk) {
        switch (action) {
        case WatchChange::Action::refreshRow:
            if (tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET mtime=?, fileID=?, missing=0 WHERE id=?"),
                              {disk.mtime, disk.fileID, row.id});
                }))
                changed.insert(row.id);
            break;
        case WatchChange::Action::replaceCopy:
            try {
                ImportService::reingest(row.id, path, in.assetsDir, db, true, hooks.trash);
                changed.insert(row.id);
            } catch (const std::exception&) {
            }
            break;
        case WatchChange::Action::importAsNew:
            importAsNew.append(path);
            break;
        case WatchChange::Action::markMissing:
            if (!row.missing && setMissing(db, {row.id}, true))
                changed.insert(row.id);
            break;
        }
    };
    auto change = [&](const WatchRow& row, const QString& path, const DiskEntry& disk,
                      const std::function<QString()>& diskHash) {
        WatchChange::Inputs inputs;
        inputs.useFileIDs = useFileIDs;
        inputs.rowFileID = row.fileID;
        inputs.diskFileID = disk.fileID;
        inputs.rowByteSize = row.byteSize;
        inputs.diskSize = disk.size;
        inputs.rowContentHash = row.contentHash;
        inputs.rowPHash = row.pHash;
        inputs.rowMissing = row.missing;
        inputs.restricted = restricted;
        inputs.diskHash = diskHash;
        inputs.isImage = [&] { return ImportService::kind(path) == AssetKind::image; };
        inputs.diskAverageHash = [&] { return ImportService::averageHash(path); };
        inputs.sourceUndecodable = [&] { return sourceUndecodable(path, in.assetsDir + u'/' + row.id); };
        return WatchChange::decide(inputs);
    };

    // Known files: a path the catalog already records.
    for (const auto& [path, disk] : snap.files) {
        if (!stillActive())
            break;
        const auto found = byPath.constFind(path);
        if (found == byPath.cend() || snap.unsettled.contains(path))
            continue;
        const WatchRow& row = **found;
        std::optional<QString> hash;
        const std::function<QString()> diskHash = [&] {
            if (!hash) {
                hash = ImportService::sha256(path);
                ++result.hashes;
            }
            return *hash;
        };
        const std::vector<const WatchRow*>& all = versions[path];
        if (dismissed.contains(path)) {
            QStringList ids;
            for (const WatchRow* v : all)
                if (v->missing)
                    ids.append(v->id);
            if (setMissing(db, ids, false))
                changed.unite(QSet<QString>(ids.begin(), ids.end()));
            continue;
        }
        if (all.size() >= 2) {
            std::vector<WatchVersions::Row> vrows;
            for (const WatchRow* v : all)
                vrows.push_back({v->id, v->mtime, v->byteSize, v->contentHash, v->importedAt});
            const auto verdict = WatchVersions::resolve(vrows, disk.mtime, disk.size, diskHash);
            const bool allMissing = std::all_of(all.begin(), all.end(), [](const WatchRow* v) { return v->missing; });
            if (verdict->kind == WatchVersions::Action::Kind::matched) {
                QStringList ids;
                for (const WatchRow* v : all)
                    if (v->missing && (v->id == verdict->id || allMissing))
                        ids.append(v->id);
                if (setMissing(db, ids, false))
                    changed.unite(QSet<QString>(ids.begin(), ids.end()));
            } else {
                const WatchRow* chosen = *std::find_if(all.begin(), all.end(),
                                                       [&](const WatchRow* v) { return v->id == verdict->id; });
                const WatchChange::Action action = change(*chosen, path, disk, diskHash);
                if (action == WatchChange::Action::replaceCopy && allMissing) {
                    QStringList ids;
                    for (const WatchRow* v : all)
                        if (v != chosen)
                            ids.append(v->id);
                    if (setMissing(db, ids, false))
                        changed.unite(QSet<QString>(ids.begin(), ids.end()));
                }
                apply(action, *chosen, path, disk);
            }
            continue;
        }
        if (row.mtime == 0 && row.byteSize == disk.size) {
            if (tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET mtime=?, missing=0 WHERE id=? AND mtime=0"), {disk.mtime, row.id});
                }))
                changed.insert(row.id);
        } else if (row.byteSize == disk.size && std::abs(row.mtime - disk.mtime) <= 0.5) {
            if (row.missing && setMissing(db, {row.id}, false))
                changed.insert(row.id);
        } else {
            apply(change(row, path, disk, diskHash), row, path, disk);
            continue;
        }
        if (!disk.fileID.isEmpty() && disk.fileID != row.fileID)
            identityFixes.emplace_back(row.id, disk.fileID);
    }
    if (!identityFixes.empty())
        tryWrite(db, [&](sql::Connection& c) {
            for (const auto& [id, fileID] : identityFixes)
                c.execute(QStringLiteral("UPDATE asset SET fileID=? WHERE id=?"), {fileID, id});
        });
    if (!stillActive()) {
        result.reload = true;
        result.changed = QStringList(changed.begin(), changed.end());
        return result;
    }

    // Vanished rows and new files; moves inside the root.
    std::vector<const WatchRow*> vanished;
    for (const WatchRow& row : rows)
        if (!snap.files.count(row.sourcePath))
            vanished.push_back(&row);
    QStringList newFiles;
    for (const auto& [path, disk] : snap.files)
        if (!byPath.contains(path) && !referenced.contains(path) && !snap.unsettled.contains(path) &&
            !dismissed.contains(path))
            newFiles.append(path);
    newFiles += importAsNew;

    QSet<QString> healed, failed, handled, failedPaths;
    struct Move {
        QString from, to;
        bool ok;
    };
    std::vector<Move> moves;
    auto unclaimed = [&](const WatchRow* r) { return !healed.contains(r->id) && !failed.contains(r->id); };
    if (!vanished.empty() && !newFiles.isEmpty()) {
        QHash<QString, std::vector<const WatchRow*>> byHash, byIdentity;
        for (const WatchRow* r : vanished) {
            if (!r->contentHash.isEmpty())
                byHash[r->contentHash].push_back(r);
            if (useFileIDs && !r->fileID.isEmpty())
                byIdentity[r->fileID].push_back(r);
        }
        auto firstUnclaimed = [&](const std::vector<const WatchRow*>& list) -> const WatchRow* {
            for (const WatchRow* r : list)
                if (unclaimed(r))
                    return r;
            return nullptr;
        };
        for (const QString& path : std::as_const(newFiles)) {
            if (!stillActive())
                break;
            const DiskEntry& disk = snap.files[path];
            const QString canonical = ImportService::canonicalPath(path);
            const WatchRow* match = nullptr;
            bool ok = false;
            if (auto it = byIdentity.constFind(disk.fileID); !disk.fileID.isEmpty() && it != byIdentity.cend())
                match = firstUnclaimed(*it);
            ++result.hashes;
            if (match) {
                const QString hash = ImportService::sha256(path);
                if (!hash.isEmpty() && hash == match->contentHash) {
                    ok = tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                                  {canonical, disk.mtime, disk.fileID, match->id});
                    });
                } else if (disk.size == 0 && match->byteSize > 0) {
                    ok = tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, fileID=?, missing=1 WHERE id=?"),
                                  {canonical, disk.fileID, match->id});
                    });
                } else {
                    try {
                        ImportService::reingest(match->id, path, in.assetsDir, db, true, hooks.trash);
                        ok = true;
                    } catch (const std::exception&) {
                    }
                }
            } else {
                const QString hash = ImportService::sha256(path);
                if (auto it = byHash.constFind(hash); !hash.isEmpty() && it != byHash.cend())
                    match = firstUnclaimed(*it);
                if (!match)
                    continue;
                ok = tryWrite(db, [&](sql::Connection& c) {
                    c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                              {canonical, disk.mtime, disk.fileID, match->id});
                });
            }
            moves.push_back({match->sourcePath, canonical, ok});
            handled.insert(path);
            if (ok) {
                healed.insert(match->id);
                changed.insert(match->id);
                SidecarRefresh::rewrite(db, match->id);
            } else {
                failed.insert(match->id);
                failedPaths.insert(path);
            }
        }
        // Other versions follow their file.
        for (const Move& move : moves)
            for (const WatchRow* s : vanished) {
                if (s->sourcePath != move.from || !unclaimed(s))
                    continue;
                if (!move.ok) {
                    failed.insert(s->id);
                    continue;
                }
                if (tryWrite(db, [&](sql::Connection& c) {
                        c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, missing=0 WHERE id=?"), {move.to, s->id});
                    })) {
                    healed.insert(s->id);
                    changed.insert(s->id);
                    SidecarRefresh::rewrite(db, s->id);
                } else {
                    failed.insert(s->id);
                }
            }
    }

    // A root renamed or unmounted meanwhile: nothing below may decide on what it lists.
    if (!sameDrive() || !QFileInfo(in.root).isDir()) {
        result.reload = true;
        result.changed = QStringList(changed.begin(), changed.end());
        return result;
    }

    std::vector<const WatchRow*> stillVanished;
    for (const WatchRow* r : vanished)
        if (unclaimed(r))
            stillVanished.push_back(r);
    bool mirrorOK = in.mirrorAllowed() && in.folderMirror && snap.unsettled.isEmpty() && !snap.failed &&
                    !(snap.files.empty() && !rows.empty());

    QSet<QString> held;
    try {
        held = readTexts(db,
                         QStringLiteral("SELECT h.assetId FROM mirrorHold h JOIN asset a ON a.id = h.assetId WHERE ") + underSql(),
                         underValues(in.root));
    } catch (const std::exception&) {
        mirrorOK = false; // without the holds nothing may be removed in this pass
    }
    QSet<QString> release = held;
    for (const WatchRow* r : stillVanished)
        release.remove(r->id);
    release.subtract(failed);
    if (!release.isEmpty())
        tryWrite(db, [&](sql::Connection& c) {
            for (const QString& id : release)
                c.execute(QStringLiteral("DELETE FROM mirrorHold WHERE assetId=?"), {id});
        });
    if (in.folderMirror && restricted && !stillVanished.empty()) {
        try {
            db.dbQueue().write([&](sql::Connection& c) {
                for (const WatchRow* r : stillVanished)
                    c.execute(QStringLiteral("INSERT OR IGNORE INTO mirrorHold (assetId) VALUES (?)"), {r->id});
            });
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn't record relocate holds under %1, retrying: %2").arg(in.root, QString::fromUtf8(error.what())));
            result.retry = true;
        }
    }

    QStringList toMark;
    if (mirrorOK) {
        for (const WatchRow* r : stillVanished) {
            const bool owned = r->watchFolderId ? *r->watchFolderId == in.folderId : r->importedAt >= in.createdAt;
            const QString parent = QFileInfo(r->sourcePath).path();
            const bool candidate = !held.contains(r->id) && owned && ::access(QFile::encodeName(parent).constData(), R_OK) == 0 &&
                                   !QFileInfo::exists(r->sourcePath);
            if (candidate)
                result.removals.append(r->id);
            else if (!r->missing)
                toMark.append(r->id);
        }
    } else {
        for (const WatchRow* r : stillVanished)
            if (!r->missing)
                toMark.append(r->id);
    }
    if (setMissing(db, toMark, true))
        changed.unite(QSet<QString>(toMark.begin(), toMark.end()));

    // New files.
    if (stillActive()) {
        QSet<QString> known;
        try {
            known = readTexts(db, QStringLiteral("SELECT sourcePath FROM asset WHERE sourcePath <> ''"), {});
        } catch (const std::exception& error) {
            logLine(QStringLiteral("reading the known source files failed: %1").arg(QString::fromUtf8(error.what())));
            result.reload = true;
            result.changed = QStringList(changed.begin(), changed.end());
            return result;
        }
        ImportPass::SeenSources seen;
        seen.paths = known;
        seen.paths.unite(snap.unsettled).unite(snap.inProgress).unite(snap.unnamable).unite(dismissed).unite(failedPaths);
        seen.paths.unite(DismissalRules::activeDismissals(db, in.root));
        ImportPass::Tallies tallies;
        ImportPass::Walk walk{.db = db,
                              .assetsDir = in.assetsDir,
                              .seen = seen,
                              .tallies = tallies,
                              .createCollections = false,
                              .skipping = in.libraryPath,
                              .watchFolderId = in.folderId.isEmpty() ? std::nullopt : std::optional<QString>(in.folderId),
                              .writesOpen = hooks.writesOpen,
                              .rootActive = [&](const QString&) { return stillActive(); },
                              .ingest = [](const QString& source, const QString& assetsDir,
                                           const std::optional<QString>& folderId, LibraryDatabase& database,
                                           const std::optional<QString>& watchFolderId) {
                                  return ImportService::ingest(source, assetsDir, folderId, database, watchFolderId);
                              },
                              .ancestors = {}};
        // The walk resolves every path it meets; when the listing holds no file the catalog does not know,
        // it would import nothing, so a folder in step is not walked a second time.
        const bool anyNew = std::any_of(snap.files.begin(), snap.files.end(),
                                        [&](const auto& entry) { return !seen.paths.contains(entry.first); });
        if (anyNew)
            ImportPass::importTree(walk, in.root, std::nullopt, std::nullopt, std::nullopt);
        result.added = tallies.added;
        for (const QString& path : std::as_const(importAsNew)) {
            if (handled.contains(path) || failedPaths.contains(path))
                continue;
            if (!stillActive())
                break;
            try {
                const Asset asset = ImportService::ingest(path, in.assetsDir, std::nullopt, db,
                                                          in.folderId.isEmpty() ? std::nullopt : std::optional<QString>(in.folderId));
                result.added.append(asset.id);
            } catch (const std::exception&) {
            }
        }
    }
    if (!snap.unsettled.isEmpty())
        result.retry = true;
    for (const QString& id : result.added)
        changed.remove(id);
    result.changed = QStringList(changed.begin(), changed.end());
    return result;
}

} // namespace ostrel::WatchedPass
