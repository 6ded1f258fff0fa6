#pragma once

#include <QString>
#include <QStringList>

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

} // namespace SidecarRefresh
} // namespace ostrel
