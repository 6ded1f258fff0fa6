/*
 * Keeps the library's copies in step with its watched folders. Adding a folder, relocating it or
 * turning Mirror Deletions on writes the catalog, reloads the store's folder list and then calls
 * reconcileWatchedFolder. That method gathers its input, runs WatchedPass on the session's import
 * queue and has the result delivered to finishPass, which settles removals, updates the views and
 * may schedule a retry that leads back to the start. Stopping a folder removes its row first and
 * then collects or deletes its copies, once at once and once after the import queue has drained.
 * Delayed callbacks hold a QPointer and check it before use.
 */
#include "folders/WatchedFolders.h"

#include "folders/FolderWatcher.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolders.h"

#include "catalog/DiskFolders.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/SidecarRefresh.h"
#include "platform/CatalogDate.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "session/LibrarySession.h"
#include "store/AlertPresenter.h"
#include "store/FileChooser.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"
#include "store/StoreMemberships.h"

#include <QDateTime>
#include <QFileInfo>

namespace ostrel {

namespace {

QString nameOf(const QString& path) { return PathMatch::lastComponent(path); }

// Seconds with their fraction, so 1500 ms become 1.5. An invalid date becomes 0, which sorts
// before every later date.
double secondsOf(const QDateTime& date) { return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0; }

} // namespace

WatchedFolders::WatchedFolders(LibraryStore& store, SourceFolders& sources, QObject* parent)
    : QObject(parent), store_(store), sources_(sources), trash_(Trash::system()) {
    // The plain and the report runner let a pass carry out mirror deletions; the restricted one
    // passes false, so the same pass runs without them.
    sources_.setPassRunner(SourceFolders::Kind::watched,
                           [this](const QString& path) { reconcileWatchedFolder(path, true); });
    sources_.setReportRunner(SourceFolders::Kind::watched, [this](const QString& path, const FolderChanges& changes) {
        reconcileWatchedFolder(path, true, changes);
    });
    sources_.setRestrictedPassRunner(SourceFolders::Kind::watched,
                                     [this](const QString& path) { reconcileWatchedFolder(path, false); });
}

WatchedFolders::~WatchedFolders() = default;

// The object is a direct child of the store, which owns it and is also where of() looks for it.
// The SourceFolders domain is installed first because the constructor registers its runners there.
WatchedFolders& WatchedFolders::install(LibraryStore& store) {
    if (WatchedFolders* existing = of(store))
        return *existing;
    return *new WatchedFolders(store, SourceFolders::install(store), &store);
}

WatchedFolders* WatchedFolders::of(const LibraryStore& store) {
    return store.findChild<WatchedFolders*>(QString(), Qt::FindDirectChildrenOnly);
}

// Returns a copy, so callers can go on using the folder after loadWatchFolders has replaced the
// store's list.
std::optional<WatchFolder> WatchedFolders::folderById(const QString& id) const {
    for (const WatchFolder& f : store_.watchFolders())
        if (f.id == id)
            return f;
    return std::nullopt;
}

// ---- management -------------------------------------------------------------------------------------

void WatchedFolders::addWatchFolder() {
    if (!store_.ensureWritable() || !chooser_)
        return;
    // The chooser answers through a callback, by which time this object may be gone; the QPointer
    // is then null.
    QPointer<WatchedFolders> self(this);
    chooser_->choose({.folders = true, .multiple = false, .acceptLabel = QStringLiteral("Watch")},
                     [self](const QStringList& paths) {
                         if (self && !paths.isEmpty())
                             self->addWatchFolderAt(paths.first());
                     });
}

void WatchedFolders::addWatchFolderAt(const QString& path) {
    // A refused folder leaves no trace: the conflict and library checks run before the row is
    // written.
    if (auto conflict = sources_.sourceConflictMessage(path, std::nullopt)) {
        store_.showToast(*conflict);
        return;
    }
    if (!sources_.checkLibraryOverlap(path, false) || !store_.ensureWritable() || !store_.session())
        return;
    WatchFolder folder;
    folder.id = newUuid();
    folder.path = path;
    folder.createdAt = QDateTime::currentDateTimeUtc();
    // A folder on a drive without an identity is stored with an empty volumeID.
    folder.volumeID = sources_.volumeIdentity(path).value_or(QString());
    try {
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT OR IGNORE INTO watchFolder (id, path, createdAt, volumeID) VALUES (?, ?, ?, ?)"),
                      {folder.id, folder.path, formatCatalogDate(folder.createdAt), folder.volumeID});
        });
    } catch (const std::exception& error) {
        // Without its row the first pass would import the folder as items no folder owns.
        logLine(QStringLiteral("adding watched folder %1 failed: %2").arg(path, QString::fromUtf8(error.what())));
        store_.showToast(QStringLiteral("Couldn’t add “%1” — try again").arg(nameOf(path)));
        return;
    }
    // The order matters from here on. The pass returns early unless the folder is active on this
    // computer, and it takes the folder's id, mirror flag and creation time from the store's list,
    // so the folder is marked as used and the list reloaded before the pass is requested.
    sources_.markSourceFoldersUsedHere({folder.id});
    store_.loadWatchFolders();
    refreshUnsorted(); // items imported by hand from inside the folder are now shown under it
    reconcileWatchedFolder(path, true);
    sources_.noteIfNetworkFolder(path);
}

