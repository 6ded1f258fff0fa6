#pragma once

#include "catalog/sql/Sqlite.h"
#include "folders/WatchRow.h"
#include "sources/LiveWalk.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

class LibraryDatabase;

// The catalog work of live folders below the store: rows under a root, healing of renamed and moved
// files, converted originals still in force, path rewriting for a relocation. Functions taking a
// LibraryDatabase run their own reads and writes (any thread but the main one for the slow ones);
// functions taking a connection run inside the caller's transaction and throw sql::DatabaseError.
namespace LiveCatalog {

// The referenced items whose source path lies under `root`, read against the folder's `files` as they
// come: a row whose file is at its path and unchanged (same size, time within half a second, not flagged
// missing, the same identity when the file has one) only marks that file `rowed`; every other row is
// returned, its file marked when it has one. The first row of a shared path is kept. Ids and content
// hashes are left out (the rows carry their `rowid`): a pass over a large unchanged folder needs
// neither, and reading them costs as much as the rest of the row; `fillIdsAndHashes` reads them.
std::vector<WatchRow> rowsNeedingWork(sql::Connection& c, const QString& root, QHash<QString, DiskFile>& files);
// Reads the ids and content hashes of `rows` (found by `rowid`) into them.
void fillIdsAndHashes(sql::Connection& c, const std::vector<WatchRow*>& rows);

// Sets `missing` on the referenced items under `root` that are not flagged yet; the number changed.
int flagMissingUnder(sql::Connection& c, const QString& root);

// Rewrites the stored paths of items of `storage` whose folder prefix differs from `rootPath` only in
// letter case, with their dismissals and (for referenced items) converted originals, in one
// transaction. Empty when the volume is case-sensitive or nothing differs; nothing when the catalog
// failed (nothing written).
std::optional<QStringList> healCaseOnlyRename(LibraryDatabase& db, const QString& rootPath,
                                              const QString& storage, bool caseInsensitiveVolume);

// A new file of the folder being passed, as the search for moved items needs it.
struct NewFile {
    qint64 size = 0;
    QString fileID;
    double mtime = 0;
};
// For new files of one folder, the items of `otherRoots` (active and present, as the caller checked)
// whose own file is gone: by identity (with an equal size and a time within half a second, since a
// file system may give a deleted file's inode to a new file) when `useFileIDs`, else by size and
// content hash. Each item is matched once; paths are visited in ascending order. Writes nothing.
std::vector<std::pair<QString, WatchRow>>
movedFromOtherRoots(LibraryDatabase& db, const QHash<QString, NewFile>& files, const QStringList& otherRoots,
                    const QString& storage, bool useFileIDs, const std::function<QString(const QString&)>& sha256);

// The converted originals under `root` still in force (item alive; file gone, or unchanged in size and
// within half a second in time); the lapsed rows are deleted.
QSet<QString> activeConvertedOriginals(LibraryDatabase& db, const QString& root);

// Moves the items of `storage` under `oldRoot` to the same place under `newRoot` (missing cleared),
// holding them from mirror deletion when asked; the ids rewritten.
QStringList rewriteSourcePaths(sql::Connection& c, const QString& oldRoot, const QString& newRoot,
                               const QString& storage, bool hold);
// Forgets the file identities of the referenced items under `root` (read on another drive).
void clearFileIDs(sql::Connection& c, const QString& root);

} // namespace LiveCatalog
} // namespace ostrel
