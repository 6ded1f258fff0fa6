#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

class LibraryDatabase;

// Turning referenced items (files indexed where they lie, in a live folder) into copied items whose
// original lives in the item's own folder inside the library. Stateless; runs on the caller's thread
// (the import queue: it copies whole files), every catalog access through the library's database queue.
namespace LiveFolderConversion {

struct Counts {
    int converted = 0;
    int failed = 0;    // the copy or the catalog write failed; the item still uses its outside file
    int untrusted = 0; // the file is in no live folder in use here and is not the file it was relinked to
    int missing = 0;   // the original is not there now
    int paused = 0;    // under a live folder paused on this computer or on a changed drive
    bool operator==(const Counts&) const = default;
};

struct Outcome {
    Counts counts;
    QStringList convertedIds; // in the order converted
    QStringList missingIds;   // flagged missing
};

// Copies each referenced item's original into "assets/<id>/original.<ext>" and records the item as
// copied, its former file as a converted original. Only files that lie, with every link resolved, under
// one of `activeRoots` (canonical roots of the live folders in use here), or that are exactly the file
// the item was last relinked to, are read: a source path in the catalog is outside input. Items under
// `inactiveRoots` are skipped as paused; ids that name no referenced item are passed over uncounted.
// A failed copy leaves no partial file; a failed catalog write removes the new copy.
Outcome convert(LibraryDatabase& library, const QStringList& ids, const QStringList& activeRoots,
                const QStringList& inactiveRoots);

} // namespace LiveFolderConversion

} // namespace ostrel