void WatchedFolders::relocateWatchFolder(const QString& id) {
    if (!store_.ensureWritable())
        return;
    const auto folder = folderById(id);
    // refuseIfPausedHere returns false when the folder must not be touched here, which is why its
    // result is negated.
    if (!folder || !sources_.refuseIfPausedHere(id, nameOf(folder->path)) || !chooser_)
        return;
    QPointer<WatchedFolders> self(this);
    chooser_->choose(FileChooser::relocation(nameOf(folder->path)), [self, id](const QStringList& paths) {
        if (self && !paths.isEmpty()) self->relocateWatchFolderTo(id, paths.first());
    });
}

void WatchedFolders::relocateWatchFolderTo(const QString& id, const QString& chosen) {
    const auto folder = folderById(id);
    if (!folder)
        return;
    // Both sides are compared in canonical form, so choosing the same folder through another
    // spelling of its path changes nothing.
    const QString oldRoot = FolderWatcher::canonical(folder->path);
    const QString newRoot = FolderWatcher::canonical(chosen);
    if (oldRoot == newRoot)
        return;
    // The folder's own id is excluded, otherwise its present root could count as a conflict with
    // the new one.
    if (auto conflict = sources_.sourceConflictMessage(newRoot, id)) {
        store_.showToast(*conflict);
        return;
    }
    if (!sources_.checkLibraryOverlap(newRoot, false) || !store_.ensureWritable() || !store_.session())
        return;
    const QString identity = sources_.volumeIdentity(newRoot).value_or(QString());
    LibraryDatabase& db = store_.session()->db();
    QStringList rewritten;
    try {
        // The folder row, the dismissed files and the copies' source paths change in one
        // transaction. If a step throws, the catch below reports that nothing was changed and
        // returns before the drive binding and the list are touched.
        rewritten = db.dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE watchFolder SET path = ?, volumeID = ? WHERE id = ?"), {chosen, identity, id});
            // Dismissed files of the folder stay dismissed at their new paths.
            const QString oldPrefix = PathMatch::underPrefix(oldRoot);
            sql::Statement dismissed = c.prepare(QStringLiteral("SELECT path FROM dismissedSource WHERE folderPath = ?"));
            dismissed.bindAll({oldRoot});
            // The paths are read to the end first, because the updates below change the same table
            // the query walks.
            QStringList paths;
            while (dismissed.step())
                paths.append(dismissed.text(0));
            // The part after the old prefix is kept. If the prefixes are /a/old/ and /b/new/, the
            // path /a/old/x/1.png becomes /b/new/x/1.png. OR REPLACE covers a new path that
            // already has a row of its own.
            for (const QString& path : paths)
                if (path.startsWith(oldPrefix))
                    c.execute(QStringLiteral("UPDATE OR REPLACE dismissedSource SET path = ?, folderPath = ? WHERE path = ?"),
                              {PathMatch::underPrefix(newRoot) + path.mid(oldPrefix.size()), newRoot, path});
            // The moved rows carry the new folderPath by now, so this drops just the rows whose
            // path did not lie under the old prefix.
            c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {oldRoot});
            // The copies' source paths move under the new root, each held from Mirror Deletions until a
            // pass has seen its file again.
            const QStringList under = PathMatch::underArguments(oldRoot);
            sql::Statement rows = c.prepare(QStringLiteral("SELECT id, sourcePath FROM asset WHERE storage='copied' AND ") +
                                            QString::fromLatin1(PathMatch::underCondition));
            rows.bindAll({under[0], under[1]});
            // Collected before the updates for the same reason as the dismissed paths: sourcePath
            // is both what the query filters on and what the loop changes.
            std::vector<std::pair<QString, QString>> moves;
            while (rows.step())
                moves.emplace_back(rows.text(0), rows.text(1));
            QStringList ids;
            for (const auto& [assetId, path] : moves) {
                // The missing mark is cleared because it described the old place; the pass at the
                // end looks at the new one.
                c.execute(QStringLiteral("UPDATE asset SET sourcePath = ?, missing = 0 WHERE id = ?"),
                          {PathMatch::underPrefix(newRoot) + path.mid(under[0].size()), assetId});
                c.execute(QStringLiteral("INSERT OR IGNORE INTO mirrorHold (assetId) VALUES (?)"), {assetId});
                ids.append(assetId);
            }
            return ids;
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("relocating watched folder %1 failed, nothing changed: %2").arg(id, QString::fromUtf8(error.what())));
        store_.showToast(QStringLiteral("Couldn’t relocate “%1” — nothing was changed").arg(nameOf(folder->path)));
        return;
    }
    // The sidecars are rewritten off this thread. Write access is asked again inside the job,
    // since it may have closed between posting and running.
    if (store_.writesOpen() && !rewritten.isEmpty()) {
        const auto session = store_.session();
        session->post(LibrarySession::Queue::sidecar, [session, rewritten] {
            if (session->writesOpen())
                SidecarRefresh::rewriteMany(session->db(), rewritten);
        });
    }
    // The drive binding and the forgotten drive change come before the pass, which asks whether
    // the folder is active here and checks its volume before it queues anything.
    sources_.bindDriveHere(id, identity);
    sources_.forgetDriveChange(id);
    store_.loadWatchFolders();
    store_.recordsChanged(rewritten);
    refreshUnsorted();
    // Mirror deletions are off for this pass: a file that was not moved along to the new place
    // must not cost the library its copy.
    reconcileWatchedFolder(chosen, false);
    store_.showToast(QStringLiteral("Relocated “%1”").arg(nameOf(chosen)));
}

