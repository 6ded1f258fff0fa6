/*
 * Brings the metadata files in item folders into line with the catalog. Rows and tag names are
 * copied out in a database read, and the files are encoded and written after that read has ended,
 * so slow disk work does not prolong it. `rewrite` handles one item; `rewriteMany` chains
 * `encodeMany` and `writeEncoded`, which callers can also run separately to overlap batches. A
 * failed read ends the work without telling the caller, while batch encoding and write failures go
 * to the log.
 */
#include "catalog/SidecarRefresh.h"

#include "catalog/IdValidation.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryFiles.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"

#include "platform/Log.h"
#include "platform/Stripes.h"

#include <QFileInfo>

#include <algorithm>

namespace ostrel::SidecarRefresh {

void rewrite(LibraryDatabase& db, const QString& id) {
    // The id names the item's folder; one from another machine's catalog must not point outside it.
    if (!IDValidation::isSafe(id)) return;
    std::optional<std::pair<Asset, std::vector<QString>>> found;
    try {
        found = db.dbQueue().read(
            [&](sql::Connection& c) -> std::optional<std::pair<Asset, std::vector<QString>>> {
                auto asset = fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
                if (!asset) return std::nullopt;
                sql::Statement statement = c.prepare(QStringLiteral(
                    "SELECT t.name FROM tag t JOIN assetTag a ON a.tagId = t.id WHERE a.assetId = ?"));
                statement.bind(1, id);
                std::vector<QString> names;
                while (statement.step())
                    names.push_back(statement.text(0));
                return std::make_pair(std::move(*asset), std::move(names));
            });
    } catch (const std::exception&) {
        // A row that cannot be decoded also ends here, since `fetchOne` throws from inside the
        // read.
        return;
    }
    if (!found) return;
    const QString dir = db.assetsPath() + u'/' + id;
    // The writer needs the item folder; a missing one is not created.
    if (!QFileInfo(dir).isDir()) return;
    ItemSidecar::write(found->first, found->second, dir);
}

// The result follows the order of `ids` but may be shorter, so it cannot be matched to them by
// index. A repeated id yields a repeated file.
std::vector<LibraryFiles::FileWrite> encodeMany(LibraryDatabase& db, const QStringList& ids) {
    QStringList safe;
    for (const QString& id : ids)
        if (IDValidation::isSafe(id)) safe.append(id);
    if (safe.isEmpty()) return {};
    std::vector<std::pair<Asset, std::vector<QString>>> found;
    try {
        found = db.dbQueue().read([&](sql::Connection& c) {
            std::vector<std::pair<Asset, std::vector<QString>>> rows;
            sql::Statement row = c.prepare(QStringLiteral("SELECT * FROM asset WHERE id = ?"));
            sql::Statement tags = c.prepare(QStringLiteral(
                "SELECT t.name FROM tag t JOIN assetTag a ON a.tagId = t.id WHERE a.assetId = ?"));
            for (const QString& id : safe) {
                // Both statements are prepared once and reused for each id. SQLite refuses new
                // bindings on a statement that is still stepping, so the reset comes first.
                row.reset();
                row.bind(1, id);
                if (!row.step()) continue;
                Asset asset;
                try {
                    asset = Asset::fromRow(row);
                } catch (const sql::DatabaseError&) {
                    // A database error concerns the whole read, so it leaves the loop and the
                    // batch comes back empty, including rows already read. This handler must stay
                    // before the general one, which would skip just the one item.
                    throw;
                } catch (const std::exception&) {
                    continue; // an undecodable row is left alone, like a missing one
                }
                tags.reset();
                tags.bind(1, id);
                std::vector<QString> names;
                while (tags.step())
                    names.push_back(tags.text(0));
                rows.emplace_back(std::move(asset), std::move(names));
            }
            return rows;
        });
    } catch (const std::exception&) {
        return {};
    }
    // Encoding takes about as long as reading the rows, so it is shared among a few threads like the
    // writes. A missing item folder is not created; an item whose numbers JSON cannot hold is left.
    std::vector<std::optional<LibraryFiles::FileWrite>> encoded(found.size());
    // With a step of 3, the stripe starting at 1 takes items 1, 4, 7 and so on. No two stripes
    // share an index, so each fills its own slots of `encoded` without a lock, and `found` is only
    // read.
    const auto encodeStriped = [&](size_t first, size_t step) {
        for (size_t i = first; i < found.size(); i += step) {
            const auto& [asset, tags] = found[i];
            if (!QFileInfo(db.assetsPath() + u'/' + asset.id).isDir()) continue;
            std::optional<QByteArray> data = ItemSidecar::encode(asset, tags);
            if (!data) {
                logLine(QStringLiteral("couldn’t write %1: a number cannot be written as JSON")
                            .arg(db.assetsPath() + u'/' + asset.id + u'/' +
                                 QLatin1String(ItemSidecar::fileName)));
                continue;
            }
            encoded[i] = LibraryFiles::FileWrite{QStringLiteral("assets/") + asset.id + u'/' +
                                                     QLatin1String(ItemSidecar::fileName),
                                                 std::move(*data)};
        }
    };
    constexpr size_t itemsPerThread = 16;
    constexpr size_t maxThreads = 4;
    // 10 items give 0, raised to 1 thread; 40 give 2; 1000 give 62, cut to 4.
    const size_t threads = std::clamp<size_t>(found.size() / itemsPerThread, 1, maxThreads);
    runStripes(threads, encodeStriped);
    std::vector<LibraryFiles::FileWrite> writes;
    writes.reserve(found.size());
    // Slots left empty by a missing folder or a failed encoding are dropped here.
    for (std::optional<LibraryFiles::FileWrite>& write : encoded)
        if (write) writes.push_back(std::move(*write));
    return writes;
}

void writeEncoded(LibraryDatabase& db, const std::vector<LibraryFiles::FileWrite>& writes) {
    // Entry i of the result belongs to `writes[i]`, and an empty entry means there is nothing to
    // report for that file.
    const std::vector<std::optional<QString>> failures = LibraryFiles::writeMany(db.root(), writes);
    for (size_t i = 0; i < failures.size(); ++i)
        if (failures[i])
            logLine(QStringLiteral("couldn’t write %1: %2")
                        .arg(db.root() + u'/' + writes[i].relative, *failures[i]));
}

void rewriteMany(LibraryDatabase& db, const QStringList& ids) {
    writeEncoded(db, encodeMany(db, ids));
}

} // namespace ostrel::SidecarRefresh
