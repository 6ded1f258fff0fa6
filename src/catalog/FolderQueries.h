#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The catalog statements of collection edits and of the questions asked about collections (inserting
// one is `Folder::insert`). Each runs inside the caller's transaction and throws sql::DatabaseError.
namespace ostrel::FolderQueries {

std::optional<Folder> fetchFolder(sql::Connection& c, const QString& id);
// Whether the collection is a placeholder: an item linked to it by its old single-folder link carries
// the collection's own creation time.
bool isPlaceholder(sql::Connection& c, const QString& id);
// Renames the collection and relabels its tiles on other boards; returns the boards holding a tile.
QStringList renameFolder(sql::Connection& c, const QString& id, const QString& to);
// Nothing clears the colour.
void setFolderColor(sql::Connection& c, const QString& id, const std::optional<QString>& color);
// Puts the collection under `toParent` and numbers `order` (its new siblings, itself included) 0, 1, ….
void moveFolder(sql::Connection& c, const QString& id, const std::optional<QString>& toParent,
                const QStringList& order);
// The boards holding a tile of any of the collections.
QStringList boardsWithSubboardTiles(sql::Connection& c, const QStringList& ids);
// Deletes the collections with their memberships, cards, elements and tiles elsewhere; returns the
// items whose old single-folder link pointed at one of them (the link is cleared).
QStringList deleteFolders(sql::Connection& c, const QStringList& ids);
// Members plus board elements of the collection.
qint64 contentCount(sql::Connection& c, const QString& id);
QSet<QString> collectionsOfAsset(sql::Connection& c, const QString& assetId);
// Adds to `found` each collection of `among` holding any of the items as a member or a board card;
// what was found stays in `found` when a later statement throws.
void collectionsHolding(sql::Connection& c, const QStringList& assetIds, const QStringList& among,
                        QSet<QString>& found);

} // namespace ostrel::FolderQueries