// Asks what to do with the folder's copies, or removes the folder at once when it owns none. The
// answer leads to one of the two stopWatching methods or to cancelPendingRemoval.
void WatchedFolders::requestStopWatching(const QString& id) {
    if (!store_.ensureWritable())
        return;
    const auto folder = folderById(id);
    if (!folder)
        return;
    const QStringList owned = assetIDs(id, true);
    if (owned.isEmpty()) {
        removeWatchFolder(id);
        return;
    }
    // Set before the question is shown and announced by the signal. It is cleared by beginStop or
    // cancelPendingRemoval, whichever the answer leads to; without an alert presenter it stays set
    // for the caller.
    pendingRemoval_ = id;
    emit pendingWatchRemovalChanged();
    if (!alerts_)
        return;
    // Copies that lie under the folder but don't belong to it are counted separately, so the
    // message can mention them.
    const int byHand = int(assetIDs(id, false).size());
    const bool trash = store_.deletion().libraryHasTrash();
    QPointer<WatchedFolders> self(this);
    alerts_->ask({.message = QStringLiteral("Stop Watching?"),
                  .informative = stopWatchingMessage(nameOf(folder->path), int(owned.size()), byHand, trash),
                  .buttons = {QStringLiteral("Keep as Collection"), QStringLiteral("Delete Imported Copies"),
                              QStringLiteral("Cancel")},
                  .field = std::nullopt},
                 [self, id](const AlertPresenter::Answer& answer) {
                     if (!self)
                         return;
                     // The numbers are positions in the button list above, so the two must change
                     // together. Any answer other than 0 and 1 counts as Cancel.
                     if (answer.button == 0)
                         self->stopWatchingKeepAsCollection(id);
                     else if (answer.button == 1)
                         self->stopWatchingDeleteFiles(id);
                     else
                         self->cancelPendingRemoval();
                 });
}

// With the name Scans, 1 owned item and 2 by hand, the text starts with “Scans” imported 1 item
// and ends with 2 items you imported by hand from this folder stay in the library either way. A
// single item by hand reads 1 item and stays.
QString WatchedFolders::stopWatchingMessage(const QString& name, int owned, int byHand, bool trash) {
    auto items = [](int n) { return QStringLiteral("%1 item%2").arg(n).arg(n == 1 ? "" : "s"); };
    // Both values go into one arg call, which replaces them in a single pass, so a folder name
    // that contains %2 is left as it is.
    QString text = QStringLiteral("“%1” imported %2. Keep them as a collection named “%1”, or ").arg(name, items(owned));
    text += trash ? QStringLiteral("delete the imported copies (moved to the Trash)?")
                  : QStringLiteral("permanently delete the imported copies? This library’s location has no Trash.");
    text += QStringLiteral(" The files in “%1” aren’t touched.").arg(name);
    if (byHand > 0)
        text += QStringLiteral(" %1 you imported by hand from this folder stay%2 in the library either way.")
                    .arg(items(byHand), byHand == 1 ? QStringLiteral("s") : QString());
    return text;
}

