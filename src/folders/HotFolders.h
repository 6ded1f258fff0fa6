#pragma once

#include "folders/HotBacklog.h"
#include "folders/KeptOriginals.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace ostrel {

class LibraryStore;
class SourceFolders;
class Trash;
struct HotFoldersShared;
struct HotMemories;
struct InboxFolder;
struct HotDrainResult;

// The store's domain of hot folders: the drain pass that imports every settled file of a hot folder
// with the folder's settings and then moves its original to the Trash, its settle retry, the per-file
// memories that keep a failed or kept file from being tried again until it changes, the backlog and the
// pause test. Passes run on the session's import queue under one busy count; their items reach the
// store as records added, never as a full reload, and each pass ends in at most one summary toast.
// Main thread.
//
// Callers: the watcher's reports and the catch-up after opening (through SourceFolders, installed at
// construction), the settings panel's Run Now (`runNow`) and backlog refresh (`requestBacklog`), and
// adding or relocating a folder (`drainInboxFolder` with manual false).
class HotFolders : public QObject {
    Q_OBJECT

public:
    HotFolders(LibraryStore& store, SourceFolders& sources, QObject* parent = nullptr);
    ~HotFolders() override;
    // Made once as a child of the store, after SourceFolders::install; null from `of` until then.
    static HotFolders& install(LibraryStore& store);
    static HotFolders* of(const LibraryStore& store);

    // ---- passes -----------------------------------------------------------------------------------
    // Drains the hot folder at `path` (as stored or chosen). `manual` is Run Now: it drains a folder
    // whose settings were never started, repeats the drive-change toast and opens the result list when
    // the pass has two or more things to say. Every gate that fails ends silently.
    void drainInboxFolder(const QString& path, bool manual);
    // Run Now for the folder with this id: files that could not go to the Trash are tried again, and a
    // manual pass runs. The caller has started the folder and committed typed tags first.
    void runNow(const QString& id);
    int passesRunning() const { return passesRunning_; }
    bool settleRetryPending() const { return !settleRetry_.isEmpty(); }

    // ---- backlog and pause state ------------------------------------------------------------------
    // Computes the folder's backlog on the session's worker group from a copy of its record and the
    // memories' snapshots, then calls `done` on the main thread while `receiver` lives and the same
    // library is open. An unknown id answers the empty backlog (still asynchronously).
    void requestBacklog(const QString& id, QPointer<QObject> receiver, std::function<void(const HotFolderBacklog&)> done);
    // The same answer, blocking the calling thread (tests, benchmarks; never the GUI thread in the program).
    HotFolderBacklog backlogNow(const QString& id);
    // True when the folder's stored settings are not started; false also when there is no such folder.
    bool hotFolderIsPaused(const QString& id) const;
    // Raised (wrapping) each time an automatic pass is refused because the folder is not started.
    int hotFolderDropTick() const { return dropTick_; }

    // ---- injections (tests and benchmarks) --------------------------------------------------------
    // The Trash originals go to (tests bring one that refuses).
    void setTrash(std::shared_ptr<Trash> trash);
    // Seconds since 1970 now, for the settle rules.
    void setClock(std::function<double()> now);
    // The drive identity of a root (default FolderWatcher::volumeIdentity).
    void setDriveProbe(std::function<std::optional<QString>(const QString& root)> probe);
    // Delay of the settle retry (default 1.2 s).
    void setSettleRetryMs(int ms) { settleRetryMs_ = ms; }
    // Called on the import queue after the listing, before the first file's import.
    void setAfterListingHook(std::function<void()> hook);
    // Shows the result list of a manual pass (title, lines); default: an alert through the store's
    // alert presenter when one is set, else nothing.
    void setResultDetails(std::function<void(const QString& title, const QStringList& lines)> show);
    // Where the kept originals are stored (default: the store's settings file).
    void setKeptOriginalsStorage(KeptOriginals::Storage storage);

signals:
    void hotFolderDropTickChanged();
    // A pass finished and its results were applied (or dropped): the panel and tests wait on it.
    void passFinished(const QString& root);
    void passesRunningChanged();

private:
    struct Retry {
        QTimer* timer = nullptr;
        bool manual = false;
        QString path;
    };
    void finishPass(const HotDrainResult& result, quint64 generation);
    void scheduleSettleRetry(const QString& root, const QString& path, bool manual, quint64 generation);
    void cancelSettleRetries();
    void refreshActiveHotFolders();
    std::optional<InboxFolder> recordForRoot(const QString& root);
    std::optional<InboxFolder> recordById(const QString& id) const;
    // The library's key among the kept originals, after moving entries kept under its root path.
    QString keptKey() const;
    HotBacklogCount::Input backlogInput(const InboxFolder& record);

    LibraryStore& store_;
    SourceFolders& sources_;
    std::shared_ptr<HotMemories> memories_;
    std::shared_ptr<HotFoldersShared> shared_;
    QHash<QString, Retry> settleRetry_;
    int settleRetryMs_ = 1200;
    int passesRunning_ = 0;
    int dropTick_ = 0;
    std::function<void(const QString&, const QStringList&)> showDetails_;
};

} // namespace ostrel
