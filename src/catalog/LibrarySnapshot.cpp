#include "catalog/LibrarySnapshot.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::LibrarySnapshot {

namespace {

struct ItemChunk {
    std::vector<qint64> rowids;
    std::vector<std::shared_ptr<const Asset>> records;
    int skipped = 0;
    QString firstError;
};

// The rows of one rowid range [from, to), ascending.
void readItems(sql::Connection& c, qint64 from, qint64 to, ItemChunk& out) {
    sql::Statement statement =
        c.prepare(QStringLiteral("SELECT rowid, * FROM asset WHERE rowid >= ? AND rowid < ? ORDER BY rowid"));
    statement.bindAll({from, to});
    while (statement.step()) {
        try {
            auto record = std::make_shared<const Asset>(Asset::fromRow(statement));
            out.rowids.push_back(statement.int64(0));
            out.records.push_back(std::move(record));
        } catch (const sql::DatabaseError&) {
            throw; // the read itself failed
        } catch (const std::exception& error) {
            if (out.skipped++ == 0) {
                auto* dbError = dynamic_cast<const sql::DatabaseError*>(&error);
                out.firstError = dbError ? dbError->description() : QString::fromUtf8(error.what());
            }
        }
    }
}

std::vector<qint64> readOrder(sql::Connection& c) {
    sql::Statement statement = c.prepare(QStringLiteral("SELECT rowid FROM asset ORDER BY importedAt DESC"));
    std::vector<qint64> order;
    while (statement.step())
        order.push_back(statement.int64(0));
    return order;
}

MembershipRows readMemberships(sql::Connection& c) {
    sql::Statement statement = c.prepare(
        QStringLiteral("SELECT m.collectionId, m.assetId, a.rowid FROM collectionItem m "
                       "LEFT JOIN asset a ON a.id = m.assetId"));
    MembershipRows out;
    std::string previous;
    int collection = -1;
    while (statement.step()) {
        const std::string_view id = statement.textView(0);
        if (collection < 0 || id != previous) {
            previous.assign(id);
            out.collections.push_back(QString::fromUtf8(id.data(), qsizetype(id.size())));
            collection = int(out.collections.size()) - 1;
        }
        MembershipRows::Row row;
        row.collection = collection;
        const std::string_view item = statement.textView(1);
        row.idStart = uint32_t(out.idBytes.size());
        row.idSize = uint32_t(item.size());
        out.idBytes.append(item);
        row.itemHasRow = !statement.isNull(2);
        if (row.itemHasRow) row.itemRowid = statement.int64(2);
        out.rows.push_back(row);
    }
    // A collection met in two runs of rows got two slots; one per id keeps the reader's maps simple.
    QHash<QString, int> first;
    std::vector<int> slot(out.collections.size());
    std::vector<QString> distinct;
    for (size_t i = 0; i < out.collections.size(); ++i) {
        auto it = first.constFind(out.collections[i]);
        if (it == first.constEnd()) {
            it = first.insert(out.collections[i], int(distinct.size()));
            distinct.push_back(out.collections[i]);
        }
        slot[i] = *it;
    }
    if (distinct.size() != out.collections.size())
        for (MembershipRows::Row& row : out.rows)
            row.collection = slot[size_t(row.collection)];
    out.collections = std::move(distinct);
    return out;
}

} // namespace

int Snapshot::indexOfRowid(qint64 rowid) const {
    auto it = std::lower_bound(rowids.begin(), rowids.end(), rowid);
    if (it == rowids.end() || *it != rowid) return -1;
    return itemIndex[size_t(it - rowids.begin())];
}

TagTable readTagTable(sql::Connection& c) {
    TagTable read;
    read.tags = fetchAll<Tag>(c, QStringLiteral("SELECT * FROM tag"));
    QHash<QByteArray, int> byId;
    for (size_t i = 0; i < read.tags.size(); ++i)
        byId.insert(read.tags[i].id.toUtf8(), int(i));
    sql::Statement statement = c.prepare(QStringLiteral("SELECT assetId, tagId FROM assetTag"));
    std::string previous;
    QString item;
    while (statement.step()) {
        const std::string_view tagId = statement.textView(1);
        auto it = byId.constFind(QByteArray::fromRawData(tagId.data(), qsizetype(tagId.size())));
        if (it == byId.constEnd()) continue; // a tagging of a missing tag
        // Taggings come grouped by item as a rule: one id text per item, not per row.
        const std::string_view itemId = statement.textView(0);
        if (item.isNull() || itemId != previous) {
            previous.assign(itemId);
            item = QString::fromUtf8(itemId.data(), qsizetype(itemId.size()));
        }
        read.taggings.emplace_back(item, *it);
    }
    return read;
}