// Does nothing when no question is pending, so the signal is emitted just for a real change.
void WatchedFolders::cancelPendingRemoval() {
    if (!pendingRemoval_)
        return;
    pendingRemoval_.reset();
    emit pendingWatchRemovalChanged();
}

// Removes the folder's row and its dismissed files, but leaves the imported items alone; the
// callers decide about those. False means the row is still there or could not be written, and the
// callers then stop without touching items.
bool WatchedFolders::removeWatchFolder(const QString& id) {
    if (!store_.ensureWritable() || !store_.session())
        return false;
    // The folder is copied out before the delete, because its path is still needed for the
    // dismissed rows, the retry and the error text.
    const auto folder = folderById(id);
    const QString rowsRoot = folder ? store_.sourceRootForRows(folder->path) : QString();
    try {
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM watchFolder WHERE id = ?"), {id});
            if (folder)
                c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {rowsRoot});
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("removing watched folder %1 failed: %2").arg(id, QString::fromUtf8(error.what())));
        store_.showToast(QStringLiteral("Couldn’t remove “%1” — try again")
                             .arg(folder ? nameOf(folder->path) : QStringLiteral("folder")));
        return false;
    }
    if (folder) {
        const QString root = FolderWatcher::canonical(folder->path);
        // A retry still waiting for this root is dropped together with its timer, so it can't
        // start a pass for a folder that is no longer watched.
        if (auto it = settleRetry_.find(root); it != settleRetry_.end()) {
            delete it->timer;
            settleRetry_.erase(it);
        }
    }
    // The selection leaves the folder before the list is reloaded without it.
    if (store_.selection() == Sel::watched(id))
        store_.setSelection(Sel::all());
    sources_.forgetDriveChange(id);
    store_.loadWatchFolders(); // also unwatches the root: the active roots are rebuilt from the lists
    refreshUnsorted();
    return true;
}

void WatchedFolders::refreshUnsorted() {
    // Items under watched roots are not unsorted: the count and the shown list follow the folder list.
    store_.loadUnsortedCount();
    if (store_.selection() == Sel::unsorted())
        store_.loadAssets();
}

// collectionId goes in and comes out: empty means no collection exists yet, so the first call with
// items creates one and stores its id, and a later call adds to that same collection. With no
// items, nothing is created.
void WatchedFolders::gatherIntoCollection(const QStringList& ids, const QString& name, QString& collectionId) {
    if (ids.isEmpty())
        return;
    if (collectionId.isEmpty()) {
        collectionId = store_.collections().addFolder(name, std::nullopt);
        // An empty id means the collection wasn't created, and the items stay where they are.
        if (collectionId.isEmpty())
            return;
    } else if (std::none_of(store_.folders().begin(), store_.folders().end(),
                            [&](const Folder& f) { return f.id == collectionId; })) {
        return; // deleted meanwhile: late items stay ungathered
    }
    store_.memberships().addToCollection(ids, collectionId);
}

std::optional<WatchFolder> WatchedFolders::beginStop(const QString& id) {
    // The pending question ends whatever the answer leads to.
    const bool writable = store_.ensureWritable();
    // Runs after the write check but regardless of its result, so a library that can't be written
    // doesn't leave the question pending.
    cancelPendingRemoval();
    return writable ? folderById(id) : std::nullopt;
}

void WatchedFolders::stopWatchingKeepAsCollection(const QString& id) {
    const auto folder = beginStop(id);
    if (!folder)
        return;
    // Root and name are taken before the removal, as the folder can't be looked up by id
    // afterwards.
    const QString root = FolderWatcher::canonical(folder->path);
    const QString name = nameOf(folder->path);
    if (!removeWatchFolder(id))
        return;
    // No owner is passed, so copies imported by hand from inside the folder are gathered as well.
    const QStringList ids = copiedAssetIDs(root, nullptr);
    // Shared with the delayed step below: if the first gathering made a collection, late items
    // join it, and if there was nothing to gather, the late step may create it.
    auto collection = std::make_shared<QString>();
    gatherIntoCollection(ids, name, *collection);
    // A pass already queued may still import items: gather those once the import queue has drained.
    const auto session = store_.session();
    QPointer<WatchedFolders> self(this);
    const QSet<QString> first(ids.begin(), ids.end());
    session->post(LibrarySession::Queue::import, [session, self, root, name, first, collection] {
        // The import queue only marks the moment; the work itself is delivered back to this
        // object. If another session is open by then, the ids and the root no longer apply and the
        // step ends.
        LibrarySession::deliver(self, [session, self, root, name, first, collection] {
            if (!self || self->store_.session() != session)
                return;
            QStringList late;
            // Items already gathered are left out, so one the user has since taken out of the
            // collection isn't put back.
            for (const QString& lateId : self->copiedAssetIDs(root, nullptr))
                if (!first.contains(lateId))
                    late.append(lateId);
            if (!late.isEmpty() && self->store_.ensureWritable())
                self->gatherIntoCollection(late, name, *collection);
        });
    });
}

