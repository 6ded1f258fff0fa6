#include "catalog/LibrarySnapshot.h"
#include "platform/Stripes.h"

#include "catalog/RecordRows.h"
#include "platform/Allocator.h"

#include <QHash>
#include <QSet>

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
            auto record = std::make_shared<Asset>();
            Asset::fromRow(statement, *record);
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
    sql::Statement statement =
        c.prepare(QStringLiteral("SELECT rowid FROM asset ORDER BY importedAt DESC, importOrder DESC"));
    std::vector<qint64> order;
    while (statement.step())
        order.push_back(statement.int64(0));
    return order;
}

struct Range {
    qint64 from = 0;
    qint64 to = 0; // past the end
};

// [min, max] rowids of a table split in at least `parts` ranges of at most about `rowsPerRange` rowids
// (none for an empty table).
std::vector<Range> rowidRanges(sql::Connection& c, const char* table, int parts, qint64 rowsPerRange) {
    // Apart, each is one seek; "SELECT min(rowid), max(rowid)" scans the whole table.
    sql::Statement bounds =
        c.prepare(QStringLiteral("SELECT (SELECT min(rowid) FROM %1), (SELECT max(rowid) FROM %1)")
                      .arg(QLatin1String(table)));
    bounds.step();
    if (bounds.isNull(0)) return {};
    const qint64 low = bounds.int64(0), high = bounds.int64(1);
    const qint64 span = high - low + 1;
    const int count =
        int(std::clamp<qint64>(span, 1, std::max<qint64>(std::max(1, parts), span / rowsPerRange)));
    std::vector<Range> ranges;
    for (int i = 0; i < count; ++i)
        ranges.push_back({low + span * i / count, i + 1 == count ? high + 1 : low + span * (i + 1) / count});
    return ranges;
}

void readMemberships(sql::Connection& c, Range range, MembershipRows& out) {
    sql::Statement statement = c.prepare(
        QStringLiteral("SELECT collectionId, assetId FROM collectionItem WHERE rowid >= ? AND rowid < ?"));
    statement.bindAll({range.from, range.to});
    std::string previous;
    int collection = -1;
    QHash<QByteArray, int> slotOf; // one slot per distinct collection of the part
    while (statement.step()) {
        const std::string_view id = statement.textView(0);
        if (collection < 0 || id != previous) {
            previous.assign(id);
            auto it = slotOf.constFind(QByteArray::fromRawData(id.data(), qsizetype(id.size())));
            if (it == slotOf.constEnd()) {
                const QByteArray key(id.data(), qsizetype(id.size()));
                it = slotOf.insert(key, int(out.collections.size()));
                out.collections.push_back(QString::fromUtf8(key));
            }
            collection = *it;
        }
        MembershipRows::Row row;
        row.collection = collection;
        const std::string_view item = statement.textView(1);
        row.item = {uint32_t(out.idBytes.size()), uint32_t(item.size())};
        out.idBytes.append(item);
        out.rows.push_back(row);
    }
}

using TagSlots = QHash<QByteArray, int>;

TagSlots tagSlots(const std::vector<Tag>& tags) {
    TagSlots byId;
    for (size_t i = 0; i < tags.size(); ++i)
        byId.insert(tags[i].id.toUtf8(), int(i));
    return byId;
}

void readTaggings(sql::Statement& statement, const TagSlots& byId, TaggingPart& out) {
    IdBytes item;
    bool started = false;
    while (statement.step()) {
        const std::string_view tagId = statement.textView(1);
        auto it = byId.constFind(QByteArray::fromRawData(tagId.data(), qsizetype(tagId.size())));
        if (it == byId.constEnd()) continue; // a tagging of a missing tag
        // Taggings come grouped by item as a rule: its id bytes once per run, not per row.
        const std::string_view itemId = statement.textView(0);
        if (!started || itemId != std::string_view(out.idBytes.data() + item.start, item.size)) {
            started = true;
            item = {uint32_t(out.idBytes.size()), uint32_t(itemId.size())};
            out.idBytes.append(itemId);
        }
        out.rows.push_back({item, *it});
    }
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
    sql::Statement statement = c.prepare(QStringLiteral("SELECT assetId, tagId FROM assetTag"));
    read.parts.emplace_back();
    readTaggings(statement, tagSlots(read.tags), read.parts.back());
    return read;
}