Snapshot read(sql::Connection& held, const Request& request) {
    Snapshot snapshot;
    // The first read takes the shared lock the other connections then read under.
    sql::Statement bounds = held.prepare(QStringLiteral("SELECT count(*), min(rowid), max(rowid) FROM asset"));
    bounds.step();
    snapshot.count = bounds.int64(0);
    const qint64 low = bounds.isNull(1) ? 0 : bounds.int64(1);
    const qint64 high = bounds.isNull(2) ? -1 : bounds.int64(2);

    // Below a few thousand rows, threads and connections cost more than they save.
    const qint64 rowsPerThread = std::max<qint64>(1, request.rowsPerThread);
    const int threads = int(std::clamp<qint64>(snapshot.count / rowsPerThread + 1, 1, std::max(1, request.threads)));
    // A few ranges per thread, so a thread that meets denser rows does not hold the others up.
    const qint64 span = high - low + 1;
    const int chunkCount = span <= 0 ? 0 : int(std::min<qint64>(span, threads == 1 ? 1 : qint64(threads) * 3));
    std::vector<ItemChunk> chunks(static_cast<size_t>(chunkCount));
    std::vector<qint64> order;

    std::vector<std::function<void(sql::Connection&)>> tasks;
    // The longer single reads first.
    if (request.memberships)
        tasks.push_back([&](sql::Connection& c) { snapshot.memberships = readMemberships(c); });
    if (request.tags) tasks.push_back([&](sql::Connection& c) { snapshot.tags = readTagTable(c); });
    tasks.push_back([&](sql::Connection& c) { order = readOrder(c); });
    for (int i = 0; i < chunkCount; ++i) {
        const qint64 from = low + span * i / chunkCount;
        const qint64 to = i + 1 == chunkCount ? high + 1 : low + span * (i + 1) / chunkCount;
        tasks.push_back([&, i, from, to](sql::Connection& c) { readItems(c, from, to, chunks[size_t(i)]); });
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&] {
        try {
            sql::Connection c(held.path(), sql::OpenMode::ReadOnly);
            for (size_t t; !failed.load() && (t = next.fetch_add(1)) < tasks.size();)
                tasks[t](c);
        } catch (...) {
            failed.store(true);
            std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    };
    if (threads == 1) {
        for (auto& task : tasks)
            task(held);
    } else {
        std::vector<std::thread> workers;
        const size_t workerCount = std::min(size_t(threads), tasks.size());
        workers.reserve(workerCount);
        for (size_t i = 0; i < workerCount; ++i)
            workers.emplace_back(work);
        for (std::thread& t : workers)
            t.join();
        if (error) std::rethrow_exception(error);
    }

    size_t loaded = 0;
    for (const ItemChunk& chunk : chunks) {
        loaded += chunk.records.size();
        if (chunk.skipped > 0 && snapshot.skipped == 0) snapshot.firstError = chunk.firstError;
        snapshot.skipped += chunk.skipped;
    }
    snapshot.rowids.reserve(loaded);
    for (const ItemChunk& chunk : chunks)
        snapshot.rowids.insert(snapshot.rowids.end(), chunk.rowids.begin(), chunk.rowids.end());
    snapshot.itemIndex.assign(loaded, -1);
    snapshot.items.reserve(loaded);
    // Chunk c's records start at offset[c] of the ascending rowids.
    std::vector<size_t> offset(chunks.size() + 1, 0);
    for (size_t c = 0; c < chunks.size(); ++c)
        offset[c + 1] = offset[c] + chunks[c].records.size();
    for (qint64 rowid : order) {
        auto it = std::lower_bound(snapshot.rowids.begin(), snapshot.rowids.end(), rowid);
        if (it == snapshot.rowids.end() || *it != rowid) continue; // not decoded
        const size_t at = size_t(it - snapshot.rowids.begin());
        if (snapshot.itemIndex[at] >= 0) continue;
        const size_t c = size_t(std::upper_bound(offset.begin(), offset.end(), at) - offset.begin()) - 1;
        snapshot.itemIndex[at] = int(snapshot.items.size());
        snapshot.items.push_back(std::move(chunks[c].records[at - offset[c]]));
    }
    return snapshot;
}

} // namespace ostrel::LibrarySnapshot
