#pragma once

#include "store/StoreStates.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class LibraryStore;
class LibrarySession;
class Trash;

// Deleting items from the library: the confirmation request, the catalog removal in groups, their
// folders to the Trash. Owned by the store and reached through `LibraryStore::deletion()`; the store
// relays `pendingDeleteChanged` under its own name. Main thread only (work on the session's queues
// calls `removeItem`).
class Deletion : public QObject {
    Q_OBJECT
public:
    using PendingDelete = ostrel::PendingDelete;

    explicit Deletion(LibraryStore& store) : s_(store) {}
    Deletion(const Deletion&) = delete;
    Deletion& operator=(const Deletion&) = delete;

    // The confirmation waiting for an answer, if any.
    const std::optional<PendingDelete>& pendingDelete() const { return pendingDelete_; }
    // "Cancel" of the confirmation.
    void cancelPendingDelete();
    void requestDeleteFromLibrary(QStringList ids);
    void confirmPendingDelete();
    // The deleting core: one catalog write per item, then board files and toasts; the removed items
    // leave the loaded state in place (no full reload), with the selection, compare and preview.
    // No trashPromised: `libraryHasTrash` is asked once at the start.
    QSet<QString> deleteFromLibrary(QStringList ids, std::optional<bool> trashPromised = std::nullopt);
    // One item: its catalog write, then its folder. True when the catalog write succeeded.
    bool removeAssetRows(QString id, bool permanently, std::optional<bool> trashPromised = std::nullopt);
    int countReferenced(QStringList ids) const;
    bool libraryHasTrash();
    void reportVaultTrashFailures();
    int vaultTrashFailures() const { return vaultTrashFailures_; }
    // Puts in another Trash (a test's, one that refuses); null restores the system's.
    void setTrash(std::shared_ptr<Trash> trash);
    // The Trash removals use, for work that removes items off the main thread (`removeItem`).
    std::shared_ptr<Trash> trashInUse() const { return trash(); }
    // Counts item folders that such work could not move to the Trash, for reportVaultTrashFailures.
    void countTrashFailures(int n) { vaultTrashFailures_ += n; }
    // The store shows another library (or none): the Trash check and the confirmation asked for the
    // old one no longer hold.
    void libraryReplaced();

signals:
    void pendingDeleteChanged();

private:
    std::shared_ptr<Trash> trash() const;

    LibraryStore& s_;
    std::optional<PendingDelete> pendingDelete_;
    std::optional<std::pair<QString, bool>> libraryTrashCheck_; // assets path, has a Trash
    QSet<QString> trashFailedRoots_;                            // only grows during a run
    int vaultTrashFailures_ = 0;
    std::shared_ptr<Trash> trash_; // null: the system's Trash
};

namespace DeletionRules {

// Moves one file to the system's Trash; throws TrashError.
void moveToTrash(QString path);
// Whether a file's contents are not on this computer right now (missing or unreadable).
bool originalNotAvailableNow(QString path);

} // namespace DeletionRules

// What removing one item did.
struct ItemRemoval {
    bool removed = false;     // its catalog rows are gone
    bool trashFailed = false; // the Trash refused its folder, which stays marked deleted
};

// Removes one item from `session`'s library: its catalog rows in one transaction, then its folder (to
// `trash`, or for good when `permanently` or referenced). Children lose their link and get their
// sidecars rewritten on the session. Any thread: holds only the session and plain values.
ItemRemoval removeItem(const std::shared_ptr<LibrarySession>& session, Trash& trash, const QString& id,
                       bool permanently, bool trashPromised);

} // namespace ostrel
