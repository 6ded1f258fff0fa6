#pragma once

#include "folders/HotAdmission.h"

#include "catalog/DiskFolders.h"
#include "platform/FolderHandle.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

class KeptOriginals;
class LibraryDatabase;

// One drain pass of a hot folder: the folder is listed with the admission rules, and every settled
// candidate, in name order, is routed, converted as the settings ask, imported, checked and only then
// its original moved to the Trash; any failure after the import removes the new item again so the
// folder still holds the file and the library does not. Blocking: run it on the session's import
// queue. It writes the catalog, the item folders and the memories, never the store; the Result says
// what the main thread announces.
namespace HotDrain {

struct Input {
    QString folderId;                     // empty: no record (the pass then never starts)
    QString root;                         // canonical root
    QString folderPath;                   // the path as given to the entry (for the settle retry)
    QString libraryRoot;                  // canonical library root: never listed
    QString assetsDir;
    std::optional<QString> driveIdentity; // of the root at the entry
    QString keptKey;                      // the library's key among the kept originals
    HotFolderConfig cfg;
    bool manual = false;
    double firstSeenGrace = 3.0;
};

struct Hooks {
    // The folder is still an active hot folder (removing, relocating or pausing it ends the pass at
    // the next file).
    std::function<bool()> active;
    std::function<std::optional<QString>(const QString& root)> volumeIdentity;
    std::function<double()> now; // seconds since 1970
    // Moves the original `name` of `folder` to the Trash relative to the folder, only while it is still
    // the file `identity`; throws when it stays.
    std::function<void(const FolderHandle& folder, const QString& name, const FolderHandle::Identity& identity)> trash;
    // Removes a just-imported item for good; true when its rows are gone.
    std::function<bool(const QString& id)> removeItem;
    // Queues a rewrite of the item's sidecar after its settings were written.
    std::function<void(const QString& id)> refreshSidecar;
    // Called after the listing, before the first import (tests: the folder changes between the two).
    std::function<void()> afterListing;
};

struct Tallies {
    int imported = 0;
    int rolledBack = 0;
    int trashStuck = 0;
    int heldBackStuck = 0;
    QStringList changedNames;
    int heldBack = 0;
    int alreadyImported = 0;
    int trashRolledBack = 0;
    int ingestFailed = 0;
    int stripFailed = 0;
    int heicFailed = 0;
    int heicKept = 0;
    int cutoutSkipped = 0;
    int cutoutNoSubject = 0;
    int cutoutFailed = 0;
    QStringList metadataFailed;
    bool operator==(const Tallies&) const = default;
};

struct Result {
    bool ran = false;        // got past the pass's own gates (active, same drive)
    Tallies tallies;
    QStringList added;       // items that stay in the library (imported, or kept after a failed roll-back)
    QSet<QString> touched;   // destinations of those items
    QSet<QString> chain;     // subfolder collections found or made
    bool madeTags = false;   // a tag was created: the tag list is read again
    bool retry = false;      // some file was unsettled or changed under its step
    qint64 sequence = 1;
    int hashes = 0;          // files read whole for their content hash
};

Result run(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input, const Hooks& hooks);

// The summary's notes, in their fixed order; empty when there is nothing to say.
QStringList summaryNotes(const Tallies& tallies);
// No notes: empty; one: itself; more: the first, "; " and how many more.
QString joinToastNotes(const QStringList& notes);

} // namespace HotDrain
} // namespace ostrel
