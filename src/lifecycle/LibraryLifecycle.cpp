#include "lifecycle/LibraryLifecycle.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryFiles.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/Sqlite.h"
#include "import/ImportService.h"
#include "lifecycle/FolderPanel.h"
#include "sources/LiveFolders.h"
#include "lifecycle/OrientationPending.h"
#include "platform/Log.h"
#include "platform/Notifications.h"
#include "platform/RemovableDrives.h"
#include "platform/SerialQueue.h"
#include "platform/SleepWatcher.h"
#include "platform/Trash.h"
#include "session/CatalogRebuild.h"
#include "session/LibraryFolders.h"
#include "session/LifecycleClock.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "store/StoreMemberships.h"
#include "store/StoreSmartFilters.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cstdlib>

namespace ostrel {

namespace {

QString lastComponent(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// The toast of a library a switch could not open; the old library stays open.
QString openFailureToast(const QString& path, std::exception_ptr error) {
    const QString name = lastComponent(path);
    try {
        std::rethrow_exception(error);
    } catch (const LibraryOpenError& openError) {
        if (openError.kind() == LibraryOpenError::Kind::notClosedCleanlyReadOnly)
            return QStringLiteral("Couldn’t open “") + name +
                   QStringLiteral(
                       "” — it didn’t close properly, and this computer can’t write to it to recover it");
        if (openError.held())
            return QStringLiteral("“") + name +
                   QStringLiteral(
                       "” needs a one-time update — close it on the other computer or copy of Ostrel, "
                       "then try again");
        return QStringLiteral("Couldn’t open “") + name +
               QStringLiteral("” — it needs a one-time update, but its folder is read-only");
    } catch (...) {
    }
    return QStringLiteral("Couldn’t open “") + name + QStringLiteral("” as a library");
}

// The colours of recovered items come from their thumbnails (the sidecar's list may be stale); one
// write per item, each after a check that writes are still open.
void recomputePalettes(LibrarySession& session, CatalogRebuild::ItemReport& report,
                       const std::function<bool()>& writesOpen) {
    if (report.aborted) return;
    LibraryDatabase& db = session.db();
    for (const QString& id : report.insertedIds) {
        if (!writesOpen()) {
            report.aborted = true;
            return;
        }
        const QString thumbnail = db.assetsPath() + u'/' + id + QStringLiteral("/thumbnail.png");
        if (!QFileInfo::exists(thumbnail)) continue;
        const QString colors = ImportService::dominantColors(thumbnail, 5).join(u',');
        if (colors.isEmpty()) continue;
        try {
            db.dbQueue().write([&](sql::Connection& c) {
                c.execute(QStringLiteral("UPDATE asset SET colors = ? WHERE id = ? AND colors <> ?"),
                          {colors, id, colors});
            });
        } catch (const std::exception&) {
            // A palette that could not be saved leaves the sidecar's colours.
        }
    }
}

} // namespace

LibraryLifecycle::LibraryLifecycle(LibraryStore& store, AlertPresenter& alerts, FolderPanel& panel,
                                   Options options, QObject* parent)
    : QObject(parent), store_(store), alerts_(alerts), panel_(panel), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : LifecycleClock::system()),
      writesOpen_(std::make_shared<std::atomic<bool>>(store.writesOpen())) {
    liveFolders_ = new LiveFolders(store_, alerts_, this);
    liveFolders_->setReplaceCopy(
        [this](const QString& id, const QString& name, const QString& file, bool libraryHasTrash) {
            QPointer<LibraryLifecycle> self(this);
            confirmReplaceLibraryCopy(name, !libraryHasTrash, [self, id, file, libraryHasTrash](bool replace) {
                if (self && replace) self->replaceLibraryCopy(id, file, libraryHasTrash);
            });
        });
    store_.imports().setSwitchInProgress(
        [self = QPointer<LibraryLifecycle>(this)] { return self && self->switchingLibrary_; });
    lockWatch_ = new LockWatch(
        store_, clock_, options_.lockPeriods,
        [this](std::optional<LibraryLockInfo> judgedFree) { reopenWritable(judgedFree); }, this);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, [this] {
        writesOpen_->store(store_.writesOpen());
        // Entering or leaving view-only changes what the lock timer does and how often.
        lockWatch_->start();
    });
    if (options_.watchSleep) {
        sleepWatcher_ = new SleepWatcher(this);
        connect(sleepWatcher_, &SleepWatcher::woke, lockWatch_, &LockWatch::woke);
    }
}

