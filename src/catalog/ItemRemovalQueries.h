#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ostrel {

// The statements that take one item and everything pointing at it out of the catalog, prepared once
// for a whole group of items. Runs inside the caller's transaction or savepoint; throws the first
// failure (sql::DatabaseError).
class ItemRowDeleter {
public:
    struct Removed {
        bool referenced = false; // its storage was "referenced": its folder holds only previews
        QStringList children;    // items that lost their link to it
    };

    explicit ItemRowDeleter(sql::Connection& c);
    Removed remove(const QString& id);

private:
    static void run(sql::Statement& statement, const QString& id);

    sql::Statement referenced_;
    sql::Statement children_;
    std::vector<sql::Statement> deletes_;
    sql::Statement unlink_;
    sql::Statement deleteAsset_;
};

namespace ItemRemovalQueries {

// How many items of `chunk` (at most sql::inListChunk ids) are referenced; nothing when unknown.
std::optional<qint64> countReferenced(sql::Connection& c, const QStringList& chunk);

} // namespace ItemRemovalQueries

} // namespace ostrel
