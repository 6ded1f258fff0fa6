#pragma once

#include "catalog/Enums.h"
#include "import/Thumbnails.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

struct Asset;
class DecodeBudget;
class LibraryDatabase;
class RegularFile;
class SerialQueue;

// Turning one file into one item of the open library, and rendering an item again in place. Item
// folder layout: "assets/<ID>/original.<ext>" (copied items only), "thumbnail.png", "metadata.json";
// everything is assembled in ".staging-<ID>-<UUID>" beside it and moved into place in one rename, so a
// half-built item folder is never visible. Synchronous and blocking: call these on the import queue
// (or another background thread), never on the GUI thread.
namespace ImportService {

// The facts one rendering of an item yields.
struct Derived {
    QString ext; // lower-cased extension of the source name, possibly empty
    AssetKind kind = AssetKind::file;
    int width = 0;
    int height = 0;
    double duration = 0;
    bool animated = false;
    QString colors;
    QString pHash;
    QString exif;
    QString contentHash;
    qint64 byteSize = 0;
    bool operator==(const Derived&) const = default;
};

struct RenderResult {
    Derived derived;
    std::optional<QString> backup; // the kept previous item folder (render with keepBackup)
};

// Limits of the outside renderers; tests shorten them.
struct RenderLimits {
    std::chrono::milliseconds deadline = rendererDeadline;
};

// When an item was imported: the time (to the millisecond, the catalog's precision) and, among items
// stamped in the same millisecond, their place in the order they were stamped (0, 1, 2, …).
struct ImportStamp {
    QDateTime at;
    qint32 order = 0;
};
// Now, for the next new item: stamps taken one after another get ever later (time, order) pairs, so the
// library shows items in the order they were found in whatever the clock's resolution. Any thread.
ImportStamp nextImportStamp();

struct StageOptions {
    RenderLimits limits;
    std::optional<ImportStamp> stamp; // none: stamped when staged
    DecodeBudget* budget = nullptr;
    // The source already opened (and checked) by the caller: a copy reads this very file, a referenced
    // item's hash is this file's, and the recorded time and identity are its own; `source` names it (its
    // name, extension and recorded path, as given). A referenced item's thumbnail is still rendered from
    // `source`, as every later preview of it is.
    const RegularFile* opened = nullptr;
};

// Assembles the item folder of `id` from `source` in a staging folder and moves it into place
// ("assets/<id>"), swapping atomically with an existing folder, which is deleted or, with keepBackup,
// kept as ".staging-<id>-<UUID>-backup". Throws std::filesystem::filesystem_error (the staging folder,
// a missing source, the copy, the move); a thumbnail that fails falls back and never throws.
RenderResult render(const QString& id, const QString& source, const QString& assetsDir, bool copyOriginal,
                    bool keepBackup, const RenderLimits& limits = {});

// A new copied item: a fresh id, the copy, thumbnail and facts, one catalog transaction (row, watched
// folder, membership of `folderId` when that collection still exists) and the sidecar. On any error
// nothing of the item remains: no row and no folder under "assets".
Asset ingest(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
             LibraryDatabase& db, const std::optional<QString>& watchFolderId = std::nullopt,
             const RenderLimits& limits = {});
// A new item made up to its placement: its folder whole in staging (copy, thumbnail, sidecar) and its
// row, not yet in the catalog. Dropping it removes the staging folder. Move-only.
class StagedItem {
public:
    StagedItem(StagedItem&&) noexcept;
    StagedItem& operator=(StagedItem&&) noexcept;
    ~StagedItem();
    const Asset& asset() const;

private:
    struct State;
    explicit StagedItem(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
    friend StagedItem stage(const QString&, const QString&, const std::optional<QString>&,
                            const std::optional<QString>&, bool, const StageOptions&);
    friend Asset place(StagedItem, LibraryDatabase&);
    friend std::vector<std::optional<Asset>> placeAll(std::vector<StagedItem>, LibraryDatabase&);
};

// The first half of `ingest` (copy == true) or `indexReferenced`, which touches no catalog and may run
// for several files at once: everything but the catalog transaction. `stamp` (none: now) stamps the
// item, so items staged side by side keep the order they were asked for in; with a budget, a
// file's decode waits for its bytes. Throws as `ingest` does. Callers read the library's write gate
// first: nothing here knows the library.
StagedItem stage(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
                 const std::optional<QString>& watchFolderId, bool copy, const StageOptions& options);
// The second half: one catalog transaction (row, watched folder, membership when that collection
// still exists) and the move into place. Throws and leaves nothing behind on any error.
Asset place(StagedItem item, LibraryDatabase& db);

// `place` for several items in one catalog transaction, in their order: each item's rows and move are
// kept or undone on their own, and when the transaction fails none of them is placed. Answers each
// item's asset, none for an item that failed.
std::vector<std::optional<Asset>> placeAll(std::vector<StagedItem> items, LibraryDatabase& db);

// A new referenced item for a file that stays where it is (thumbnail and sidecar only in its folder).
Asset indexReferenced(const QString& source, const QString& assetsDir, const std::optional<QString>& folderId,
                      LibraryDatabase& db, const RenderLimits& limits = {});

// Moves the file at `path` to the Trash, to be restored at `restoresTo` (empty: where it is now); throws
// when it stays where it is.
using TrashOperation = std::function<void(const QString& path, const QString& restoresTo)>;

// Renders an existing item again from new content under the same id and updates its derived columns;
// the previous folder is put back when the catalog write fails. With a trash operation, a previous
// original with other content goes to the Trash under the item's name, to be restored beside the file
// it was copied from (kept in the backup folder when the Trash refuses). The sidecar is rewritten on
// `sidecarQueue` when given (waiting for it), else on the calling thread; never call this from that queue.
void reingest(const QString& assetID, const QString& source, const QString& assetsDir, LibraryDatabase& db,
              bool copyOriginal, const TrashOperation& trashOldCopy = {}, SerialQueue* sidecarQueue = nullptr,
              const RenderLimits& limits = {});

// Sends the first "original.*" of `dir` to the Trash as "<name>.<ext>". With `restoreFolder` (the
// folder of the file the original was copied from) it goes straight from `dir` and is restored into that
// folder, never into the library; without one it goes by way of a fresh ".staging-<UUID>-old-backup"
// folder under `assetsDir`. True when nothing was there or it reached the Trash; false when the file is
// still on disk (moved back, or left in that folder). Never throws, never deletes.
bool trashPreviousOriginal(const QString& dir, const QString& name, const QString& ext,
                           const QString& assetsDir, const TrashOperation& trash,
                           const QString& restoreFolder = {});

// Writes the item's "metadata.json" into `dir`; a failure is logged and answered false.
bool writeSidecar(const Asset& asset, const std::vector<QString>& tags, const QString& dir);

// The canonical absolute path (symbolic links resolved), or the path as given when it can't be resolved.
QString canonicalPath(const QString& path);

} // namespace ImportService
} // namespace ostrel