LibraryLifecycle::~LibraryLifecycle() = default;

std::shared_ptr<LaunchFlow> LibraryLifecycle::launchFlow(QSettings& prefs, AlertPresenter& alerts,
                                                         FolderPanel& panel, SessionOptions sessionOptions,
                                                         LifecycleClock* clock) {
    LaunchFlow::Opener open = [sessionOptions](const QString& root, bool mayCreateFolder) {
        SessionOptions options = sessionOptions;
        options.mayCreateFolder = mayCreateFolder;
        return LibrarySession::open(root, std::move(options));
    };
    return std::make_shared<LaunchFlow>(prefs, alerts, panel, std::move(open),
                                        clock ? *clock : LifecycleClock::system());
}

void LibraryLifecycle::startAfterLaunch(const LaunchOutcome& outcome) {
    pendingRecoveryNotice_ = outcome.recovered;
    rebuildAfterLaunch_ = outcome.rebuildAfterLaunch;
    writesOpen_->store(store_.writesOpen());
    lockWatch_->reset();
    reconcileOrphanDirs(outcome.recovered);
    afterOpening(!outcome.recovered, false, false);
    // At launch an unfinished rebuild goes on with the launch's own rebuild, once the window shows.
    if (rebuildWasInterrupted()) rebuildAfterLaunch_ = true;
    // The window's first look at a library whose items are still to be added back says so.
    if (rebuildAfterLaunch_) store_.imports().setRebuildProgress(RebuildProgress{});
}

void LibraryLifecycle::afterOpening(bool orientation, bool finishRebuild, bool sidecars) {
    if (sidecars) completeMissingSidecars();
    if (orientation) repairRotatedImageDimensionsIfNeeded();
    repairPortableCopies();
    if (finishRebuild && rebuildWasInterrupted()) rebuildIndexFromFiles();
}

// A rebuild marks the library folder while it runs; the mark left behind means the catalog holds only
// part of what the files hold. Says so; true when the rebuild can go on now (the library is writable).
bool LibraryLifecycle::rebuildWasInterrupted() {
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || rebuildRunning_ ||
        !QFileInfo::exists(session->root() + u'/' + QLatin1String(rebuildMarkerFile)))
        return false;
    if (store_.viewOnlyReason()) {
        store_.showToast(
            QStringLiteral("The last rebuild of this library didn’t finish — it finishes once the "
                           "library can be edited"));
        return false;
    }
    logLine(QStringLiteral("the last rebuild of %1 didn’t finish; finishing it").arg(session->root()));
    store_.showToast(QStringLiteral("The last rebuild of this library didn’t finish — finishing it now"));
    return true;
}

void LibraryLifecycle::presentRecoveryNoticeIfNeeded() {
    if (std::exchange(rebuildAfterLaunch_, false)) rebuildIndexFromFiles();
    if (!std::exchange(pendingRecoveryNotice_, false)) return;
    AlertPresenter::Question question;
    question.message = QStringLiteral("Your library needs rebuilding");
    question.informative = QStringLiteral(
        "Ostrel found a damaged library database and set it aside (as a “library.corrupt-…” file in "
        "the library folder). Your files are safe. Rebuild now to restore your items, tags and "
        "boards. Afterward, add your Watched, Hot and Live Folders again — items you’d removed from "
        "them will come back.");
    question.buttons = {QStringLiteral("Rebuild Library from Files"), QStringLiteral("Not Now")};
    QPointer<LibraryLifecycle> self(this);
    alerts_.ask(question, [self](const AlertPresenter::Answer& answer) {
        if (self && answer.button == 0) self->rebuildIndexFromFiles();
    });
}

