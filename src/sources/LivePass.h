#pragma once

#include "sources/LiveWalk.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

class LibraryDatabase;

// One pass of a live folder: brings the catalog's referenced items under the folder in step with its
// files. New files are indexed, changed ones re-rendered in place, files renamed or moved (inside the
// folder or in from another live folder) are followed, vanished ones flagged missing and returning
// ones unflagged. It never deletes an item and never touches the folder's files. Runs on the import
// queue; reads nothing of the main thread but what it is handed.
namespace LivePass {

// Fixed on the main thread when the pass is requested.
struct Input {
    QString root;                  // canonical, no trailing "/"
    std::optional<QString> volume; // the root's drive identity then
    QString libraryPath;           // the library folder, resolved
    QString assetsDir;
    bool sameDrive = false;  // bound on this computer to the drive it is on now
    QStringList otherRoots;  // canonical roots of the other live folders in use here
};

// The pass's dealings with the world; tests replace any of them.
struct Services {
    std::function<bool(const QString& root)> rootActive;
    std::function<bool()> writesOpen;
    std::function<std::optional<QString>(const QString& path)> volumeIdentity;
    // Whether names on the volume ignore letter case; nothing when unknown.
    std::function<std::optional<bool>(const QString& path)> caseInsensitive;
    std::function<bool(const QString& path)> persistentIdentities;
    std::function<DiskListing(const QString& root, const QString& libraryPath)> walk;
    std::function<bool(const QString& path)> isDirectory;
    std::function<QString(const QString& path)> sha256;
    // Renders an item again from the file at `path` (no copy); throws on failure.
    std::function<void(const QString& id, const QString& path)> reingest;
    // The re-render above only writes the item's row (a stand-in that renders nothing): it may then share
    // the pass's batched transaction, a savepoint per row. A real render stays out of it, since an open
    // transaction holds the catalog's one connection, the window's reads included, for its whole length.
    bool reingestWritesOnly = false;
    // Indexes the file where it lies; the new item's id; throws on failure.
    std::function<QString(const QString& path)> indexReferenced;
    std::function<QSet<QString>(const QString& root)> dismissed; // dismissals and converted originals
    std::function<QString(const QString& path)> canonical;
    std::function<void()> afterWalk; // tests: something happens between the walk and the writes
};

// The real disk, the import's renderers and the catalog's dismissals, for the library `db`.
Services standardServices(LibraryDatabase& db, const QString& assetsDir, std::function<bool(const QString&)> active,
                          std::function<bool()> writesOpen);

struct Result {
    enum class End { quietly, reload, normal };
    End end = End::quietly;
    QStringList added;       // new items
    QStringList changed;     // rows written (paths, flags, identities, renders)
    QStringList sidecars;    // ids whose sidecar records a path or identity that changed
    int hashed = 0;          // files whose content was hashed
    int rendered = 0;        // re-renders and indexes attempted
};

Result run(LibraryDatabase& db, const Input& input, const Services& services);

} // namespace LivePass
} // namespace ostrel
