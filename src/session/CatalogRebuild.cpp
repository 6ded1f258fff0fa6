#include "session/CatalogRebuild.h"
#include "platform/Stripes.h"

#include "catalog/BoardSidecar.h"
#include "catalog/IdValidation.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryFiles.h"
#include "catalog/LineageCycles.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/RowReader.h"
#include "catalog/sql/Sqlite.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QSet>

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <thread>

namespace ostrel::CatalogRebuild {

namespace {

struct Entry {
    QString name;
    bool isLink = false;
};

// The non-hidden entries of a folder in the order the file system returns them; nothing when the
// folder cannot be listed. Links are reported, never followed.
std::optional<std::vector<Entry>> listFolder(const QString& path) {
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        Entry entry{QFile::decodeName(e->d_name), e->d_type == DT_LNK};
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            const QByteArray full = QFile::encodeName(path + u'/' + entry.name);
            entry.isLink = ::lstat(full.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

// The path with every link resolved; the path itself when resolution fails. No fixed-size buffer.
QString resolvedPath(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return path;
    QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

bool writesOpen(const Options& options) {
    return !options.writesOpen || options.writesOpen();
}

// One readable sidecar: the decoded file (its own values are needed for a merge) and the row built
// from it.
struct ReadItem {
    QString folder;
    AssetSidecar sidecar;
    ItemSidecar::RecoveredItem item;
    bool sizeFixed = false;
};

// An image recorded with its unturned pixel size (the original is rotated by its orientation tag) is
// recorded upright; one whose original is not here now is noted for the orientation repair.
void checkOrientation(const LibraryDatabase& library, const Options& options, ReadItem& read,
                      std::vector<QString>& pending) {
    Asset& asset = read.item.asset;
    if (!options.measure || asset.kind != QLatin1String("image") || asset.width < 1 || asset.height < 1 ||
        asset.width == asset.height)
        return;
    const std::optional<QString> original = library.originalURL(asset);
    if (!original) return;
    const QSize measured = options.measure(*original);
    if (measured.width() == asset.height && measured.height() == asset.width &&
        measured.width() != measured.height()) {
        std::swap(asset.width, asset.height);
        read.sizeFixed = true;
    } else if (measured.width() == 0 && measured.height() == 0 && options.notAvailableNow &&
               options.notAvailableNow(*original)) {
        pending.push_back(asset.id);
    }
}

enum class FolderOutcome { ok, skipped, unreadable, refused };

FolderOutcome readFolder(const QString& root, const Entry& entry, std::optional<ReadItem>& out) {
    // A link standing in for the folder or its sidecar would make us read outside the library.
    if (entry.isLink || !LibraryFiles::isFreeOfLinks(root, QStringLiteral("assets/") + entry.name + u'/' +
                                                               QLatin1String(ItemSidecar::fileName)))
        return FolderOutcome::unreadable;
    const QString dir = root + QStringLiteral("/assets/") + entry.name;
    if (QFile::exists(dir + u'/' + QLatin1String(ItemSidecar::deletedMarkerName)))
        return FolderOutcome::skipped;
    const LibraryFiles::SmallFile file =
        LibraryFiles::readSmall(dir + u'/' + QLatin1String(ItemSidecar::fileName), ItemSidecar::maxFileBytes);
    switch (file.status) {
    case LibraryFiles::SmallFile::Status::ok:
        break;
    case LibraryFiles::SmallFile::Status::notRegular:
    case LibraryFiles::SmallFile::Status::tooLarge:
        return FolderOutcome::refused;
    case LibraryFiles::SmallFile::Status::missing:
    case LibraryFiles::SmallFile::Status::unreadable:
        return FolderOutcome::unreadable;
    }
    const QByteArray& data = file.data;
    std::optional<AssetSidecar> sidecar = ItemSidecar::decode(data);
    if (!sidecar || !IDValidation::isSafe(sidecar->id)) return FolderOutcome::unreadable;
    ItemSidecar::RecoveredItem item = ItemSidecar::toItem(*sidecar, ItemSidecar::preciseDates(data));
    out = ReadItem{entry.name, std::move(*sidecar), std::move(item)};
    return FolderOutcome::ok;
}

struct FolderRead {
    FolderOutcome outcome = FolderOutcome::unreadable;
    std::optional<ReadItem> read;
};

// Reads one group of item folders, started at construction on a thread of its own that shares the
// reading with the process's striped helpers; `take` joins it, so every result is complete when taken.
class GroupRead {
public:
    GroupRead(QString root, std::vector<const Entry*> group) : results_(group.size()) {
        thread_ = std::thread([this, root = std::move(root), group = std::move(group)] {
            std::atomic<size_t> next{0};
            auto work = [&] {
                for (size_t i = next++; i < group.size(); i = next++) {
                    try {
                        results_[i].outcome = readFolder(root, *group[i], results_[i].read);
                    } catch (const std::exception&) {
                        // Out of memory on a huge file, say: that folder counts as unreadable.
                        results_[i] = FolderRead{};
                    }
                }
            };
            const size_t count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
            runStripes(std::min(count, group.size()), [&](size_t, size_t) { work(); });
        });
    }
    ~GroupRead() {
        if (thread_.joinable()) thread_.join();
    }
    GroupRead(const GroupRead&) = delete;
    GroupRead& operator=(const GroupRead&) = delete;

    std::vector<FolderRead> take() {
        if (thread_.joinable()) thread_.join();
        return std::move(results_);
    }

private:
    std::vector<FolderRead> results_;
    std::thread thread_;
};

// Existing items by source path, built once per pass and kept current as the pass inserts rows, so
// the lookup costs no query (the catalog has no index on sourcePath).
class SourceIndex {
public:
    void add(const QString& id, const QString& storage, const QString& sourcePath, const QString& contentHash,
             qint64 importedAt) {
        if (sourcePath.isEmpty()) return;
        rows_[sourcePath].push_back({id, storage, contentHash, importedAt});
    }

    void load(sql::Connection& db) {
        sql::Statement s = db.prepare(QStringLiteral(
            "SELECT id, storage, sourcePath, contentHash, importedAt FROM asset WHERE sourcePath <> ''"));
        while (s.step()) {
            qint64 imported = 0;
            try {
                imported = sql::row::requireDate(s, 4, "importedAt").toMSecsSinceEpoch();
            } catch (const sql::DecodingError&) {
                // An unreadable date ranks the row oldest; it still counts as a match.
            }
            add(s.text(0), s.text(1), s.text(2), s.text(3), imported);
        }
    }

    // The newest item for the same source file: referenced items by path; copied items by path and a
    // non-empty equal content hash.
    std::optional<QString> findExistingCopy(const Asset& asset) const {
        const QString resolved = resolvedPath(asset.sourcePath);
        QStringList candidates{asset.sourcePath};
        if (resolved != asset.sourcePath) candidates.append(resolved);
        const bool referenced = asset.storage == QLatin1String("referenced");
        // A copy is the same item when its file was imported again from the same place with the same
        // content (as an import tells a file already in the library): the folder of an import cut short
        // after its copy was placed, whose file was imported again, is never a second item.
        if (!referenced && asset.contentHash.isEmpty()) return std::nullopt;
        const Row* best = nullptr;
        for (const QString& path : candidates) {
            const auto it = rows_.constFind(path);
            if (it == rows_.constEnd()) continue;
            for (const Row& row : *it) {
                if (referenced
                        ? row.storage != QLatin1String("referenced")
                        : (row.storage != QLatin1String("copied") || row.contentHash != asset.contentHash))
                    continue;
                if (!best || row.importedAt > best->importedAt) best = &row;
            }
        }
        if (!best) return std::nullopt;
        return best->id;
    }

private:
    struct Row {
        QString id;
        QString storage;
        QString contentHash;
        qint64 importedAt = 0;
    };
    QHash<QString, std::vector<Row>> rows_;
};

struct PendingMerge {
    QString existingId;
    ReadItem read;
};

// Fills the existing item's gaps from a sidecar; never overwrites a value it has.
struct MergeResult {
    bool found = false;
    bool changed = false;
    std::optional<QString> placeholder;
};

MergeResult mergeSidecarIntoExisting(sql::Connection& db, const QString& existingId,
                                     const AssetSidecar& sidecar, const QHash<QString, QString>& remap) {
    const std::optional<Asset> existing =
        fetchOne<Asset>(db, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {existingId});
    if (!existing) return {};
    MergeResult result{true, false, std::nullopt};
    int changes = 0;
    auto set = [&](const char* column, const sql::Value& value) {
        db.execute(QStringLiteral("UPDATE asset SET %1 = ? WHERE id = ?").arg(QLatin1String(column)),
                   {value, existingId});
        ++changes;
    };
    if (existing->rating == 0 && sidecar.rating >= 1) set("rating", std::min<qint64>(sidecar.rating, 5));
    if (existing->notes.isEmpty() && !sidecar.notes.isEmpty()) set("notes", sidecar.notes);
    if (existing->prompt.isEmpty() && sidecar.prompt && !sidecar.prompt->isEmpty())
        set("prompt", *sidecar.prompt);
    if (existing->name.isEmpty() && !sidecar.name.isEmpty()) set("name", sidecar.name);
    if (existing->parentId.isEmpty() && sidecar.parentId) {
        const QString parent = remap.value(*sidecar.parentId, *sidecar.parentId);
        if (!parent.isEmpty() && parent != existingId && parent != sidecar.id &&
            db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = ?"), {parent}).value_or(0) >=
                1)
            set("parentId", parent);
    }
    if (sidecar.folderId && IDValidation::isSafe(*sidecar.folderId)) {
        db.execute(QStringLiteral("INSERT OR IGNORE INTO folder (id, name, parentId, sortOrder, createdAt) "
                                  "VALUES (?, 'Recovered', NULL, 0, ?)"),
                   {*sidecar.folderId, sidecar.createdAt});
        if (db.changes() == 1) result.placeholder = *sidecar.folderId;
        changes += db.execute(
            QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
            {*sidecar.folderId, existingId});
    }
    for (const QString& name : sidecar.tags) {
        std::optional<QString> tagId =
            db.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ?"), {name});
        if (!tagId) {
            tagId = newUuid();
            db.execute(QStringLiteral("INSERT OR IGNORE INTO tag (id, name) VALUES (?, ?)"), {*tagId, name});
        }
        changes += db.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                              {existingId, *tagId});
    }
    result.changed = changes > 0;
    return result;
}

// Clears the parent of every item on a parent cycle.
void breakLineageCycles(sql::Connection& db) {
    QHash<QString, QString> links;
    sql::Statement read = db.prepare(QStringLiteral("SELECT id, parentId FROM asset WHERE parentId <> ''"));
    while (read.step())
        links.insert(read.text(0), read.text(1));
    const QStringList onCycle = itemsOnParentCycles(links);
    sql::Statement clear = db.prepare(QStringLiteral("UPDATE asset SET parentId = '' WHERE id = ?"));
    for (const QString& id : onCycle) {
        clear.reset();
        clear.bind(1, id);
        clear.step();
    }
}

QString plural(int n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

} // namespace

ItemReport rebuildItems(LibraryDatabase& library, const Options& options) {
    ItemReport report;
    sql::DatabaseQueue& queue = library.dbQueue();
    const QString root = library.root();

    // The pass touches every index of the asset table for each row; with SQLite's default 2 MB page
    // cache a large library spends its time re-reading and re-journalling index pages. A larger cache
    // for the pass only (memory, not the file format) keeps the cost per item flat.
    // Each item goes in under its own savepoint, and SQLite keeps the prior image of every page a
    // savepoint touches in a statement journal, by default a temporary file: with the asset table's
    // random-keyed indexes nearly every touched page is an existing one, so that file took more writes
    // than the catalog itself, growing per item with the library. In memory for the pass, it costs a copy.
    std::optional<qint64> cacheSize;
    std::optional<qint64> tempStore;
    try {
        queue.withConnection([&](sql::Connection& db) {
            cacheSize = db.scalarInt(QStringLiteral("PRAGMA cache_size"));
            tempStore = db.scalarInt(QStringLiteral("PRAGMA temp_store"));
            db.exec(QStringLiteral("PRAGMA cache_size = -65536"));
            db.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
        });
    } catch (const std::exception&) {
    }
    struct RestorePragmas {
        sql::DatabaseQueue& queue;
        std::optional<qint64>& size;
        std::optional<qint64>& temp;
        ~RestorePragmas() {
            try {
                queue.withConnection([&](sql::Connection& db) {
                    if (size) db.exec(QStringLiteral("PRAGMA cache_size = %1").arg(*size));
                    if (temp) db.exec(QStringLiteral("PRAGMA temp_store = %1").arg(*temp));
                });
            } catch (const std::exception&) {
            }
        }
    } restorePragmas{queue, cacheSize, tempStore};

    QSet<QString> existingIds;
    SourceIndex sources;
    try {
        queue.read([&](sql::Connection& db) {
            sql::Statement s = db.prepare(QStringLiteral("SELECT id FROM asset"));
            while (s.step())
                existingIds.insert(s.text(0));
            sources.load(db);
        });
    } catch (const std::exception&) {
        existingIds.clear();
    }
    const std::vector<Entry> listing = listFolder(library.assetsPath()).value_or(std::vector<Entry>{});
    QSet<QString> listedNames;
    listedNames.reserve(qsizetype(listing.size()));
    for (const Entry& e : listing)
        listedNames.insert(e.name);

    std::set<QString> inserted;
    std::vector<PendingMerge> merges;

    // Folder step, in batches: the files of a batch are read outside the catalog's lock, then the batch
    // is inserted in one write transaction with a savepoint per item, so one failing item (a duplicate
    // id) costs only itself.
    std::vector<ReadItem> batch;
    const size_t batchSize = size_t(std::max(1, options.batchSize));
    int handled = 0;
    int toHandle = 0;
    auto handledOne = [&] {
        if (options.progress) options.progress(++handled, toHandle);
    };
    auto flush = [&] {
        if (batch.empty()) return;
        try {
            queue.write([&](sql::Connection& db) {
                for (ReadItem& read : batch) {
                    handledOne();
                    // Per item, not per batch: a lock lost mid-batch lets no further row in.
                    if (!writesOpen(options)) {
                        report.aborted = true;
                        break;
                    }
                    const Asset& asset = read.item.asset;
                    if (!asset.sourcePath.isEmpty()) {
                        if (std::optional<QString> existing =
                                sources.findExistingCopy(asset)) {
                            merges.push_back({*existing, std::move(read)});
                            continue;
                        }
                    }
                    try {
                        sql::Transaction item(db, sql::Transaction::Kind::Immediate);
                        const std::optional<QString> placeholder =
                            ItemSidecar::insertRecovered(db, read.item);
                        item.commit();
                        if (placeholder) report.recoveredPlaceholders.insert(*placeholder);
                        inserted.insert(asset.id);
                        report.insertedIds.push_back(asset.id);
                        ++report.inserted;
                        sources.add(asset.id, asset.storage, asset.sourcePath, asset.contentHash.hex(),
                                    asset.importedAt.toMSecsSinceEpoch());
                        if (read.sidecar.rating != asset.rating || read.sizeFixed)
                            report.refreshIds.push_back(asset.id);
                    } catch (const sql::DatabaseError& error) {
                        if (db.transactionAbandoned()) throw;
                        // A folder whose sidecar names an item the catalog already holds (a copy).
                        if (error.extendedCode() == SQLITE_CONSTRAINT_PRIMARYKEY)
                            ++report.duplicateIds;
                        else
                            ++report.addFailed;
                    } catch (const std::exception&) {
                        if (db.transactionAbandoned()) throw;
                        ++report.addFailed;
                    }
                }
            });
        } catch (const std::exception&) {
            // The whole batch was rolled back: none of its items is in the catalog.
            for (const ReadItem& read : batch) {
                if (inserted.erase(read.item.asset.id) > 0) {
                    --report.inserted;
                    std::erase(report.insertedIds, read.item.asset.id);
                }
            }
            report.addFailed += int(batch.size());
        }
        batch.clear();
    };
    // A sidecar naming an id whose own folder is also listed (a copied folder) waits until the folders
    // have been read, so the item's own folder wins whatever order the listing has; the copy then
    // fails as a duplicate and stays on disk.
    std::vector<ReadItem> deferred;
    // Folders in name order: an item folder is named by its id, so the catalog's primary key grows at
    // its end instead of at random pages. The sidecars of the next group are read and decoded on a few
    // threads while the current group is inserted; results are taken in listing order.
    std::vector<const Entry*> toRead;
    toRead.reserve(listing.size());
    for (const Entry& entry : listing)
        if (!existingIds.contains(entry.name)) toRead.push_back(&entry);
    std::sort(toRead.begin(), toRead.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
    toHandle = int(toRead.size());
    if (options.progress) options.progress(0, toHandle);
    auto readGroup = [&](size_t start) {
        const size_t end = std::min(toRead.size(), start + batchSize);
        return std::make_unique<GroupRead>(root, std::vector<const Entry*>(toRead.begin() + qsizetype(start),
                                                                           toRead.begin() + qsizetype(end)));
    };
    std::unique_ptr<GroupRead> next;
    if (!toRead.empty()) next = readGroup(0);
    for (size_t start = 0; start < toRead.size(); start += batchSize) {
        std::unique_ptr<GroupRead> current = std::move(next);
        if (start + batchSize < toRead.size()) next = readGroup(start + batchSize);
        std::vector<FolderRead> results = current->take();
        if (!writesOpen(options)) {
            report.aborted = true;
            break;
        }
        for (FolderRead& result : results) {
            switch (result.outcome) {
            case FolderOutcome::skipped:
                handledOne();
                continue;
            case FolderOutcome::unreadable:
                ++report.unreadable;
                handledOne();
                continue;
            case FolderOutcome::refused:
                ++report.refused;
                continue;
            case FolderOutcome::ok:
                break;
            }
            std::optional<ReadItem> read = std::move(result.read);
            checkOrientation(library, options, *read, report.pendingOrientationIds);
            const QString& id = read->item.asset.id;
            if (id != read->folder && listedNames.contains(id)) {
                deferred.push_back(std::move(*read));
                continue;
            }
            batch.push_back(std::move(*read));
            if (batch.size() >= batchSize) flush();
        }
    }
    next.reset(); // stopped early: the group still reading finishes before the listing goes away
    if (!report.aborted) flush();
    for (ReadItem& read : deferred) {
        if (report.aborted || !writesOpen(options)) {
            report.aborted = true;
            break;
        }
        batch.push_back(std::move(read));
        if (batch.size() >= batchSize) flush();
    }
    if (!report.aborted) flush();

    // Merge step: sidecars of items the catalog holds under another id fill that item's gaps.
    for (const PendingMerge& merge : merges)
        report.remap.insert(merge.read.sidecar.id, merge.existingId);
    std::set<QString> mergedInto;
    for (const PendingMerge& merge : merges) {
        if (report.aborted) break;
        if (!writesOpen(options)) {
            report.aborted = true;
            break;
        }
        try {
            const MergeResult result = queue.write([&](sql::Connection& db) {
                return mergeSidecarIntoExisting(db, merge.existingId, merge.read.sidecar, report.remap);
            });
            if (result.changed) {
                mergedInto.insert(merge.existingId);
                report.refreshIds.push_back(merge.existingId);
            }
            if (result.placeholder) report.recoveredPlaceholders.insert(*result.placeholder);
            if (result.found && merge.read.folder != merge.existingId)
                report.mergedFolders.push_back(merge.read.folder);
        } catch (const std::exception&) {
            // A failed merge leaves its folder where it is; the next merge follows.
        }
    }
    report.mergedInto = int(mergedInto.size());

    // Parent remap: a recovered item whose parent was merged away points at the item it merged into.
    if (!report.aborted && !report.remap.isEmpty()) {
        try {
            queue.write([&](sql::Connection& db) {
                std::vector<std::pair<QString, QString>> pairs;
                sql::Statement s =
                    db.prepare(QStringLiteral("SELECT id, parentId FROM asset WHERE parentId <> ''"));
                while (s.step()) {
                    const QString id = s.text(0);
                    const auto to = report.remap.constFind(s.text(1));
                    if (inserted.count(id) && to != report.remap.constEnd() && *to != id)
                        pairs.emplace_back(id, *to);
                }
                for (const auto& [id, parent] : pairs)
                    db.execute(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"), {parent, id});
                for (const auto& pair : pairs)
                    report.refreshIds.push_back(pair.first);
            });
        } catch (const std::exception&) {
        }
    }

    if (!report.aborted && writesOpen(options)) {
        try {
            queue.write([](sql::Connection& db) { breakLineageCycles(db); });
        } catch (const std::exception&) {
        }
        // Orphan parents: a recovered item whose parent is neither in the catalog nor an entry of
        // "assets" loses the link; a parent folder still present (unreadable for now) keeps it.
        try {
            queue.write([&](sql::Connection& db) {
                QStringList orphans;
                sql::Statement s =
                    db.prepare(QStringLiteral("SELECT id, parentId FROM asset WHERE parentId <> '' AND "
                                              "parentId NOT IN (SELECT id FROM asset)"));
                while (s.step()) {
                    const QString id = s.text(0);
                    if (inserted.count(id) && !listedNames.contains(s.text(1))) orphans.append(id);
                }
                for (const QString& id : orphans)
                    db.execute(QStringLiteral("UPDATE asset SET parentId = '' WHERE id = ?"), {id});
                for (const QString& id : orphans)
                    report.refreshIds.push_back(id);
            });
        } catch (const std::exception&) {
        }
    } else {
        report.aborted = true;
    }

    std::vector<QString> distinct;
    QSet<QString> seen;
    for (const QString& id : report.refreshIds)
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.push_back(id);
        }
    report.refreshIds = std::move(distinct);
    return report;
}

QString ItemReport::title() const {
    const QString mergePhrase =
        QString::number(mergedInto) + QStringLiteral(" merged into existing item") + plural(mergedInto);
    QString detail;
    if (inserted >= 1) {
        detail = QStringLiteral("recovered ") + QString::number(inserted) + QStringLiteral(" item") +
                 plural(inserted);
        if (mergedInto >= 1) detail += QStringLiteral(", ") + mergePhrase;
    } else if (mergedInto >= 1) {
        detail = mergePhrase;
    }
    if (!detail.isEmpty()) return QStringLiteral("Rebuilt from files — ") + detail;
    return unreadable + addFailed + refused + duplicateIds >= 1 ? QStringLiteral("Rebuilt from files")
                                       : QStringLiteral("Rebuilt from files — nothing was missing");
}

QStringList ItemReport::problems() const {
    QStringList lines;
    if (unreadable >= 1)
        lines
            << QString::number(unreadable) + QStringLiteral(" item folder") + plural(unreadable) +
                   QStringLiteral(
                       " couldn’t be read yet — try Rebuild Library from Files again once syncing finishes");
    // One line for one folder, another for several ("%1": how many).
    const auto note = [&lines](int n, const QString& one, const QString& several) {
        if (n >= 1) lines << (n == 1 ? one : several.arg(n));
    };
    note(refused, QStringLiteral("1 item folder was left out — its metadata.json is too large or not a regular file"),
         QStringLiteral("%1 item folders were left out — their metadata.json files are too large or not regular files"));
    note(duplicateIds,
         QStringLiteral("1 item folder wasn’t added — its sidecar names an item that’s already in the library"),
         QStringLiteral("%1 item folders weren’t added — their sidecars name items that are already in the library"));
    if (addFailed >= 1)
        lines << QString::number(addFailed) + QStringLiteral(" item") + plural(addFailed) +
                     QStringLiteral(" couldn’t be added — check disk space");
    if (trashFailed >= 1)
        lines << QStringLiteral("Couldn’t move ") + QString::number(trashFailed) +
                     QStringLiteral(" merged item folder") + plural(trashFailed) +
                     QStringLiteral(" to the Trash");
    return lines;
}

QString ItemReport::hint() const {
    return inserted >= 1 ? QStringLiteral("Add your Watched, Hot and Live Folders again — items you’d "
                                          "removed from them will come back")
                         : QString();
}

namespace {
bool hasDetail(const ItemReport& r) {
    return r.inserted >= 1 || r.mergedInto >= 1;
}
} // namespace

QString ItemReport::toast() const {
    const QStringList lines = problems();
    if (lines.isEmpty()) return hint().isEmpty() ? title() : title() + QStringLiteral(". ") + hint();
    if (lines.size() == 1 && !hasDetail(*this)) return title() + QStringLiteral("; ") + lines.first();
    return title() + QStringLiteral("; ") + QString::number(lines.size()) + QStringLiteral(" problem") +
           plural(int(lines.size()));
}

QStringList ItemReport::detailLines() const {
    const QStringList lines = problems();
    if (lines.isEmpty() || (lines.size() == 1 && !hasDetail(*this))) return {};
    QStringList out;
    if (hasDetail(*this)) {
        QString detail = title().mid(QStringLiteral("Rebuilt from files — ").size());
        detail[0] = detail[0].toUpper();
        out << detail;
    }
    out << lines;
    if (inserted >= 1) out << hint();
    return out;
}

BoardReport mergeBoardFiles(LibraryDatabase& library, const std::set<QString>& recoveredPlaceholders,
                            const QHash<QString, QString>& remap,
                            const std::optional<std::set<QString>>& onlyIds) {
    BoardReport report;
    const QString root = library.root();
    const QString folder = BoardSidecarFile::boardsFolder(root);
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0) report.unread = 1;
        return report;
    }
    report.listed = true;
    struct Read {
        QString path;
        BoardSidecarFile::RestoredBoard board;
        std::optional<qint64> modified;
    };
    auto modifiedAt = [](const QString& path) -> std::optional<qint64> {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
        return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    };
    std::vector<Read> files;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const bool placeholder = name.startsWith(u'.') && name.endsWith(QLatin1String(".json.icloud"));
        QString id = placeholder ? name.mid(1, name.size() - 1 - 7) : name;
        if (!id.endsWith(QLatin1String(".json"))) continue;
        id.chop(5);
        if (onlyIds && !onlyIds->count(id)) continue;
        if (placeholder) {
            ++report.unread;
            continue;
        }
        const QString path = folder + u'/' + name;
        // A link in place of a board file could point anywhere: it is not read.
        if (!LibraryFiles::isFreeOfLinks(root, QStringLiteral("boards/") + name)) {
            ++report.unread;
            continue;
        }
        const std::optional<qint64> modified = modifiedAt(path);
        std::optional<BoardSidecar> board;
        if (const std::optional<QByteArray> data = BoardSidecarFile::readBounded(path))
            board = BoardSidecarFile::decode(*data);
        if (!board) {
            ++report.unread;
            continue;
        }
        // A file naming an unsafe collection id is skipped without a word: it was read, it is not
        // waiting for a sync.
        if (!IDValidation::isSafe(board->id)) continue;
        files.push_back({path, BoardSidecarFile::restore(*board), modified});
    }
    ::closedir(dir);

    try {
        library.dbQueue().write([&](sql::Connection& db) {
            sql::Statement insertFolder =
                db.prepare(QStringLiteral("INSERT OR IGNORE INTO folder (id, name, parentId, sortOrder, "
                                          "createdAt, color) VALUES (?,?,?,?,?,?)"));
            sql::Statement fillPlaceholder = db.prepare(
                QStringLiteral("UPDATE folder SET name = ?, parentId = ?, sortOrder = ?, createdAt = ?\n"
                               "WHERE id = ? AND name = 'Recovered' AND (parentId IS NULL OR parentId = '') "
                               "AND sortOrder = 0\n"
                               "  AND (? OR EXISTS (SELECT 1 FROM asset a WHERE a.folderId = folder.id AND "
                               "a.createdAt = folder.createdAt))"));
            sql::Statement fillDate =
                db.prepare(QStringLiteral("UPDATE folder SET createdAt = ?\n"
                                          "WHERE id = ? AND EXISTS (SELECT 1 FROM asset a WHERE a.folderId = "
                                          "folder.id AND a.createdAt = folder.createdAt)"));
            sql::Statement fillColor =
                db.prepare(QStringLiteral("UPDATE folder SET color = ? WHERE id = ? AND color = ''"));
            sql::Statement hasItem = db.prepare(QStringLiteral("SELECT 1 FROM asset WHERE id = ?"));
            sql::Statement addMember = db.prepare(
                QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"));
            sql::Statement addCard =
                db.prepare(QStringLiteral("INSERT OR IGNORE INTO canvasItem (collectionId, assetId, x, y, w, "
                                          "h, z) VALUES (?,?,?,?,?,?,?)"));
            sql::Statement addElement =
                db.prepare(QStringLiteral("INSERT OR IGNORE INTO canvasElement (id, collectionId, kind, x, "
                                          "y, w, h, z, text, color, extra)\n"
                                          "VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
            auto run = [](sql::Statement& s, std::initializer_list<sql::Value> values) {
                s.reset();
                s.bindAll(values);
                while (s.step()) {
                }
            };
            for (const Read& file : files) {
                const Folder& c = file.board.collection;
                if (modifiedAt(file.path) != file.modified) {
                    report.changedIds.append(c.id);
                    continue;
                }
                const sql::Value parent = c.parentId ? sql::Value(*c.parentId) : sql::Value(nullptr);
                run(insertFolder, {c.id, c.name, parent, c.sortOrder, c.createdAt, c.color});
                run(fillPlaceholder, {c.name, parent, c.sortOrder, c.createdAt, c.id,
                                      bool(recoveredPlaceholders.count(c.id))});
                run(fillDate, {c.createdAt, c.id});
                if (!c.color.isEmpty()) run(fillColor, {c.color, c.id});
                for (const BoardSidecarFile::RestoredMember& member : file.board.members) {
                    const QString item = remap.value(member.assetId, member.assetId);
                    hasItem.reset();
                    hasItem.bind(1, item);
                    if (!hasItem.step()) continue;
                    run(addMember, {c.id, item});
                    if (const auto& card = member.card)
                        run(addCard, {c.id, item, card->x, card->y, card->w, card->h, card->z});
                }
                for (const CanvasElement& e : file.board.elements)
                    run(addElement, {e.id, c.id, e.kind, e.x, e.y, e.w, e.h, e.z, e.text, e.color, e.extra});
            }
            db.execute(QStringLiteral("UPDATE folder SET parentId = NULL\n"
                                      "WHERE parentId IS NOT NULL AND parentId <> ''\n"
                                      "  AND parentId NOT IN (SELECT id FROM folder)"));
            // Parent cycles: walking up from each collection in id order, the collection reached last
            // before the walk returns to one already visited loses its parent.
            std::map<QString, QString> parents;
            sql::Statement s = db.prepare(QStringLiteral("SELECT id, parentId FROM folder"));
            while (s.step())
                if (!s.isNull(1) && !s.text(1).isEmpty()) parents.emplace(s.text(0), s.text(1));
            std::vector<QString> ids;
            for (const auto& [id, parent] : parents)
                ids.push_back(id);
            for (const QString& start : ids) {
                if (!parents.count(start)) continue;
                QSet<QString> visited{start};
                QString current = start;
                while (true) {
                    const auto it = parents.find(current);
                    if (it == parents.end()) break;
                    if (visited.contains(it->second)) {
                        db.execute(QStringLiteral("UPDATE folder SET parentId = NULL WHERE id = ?"),
                                   {current});
                        parents.erase(it);
                        break;
                    }
                    visited.insert(it->second);
                    current = it->second;
                }
            }
        });
    } catch (const std::exception& error) {
        report.writeFailed = true;
        report.changedIds.clear();
        logLine(QStringLiteral("restoring boards from files failed: ") + QString::fromUtf8(error.what()));
    }
    report.unread += int(report.changedIds.size());
    return report;
}

QString BoardReport::toast() const {
    if (writeFailed)
        return QStringLiteral("Couldn’t restore boards from files — try Rebuild Library from Files again");
    if (unread > 0)
        return QString::number(unread) + QStringLiteral(" board file") + plural(unread) +
               QStringLiteral(
                   " couldn’t be read yet — try Rebuild Library from Files again once syncing finishes");
    return {};
}

} // namespace ostrel::CatalogRebuild
