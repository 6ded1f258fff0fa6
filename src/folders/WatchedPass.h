#pragma once

#include "folders/FolderWatcher.h"
#include "import/ImportPass.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

class LibraryDatabase;

// One reconciliation pass of a watched folder: the folder's settled files are compared with the copied
// items recorded under its canonical root; unchanged files refresh their rows, changed files replace or
// add library copies, moved files are followed, vanished files are marked missing or become removal
// candidates (Mirror Deletions), and new files are imported as items the folder owns. Blocking: run it
// on the session's import queue. It writes the catalog and item folders but never the store; what it
// did comes back in the Result for the main thread.
namespace WatchedPass {

// Extensions of files a browser or download tool is still writing.
const QStringList& inProgressDownloadExtensions();

struct Input {
    QString root;                          // canonical root of the folder
    QString folderPath;                    // the path as given to the entry (for the settle retry)
    std::optional<QString> driveIdentity;  // of the root at the entry
    QString libraryPath;                   // resolved library folder: never listed
    QString assetsDir;
    QString folderId;                      // empty when no record matched
    double createdAt = 0;                  // seconds since 1970
    bool folderMirror = false;
    bool allowMirrorDelete = false;
    bool adopted = false;                  // the drive check bound the folder just now
    bool libraryHasTrash = false;
    QStringList otherWatchedRoots;
    // The folders a watcher report named (paths under `root`); nothing: the whole folder. A scoped pass
    // that finds no file where the catalog records some takes in the whole folder instead, so Mirror
    // Deletions decides on the folder as a whole.
    std::optional<FolderChanges> scope;
    // The device of the root's file system at the entry; the pass stops when it changes meanwhile.
    std::optional<quint64> rootDevice;
    bool restricted() const { return !allowMirrorDelete || adopted; }
    bool mirrorAllowed() const { return !restricted() && libraryHasTrash; }
};

struct Hooks {
    // The root is still an active source and the library's writes are open; read before each step and
    // each file, so removing or pausing the folder stops the pass at the next file.
    std::function<bool()> active;
    std::function<bool()> writesOpen;
    std::function<std::optional<QString>(const QString& root)> volumeIdentity;
    // The device of the root's file system now (see Input::rootDevice).
    std::function<std::optional<quint64>(const QString& root)> rootDevice;
    // Moves a replaced library copy to the Trash, to be restored at `restoresTo`; throws when it can't.
    std::function<void(const QString& path, const QString& restoresTo)> trash;
    // Seconds since 1970 now (the settle rule compares modification times with it).
    std::function<double()> now;
    // Called after the listing, before anything is written (tests unmount or rename the root there).
    std::function<void()> afterListing;
    // Where new files are made side by side (none: one after another on the pass's thread).
    ImportPass::Workers workers;
};

struct Result {
    bool ran = false;      // the pass got past its gates and listed the folder
    bool reload = false;   // the pass ended early after writing, or a read failed: read everything again
    QStringList added;     // new items
    QStringList changed;   // items whose rows or copies changed
    QStringList removals;  // Mirror Deletions candidates, tested again on the main thread
    bool retry = false;    // unsettled files or holds that could not be recorded: look again later
    bool enumerationFailed = false;
    int hashes = 0;        // files read whole for their content hash
    int listed = 0;        // files the pass took in from the disk
};

Result run(LibraryDatabase& db, const Input& input, const Hooks& hooks);

} // namespace WatchedPass
} // namespace ostrel