Snapshot read(sql::Connection& held, const Request& request) {
    Snapshot snapshot;
    // The first read takes the shared lock the other connections then read under.
    // count(*) alone counts the smallest index; min and max apart are one seek each.
    sql::Statement bounds =
        held.prepare(QStringLiteral("SELECT (SELECT count(*) FROM asset), (SELECT min(rowid) FROM asset), "
                                    "(SELECT max(rowid) FROM asset)"));
    bounds.step();
    snapshot.count = bounds.int64(0);
    const qint64 low = bounds.isNull(1) ? 0 : bounds.int64(1);
    const qint64 high = bounds.isNull(2) ? -1 : bounds.int64(2);

    // Below a few thousand rows, threads and connections cost more than they save.
    const qint64 rowsPerThread = std::max<qint64>(1, request.rowsPerThread);
    const int threads =
        int(std::clamp<qint64>(snapshot.count / rowsPerThread + 1, 1, std::max(1, request.threads)));
    // A few ranges per thread, so a thread that meets denser rows does not hold the others up.
    const qint64 span = high - low + 1;
    // Ranges of a few thousand rows at most, so each thread readies its heap for one range at a time.
    const int chunkCount =
        span <= 0
            ? 0
            : int(std::min<qint64>(span, threads == 1 ? 1 : std::max<qint64>(threads * 3, span / 8000)));
    std::vector<ItemChunk> chunks(static_cast<size_t>(chunkCount));
    std::vector<qint64> order;

    struct Task {
        std::function<void(sql::Connection&)> run;
        size_t heapBytes = 0; // about what the task allocates
    };
    std::vector<Task> tasks;
    tasks.push_back(
        {[&](sql::Connection& c) { order = readOrder(c); }, size_t(std::max<qint64>(0, span)) * 8});
    // Bytes a row takes once read: an item's record and texts, a membership's or tagging's id and slot.
    constexpr size_t itemBytes = 1600, sideRowBytes = 48;
    // Memberships and taggings by rowid range too, so no single long read holds the others up.
    const int sideParts = std::max(1, threads / 2);
    std::vector<MembershipRows> membershipParts;
    if (request.memberships) {
        const std::vector<Range> ranges = rowidRanges(held, "collectionItem", sideParts, 50000);
        membershipParts.resize(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            tasks.push_back({[&, i, range = ranges[i]](sql::Connection& c) {
                                 readMemberships(c, range, membershipParts[i]);
                             },
                             size_t(ranges[i].to - ranges[i].from) * sideRowBytes});
    }
    TagSlots tagIndex;
    if (request.tags) {
        snapshot.tags.emplace();
        snapshot.tags->tags = fetchAll<Tag>(held, QStringLiteral("SELECT * FROM tag"));
        tagIndex = tagSlots(snapshot.tags->tags);
        const std::vector<Range> ranges = rowidRanges(held, "assetTag", sideParts, 50000);
        snapshot.tags->parts.resize(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            tasks.push_back({[&, i, range = ranges[i]](sql::Connection& c) {
                                 sql::Statement statement = c.prepare(QStringLiteral(
                                     "SELECT assetId, tagId FROM assetTag WHERE rowid >= ? AND rowid < ?"));
                                 statement.bindAll({range.from, range.to});
                                 readTaggings(statement, tagIndex, snapshot.tags->parts[i]);
                             },
                             size_t(ranges[i].to - ranges[i].from) * sideRowBytes});
    }
    for (int i = 0; i < chunkCount; ++i) {
        const qint64 from = low + span * i / chunkCount;
        const qint64 to = i + 1 == chunkCount ? high + 1 : low + span * (i + 1) / chunkCount;
        tasks.push_back({[&, i, from, to](sql::Connection& c) { readItems(c, from, to, chunks[size_t(i)]); },
                         size_t(to - from) * itemBytes});
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&] {
        try {
            sql::Connection c(held.path(), sql::OpenMode::ReadOnly);
            // Each range is read once, in rowid order: a page cache would hold pages no read comes back
            // to, and leave them behind as freed blocks in this thread's heap once the connection closes.
            c.exec(QStringLiteral("PRAGMA cache_size = -64"));
            for (size_t t; !failed.load() && (t = next.fetch_add(1)) < tasks.size();) {
                // What a task reads lands in this thread's own heap.
                prepareThreadHeap(tasks[t].heapBytes);
                tasks[t].run(c);
            }
        } catch (...) {
            failed.store(true);
            std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    };
    if (threads == 1) {
        for (auto& task : tasks)
            task.run(held);
    } else {
        // On the process's shared helpers: no threads are started for a snapshot.
        runStripes(std::min(size_t(threads), tasks.size()), [&](size_t, size_t) { work(); });
        if (error) std::rethrow_exception(error);
    }

    if (request.memberships) snapshot.memberships = std::move(membershipParts);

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
    // The records in rowid order, one slot per decoded row.
    std::vector<std::shared_ptr<const Asset>*> byRowid;
    byRowid.reserve(loaded);
    for (ItemChunk& chunk : chunks)
        for (auto& record : chunk.records)
            byRowid.push_back(&record);
    // Where a rowid sits among the decoded ones: a table over the range when the rowids are dense
    // (the rule), a binary search otherwise.
    const bool dense = span > 0 && span <= qint64(loaded) * 4 + 1024;
    std::vector<int> positionOf;
    if (dense) {
        positionOf.assign(size_t(span), -1);
        for (size_t at = 0; at < snapshot.rowids.size(); ++at)
            positionOf[size_t(snapshot.rowids[at] - low)] = int(at);
    }
    auto position = [&](qint64 rowid) -> int {
        if (dense) return rowid < low || rowid > high ? -1 : positionOf[size_t(rowid - low)];
        auto it = std::lower_bound(snapshot.rowids.begin(), snapshot.rowids.end(), rowid);
        return it == snapshot.rowids.end() || *it != rowid ? -1 : int(it - snapshot.rowids.begin());
    };
    for (qint64 rowid : order) {
        const int at = position(rowid);
        if (at < 0 || snapshot.itemIndex[size_t(at)] >= 0) continue; // not decoded, or listed already
        snapshot.itemIndex[size_t(at)] = int(snapshot.items.size());
        snapshot.items.push_back(std::move(*byRowid[size_t(at)]));
    }
    return snapshot;
}

} // namespace ostrel::LibrarySnapshot