// ---- Rebuild from files -------------------------------------------------------------------------------

void LibraryLifecycle::setRebuildRunning(bool running) {
    if (rebuildRunning_ == running) return;
    rebuildRunning_ = running;
    emit rebuildRunningChanged();
}

void LibraryLifecycle::showResultDetails(const QString& title, const QStringList& lines) {
    AlertPresenter::Question question;
    question.message = title;
    QStringList bulleted;
    for (const QString& line : lines)
        bulleted.append(QStringLiteral("• ") + line);
    question.informative = bulleted.join(u'\n');
    question.buttons = {QStringLiteral("OK")};
    alerts_.ask(question, [](const AlertPresenter::Answer&) {});
}

void LibraryLifecycle::rebuildIndexFromFiles() {
    // A second pass over the same folder would find the first one's rows half written and report
    // failures that are not there; the menu and the status bar both reach this.
    if (rebuildRunning_) {
        store_.showToast(QStringLiteral("The library is already being rebuilt from its files"));
        return;
    }
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || !store_.ensureWritable()) {
        store_.imports().setRebuildProgress(std::nullopt); // the launch's rebuild, announced, won't run
        return;
    }
    // Marked before the first row is added, cleared once the board merge completed: a rebuild cut short
    // (quit, crash, a lost lock) is finished at the next opening instead of leaving part of a catalog.
    if (const std::optional<QString> failure =
            LibraryFiles::write(session->root(), QLatin1String(rebuildMarkerFile), QByteArray("running\n")))
        logLine(
            QStringLiteral("couldn’t mark the rebuild of %1 as running: %2").arg(session->root(), *failure));
    CatalogRebuild::Options passOptions;
    passOptions.writesOpen = [open = writesOpen_, weak = std::weak_ptr<LibrarySession>(session)] {
        const std::shared_ptr<LibrarySession> session = weak.lock();
        return open->load() && session && session->writesOpen();
    };
    passOptions.measure = [](const QString& path) { return ImportService::dimensions(path); };
    passOptions.notAvailableNow = [](const QString& path) {
        return DeletionRules::originalNotAvailableNow(path);
    };
    QPointer<LibraryLifecycle> self(this);
    // Until the pass has added the items the grid shows its progress, not an empty library; the pass
    // tells of every folder, the window hears of it about five times a second.
    auto lastTold = std::make_shared<std::atomic<qint64>>(0);
    passOptions.progress = [self, session, lastTold](int done, int total) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (done != 0 && done != total && now - lastTold->load() < 200) return;
        lastTold->store(now);
        LibrarySession::deliver(self, [self, session, done, total] {
            if (self->rebuildRunning_ && self->store_.session() == session)
                self->store_.imports().setRebuildProgress(RebuildProgress{done, total});
        });
    };
    setRebuildRunning(true);
    store_.imports().setRebuildProgress(RebuildProgress{});
    store_.imports().beginBusy();
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    const bool queued = session->post(LibrarySession::Queue::work, [self, session, passOptions, trash] {
        CatalogRebuild::ItemReport report = CatalogRebuild::rebuildItems(session->db(), passOptions);
        recomputePalettes(*session, report, passOptions.writesOpen);
        if (!report.pendingOrientationIds.empty() && passOptions.writesOpen())
            OrientationPending::add(session->root(), QStringList(report.pendingOrientationIds.begin(),
                                                                 report.pendingOrientationIds.end()));
        // Folders whose sidecar merged into another item go to the Trash (only ever "assets/<id>"), and
        // only after a pass that completed: a cut-short pass may not have recorded what they merged into.
        if (report.aborted || !passOptions.writesOpen())
            report.aborted = true;
        else
            for (const QString& folder : report.mergedFolders) {
                const QString path = session->db().assetsPath() + u'/' + folder;
                try {
                    trash->moveToTrash(path);
                } catch (const std::exception&) {
                    ++report.trashFailed;
                }
            }
        LibrarySession::deliver(self, [self, session, report = std::move(report)] {
            if (!self) return;
            LibraryStore& store = self->store_;
            store.imports().setRebuildProgress(std::nullopt);
            const bool current = store.session() == session;
            if (current && store.writesOpen())
                for (const QString& id : report.refreshIds)
                    store.boardFiles().refreshSidecar(id, session);
            if (report.aborted || store.viewOnlyReason() || !current) {
                store.imports().endBusy();
                store.reloadAll();
                self->setRebuildRunning(false);
                store.showToast(store.stoppedByViewOnlyToast(QStringLiteral("Rebuild"), report.inserted,
                                                             QStringLiteral("recovered")));
                emit self->backgroundWorkFinished();
                return;
            }
            // The board pass takes its own busy count before this one ends, so the library stays busy
            // between the two.
            self->reindexBoardsFromSidecars(report.recoveredPlaceholders, report.remap);
            store.imports().endBusy();
            store.reloadAll();
            store.showToast(report.toast());
            const QStringList details = report.detailLines();
            if (!details.isEmpty()) self->showResultDetails(QStringLiteral("Rebuilt from Files"), details);
        });
    });
    if (!queued) {
        store_.imports().setRebuildProgress(std::nullopt);
        store_.imports().endBusy();
        setRebuildRunning(false);
    }
}

