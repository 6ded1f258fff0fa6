#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reading a whole library at once: every item row mapped to a record, every membership and every
// tagging, on several read-only connections to the catalog file at the same time. Item rows are split
// by rowid range, one range at a time per connection, and put in the order of "SELECT * FROM asset
// ORDER BY importedAt DESC" (read apart as rowids, so ties and odd dates order exactly as there).
namespace ostrel::LibrarySnapshot {

// The tags (as stored) and the taggings of tags that exist, as (item id, index into tags); the
// taggings come grouped by item, and consecutive taggings of one item share its id text.
struct TagTable {
    std::vector<Tag> tags;
    std::vector<std::pair<QString, int>> taggings;
};

// Every row of "collectionItem".
struct MembershipRows {
    struct Row {
        int collection = 0;   // index into collections
        uint32_t idStart = 0; // the item id's UTF-8 bytes in idBytes
        uint32_t idSize = 0;
    };
    std::vector<QString> collections;
    std::vector<Row> rows;
    std::string idBytes;

    QString itemId(const Row& row) const {
        return QString::fromUtf8(idBytes.data() + row.idStart, qsizetype(row.idSize));
    }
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
    std::optional<MembershipRows> memberships;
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
