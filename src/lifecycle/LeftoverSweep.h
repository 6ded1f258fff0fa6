#pragma once

#include <QStringList>

namespace ostrel {

class LibrarySession;
class Trash;

// The leftover clean-up of an opened library, run once per launch on the session's worker group: item
// folders that no catalog row owns go to the Trash, staging folders of cut-short imports are removed,
// and after a session that ended without releasing its lock (a kill or a crash) the sidecars its rows
// lack are queued for rewriting. Walks the catalog's ids in short reads through the id index and the
// "assets" folder once, holding 16 bytes per item folder, so a library of a million items neither
// holds the catalog for more than a few milliseconds at a time nor grows the program by a set of
// every id. Stateless; any thread but the main one.
namespace LeftoverSweep {

struct Options {
    // After a damaged catalog was replaced by an empty one: only staging folders are removed.
    bool skipItemFolders = false;
    // Staging folders are removed (only the launch's clean-up does).
    bool staging = true;
    // The last session of the library did not end cleanly: every row's folder is checked for its
    // sidecar, and a missing one is rewritten from the row.
    bool completeSidecars = false;
    double now = 0; // seconds since 1970; entries modified less than two minutes before are left
};

struct Result {
    int movedToTrash = 0;       // item folders
    QStringList sidecarsQueued; // rows whose missing sidecar was queued for rewriting
};

// An item folder without a row is a leftover when it holds no sidecar (an import placed its files and
// never got its row), or when its sidecar names a source file that is in the library already (the
// same path, and for a copy the same content): an import cut short after its folder was placed, whose
// file was imported again. A folder whose sidecar describes anything else is left for Rebuild Library
// from Files, which recovers it. Stops between steps once the session's writes close.
Result run(LibrarySession& session, Trash& trash, const Options& options);

} // namespace LeftoverSweep

} // namespace ostrel
