#pragma once

#include "folders/FolderWatcher.h"
#include "folders/SourceFolderUse.h"
#include "platform/PathProbe.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class LibraryStore;
class MountMonitor;

// The roots of the folders active now; shared with passes on other threads, which hold it instead of
// the domain. Thread-safe.
class ActiveRootSet {
public:
    bool contains(const QString& root) const {
        std::lock_guard lock(mutex_);
        return roots_.contains(root);
    }
    QSet<QString> roots() const {
        std::lock_guard lock(mutex_);
        return roots_;
    }
    void replace(QSet<QString> roots) {
        std::lock_guard lock(mutex_);
        roots_ = std::move(roots);
    }

private:
    mutable std::mutex mutex_;
    QSet<QString> roots_;
};

// The store's domain of source folders (watched, hot and live): the one folder watcher, which folders
// are turned on on this computer and bound to which drive, the checks every add and pass makes first
// (overlap, library, drive, network), the routing of the watcher's reports to each kind's pass and the
// catch-up after opening a library. Main thread, except `isActiveSource`, which is safe on any thread.
// The live folder subsystem registers its pass with `setPassRunner(Kind::live, …)`.
class SourceFolders : public QObject {
    Q_OBJECT

public:
    enum class Kind { watched, hot, live };
    // Runs one folder's pass after a watcher report or a catch-up (root canonical, path as stored).
    using PassRunner = std::function<void(const QString& path)>;
    // Runs the pass for a watcher report, with what the report says changed under the root.
    using ReportRunner = std::function<void(const QString& path, const FolderChanges& changes)>;

    explicit SourceFolders(LibraryStore& store, QObject* parent = nullptr);
    ~SourceFolders() override;
    // The one domain of the store, a child of it: made by `install` (once; later calls return it) and
    // found with `of` (null until installed).
    static SourceFolders& install(LibraryStore& store);
    static SourceFolders* of(const LibraryStore& store);

    FolderWatcher& watcher() { return watcher_; }
    void setPassRunner(Kind kind, PassRunner runner);
    // A kind whose pass can confine itself to what a report names (the plain runner otherwise).
    void setReportRunner(Kind kind, ReportRunner runner);
    // The pass "Use This Drive" runs, which may remove nothing (the plain runner otherwise).
    void setRestrictedPassRunner(Kind kind, PassRunner runner);

    // ---- per computer -----------------------------------------------------------------------------
    SourceFolderRegistry registry() const;
    const QSet<QString>& pausedSourceFolderIDs() const { return paused_; }
    const QSet<QString>& driveChangedFolders() const { return driveChanged_; }
    // Of those, the folders whose root lies on another file system than at its last pass, on a drive
    // without an identity: the drive isn't connected (an unmounted share left its bare mount point).
    bool driveDisconnected(const QString& id) const { return disconnected_.contains(id); }
    void refreshPausedSourceFolders();
    void markSourceFoldersUsedHere(const QStringList& ids);
    void bindDriveHere(const QString& id, const QString& identity);
    void forgetDriveChange(const QString& id);
    // Turns the folders on for this computer (none: every paused folder), then arms and catches up.
    void useSourceFoldersHere(std::optional<QStringList> ids = std::nullopt);
    // Binds the folder to the drive under it now and runs its pass.
    void useThisDrive(const QString& id);
    bool sourceFolderActiveHere(const QString& root);
    bool refuseIfPausedHere(const QString& id, const QString& name);

    // ---- checks -----------------------------------------------------------------------------------
    // The folder's canonical root (cached per path).
    QString cachedSourceRoot(const QString& path);
    std::optional<QString> sourceConflictMessage(const QString& path, const std::optional<QString>& excluding);
    // False (with the toast) when the folder is or lies inside the library, or, for a hot folder, contains it.
    bool checkLibraryOverlap(const QString& path, bool hotFolder);
    void noteIfNetworkFolder(const QString& path);
    struct VolumeCheck {
        bool run = true;
        bool adopted = false;
    };
    VolumeCheck checkSourceVolume(const QString& root, Kind kind);

    // ---- roots and passes -------------------------------------------------------------------------
    // Any thread: the root belongs to a folder that is active now (writable library, turned on here).
    bool isActiveSource(const QString& root) const { return activeRoots_->contains(root); }
    std::shared_ptr<const ActiveRootSet> activeRoots() const { return activeRoots_; }
    // Rebuilds the active roots, then watches exactly the roots of the active folders.
    void refreshActiveSourceRoots();
    void armSourceWatches();
    void catchUpSourceFolders();
    // The watcher's report: the folder's pass, by kind (live, hot, then watched). Without `changes`
    // (a root that came back) the pass takes in the whole folder.
    void folderChanged(const QString& root, const std::optional<FolderChanges>& changes = std::nullopt);

