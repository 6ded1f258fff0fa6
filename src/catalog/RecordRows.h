#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <initializer_list>
#include <optional>
#include <vector>

// The row mapping of the catalog's records: whole statements read as records through each record's
// fromRow. Only the catalog and the code that reads the catalog directly (the session, the store's
// loading, the import pipeline, the repairs) include it; views see records, never this.
namespace ostrel {

// Reads every row of a statement as records of type R.
template <class R>
std::vector<R> fetchAll(sql::Statement& statement) {
    std::vector<R> out;
    while (statement.step()) out.push_back(R::fromRow(statement));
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
