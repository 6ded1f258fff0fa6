#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

// The row mapping of the catalog's records: whole statements read as records through each record's
// fromRow. Only the catalog and the code that reads the catalog directly (the session, the store's
// loading, the import pipeline, the repairs) include it; views see records, never this.
namespace ostrel {

// Records that can be read into a record the caller made: read in place, no record is moved.
template <class R>
concept ReadsRowInPlace = requires(const sql::Statement& row, R& into) { R::fromRow(row, into); };

// Reads every row of a statement as records of type R.
template <class R>
std::vector<R> fetchAll(sql::Statement& statement) {
    // Past a first list of up to a block's worth, rows go into blocks of a fixed size that are moved
    // once into a list of the exact size at the end. One list grown to a whole table's size would move
    // every record about once more, and for a large table ask the system for fresh memory (to fault in)
    // at each doubling; a list of the exact size is also the smaller one to keep.
    constexpr size_t blockRecords = std::max<size_t>(64, (size_t(256) << 10) / sizeof(R));
    std::vector<std::vector<R>> blocks(1);
    size_t count = 0;
    while (statement.step()) {
        if (blocks.back().size() == blockRecords) blocks.emplace_back().reserve(blockRecords);
        if constexpr (ReadsRowInPlace<R>)
            R::fromRow(statement, blocks.back().emplace_back());
        else
            blocks.back().push_back(R::fromRow(statement));
        ++count;
    }
    if (blocks.size() == 1) return std::move(blocks.front());
    std::vector<R> out;
    out.reserve(count);
    for (std::vector<R>& block : blocks) {
        std::move(block.begin(), block.end(), std::back_inserter(out));
        block = {};
    }
    return out;
}

template <class R>
std::vector<R> fetchAll(sql::Connection& db, const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
    sql::Statement statement = db.prepare(sqlText);
    statement.bindAll(args);
    return fetchAll<R>(statement);
}

template <class R>
std::optional<R> fetchOne(sql::Connection& db, const QString& sqlText, std::initializer_list<sql::Value> args = {}) {
    sql::Statement statement = db.prepare(sqlText);
    statement.bindAll(args);
    if (!statement.step()) return std::nullopt;
    return R::fromRow(statement);
}

} // namespace ostrel