void WatchedFolders::stopWatchingDeleteFiles(const QString& id) {
    const auto folder = beginStop(id);
    if (!folder)
        return;
    const QString root = FolderWatcher::canonical(folder->path);
    // Kept by value because ownership is judged by the folder's id and creation time, and both are
    // needed again in the delayed step, long after the row is gone.
    const WatchFolder owner = *folder;
    if (!removeWatchFolder(id))
        return;
    // With the owner given, copies that belong to another folder or were imported before this one
    // was added are not deleted.
    const QStringList ids = copiedAssetIDs(root, &owner);
    const bool trash = store_.deletion().libraryHasTrash();
    if (!ids.isEmpty())
        store_.deletion().deleteFromLibrary(ids, trash);
    const auto session = store_.session();
    QPointer<WatchedFolders> self(this);
    // A pass that was queued before the removal can still bring in copies. This job waits behind
    // it on the import queue, then deletes what arrived, with the same Trash choice as the first
    // round.
    session->post(LibrarySession::Queue::import, [session, self, root, owner, trash] {
        LibrarySession::deliver(self, [session, self, root, owner, trash] {
            if (!self || self->store_.session() != session)
                return;
            const QStringList late = self->copiedAssetIDs(root, &owner);
            if (!late.isEmpty())
                self->store_.deletion().deleteFromLibrary(late, trash);
        });
    });
}

// Turning mirroring off is stored directly. Turning it on asks first when files are already
// missing, because the pass that follows may remove their items.
void WatchedFolders::setWatchFolderMirror(const QString& id, bool on) {
    if (!store_.ensureWritable()) {
        // The stored setting is unchanged here, so the list is reloaded to bring whatever shows
        // the switch back to it. The other refusals and Cancel do the same.
        store_.loadWatchFolders();
        return;
    }
    const auto folder = folderById(id);
    const QString name = folder ? nameOf(folder->path) : QStringLiteral("folder");
    if (!sources_.refuseIfPausedHere(id, name)) {
        store_.loadWatchFolders();
        return;
    }
    // released names the items whose hold from Mirror Deletions ends with this change, in the same
    // transaction as the flag. The list is reloaded before the pass, which reads the mirror flag
    // from it.
    auto store = [this, id, on](const QStringList& released) {
        if (!store_.session())
            return;
        try {
            store_.session()->db().dbQueue().write([&](sql::Connection& c) {
                c.execute(QStringLiteral("UPDATE watchFolder SET mirror=? WHERE id=?"), {on, id});
                for (const QString& assetId : released)
                    c.execute(QStringLiteral("DELETE FROM mirrorHold WHERE assetId = ?"), {assetId});
            });
        } catch (const std::exception&) {
        }
        store_.loadWatchFolders();
        if (on)
            if (auto now = folderById(id))
                reconcileWatchedFolder(now->path, true);
    };
    if (!on) {
        store({});
        return;
    }
    if (!store_.deletion().libraryHasTrash()) {
        store_.showToast(QStringLiteral("This library’s location has no Trash, so Mirror Deletions only marks deleted "
                                        "files Missing"));
        // No holds are released, since without a Trash the missing items are merely marked and not
        // removed.
        store({});
        return;
    }
    const QStringList missing = missingIDs(id);
    // With nothing missing there is nothing to confirm. Without an alert presenter the change is
    // stored without asking.
    if (missing.isEmpty() || !alerts_) {
        store(missing);
        return;
    }
    const int n = int(missing.size());
    QPointer<WatchedFolders> self(this);
    alerts_->ask(
        {.message = QStringLiteral("Turn On Mirror Deletions?"),
         .informative = QStringLiteral("The original files of %1 item%2 in this folder are already gone. Turning this on "
                                       "moves %3 to the Trash now, and removes items whenever their files are deleted "
                                       "later. You can restore them from the Trash.")
                            .arg(n)
                            .arg(n == 1 ? "" : "s")
                            .arg(n == 1 ? QStringLiteral("that item") : QStringLiteral("those items")),
         .buttons = {QStringLiteral("Turn On and Remove %1").arg(n), QStringLiteral("Cancel")},
         .field = std::nullopt},
        [self, store, missing](const AlertPresenter::Answer& answer) {
            if (!self)
                return;
            // Write access is checked again because it may have changed while the question was
            // open.
            if (answer.button != 0 || !self->store_.ensureWritable()) {
                self->store_.loadWatchFolders();
                return;
            }
            store(missing);
        });
}

