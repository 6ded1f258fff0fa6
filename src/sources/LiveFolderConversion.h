#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace ostrel {

class LibraryDatabase;

// Turning referenced items (files indexed where they lie, in a live folder) into copied items whose
// original lives in the item's own folder inside the library. Stateless; runs on the caller's thread
// (the import queue: it copies whole files), every catalog access through the library's database queue.
namespace LiveFolderConversion {

// A live folder as the conversion needs it: its root as recorded in the items' source paths (resolved,
// no trailing "/") and whether it is paused on this computer.
struct Root {
    QString id;
    QString path;
    bool paused = false;
};

struct Counts {
    int converted = 0;
    int failed = 0;    // the copy or the catalog write failed; the item still uses its outside file
    int untrusted = 0; // the file is not under any live folder (links followed)
    int missing = 0;   // the original is not there now
    int paused = 0;    // under a live folder paused on this computer
    bool operator==(const Counts&) const = default;
};

struct Outcome {
    Counts counts;
    QStringList convertedIds; // in the order converted
};

// Copies each referenced item's original into "assets/<id>/original.<ext>" and records the item as
// copied. Only files that lie, with every link resolved, under one of `roots` are read: a source path in
// the catalog is outside input. Ids that name no referenced item are passed over uncounted. A failed
// copy leaves no partial file; a failed catalog write removes the new copy.
Outcome convert(LibraryDatabase& library, const QStringList& ids, const std::vector<Root>& roots);

} // namespace LiveFolderConversion

} // namespace ostrel
