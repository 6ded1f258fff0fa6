#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

class KeptOriginals;
class LibraryDatabase;
struct HotMemories;

// What a hot folder still holds: the files the next pass would try (`waiting`), those whose import
// failed or was held back as incomplete and have not changed since, the files left in the folder because
// their originals could not go to the Trash, and the files the library already holds. Compared field
// by field, the lists element by element in order.
struct HotFolderBacklog {
    int waiting = 0;
    int importFailed = 0;
    QStringList untrashable;     // paths
    QStringList alreadyImported; // paths
    int heldBack = 0;

    bool operator==(const HotFolderBacklog&) const = default;
    bool empty() const { return *this == HotFolderBacklog{}; }
};

// Counting a hot folder's backlog: one walk with the drain's admission rules but none of its timing
// rules, each admissible file classified by what the memories hold of it. Reads only (besides filling
// the hash cache and moving kept originals to the library's key). Blocking; any thread.
namespace HotBacklogCount {

struct Input {
    QString root;        // canonical root of the folder
    bool subfolders = false;
    QString libraryRoot; // canonical
    QString keptKey;
};

HotFolderBacklog count(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input);

} // namespace HotBacklogCount
} // namespace ostrel
