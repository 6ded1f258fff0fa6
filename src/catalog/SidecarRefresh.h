#pragma once

#include <QString>

namespace ostrel {

class LibraryDatabase;

namespace SidecarRefresh {

// Rewrites the item's "metadata.json" from its catalog row and tag names: one catalog read, then an
// atomic write into the existing item folder (a missing folder is not created). Every failure is
// silent; an id that could name a path outside "assets" is ignored. Any thread.
void rewrite(LibraryDatabase& db, const QString& id);

} // namespace SidecarRefresh
} // namespace ostrel