void LibraryLifecycle::reindexBoardsFromSidecars(std::set<QString> placeholders,
                                                 QHash<QString, QString> remap) {
    for (const QString& id : placeholders)
        store_.boardFiles().sessionPlaceholders().insert(id);
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || !store_.ensureWritable()) {
        setRebuildRunning(false);
        return;
    }
    // Board editing runs the one merge of board files (on the session's import queue) and tells the
    // open canvas; the rebuild ends with it.
    QPointer<LibraryLifecycle> self(this);
    store_.boards().reindexBoardsFromSidecars(
        std::move(placeholders), std::move(remap), std::nullopt, [self, session] {
            if (!self) return;
            // The rebuild is whole now (a failed merge was reported and rolled back; it is not retried).
            if (self->store_.session() == session && session->writesOpen())
                if (const std::optional<QString> failure =
                        LibraryFiles::remove(session->root(), QLatin1String(rebuildMarkerFile)))
                    logLine(QStringLiteral("couldn’t clear the rebuild mark of %1: %2").arg(session->root(), *failure));
            self->setRebuildRunning(false);
            emit self->backgroundWorkFinished();
        });
}

// ---- Creating, opening and switching -------------------------------------------------------------------

QStringList LibraryLifecycle::recentLibraries() const {
    return LibraryFolders::recentLibraries(store_.prefs());
}

void LibraryLifecycle::removeFromRecentLibraries(const QString& path) {
    LibraryFolders::removeFromRecentLibraries(store_.prefs(), path);
    emit recentLibrariesChanged();
}

void LibraryLifecycle::newLibrary() {
    FolderPanel::Request request;
    request.title = QStringLiteral("New Library");
    request.prompt = QStringLiteral("Create");
    request.proposedName = QStringLiteral("Ostrel Library");
    request.save = true;
    QPointer<LibraryLifecycle> self(this);
    panel_.chooseFolder(request, [self](std::optional<QString> chosen) {
        if (!self || !chosen) return;
        // A failure shows in the opening that follows, as does a drive that isn't connected (nothing is
        // made on the system disk in its place).
        if (!RemovableDrives::notConnected(*chosen)) QDir().mkpath(*chosen);
        self->switchLibrary(*chosen);
    });
}

void LibraryLifecycle::openLibrary() {
    FolderPanel::Request request;
    request.title = QStringLiteral("Open Library");
    request.prompt = QStringLiteral("Open");
    QPointer<LibraryLifecycle> self(this);
    panel_.chooseFolder(request, [self](std::optional<QString> chosen) {
        if (self && chosen) self->switchLibrary(*chosen);
    });
}