// ---- scoping ----------------------------------------------------------------------------------------

QStringList WatchedFolders::copiedAssetIDs(const QString& root, const WatchFolder* owner) const {
    const auto& session = store_.session();
    if (!session)
        return {};
    const QStringList under = PathMatch::underArguments(root);
    const QStringList range = PathMatch::rangeArguments(root);
    const double created = owner ? secondsOf(owner->createdAt) : 0;
    try {
        return session->db().dbQueue().read([&](sql::Connection& c) {
            QStringList ids;
            sql::Statement s = c.prepare(QStringLiteral("SELECT id, watchFolderId, importedAt FROM asset WHERE storage='copied' AND ") +
                                         QString::fromLatin1(PathMatch::underCondition) + QStringLiteral(" AND ") +
                                         QString::fromLatin1(PathMatch::rangeCondition));
            // The values must follow the order of the placeholders: first the two of
            // underCondition, then the two of rangeCondition.
            s.bindAll({under[0], under[1], range[0], range[1]});
            while (s.step()) {
                if (owner) {
                    if (!s.isNull(1)) {
                        if (s.text(1) != owner->id)
                            continue;
                    } else {
                        const auto imported = parseCatalogDateMSecs(s.text(2).toStdString());
                        // An import time that can't be parsed counts as 0, so the item is not
                        // taken as the folder's own.
                        if ((imported ? double(*imported) / 1000.0 : 0) < created)
                            continue;
                    }
                }
                ids.append(s.text(0));
            }
            return ids;
        });
    } catch (const std::exception&) {
        return {};
    }
}

// With owned set, the folder's own copies; otherwise the remaining copies under its root, found by
// subtracting the first list from the list without an owner. Every copy under the root is
// therefore in exactly one of the two.
QStringList WatchedFolders::assetIDs(const QString& watchId, bool owned) const {
    const auto folder = folderById(watchId);
    if (!folder)
        return {};
    const QString root = store_.sourceRootForRows(folder->path);
    const QStringList mine = copiedAssetIDs(root, &*folder);
    if (owned)
        return mine;
    const QSet<QString> ownedSet(mine.begin(), mine.end());
    QStringList others;
    for (const QString& id : copiedAssetIDs(root, nullptr))
        if (!ownedSet.contains(id))
            others.append(id);
    return others;
}

// The items a first mirrored pass could remove: marked missing, under the root and owned by the
// folder. The query doesn't look at ownership or storage; both come from the intersection with
// assetIDs.
QStringList WatchedFolders::missingIDs(const QString& watchId) const {
    const auto folder = folderById(watchId);
    if (!folder || !store_.session())
        return {};
    const QStringList under = PathMatch::underArguments(FolderWatcher::canonical(folder->path));
    QStringList ids;
    try {
        ids = store_.session()->db().dbQueue().read([&](sql::Connection& c) {
            QStringList out;
            sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM asset WHERE missing=1 AND ") +
                                         QString::fromLatin1(PathMatch::underCondition));
            s.bindAll({under[0], under[1]});
            while (s.step())
                out.append(s.text(0));
            return out;
        });
    } catch (const std::exception&) {
        return {};
    }
    const QStringList owned = assetIDs(watchId, true);
    const QSet<QString> ownedSet(owned.begin(), owned.end());
    QStringList out;
    for (const QString& id : ids)
        if (ownedSet.contains(id))
            out.append(id);
    return out;
}

// ---- passes -----------------------------------------------------------------------------------------

