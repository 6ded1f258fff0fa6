#pragma once

#include "catalog/DiskFolders.h"
#include "folders/SourceFolders.h"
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
#include <optional>

namespace ostrel {

class AlertPresenter;
class LibraryStore;
class SourcePanels;

// Live folders, the store's domain for them: their passes, adding, removing, relocating, converting
// their items to copies and relinking missing items. Which folders are on here, their drives, roots and
// watches are the source folders' (SourceFolders), which route the watcher's reports and the catch-up
// to `reconcileLiveFolder`. Without them (tests of other subsystems) every folder counts as on and on
// its drive, except those set paused. Widget-free; main thread; the slow work runs on the session's
// import queue under the store's busy count. Owned by the LibraryLifecycle.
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
    // The source folders' domain; registers the live pass with it.
    void setSourceFolders(SourceFolders* sources);
    SourceFolders* sourceFolders() const { return sources_; }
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

    // ---- Per-computer state (the source folders')
    // Without the source folders: the folders not turned on for this computer.
    void setPausedFolderIds(QSet<QString> ids);
    QSet<QString> pausedFolderIds() const;
    QSet<QString> driveChangedFolders() const;
    bool isPausedHere(const QString& folderId) const override { return pausedFolderIds().contains(folderId); }
    bool driveChanged(const QString& folderId) const override { return driveChangedFolders().contains(folderId); }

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
    // The folder's canonical form when a directory is there; bounded on network and FUSE mounts.
    std::optional<QString> directoryAt(const QString& path);
    std::shared_ptr<const ActiveRootSet> activeRoots() const;
    void refreshOwnRoots();
    bool volumeAllowsPass(const QString& root);
    QString boundDrive(const LiveFolder& folder) const;
    std::optional<QString> overlapRefusal(const QString& path, const std::optional<QString>& excluding);
    void purge(const QString& root);

    LibraryStore& store_;
    AlertPresenter& alerts_;
    SourcePanels* panels_ = nullptr;
    ReplaceCopy replaceCopy_;
    std::function<void(LivePass::Services&)> adjustServices_;
    std::function<std::optional<QString>(const QString&)> volume_;
    SourceFolders* sources_ = nullptr;
    std::shared_ptr<ActiveRootSet> ownRoots_; // without the source folders
    QSet<QString> paused_;                    // without the source folders
};

} // namespace ostrel