void LibraryLifecycle::openRecentLibrary(const QString& path) {
    if (!LibraryFolders::libraryIsMissing(path)) {
        switchLibrary(path);
        return;
    }
    AlertPresenter::Question question;
    question.message = QStringLiteral("Library not found");
    question.informative = LaunchFlow::notFoundMessage(path);
    question.buttons = {QStringLiteral("Locate…"), QStringLiteral("Remove from Recents"),
                        QStringLiteral("Cancel")};
    QPointer<LibraryLifecycle> self(this);
    alerts_.ask(question, [self, path](const AlertPresenter::Answer& answer) {
        if (!self) return;
        if (answer.button == 0)
            self->openLibrary();
        else if (answer.button == 1)
            self->removeFromRecentLibraries(path);
    });
}

void LibraryLifecycle::clearItemState() {
    store_.itemSelection().clearItemSelection();
    store_.display().setPreviewAssetID(std::nullopt);
}

void LibraryLifecycle::switchLibrary(const QString& path) {
    if (store_.imports().isImporting()) {
        store_.showToast(
            store_.imports().importInFlight()
                ? QStringLiteral("Finish importing before switching libraries")
                : QStringLiteral("Wait for the library update to finish before switching libraries"));
        return;
    }
    if (switchingLibrary_) return;
    const QString root = QDir::cleanPath(QDir(path).absolutePath());
    QPointer<LibraryLifecycle> self(this);
    askIfCatalogMissing(alerts_, root, [self, root](std::optional<MissingCatalogChoice> choice) {
        if (!self || choice == MissingCatalogChoice::cancel) return;
        // The question may have waited: the same refusals hold at the answer.
        if (self->switchingLibrary_ || self->store_.imports().isImporting()) return;
        std::shared_ptr<LibrarySession> next;
        try {
            // The folder is there (chosen, made by New Library, or a recent library): never made here.
            SessionOptions sessionOptions = self->options_.sessionOptions;
            sessionOptions.mayCreateFolder = false;
            next = LibrarySession::open(root, std::move(sessionOptions));
        } catch (...) {
            self->store_.showToast(openFailureToast(root, std::current_exception()));
            return;
        }
        self->switchingLibrary_ = true;
        emit self->switchingLibraryChanged();
        // Text being typed belongs to the old library: it is committed while that one is still open.
        Notifications::postCommitPendingEdits();
        self->store_.setSelection(Sel::all());
        self->clearItemState();
        self->whenSidecarsFlushed([self, root, next, choice] {
            QTimer::singleShot(self->options_.switchDelayMs, self, [self, root, next, choice] {
                if (self) self->finishSwitchLibrary(root, next, choice);
            });
        });
    });
}

void LibraryLifecycle::whenSidecarsFlushed(std::function<void()> then) {
    store_.boardFiles().flushBoardSidecars();
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) {
        then();
        return;
    }
    auto done = std::make_shared<bool>(false);
    QPointer<LibraryLifecycle> self(this);
    QTimer::singleShot(options_.savingToastDelayMs, this, [self, done] {
        if (self && !*done) self->store_.showToast(QStringLiteral("Saving changes…"));
    });
    // Every sidecar rewrite queued before this block has run when it runs.
    session->queue(LibrarySession::Queue::sidecar).post([self, done, then = std::move(then)] {
        LibrarySession::deliver(self, [done, then] {
            *done = true;
            then();
        });
    });
}