    // ---- access and the prompt ----------------------------------------------------------------------
    // Each time the open library's access is applied: on a writable library, the library id recovered
    // from this computer's entries when its lock has none, entries of an earlier release moved to the
    // current form, the folders of a library used here before per-computer activation adopted once,
    // and every folder of a library no other computer can reach turned on; then the paused set, and
    // the prompt is due when folders stay paused.
    void applyLibraryAccess();
    bool sourceFolderPromptDue() const { return promptDue_; }
    // Offers to turn the paused folders on ("Turn On" / "Not Now"); considered once per access step.
    void presentSourceFolderPromptIfNeeded();

    // ---- missing folders ----------------------------------------------------------------------------
    // The stored paths of registered folders where nothing exists now, as the last check found them.
    // Every view that marks a folder missing reads this one set, so the sidebar and the folder bar agree.
    const QSet<QString>& missingSourceFolderPaths() const { return missing_; }
    // Checks every registered path on the session's source-check queue (a dead mount blocks that queue,
    // never the window) and publishes the answer; a request during a check runs one more after it.
    void refreshMissingSourceFolders();
    // The check's rule, on any thread: the paths at which nothing exists, file or folder.
    static QSet<QString> missingPaths(const QStringList& paths);

    // ---- drives coming and going ------------------------------------------------------------------
    // Mounts, unmounts, wake and activation lead to one root check 2 seconds after the last of them.
    // Not owned; null (tests of other parts) means no root checks but the ones asked for.
    void setMountMonitor(MountMonitor* monitor);
    MountMonitor* mountMonitor() const { return monitor_; }
    void scheduleSourceRootCheck();
    bool sourceRootCheckPending() const;
    // Re-watches and reconciles folders that came back (absent before, or under a volume mounted since the
    // last check) and, with `catchUp`, runs the pass of live folders that vanished since, which flags their
    // items missing. Without `catchUp` it only records which folders are absent now.
    void checkSourceRoots(bool catchUp);
    void noteMounted(const QString& mountPoint);
    // The folder's canonical form when a directory is there now. On a network or FUSE mount the question
    // runs off this thread for at most 250 ms; no answer in time means "not there".
    std::optional<QString> reachableDirectory(const QString& path);
    // Tests: a probe whose calls stand in for a share that stops answering.
    void setPathProbe(std::unique_ptr<PathProbe> probe) { probe_ = std::move(probe); }
    // The path lies on a mount whose last probe has not returned: nothing there may be touched here.
    bool onUnansweringMount(const QString& path) const;
    // The drive identity under a folder root; nothing on network and FUSE mounts, which run unbound.
    std::optional<QString> volumeIdentity(const QString& root) const;

signals:
    void pausedSourceFolderIDsChanged();
    void driveChangedFoldersChanged();
    void missingSourceFolderPathsChanged();

private:
    struct Registered {
        Kind kind;
        QString id;
        QString path;
        QString root;
        QString synced;
    };
    std::vector<Registered> registeredFolders();
    void libraryOpened();

    LibraryStore& store_;
    FolderWatcher watcher_;
    std::map<Kind, PassRunner> runners_;
    std::map<Kind, ReportRunner> reportRunners_;
    std::map<Kind, PassRunner> restrictedRunners_;
    QSet<QString> paused_;
    QSet<QString> driveChanged_;
    QSet<QString> disconnected_;
    QHash<QString, QString> canonicalCache_;
    QSet<QString> armed_; // roots the watcher was asked to watch
    QString openLibrary_;
    QSet<QString> missing_;
    bool promptDue_ = false;
    SourceFolderUse::PromptReason promptReason_ = SourceFolderUse::PromptReason::otherMac;
    bool wasWritable_ = false;
    bool missingCheckRunning_ = false;
    bool missingCheckAgain_ = false;
    MountMonitor* monitor_ = nullptr;
    QTimer* rootCheck_ = nullptr;
    QSet<QString> absentRoots_;  // stored paths with no directory at the last root check
    QStringList justMounted_;    // mount points (resolved) since the last root check
    std::unique_ptr<PathProbe> probe_ = std::make_unique<PathProbe>();
    std::shared_ptr<ActiveRootSet> activeRoots_ = std::make_shared<ActiveRootSet>();
};

} // namespace ostrel
