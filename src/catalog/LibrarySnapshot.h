#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading a whole library at once: every item row mapped to a record, every membership and every
// tagging, on several read-only connections to the catalog file at the same time. Item rows are split
// by rowid range, one range at a time per connection, and put in the order of "SELECT * FROM asset
// ORDER BY importedAt DESC, importOrder DESC" (read apart as rowids, so odd dates order exactly as there).
namespace ostrel::LibrarySnapshot {

// Rows that name items by id keep the ids' UTF-8 bytes together in one string, and consecutive rows
// of one item share them: no text object per row.
struct IdBytes {
    uint32_t start = 0;
    uint32_t size = 0;
};

// The taggings of tags that exist, as read by one connection: (item id, index into the tags).
struct TaggingPart {
    struct Row {
        IdBytes item;
        int tag = 0; // index into TagTable::tags
    };
    std::vector<Row> rows;
    std::string idBytes;

    std::string_view itemId(const Row& row) const { return {idBytes.data() + row.item.start, row.item.size}; }
};

// The tags (as stored) and their taggings, grouped by item as a rule, in parts read apart.
struct TagTable {
    std::vector<Tag> tags;
    std::vector<TaggingPart> parts;
};

// Rows of "collectionItem" as read by one connection.
struct MembershipRows {
    struct Row {
        int collection = 0; // index into collections
        IdBytes item;
    };
    std::vector<QString> collections; // distinct within the part
    std::vector<Row> rows;
    std::string idBytes;

    std::string_view itemId(const Row& row) const { return {idBytes.data() + row.item.start, row.item.size}; }
};

struct Snapshot {
    qint64 count = 0; // rows of "asset", the undecodable ones included
    // The records, newest import first.
    std::vector<std::shared_ptr<const Asset>> items;
    // Rows that could not be decoded (skipped), and the error of the first of them.
    int skipped = 0;
    QString firstError;
    // The rowids of the decoded rows, ascending, and for each the index of its record in `items`.
    std::vector<qint64> rowids;
    std::vector<int> itemIndex;
    std::optional<std::vector<MembershipRows>> memberships; // every row once, in parts
    std::optional<TagTable> tags;

    // The index in `items` of the record read from that row; -1 when the row was not decoded.
    int indexOfRowid(qint64 rowid) const;
};

struct Request {
    int threads = 1;
    // Fewer rows than this per thread are read on fewer threads (on `held` alone for one).
    qint64 rowsPerThread = 4000;
    bool memberships = true;
    bool tags = true;
};

// Reads everything asked while `held`, the caller's connection to the same catalog, holds a read
// transaction, so that no write can commit between the connections' reads (in-process writers wait for
// the caller's queue). Rows that cannot be decoded are skipped and counted; any other failure throws
// sql::DatabaseError (or what else a read threw) after every thread has stopped. `held.path()` must
// name the catalog file.
Snapshot read(sql::Connection& held, const Request& request);

// Single-connection reads, also used by the partial reloads.
TagTable readTagTable(sql::Connection& c);

} // namespace ostrel::LibrarySnapshot