void LibraryLifecycle::finishSwitchLibrary(const QString& path, std::shared_ptr<LibrarySession> next,
                                           std::optional<MissingCatalogChoice> choice) {
    switchingLibrary_ = false;
    emit switchingLibraryChanged();
    if (store_.imports().isImporting()) {
        store_.showToast(
            store_.imports().importInFlight()
                ? QStringLiteral("Finish importing before switching libraries")
                : QStringLiteral("Wait for the library update to finish before switching libraries"));
        return; // `next` goes with this call; ending it releases the lock it took
    }
    Notifications::postCommitPendingEdits();
    clearItemState();
    lockWatch_->stop();
    emit libraryReplaced();
    // Ending the old session writes its pending board files, lets its queued item sidecars, deletions
    // and imports finish against the old library (bounded), and releases its lock; only then is the new
    // library shown. Work still queued after the bound keeps the old session and can reach only it.
    store_.replaceSession(next);
    Q_UNUSED(path);
    emit recentLibrariesChanged();
    store_.setSelection(Sel::all());
    store_.setActiveFilter(AssetFilter{});
    store_.setSearchText(QString());
    clearItemState();
    store_.display().setCompareSelection({});
    store_.display().setShowCompare(false);
    store_.lineage().setLineageAssetID(std::nullopt);
    if (store_.pendingRemoveAll()) store_.memberships().dismissPendingRemoveAll();
    writesOpen_->store(store_.writesOpen());
    lockWatch_->reset();
    const bool rebuild = choice == MissingCatalogChoice::rebuild && store_.session() == next;
    afterOpening(true, !rebuild);
    if (rebuild) rebuildIndexFromFiles();
}

// ---- Reopening writable --------------------------------------------------------------------------------

void LibraryLifecycle::reopenWritable(std::optional<LibraryLockInfo> judgedFree) {
    const std::shared_ptr<LibrarySession> old = store_.session();
    if (!old || store_.imports().isImporting() || switchingLibrary_ || LibraryFolders::libraryIsMissing(old->root()))
        return;
    SessionOptions sessionOptions = options_.sessionOptions;
    sessionOptions.judgedFree = judgedFree;
    sessionOptions.mayCreateFolder = false;
    std::shared_ptr<LibrarySession> next;
    try {
        next = LibrarySession::open(old->root(), sessionOptions);
    } catch (const std::exception&) {
        return; // stays view-only; the timer keeps trying
    }
    if (next->db().access() != LibraryDatabase::Access::writable) return;
    std::optional<SmartRule> smartBefore;
    const std::optional<Sel> selection = store_.selection();
    if (selection && selection->kind == Sel::Kind::smart) smartBefore = store_.smartFilterEdits().savedSmartRule(selection->id);
    store_.replaceSession(next);
    // A selected source the other holder removed gives way to All.
    if (selection && selection->hasPayload()) {
        bool present = true;
        auto has = [](const auto& list, const QString& id) {
            return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
        };
        switch (selection->kind) {
        case Sel::Kind::folder:
            present = has(store_.folders(), selection->id);
            break;
        case Sel::Kind::tag:
            present = has(store_.tags(), selection->id);
            break;
        case Sel::Kind::smart:
            present = has(store_.smartFilters(), selection->id);
            break;
        case Sel::Kind::watched:
            present = has(store_.watchFolders(), selection->id);
            break;
        case Sel::Kind::hotFolder:
            present = has(store_.inboxFolders(), selection->id);
            break;
        case Sel::Kind::live:
            present = has(store_.liveFolders(), selection->id);
            break;
        default:
            break;
        }
        if (!present) {
            store_.setSelection(Sel::all());
        } else if (selection->kind == Sel::Kind::smart) {
            const std::optional<SmartRule> now = store_.smartFilterEdits().savedSmartRule(selection->id);
            if (smartBefore && now && *smartBefore != *now) store_.smartFilterEdits().reapplySmartFilter(selection->id);
        }
    }
    writesOpen_->store(store_.writesOpen());
    lockWatch_->reset();
    afterOpening(true, false);
    store_.showToast(QStringLiteral("This library can be edited again"));
    if (rebuildWasInterrupted()) rebuildIndexFromFiles();
}

void LibraryLifecycle::prepareToQuit() {
    lockWatch_->stop();
    Notifications::postCommitPendingEdits();
}

} // namespace ostrel