void WatchedFolders::reconcileWatchedFolder(const QString& path, bool allowMirrorDelete,
                                            const std::optional<FolderChanges>& scope) {
    const QString root = sources_.cachedSourceRoot(path);
    const auto session = store_.session();
    if (store_.viewOnlyReason() || !session || !sources_.sourceFolderActiveHere(root))
        return;
    if (scope && scope->empty())
        return; // an earlier pass already took in what the report is about
    const QString libraryPath = FolderWatcher::canonical(store_.libraryRoot());
    const LibraryOverlap overlap = libraryOverlap(root, libraryPath);
    // A root that is the library or lies inside it would make the pass import the library's own
    // files.
    if (overlap == LibraryOverlap::same || overlap == LibraryOverlap::folderInsideLibrary)
        return;
    WatchedPass::Input input;
    input.root = root;
    input.folderPath = path;
    input.libraryPath = libraryPath;
    input.assetsDir = session->db().assetsPath();
    // Folders are matched by canonical root, so a path stored in another spelling still finds its
    // row.
    for (const WatchFolder& f : store_.watchFolders())
        if (sources_.cachedSourceRoot(f.path) == root) {
            input.folderId = f.id;
            input.folderMirror = f.mirror;
            input.createdAt = secondsOf(f.createdAt);
            break;
        }
    // Other folders are listed just while they are active here: a paused one or one whose drive
    // changed is left out, since it runs no passes of its own that would cover its part of the
    // tree.
    for (const WatchFolder& f : store_.watchFolders()) {
        const QString other = sources_.cachedSourceRoot(f.path);
        if (f.id != input.folderId && other != root && !sources_.pausedSourceFolderIDs().contains(f.id) &&
            !sources_.driveChangedFolders().contains(f.id))
            input.otherWatchedRoots.append(other);
    }
    // An absent root ends here, so an unplugged drive doesn't look like a folder whose files were
    // all deleted.
    if (!QFileInfo(root).isDir())
        return;
    const SourceFolders::VolumeCheck volume = sources_.checkSourceVolume(root, SourceFolders::Kind::watched);
    if (!volume.run)
        return;
    input.allowMirrorDelete = allowMirrorDelete;
    // Recorded for the retry as well: finishPass turns mirror deletions off for a retry after an
    // adopting pass.
    input.adopted = volume.adopted;
    input.libraryHasTrash = !input.restricted() && store_.deletion().libraryHasTrash();
    // The drive as it is now. The hooks below can ask for identity and device again while the pass
    // runs, which lets it notice that something else has been mounted at the root.
    input.driveIdentity = FolderWatcher::volumeIdentity(root);
    if (const auto device = SourceVolume::rootDevice(root))
        input.rootDevice = device->device;
    // A report about the whole folder is the same as no scope, so the pass looks at everything.
    if (scope && !scope->whole)
        input.scope = scope;

    // Each beginBusy and count needs its counterpart: finishPass undoes both, or the branch at the
    // end when the job could not be queued.
    store_.imports().beginBusy();
    ++passesRunning_;
    const auto active = sources_.activeRoots();
    const std::shared_ptr<Trash> trash = trash_;
    const std::function<void()> afterListing = afterListing_;
    // Lets finishPass recognise a result that belongs to an earlier opening of a library.
    const quint64 generation = session->generation();
    QPointer<WatchedFolders> self(this);
    const bool queued = session->post(LibrarySession::Queue::import, [session, input, active, trash, afterListing, self,
                                                                      generation] {
        WatchedPass::Hooks hooks;
        // Asks the shared root set and not this object, because the hook is called on the import
        // queue's thread. Stopping or pausing the folder during a pass shows up there.
        hooks.active = [active, root = input.root] { return active->contains(root); };
        hooks.writesOpen = [session] { return session->writesOpen(); };
        hooks.volumeIdentity = [](const QString& r) { return FolderWatcher::volumeIdentity(r); };
        hooks.rootDevice = [](const QString& r) -> std::optional<quint64> {
            const auto device = SourceVolume::rootDevice(r);
            return device ? std::optional<quint64>(device->device) : std::nullopt;
        };
        hooks.trash = [trash](const QString& p, const QString& restoresTo) { trash->moveToTrashAs(p, restoresTo); };
        hooks.afterListing = afterListing;
        // New files are made on the session's ingest workers; the pass writes them in order.
        hooks.workers.post = [weak = std::weak_ptr<LibrarySession>(session)](std::function<void()> job) {
            // The worker hook holds the session weakly, so a stored copy of it doesn't keep the
            // session alive. It returns false when the session is gone or refuses the job.
            const std::shared_ptr<LibrarySession> held = weak.lock();
            return held && held->post(LibrarySession::Queue::ingest, std::move(job));
        };
        // Made items are written in transactions of up to half this many, so the workers have the
        // other half to make meanwhile; a made item waiting for its turn is a staging folder on the
        // disk and a few hundred bytes here.
        hooks.workers.ahead = 16 * LibrarySession::ingestWorkers();
        const WatchedPass::Result result = WatchedPass::run(session->db(), input, hooks);
        LibrarySession::deliver(self, [self, input, result, generation] {
            if (self)
                self->finishPass(input, result, generation);
        });
    });
    if (!queued) {
        --passesRunning_;
        store_.imports().endBusy();
    }
}

