#pragma once

#include "catalog/DiskFolders.h"
#include "sources/LiveFolderConversion.h"
#include "sources/LivePass.h"
#include "store/LiveFolderActions.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;

namespace ostrel {

class AlertPresenter;
class LibraryStore;
class SourcePanels;

// The canonical roots of the live folders a pass may still run for, written on the main thread and read
// by passes on the import queue: a pass queued before its folder was removed, or before the library
// turned view-only, finds its root gone and does nothing.
class ActiveRoots {
public:
    void replace(QSet<QString> roots) {
        std::lock_guard lock(mutex_);
        roots_ = std::move(roots);
    }
    bool contains(const QString& root) const {
        std::lock_guard lock(mutex_);
        return roots_.contains(root);
    }

private:
    mutable std::mutex mutex_;
    QSet<QString> roots_;
};

// Live folders, the store's domain for them: their passes, adding, removing, relocating, converting
// their items to copies, relinking missing items, and the per-computer state that pauses them (drive
// binding). Widget-free; main thread; the slow work runs on the session's import queue under the
// store's busy count. Owned by the LibraryLifecycle.
class LiveFolders : public QObject, public LiveFolderActions {
    Q_OBJECT

public:
    using Counts = LiveFolderConversion::Counts;
    using Completion = std::function<void(const Counts&)>;
    // Asks whether to replace an intact library copy with the chosen file, then replaces it (the
    // lifecycle's relink services).
    using ReplaceCopy =
        std::function<void(const QString& id, const QString& name, const QString& file, bool libraryHasTrash)>;

    LiveFolders(LibraryStore& store, AlertPresenter& alerts, QObject* parent = nullptr);
    ~LiveFolders() override;

    void setPanels(SourcePanels* panels) { panels_ = panels; }
    void setReplaceCopy(ReplaceCopy replace) { replaceCopy_ = std::move(replace); }
    // Tests: the pass's dealings with the disk and the renderers.
    void setPassServices(std::function<void(LivePass::Services&)> adjust) { adjustServices_ = std::move(adjust); }
    void setVolumeProbe(std::function<std::optional<QString>(const QString&)> probe) { volume_ = std::move(probe); }

    // ---- Passes
    // Gates, then one pass of the folder at `path` (its stored path or canonical root) on the import queue.
    void reconcileLiveFolder(const QString& path);
    void flagLiveItemsMissing(const QString& path);
    // Every live folder once (at open, on a manual refresh and when the program becomes active again).
    void catchUp();
    // Whether the folder's drive is the one it is bound to here; pauses it with its toast when not.
    bool checkSourceVolume(const QString& root);

    // ---- Management
    void addLiveFolder() override;
    // The folder at `path` (chosen by the panel, or by a test): checks, insert, first pass.
    void addLiveFolderAt(const QString& path);
    void requestRemoveLiveFolder(const QString& id) override;
    void removeLiveFolder(const QString& id);
    void relocateLiveFolder(const QString& id) override;
    void relocateLiveFolderTo(const QString& id, const QString& path);
    void useThisDrive(const QString& id) override;
    void refreshLiveFolders() override { catchUp(); }
    QStringList referencedIDs(const QString& folderPath);
    QStringList liveFoldersWithoutReferencedAssets() const;
    void showMissingItems();

    // ---- Items
    void convertToImport(const QStringList& ids, Completion onComplete = {});
    void convertLiveFolderToImport(const QString& id);
    void copyIntoLibrary(const QStringList& ids) override { convertToImport(ids); }
    void relinkAsset(const QString& id) override;
    void relinkAsset(const QString& id, const QString& file);

    // ---- Per-computer state
    // The folders not turned on for this computer; their items are skipped, not copied, not passed.
    void setPausedFolderIds(QSet<QString> ids);
    const QSet<QString>& pausedFolderIds() const { return paused_; }
    const QSet<QString>& driveChangedFolders() const { return driveChanged_; }
    bool isPausedHere(const QString& folderId) const override { return paused_.contains(folderId); }
    bool driveChanged(const QString& folderId) const override { return driveChanged_.contains(folderId); }
    // The drive this folder is bound to on this computer (the catalog's when never bound here).
    QString boundDrive(const QString& id, const QString& synced) const;
    void bindDriveHere(const QString& id, const QString& identity);

    bool isActiveRoot(const QString& root) const { return active_->contains(root); }

    static QString pausedLiveSkipMessage(int n);
    static QString untrustedSkipMessage(int n);
    static QString portableMissingMessage(int n);

signals:
    // A conversion's result was applied or dropped (for tests and callers that wait).
    void conversionFinished();
    void passFinished(const QString& root);
    void relinkFinished();
    void stateChanged(); // paused or changed-drive folders

private:
    const LiveFolder* folderById(const QString& id) const;
    QString canonicalRoot(const QString& path);
    std::optional<QString> volumeOf(const QString& path) const;
    void refreshActiveRoots();
    QString bindingKey(const QString& id) const;
    void purge(const QString& root);
    void setDriveChanged(const QString& id, bool changed);

    LibraryStore& store_;
    AlertPresenter& alerts_;
    SourcePanels* panels_ = nullptr;
    ReplaceCopy replaceCopy_;
    std::function<void(LivePass::Services&)> adjustServices_;
    std::function<std::optional<QString>(const QString&)> volume_;
    std::shared_ptr<ActiveRoots> active_;
    QSet<QString> paused_;
    QSet<QString> driveChanged_;
    QHash<QString, QString> canonicalCache_; // stored path → canonical root
    QTimer* activation_ = nullptr;
};

} // namespace ostrel
