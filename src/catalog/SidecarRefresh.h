#pragma once

#include "catalog/LibraryFiles.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ostrel {

class LibraryDatabase;

namespace SidecarRefresh {

// Rewrites the item's "metadata.json" from its catalog row and tag names: one catalog read, then an
// atomic write into the existing item folder (a missing folder is not created). Every failure is
// silent; an id that could name a path outside "assets" is ignored. Any thread.
void rewrite(LibraryDatabase& db, const QString& id);
// `rewrite` for many items: their rows and tag names in one read, their files synced together (see
// LibraryFiles::writeMany). Same silence on failure, same refusal of unsafe ids. Any thread.
void rewriteMany(LibraryDatabase& db, const QStringList& ids);
// `rewriteMany` in its two steps, so that one batch can be read while the one before is written: the
// files of the items that have a row and a folder, encoded from one read (paths relative to the
// library folder), then their writing. A file must be written before a later encoding of the same
// item is. Any thread.
std::vector<LibraryFiles::FileWrite> encodeMany(LibraryDatabase& db, const QStringList& ids);
void writeEncoded(LibraryDatabase& db, const std::vector<LibraryFiles::FileWrite>& files);

} // namespace SidecarRefresh
} // namespace ostrel
