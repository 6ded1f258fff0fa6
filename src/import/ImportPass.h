#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class DecodeBudget;
class LibraryDatabase;
struct Asset;

// The import of dropped or chosen files and folders: the pass over the entries, the folder walk that
// turns a tree into nested collections, the test whether a file is already an item, and the summary
// the store shows afterwards. Everything but `summaryToast` reads or writes the catalog and the disk:
// run it on the import queue, never on the GUI thread. Nothing here touches store state.
namespace ImportPass {

// The known sources of one walk; grows with every new item and is dropped when the walk ends.
struct SeenSources {
    QSet<QString> paths; // resolved source paths of items, plus every path imported during the walk
    // Source path → content hashes recorded for it; absent when only paths are compared.
    std::optional<QHash<QString, QSet<QString>>> hashes;
    QStringList folderRoots; // resolved roots of watched and live folders; their files are never read
    void insert(const QString& path, const QString& hash);
};

struct LinkedExisting {
    int count = 0;             // existing items that received a new membership
    QSet<QString> collections; // collections reported as having received them
    bool operator==(const LinkedExisting&) const = default;
};

// What one pass or walk did; the folder walk adds to the pass's tallies.
struct Tallies {
    int imported = 0;
    int failed = 0;   // files whose ingest threw
    int packages = 0; // application bundles and other package folders, skipped
    // Folders that could not be listed, and folders met again below themselves (a bind mount or a
    // dropped folder inside another dropped folder's tree): skipped, and said in the summary.
    int unreadableFolders = 0;
    int loopedFolders = 0;
    QSet<QString> touched; // collections whose board files are rewritten afterwards
    LinkedExisting linked;
    QStringList emptyFolders; // last path component of each dropped folder without any file
    // The items the pass made, and the existing items it added to a collection: what the store reads
    // again when the pass is over.
    QStringList added;
    QStringList linkedItems;
    bool operator==(const Tallies&) const = default;
};

// Turns one file into a new item; throws when it can't. Defaults to `ImportService::ingest`.
using Ingest = std::function<Asset(const QString& source, const QString& assetsDir,
                                   const std::optional<QString>& folderId, LibraryDatabase& db,
                                   const std::optional<QString>& watchFolderId)>;

// Where a pass makes its new items side by side (`ImportService::stage`, several files at once) while
// one thread, the walking one, writes them to the catalog in the order the walk met them. `post` runs a
// job on a bounded group of workers and answers false when it refuses (the job then runs on the walking
// thread); at most `ahead` files are made ahead of the catalog, and made items are written in
// transactions of half that many (at most 64) while the walk goes on; their decodes share `budget`
// (none: a budget of `DecodeBudget::defaultBytes()` for the pass). Without `post` the pass makes one
// item after another, as the walk meets them.
struct Workers {
    std::function<bool(std::function<void()> job)> post;
    int ahead = 16;
    std::shared_ptr<DecodeBudget> budget;
};

class Pipeline;

// Everything a walk needs besides the folder; shared by every level.
struct Walk {
    LibraryDatabase& db;
    QString assetsDir;
    SeenSources& seen;
    Tallies& tallies;
    bool createCollections = true;
    QString skipping; // the resolved library root: never entered
    std::optional<QString> watchFolderId;
    // Read before every entry; a false answer ends the walk. `writesOpen` guards walks without a
    // source root, `rootActive` walks of a watched folder (with that root).
    std::function<bool()> writesOpen;
    std::function<bool(const QString& root)> rootActive;
    Ingest ingest;
    // The directories being walked ("dev:ino" of each level above the current entry), so a tree that
    // leads back into itself ends.
    QSet<QString> ancestors;
    // New files are made here when set (instead of by `ingest`).
    Pipeline* pipeline = nullptr;
};

// Directory names ending in one of these count as packages (this file system has no package flag).
const QStringList& bundleExtensions();
// A directory whose name ends in a bundle extension (any letter case); false for files and links.
bool isPackage(const QString& path);

// The resolved path (symbolic links resolved); the path as given when that fails.
QString resolvedPath(const QString& path);
// Whether `path` lies under `root`: its UTF-8 bytes begin with the root followed by "/".
bool isUnder(const QString& path, const QString& root);

enum class Overlap { none, same, folderInsideLibrary, libraryInsideFolder };
Overlap overlap(const QString& path, const QString& libraryRoot);

// Names in the walk's order: by Unicode scalar values of their canonical composition (NFC), so
// canonically equivalent names are equal; no locale, no case folding, digits as characters. Stable.
void sortNames(QStringList& names);
bool nameLess(const QString& a, const QString& b);

// Catalog reads; a failed read gives an empty result.
QHash<QString, QSet<QString>> knownSourceHashes(LibraryDatabase& db);
QSet<QString> knownSourcePaths(LibraryDatabase& db);

// True when the file at `resolved` is already an item (see the rules in ImportPass.cpp).
bool isKnownFile(const QString& resolved, const SeenSources& seen);

// The collection named `name` under `parent` (none: top level), made after its siblings when
// missing; none when it can neither be found nor made.
std::optional<QString> findOrCreateFolder(LibraryDatabase& db, const QString& name,
                                          const std::optional<QString>& parent);

// Adds an existing item to `collectionId`: inside the library the item whose folder holds the file,
// outside it the item imported from that path (the one whose content matches the file now, else the
// newest). The item's id when a new membership row was written.
std::optional<QString> linkExistingAsset(LibraryDatabase& db, const QString& resolved, bool insideLibrary,
                                         const QString& assetsDir, const QString& collectionId);

// Whether any file (or package) lies below `folder`, without entering links, hidden entries, packages
// or the folder `skipping`. Stops at the first one.
bool folderHasFiles(const QString& folder, const QString& skipping);

// Walks one folder: one collection per level when `walk.createCollections` (nested like the folders),
// new files ingested into their level's collection, existing files linked to it.
void importTree(Walk& walk, const QString& folder, const std::optional<QString>& parent,
                const std::optional<QString>& linkTop, const std::optional<QString>& sourceRoot);

// Makes each of `paths` (files known to be new) a new item of no collection, in their order, owned by
// the watched folder `watchFolderId` when given; on the workers when they post, one after another
// otherwise. `allowed` is asked before each file and before each catalog write; a false answer ends the
// pass after the items already written. Fills `imported`, `failed` and `added`.
Tallies importFiles(LibraryDatabase& db, const QStringList& paths, const QString& assetsDir,
                    const std::optional<QString>& watchFolderId, const Workers& workers,
                    const std::function<bool()>& allowed);

// One pass over dropped or chosen entries, in their order, into `target` (none: no collection).
struct Request {
    QStringList paths;
    QString assetsDir;
    std::optional<QString> target;
    QString libraryRoot;     // resolved
    QStringList sourceRoots; // resolved roots of the watched folders, then of the live folders
    Workers workers;
};
// With `ingest` given, every new file goes through it, one after another (the workers are not used).
Tallies run(LibraryDatabase& db, const Request& request, const std::function<bool()>& writesOpen,
            Ingest ingest = {});

// The one toast that tells what a pass did. `collectionName` answers the name of a loaded collection
// (none when it is not loaded); `dropped` is the number of entries the pass was given.
QString summaryToast(const Tallies& tallies, qsizetype dropped,
                     const std::function<std::optional<QString>(const QString& id)>& collectionName);

} // namespace ImportPass
} // namespace ostrel