// Takes a pass's result back. The busy state is undone first, so that it is balanced even for a
// result that is dropped because the session has changed; passFinished is emitted in that case
// too.
void WatchedFolders::finishPass(const WatchedPass::Input& input, const WatchedPass::Result& result, quint64 generation) {
    --passesRunning_;
    store_.imports().endBusy();
    const auto& session = store_.session();
    if (!session || session->generation() != generation) {
        emit passFinished(input.root);
        return;
    }
    // Looked up again, because the folder may have been removed or its mirror flag switched while
    // the pass was running.
    std::optional<WatchFolder> folder;
    for (const WatchFolder& f : store_.watchFolders())
        if (FolderWatcher::canonical(f.path) == input.root) {
            folder = f;
            break;
        }
    // Removals are tested once more: the item is still a copy whose file is still gone.
    QStringList removals;
    for (const QString& id : result.removals) {
        // An item whose row can't be read is left out of the removals and stays as it is.
        try {
            const auto row = session->db().dbQueue().read([&](sql::Connection& c) -> std::optional<std::pair<QString, QString>> {
                sql::Statement s = c.prepare(QStringLiteral("SELECT sourcePath, storage FROM asset WHERE id = ?"));
                s.bindAll({id});
                if (!s.step())
                    return std::nullopt;
                return std::make_pair(s.text(0), s.text(1));
            });
            if (row && row->second == u"copied" && !row->first.isEmpty() && !QFileInfo::exists(row->first))
                removals.append(id);
        } catch (const std::exception&) {
        }
    }
    bool deleted = false;
    QStringList changed = result.changed;
    if (!removals.isEmpty()) {
        // Deleting needs the folder to be mirrored still, the library to be writable and a Trash
        // to exist. If one of the first or last is lacking, the items are marked missing instead,
        // and in a library that can't be written nothing happens to them.
        if (folder && folder->mirror && !store_.viewOnlyReason() && store_.deletion().libraryHasTrash()) {
            store_.deletion().deleteFromLibrary(removals, std::nullopt);
            deleted = true;
        } else if (!store_.viewOnlyReason()) {
            try {
                session->db().dbQueue().write([&](sql::Connection& c) {
                    for (const QString& id : removals)
                        c.execute(QStringLiteral("UPDATE asset SET missing=1 WHERE id=?"), {id});
                });
                changed += removals;
            } catch (const std::exception&) {
            }
        }
    }
    // A full reload covers the added and changed items, so they are not reported one by one.
    if (result.reload) {
        store_.reloadAll();
    } else {
        if (!result.added.isEmpty())
            store_.recordsAdded(result.added);
        // Deleted items must not be announced as changed. If changed holds A and B and B was
        // deleted, just A is reported.
        if (deleted)
            for (const QString& id : removals)
                changed.removeAll(id);
        if (!changed.isEmpty())
            store_.recordsChanged(changed);
    }
    // The retry keeps the scope of this pass and may delete just if this pass was allowed to and
    // adopted no drive.
    if (result.retry)
        scheduleSettleRetry(input.root, input.folderPath, input.allowMirrorDelete && !input.adopted, input.scope);
    emit passFinished(input.root);
}

// Keeps at most one waiting retry per root. A new request replaces the waiting one and starts the
// delay afresh, taking over the stricter permission and the wider scope of the two.
void WatchedFolders::scheduleSettleRetry(const QString& root, const QString& path, bool allowMirrorDelete,
                                         const std::optional<FolderChanges>& scope) {
    bool effective = allowMirrorDelete;
    std::optional<FolderChanges> looked = scope;
    if (auto it = settleRetry_.find(root); it != settleRetry_.end()) {
        // If either request forbids mirror deletions, the joint retry does too: a waiting false
        // and a new true give false.
        effective = effective && it->allowMirrorDelete;
        // One retry looks at everything either request wanted looked at again.
        if (looked && it->scope)
            looked->unite(*it->scope);
        else
            looked.reset();
        delete it->timer;
        settleRetry_.erase(it);
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, root, path] {
        // The timer's own entry is looked up by root, as removing the folder may have erased it.
        const auto it = settleRetry_.find(root);
        if (it == settleRetry_.end())
            return;
        // Both values are copied out before the entry is erased.
        const bool allow = it->allowMirrorDelete;
        const std::optional<FolderChanges> again = it->scope;
        // deleteLater, because the timer is still emitting the signal that runs this code. The
        // entry goes before the pass starts, so a later request finds no spent timer.
        it->timer->deleteLater();
        settleRetry_.erase(it);
        reconcileWatchedFolder(path, allow, again);
    });
    settleRetry_.insert(root, Retry{timer, effective, looked});
    timer->start(settleRetryMs_);
}

} // namespace ostrel
