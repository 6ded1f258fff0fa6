#pragma once

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace ostrel {

class LibraryDatabase;

// Rebuilding a lost catalog from the library folder's own files: every item folder's "metadata.json"
// under "assets" and every collection's "boards/<id>.json". Only adds: a row the catalog already has
// wins, and no row is ever deleted. Reads nothing outside the library folder (a symbolic link standing
// in for an item folder, its sidecar or a board file is not followed) and writes only the catalog.
// Stateless; runs on the caller's thread (a background queue: it reads thousands of files), every
// catalog access through the library's database queue.
namespace CatalogRebuild {

struct Options {
    // Read before each item and each step; false (the library turned view-only or closed) stops the pass.
    std::function<bool()> writesOpen;
    // Items read and inserted per write transaction (each item in its own savepoint). Each commit
    // writes every index page the batch touched, and the pages touched grow with the library (one per
    // collection in the collection indexes), so small batches made a large library slower per item; a
    // batch of this size holds the catalog for a few tenths of a second.
    int batchSize = 2000;
    // The upright pixel size of an image file, (0, 0) when unreadable; with it, a recovered image whose
    // stored size is the unturned one gets its width and height swapped. Runs on the pass's thread.
    std::function<QSize(const QString& path)> measure;
    // Whether a file's contents are not on this computer right now (an unmounted drive).
    std::function<bool(const QString& path)> notAvailableNow;
    // Item folders handled so far of those to read (added, merged or found unreadable), from (0, total)
    // on; called on the pass's thread once per folder, so it must be cheap.
    std::function<void(int done, int total)> progress;
};

// What the item pass did; the texts follow the rebuild's report.
struct ItemReport {
    int inserted = 0;
    int mergedInto = 0;   // existing items a merge changed
    int unreadable = 0;   // folders whose sidecar could not be read or decoded, or whose id is not safe
    int refused = 0;      // folders whose sidecar is no regular file or is larger than any real one
    int duplicateIds = 0; // folders whose sidecar names an id the catalog already holds
    int addFailed = 0;    // folders whose insert failed otherwise
    int trashFailed = 0;  // merged folders that could not be moved to the Trash
    bool aborted = false; // writes closed during the pass
    std::set<QString> recoveredPlaceholders;
    QHash<QString, QString> remap;      // item id as written in a merged sidecar → id it merged into
    std::vector<QString> refreshIds;    // items whose sidecar disagrees with the row (rewrite them)
    std::vector<QString> mergedFolders; // folders whose sidecar was merged into another item
    std::vector<QString> insertedIds;   // in the order inserted
    std::vector<QString> pendingOrientationIds; // images whose original could not be measured now

    // "Rebuilt from files — recovered 2 items, 1 merged into existing item", …
    QString title() const;
    // The problem lines in their order, without the "• " prefix.
    QStringList problems() const;
    // The hint shown when anything was recovered, else empty.
    QString hint() const;
    // The one toast of the outcome.
    QString toast() const;
    // The lines of the details alert ("Rebuilt from Files"); empty when no alert is shown.
    QStringList detailLines() const;
};

// Adds back every item folder whose name the catalog does not list, merges sidecars of items the
// catalog already holds under another id, repairs parent links (remap, cycles, orphans).
ItemReport rebuildItems(LibraryDatabase& library, const Options& options);

struct BoardReport {
    bool listed = false;      // the "boards" folder could be listed
    bool writeFailed = false; // the one catalog write failed and was rolled back
    int unread = 0;           // cloud placeholders, undecodable or linked files, files that changed
    QStringList changedIds;   // collections whose file changed between reading and merging
    // The toast, or empty when there is nothing to say.
    QString toast() const;
};

// Merges board files into the catalog in one write: collections (placeholders take the file's values),
// memberships, cards and elements; then orphaned parents become top-level and parent cycles are broken.
// `onlyIds`, when given, limits the pass to those collections' files.
BoardReport mergeBoardFiles(LibraryDatabase& library, const std::set<QString>& recoveredPlaceholders,
                            const QHash<QString, QString>& remap,
                            const std::optional<std::set<QString>>& onlyIds = std::nullopt);

} // namespace CatalogRebuild

} // namespace ostrel
