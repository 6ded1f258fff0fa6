#pragma once

#include "catalog/LibraryLock.h"
#include "session/LibrarySession.h"
#include "sources/LiveFolderConversion.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LockWatch.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace ostrel {

class AlertPresenter;
class FileManager;
class FolderPanel;
class LiveFolders;
class LibraryStore;
class LifecycleClock;
class SleepWatcher;
class Trash;

// What the application (or a test) decides about the lifecycle.
struct LifecycleOptions {
    LifecycleClock* clock = nullptr; // null: the system clocks
    LockWatch::Periods lockPeriods;
    // How a switch opens the next library (board write delay, drain bound).
    SessionOptions sessionOptions;
    int switchDelayMs = 100;      // between the flushed sidecars and the second half of a switch
    int savingToastDelayMs = 500; // "Saving changes…" when the old library's writes take longer
    bool watchSleep = true;       // listen to logind for wake from sleep
    std::shared_ptr<Trash> trash; // null: the system Trash
    std::shared_ptr<FileManager> fileManager; // null: the desktop's file manager
};

// The library lifecycle as the application sees it: what follows the launch (recovery notice, leftover
// clean-up, repairs, the lock timer and wake from sleep), rebuilding the catalog from the library's
// files, creating, opening and switching libraries, the recent libraries, and reopening a library
// writable once another holder let it go. Widget-free: questions go through the AlertPresenter and the
// folder panel (both answer later), toasts through the store. The shell calls it from its menus
// ("New Library…", "Open Library…", "Open Recent", "Rebuild Library from Files") and at quit
// (`prepareToQuit`). Created after the store, destroyed before it. Main thread.
class LibraryLifecycle : public QObject {
    Q_OBJECT

public:
    using Options = LifecycleOptions;

    LibraryLifecycle(LibraryStore& store, AlertPresenter& alerts, FolderPanel& panel, Options options = {},
                     QObject* parent = nullptr);
    ~LibraryLifecycle() override;

    // The launch flow that opens the first library; run it before the store exists, then create the
    // store with the outcome's session and call `startAfterLaunch`.
    static std::shared_ptr<LaunchFlow> launchFlow(QSettings& prefs, AlertPresenter& alerts,
                                                  FolderPanel& panel, SessionOptions sessionOptions = {},
                                                  LifecycleClock* clock = nullptr);

    // The store's start-up steps after the launch: the recovery notice is kept for later; leftover
    // clean-up (item folders skipped after a recovery), orientation repair (not after a recovery), the
    // copy repair, the lock timer.
    void startAfterLaunch(const LaunchOutcome& outcome);
    // 0.6 s after the main window's content is shown: the launch rebuild and the one-time notice
    // "Your library needs rebuilding".
    void presentRecoveryNoticeIfNeeded();
    bool pendingRecoveryNotice() const { return pendingRecoveryNotice_; }
    bool rebuildAfterLaunch() const { return rebuildAfterLaunch_; }

    // "Rebuild Library from Files": adds back item folders the catalog does not list, then restores
    // collections, memberships and boards from the board files. Refused while view-only and while a
    // rebuild runs.
    void rebuildIndexFromFiles();
    bool rebuildRunning() const { return rebuildRunning_; }
    // Written in the library folder while a rebuild runs and removed when it completed.
    static constexpr const char* rebuildMarkerFile = ".ostrel-rebuild-running";

    // "New Library…", "Open Library…", "Open Recent" and the switch they end in.
    void newLibrary();
    void openLibrary();
    void openRecentLibrary(const QString& path);
    void switchLibrary(const QString& path);
    bool switchingLibrary() const { return switchingLibrary_; }
    QStringList recentLibraries() const;
    void removeFromRecentLibraries(const QString& path);

    // Repairs run after an opening, a switch and a reopening.
    void repairRotatedImageDimensionsIfNeeded();
    void repairPortableCopies();
    void reconcileOrphanDirs(bool skipAssetSweep);
    // After an opening other than the launch's: when the library's last session ended without releasing
    // its lock, the sidecars its rows lack are written (the launch's clean-up does this itself).
    void completeMissingSidecars();

    // "Make Library Portable…": copies the originals of all referenced items into the library, reports,
    // and offers to remove the live folders that no longer hold referenced items. Refused while
    // view-only; the report is dropped when another library is open by then.
    void makeLibraryPortable();
    LiveFolders& liveFolders() { return *liveFolders_; }

    // Relinking a copied item to another file (the live folders' relink flow calls these): the question,
    // answered later with true for "Replace"; then the replacement on the import queue, the old copy
    // going to the Trash first when `trashOld` (nothing changes when the Trash refuses it).
    void confirmReplaceLibraryCopy(const QString& itemName, bool noTrash, std::function<void(bool)> answered);
    void replaceLibraryCopy(const QString& id, const QString& chosenFile, bool trashOld);

    // Opens the same library again writable and brings the store back to editing.
    void reopenWritable(std::optional<LibraryLockInfo> judgedFree);

    LockWatch& lockWatch() { return *lockWatch_; }
    // At quit, right before the store ends the session (which releases the lock): stops the timer and
    // commits text being edited.
    void prepareToQuit();

signals:
    void recentLibrariesChanged();
    // The store now shows another library: caches of the old one (thumbnails) must be emptied.
    void libraryReplaced();
    void rebuildRunningChanged();
    void switchingLibraryChanged();
    // A background repair or rebuild step finished (for tests and the status bar).
    void backgroundWorkFinished();

private:
    void finishSwitchLibrary(const QString& path, std::shared_ptr<LibrarySession> next,
                             std::optional<MissingCatalogChoice> choice);
    void whenSidecarsFlushed(std::function<void()> then);
    void clearItemState();
    void afterOpening(bool orientation, bool finishRebuild, bool sidecars = true);
    bool rebuildWasInterrupted();
    void reindexBoardsFromSidecars(std::set<QString> placeholders, QHash<QString, QString> remap);
    void setRebuildRunning(bool running);
    void showResultDetails(const QString& title, const QStringList& lines);
    void reportPortable(const QStringList& stillHolding, const LiveFolderConversion::Counts& counts);

    LibraryStore& store_;
    AlertPresenter& alerts_;
    FolderPanel& panel_;
    Options options_;
    LifecycleClock& clock_;
    LockWatch* lockWatch_ = nullptr;
    LiveFolders* liveFolders_ = nullptr;
    SleepWatcher* sleepWatcher_ = nullptr;
    // Mirrors the store's writes-open flag for background passes, which must not touch the store.
    std::shared_ptr<std::atomic<bool>> writesOpen_;
    bool pendingRecoveryNotice_ = false;
    bool rebuildAfterLaunch_ = false;
    bool rebuildRunning_ = false;
    bool switchingLibrary_ = false;
};

} // namespace ostrel
