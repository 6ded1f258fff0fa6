#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The catalog statements of item reads and edits made from the main window: one item's row, its
// fields, its lineage link. Each runs inside the caller's transaction and throws sql::DatabaseError
// (sql::DecodingError for a row that cannot be read).
namespace ostrel::AssetQueries {

std::optional<Asset> fetchAsset(sql::Connection& c, const QString& id);

// Field edits. `column` is one of the item's free-text columns, a fixed name, never outside text.
void setRating(sql::Connection& c, const QStringList& ids, int rating);
void setName(sql::Connection& c, const QString& id, const QString& name);
void setText(sql::Connection& c, const QString& id, QLatin1String column, const QString& text);

// Writes one name after another inside one transaction; each write is its own statement, so a
// failing one leaves the others.
class NameWriter {
public:
    explicit NameWriter(sql::Connection& c);
    void write(const QString& id, const QString& name);

private:
    sql::Statement update_;
};

// Lineage links ("" as parent: none).
std::vector<Asset> children(sql::Connection& c, const QString& of);
// The children of several items (each list oldest import first), one statement per chunk of parents.
std::vector<Asset> childrenOfMany(sql::Connection& c, const QStringList& parents);
// The item's ancestors, nearest first, at most `maxSteps` of them; stops at a repeat.
QSet<QString> ancestorIDs(sql::Connection& c, const QString& of, int maxSteps);
// child id → parent id, for every item with a parent.
QHash<QString, QString> parentLinks(sql::Connection& c);
// Sets the parent of each (child, parent) pair; "" clears it.
void setParents(sql::Connection& c, const std::vector<std::pair<QString, QString>>& links);

} // namespace ostrel::AssetQueries
