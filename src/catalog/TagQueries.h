#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

#include <optional>

// The catalog statements of tag edits. Each runs inside the caller's transaction and throws
// sql::DatabaseError.
namespace ostrel::TagQueries {

// The id of the tag named `name`, made when there is none.
QString findOrInsertTag(sql::Connection& c, const QString& name);
// Tags the items with `name` (made when needed); returns the tag's id.
QString addTag(sql::Connection& c, const QString& name, const QStringList& assetIds);
void removeTag(sql::Connection& c, const QString& tagId, const QString& assetId);
QStringList taggedItems(sql::Connection& c, const QString& tagId);
// Renames the tag; when another tag already has the name, moves its items to that tag, deletes this
// one and returns the other's id.
std::optional<QString> renameTag(sql::Connection& c, const QString& tagId, const QString& name);
void deleteTag(sql::Connection& c, const QString& tagId);

} // namespace ostrel::TagQueries
