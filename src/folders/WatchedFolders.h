#pragma once

#include "folders/FolderWatcher.h"
#include "folders/WatchedPass.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AlertPresenter;
class FileChooser;
class LibraryStore;
class SourceFolders;
class Trash;
struct WatchFolder;

// The store's domain of watched folders: adding, relocating, stopping and Mirror Deletions, the
// reconciliation pass (run on the session's import queue under one busy count) and its settle retry.
// Items a pass adds or changes reach the store as records added or changed, never as a full reload.
// Main thread.
class WatchedFolders : public QObject {
    Q_OBJECT

public:
    WatchedFolders(LibraryStore& store, SourceFolders& sources, QObject* parent = nullptr);
    ~WatchedFolders() override;
    // Made once as a child of the store, after SourceFolders::install; null from `of` until then.
    static WatchedFolders& install(LibraryStore& store);
    static WatchedFolders* of(const LibraryStore& store);

    void setFileChooser(FileChooser* chooser) { chooser_ = chooser; }
    void setAlertPresenter(AlertPresenter* alerts) { alerts_ = alerts; }
    // The Trash replaced library copies go to (tests bring one that refuses).
    void setTrash(std::shared_ptr<Trash> trash) { trash_ = std::move(trash); }
    // Delay of the settle retry (tests shorten it).
    void setSettleRetryMs(int ms) { settleRetryMs_ = ms; }
    // Called between a pass's listing and its first write, on the import queue (tests).
    void setAfterListingHook(std::function<void()> hook) { afterListing_ = std::move(hook); }

    // ---- management -------------------------------------------------------------------------------
    void addWatchFolder();              // asks for the folder ("Watch")
    void addWatchFolderAt(const QString& path);
    void relocateWatchFolder(const QString& id); // asks for the new place ("Relocate")
    void relocateWatchFolderTo(const QString& id, const QString& chosen);
    // Asks what to do with the folder's imported copies when it owns any; removes it at once otherwise.
    void requestStopWatching(const QString& id);
    void stopWatchingKeepAsCollection(const QString& id);
    void stopWatchingDeleteFiles(const QString& id);
    bool removeWatchFolder(const QString& id);
    void setWatchFolderMirror(const QString& id, bool on);
    const std::optional<QString>& pendingWatchRemoval() const { return pendingRemoval_; }
    // The stop question's text: `owned` copies the folder imported, `byHand` items imported by hand
    // from inside it, whether deleted copies go to a Trash.
    static QString stopWatchingMessage(const QString& name, int owned, int byHand, bool trash);
    void cancelPendingRemoval();

    // ---- scoping ----------------------------------------------------------------------------------
    // Copied items under the root; with an owner, only those the folder imported.
    QStringList copiedAssetIDs(const QString& root, const WatchFolder* owner) const;
    QStringList assetIDs(const QString& watchId, bool owned) const;
    QStringList missingIDs(const QString& watchId) const;

    // ---- passes -----------------------------------------------------------------------------------
    // Without `scope` the pass takes in the whole folder; with one (a watcher report) only the folders it
    // names, and nothing at all when it names none.
    void reconcileWatchedFolder(const QString& path, bool allowMirrorDelete,
                                const std::optional<FolderChanges>& scope = std::nullopt);
    int passesRunning() const { return passesRunning_; }
    bool settleRetryPending() const { return !settleRetry_.isEmpty(); }

signals:
    void pendingWatchRemovalChanged();
    // A pass finished and its results were applied (or dropped): tests and the busy state wait on it.
    void passFinished(const QString& root);

private:
    void finishPass(const WatchedPass::Input& input, const WatchedPass::Result& result, quint64 generation);
    void scheduleSettleRetry(const QString& root, const QString& path, bool allowMirrorDelete,
                             const std::optional<FolderChanges>& scope);
    std::optional<WatchFolder> folderById(const QString& id) const;
    // Ends the pending stop question; the folder when the library is writable and it still exists.
    std::optional<WatchFolder> beginStop(const QString& id);
    void refreshUnsorted();
    void gatherIntoCollection(const QStringList& ids, const QString& name, QString& collectionId);

    LibraryStore& store_;
    SourceFolders& sources_;
    FileChooser* chooser_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    std::shared_ptr<Trash> trash_;
    std::function<void()> afterListing_;
    std::optional<QString> pendingRemoval_;
    struct Retry {
        QTimer* timer = nullptr;
        bool allowMirrorDelete = true;
        std::optional<FolderChanges> scope; // nothing: the whole folder
    };
    QHash<QString, Retry> settleRetry_;
    int settleRetryMs_ = 1600;
    int passesRunning_ = 0;
};

} // namespace ostrel
