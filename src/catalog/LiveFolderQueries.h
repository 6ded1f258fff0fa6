#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

// The catalog statements of live folders and of their referenced items (files indexed where they lie).
// Each runs inside the caller's transaction or read and throws sql::DatabaseError.
namespace ostrel::LiveFolderQueries {

// Every referenced item's id.
QStringList referencedIds(sql::Connection& c);
// The referenced items whose recorded source path lies below `root` (a folder path without a trailing
// "/"), compared byte for byte.
QStringList referencedIdsUnder(sql::Connection& c, const QString& root);
qint64 countReferencedUnder(sql::Connection& c, const QString& root);
// Makes a referenced item a copied one whose original now lies in its item folder, and remembers the
// file it came from (so the folder's pass does not index that file again). False when the item is gone
// or no longer referenced.
bool markConverted(sql::Connection& c, const QString& id, const QString& formerPath, qint64 size,
                   double mtime);
// Deletes the live folder's row and the dismissals recorded under any of `roots`.
void deleteLiveFolder(sql::Connection& c, const QString& id, const QStringList& roots);

} // namespace ostrel::LiveFolderQueries
