/*
 * Runs the passes that import files from hot folders, and counts the files still waiting. A pass
 * begins on the main thread, where `drainInboxFolder` checks the folder and copies what is needed
 * into an input; the work then runs on the session's import queue and its result returns to
 * `finishPass`, which updates the store, shows notes and may arm a retry. Background work uses
 * `HotFoldersShared` instead of the store. Session generations keep results of one library out of
 * another, and the set of active folders lets a running pass notice that its folder was removed or
 * moved.
 */
#include "folders/HotFolders.h"

#include "folders/FolderWatcher.h"
#include "folders/HotAdmission.h"
#include "folders/HotDrain.h"
#include "folders/KeptOriginals.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolders.h"

#include "catalog/DiskFolders.h"
#include "catalog/LibraryDatabase.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace ostrel {

// What a pass hands back to the main thread, with the entry's facts it needs there.
struct HotDrainResult {
    HotDrain::Result pass;
    QString root;
    // The path the pass was asked for, kept beside `root` because a settle retry starts again from
    // it.
    QString folderPath;
    QString folderName;
    // Decides whether several notes are also shown in full, and is carried over to a retry.
    bool manual = false;
};

namespace {

// Seconds since the epoch with the milliseconds as a fraction: 1500 ms gives 1.5.
double systemNow() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Joins id and root, so id "a" at "/in" gives "a", a newline and "/in". After a relocation the old
// pair is no longer in the active set, and a pass still working on the old root can tell.
QString activeKey(const QString& id, const QString& root) { return id + u'\n' + root; }

} // namespace

// The shared, thread-safe state passes and backlogs run against; replaced parts are picked up by the
// next pass.
struct HotFoldersShared {
    std::shared_ptr<HotMemories> memories = std::make_shared<HotMemories>();
    // Null until the constructor sets it, because the storage depends on the store's preferences.
    std::shared_ptr<KeptOriginals> kept;
    std::shared_ptr<ActiveRootSet> activeHot = std::make_shared<ActiveRootSet>(); // "id\nroot"
    std::shared_ptr<Trash> trash = Trash::system();
    std::function<double()> now = systemNow;
    std::function<std::optional<QString>(const QString&)> driveProbe = [](const QString& root) {
        return FolderWatcher::volumeIdentity(root);
    };
    // Empty unless a hook is set; the pass receives it as it is.
    std::function<void()> afterListing;
};

HotFolders::HotFolders(LibraryStore& store, SourceFolders& sources, QObject* parent)
    : QObject(parent), store_(store), sources_(sources), memories_(std::make_shared<HotMemories>()),
      shared_(std::make_shared<HotFoldersShared>()) {
    // Passes and `runNow` must work on the same memories: `runNow` clears remembered Trash
    // failures through `memories_`, and the next pass reads them through `shared_`.
    shared_->memories = memories_;
    shared_->kept = std::make_shared<KeptOriginals>(
        KeptOriginals::settingsFile(store_.prefs().fileName(), store_.prefs().format()));
    // Passes started by the source folders are automatic, so they import nothing from a folder
    // that is not started.
    sources_.setPassRunner(SourceFolders::Kind::hot, [this](const QString& path) { drainInboxFolder(path, false); });
    connect(&store_, &LibraryStore::diskFoldersChanged, this, &HotFolders::refreshActiveHotFolders);
    // Turning view-only empties the active set, which running passes consult, and drops waiting
    // retries. Turning writable again fills the set from the list.
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, [this] {
        refreshActiveHotFolders();
        if (store_.viewOnlyReason())
            cancelSettleRetries();
    });
    // Waiting retries belong to the folders of the library that was open before.
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] {
        cancelSettleRetries();
        refreshActiveHotFolders();
    });
    // The signals above report later changes only, so the set is filled once here.
    refreshActiveHotFolders();
}

HotFolders::~HotFolders() = default;

HotFolders& HotFolders::install(LibraryStore& store) {
    if (HotFolders* existing = of(store))
        return *existing;
    return *new HotFolders(store, SourceFolders::install(store), &store);
}

HotFolders* HotFolders::of(const LibraryStore& store) {
    return store.findChild<HotFolders*>(QString(), Qt::FindDirectChildrenOnly);
}

void HotFolders::refreshActiveHotFolders() {
    // Stays empty when the library is view-only or none is open, so the `active` hook then answers
    // false for passes still running.
    QSet<QString> active;
    if (!store_.viewOnlyReason() && store_.session())
        for (const InboxFolder& f : store_.inboxFolders())
            active.insert(activeKey(f.id, sources_.cachedSourceRoot(f.path)));
    // The set is replaced as a whole, so removed and relocated folders drop out without being
    // tracked one by one.
    shared_->activeHot->replace(std::move(active));
}

void HotFolders::cancelSettleRetries() {
    // Deleting a timer stops it and removes its connection, so none of these retries can fire
    // afterwards.
    for (const Retry& retry : std::as_const(settleRetry_))
        delete retry.timer;
    settleRetry_.clear();
}

std::optional<InboxFolder> HotFolders::recordForRoot(const QString& root) {
    // Compares resolved roots rather than stored paths, since the stored path may be spelled
    // differently from the root.
    for (const InboxFolder& f : store_.inboxFolders())
        if (sources_.cachedSourceRoot(f.path) == root)
            return f;
    return std::nullopt;
}

std::optional<InboxFolder> HotFolders::recordById(const QString& id) const {
    for (const InboxFolder& f : store_.inboxFolders())
        if (f.id == id)
            return f;
    return std::nullopt;
}

QString HotFolders::keptKey() const {
    const auto& session = store_.session();
    if (!session)
        return {};
    const QString libraryRoot = FolderWatcher::canonical(store_.libraryRoot());
    const QString key = KeptOriginals::libraryKey(session->db().libraryId(), store_.libraryRoot());
    // Callers must use the key `migrate` returns, not the one computed above.
    return shared_->kept->migrate(key, libraryRoot);
}

// ---- passes -----------------------------------------------------------------------------------------

void HotFolders::drainInboxFolder(const QString& path, bool manual) {
    // Held by value because the queued job captures it and still needs its database if the store
    // opens another library meanwhile.
    const auto session = store_.session();
    if (store_.viewOnlyReason() || !session)
        return;
    const QString root = sources_.cachedSourceRoot(path);
    if (!sources_.sourceFolderActiveHere(root))
        return;
    // A root without a record runs with the default settings and an empty folder id.
    const std::optional<InboxFolder> record = recordForRoot(root);
    const HotFolderConfig cfg = record ? record->cfg() : HotFolderConfig{};
    // A root that is also a live folder is left alone here, manual run or not.
    for (const LiveFolder& live : store_.liveFolders())
        if (sources_.cachedSourceRoot(live.path) == root)
            return;
    // Files arriving in a folder that is not started are only signalled, so that views can refresh
    // the backlog. A manual run passes this point whatever the flag says.
    if (!manual && !cfg.started) {
        // Counted as unsigned because overflowing a signed int is undefined. Listeners need only a
        // changed value, not a true count.
        dropTick_ = int(unsigned(dropTick_) + 1u); // wraps
        emit hotFolderDropTickChanged();
        return;
    }
    const QString libraryRoot = FolderWatcher::canonical(store_.libraryRoot());
    // Importing from the library's own folder, or from inside this or another library, would take
    // in files a library already manages. Other overlaps go on, and the pass is given
    // `libraryRoot`.
    const LibraryOverlap overlap = libraryOverlap(root, libraryRoot);
    if (overlap == LibraryOverlap::same || overlap == LibraryOverlap::folderInsideLibrary ||
        HotAdmission::insideOtherLibrary(root, libraryRoot))
        return;
    // A folder that is missing, for example on an unplugged drive, ends the call without a
    // message.
    if (!QFileInfo(root).isDir())
        return;
    // Only a manual run explains the refusal; automatic passes would repeat the toast with each
    // arriving file.
    if (!sources_.checkSourceVolume(root, SourceFolders::Kind::hot).run) {
        if (manual && record)
            store_.showToast(QStringLiteral("“%1” is now on a different drive, so it’s paused — choose Use This Drive "
                                            "to resume")
                                 .arg(PathMatch::lastComponent(record->path)));
        return;
    }
    // Collected here on the main thread, so the job below needs neither the store nor the source
    // folders.
    HotDrain::Input input;
    input.folderId = record ? record->id : QString();
    input.root = root;
    input.folderPath = path;
    input.libraryRoot = libraryRoot;
    input.assetsDir = session->db().assetsPath();
    // Read with the same probe the pass gets as `volumeIdentity`, so the two values can be
    // compared.
    input.driveIdentity = shared_->driveProbe(root);
    input.keptKey = keptKey();
    input.cfg = cfg;
    input.manual = manual;
    const QString folderName = PathMatch::lastComponent(record ? record->path : root);

    // Busy state and counter are raised before posting and must be lowered once per pass: by
    // `finishPass`, or by the branch below when the job is not queued.
    store_.imports().beginImportBusy();
    ++passesRunning_;
    emit passesRunningChanged();
    // A shared copy keeps this state alive for the job even if this object is destroyed first.
    const auto shared = shared_;
    const auto activeRoots = sources_.activeRoots();
    const std::shared_ptr<Trash> removalTrash = store_.deletion().trashInUse();
    const quint64 generation = session->generation();
    QPointer<HotFolders> self(this);
    const bool queued = session->post(LibrarySession::Queue::import, [session, input, shared, activeRoots, removalTrash,
                                                                      folderName, self, generation] {
        HotDrain::Hooks hooks;
        const QString key = activeKey(input.folderId, input.root);
        // Asked during the pass, so it reads live state: writes must still be open, the root still
        // active here, and the folder still listed at that root. Any one of them failing makes the
        // pass inactive.
        hooks.active = [session, activeRoots, shared, key, root = input.root] {
            return session->writesOpen() && activeRoots->contains(root) && shared->activeHot->contains(key);
        };
        hooks.volumeIdentity = shared->driveProbe;
        hooks.now = shared->now;
        // Captures the Trash in use when the job starts; one set later serves the next pass. It
        // takes the files of the hot folder, while `removeItem` below uses the Trash of the
        // store's deletion.
        hooks.trash = [trash = shared->trash](const FolderHandle& folder, const QString& name,
                                              const FolderHandle::Identity& identity) {
            trash->moveToTrash(folder, name, identity);
        };
        hooks.removeItem = [session, removalTrash](const QString& id) {
            return removeItem(session, *removalTrash, id, true, false).removed;
        };
        hooks.refreshSidecar = [session](const QString& id) { session->queueSidecarRewrite(id); };
        hooks.afterListing = shared->afterListing;
        HotDrainResult result;
        result.pass = HotDrain::run(session->db(), *shared->memories, *shared->kept, input, hooks);
        result.root = input.root;
        result.folderPath = input.folderPath;
        result.folderName = folderName;
        result.manual = input.manual;
        // Goes back to the main thread, where `self` is tested again because this object may have
        // gone while the pass ran.
        LibrarySession::deliver(self, [self, result, generation] {
            if (self)
                self->finishPass(result, generation);
        });
    });
    // The job will not run, so `finishPass` will not either, and the counts are taken back here.
    if (!queued) {
        --passesRunning_;
        store_.imports().endImportBusy();
        emit passesRunningChanged();
    }
}

void HotFolders::finishPass(const HotDrainResult& result, quint64 generation) {
    // Done before the checks below, so a stale or skipped pass also gives back its busy state.
    --passesRunning_;
    store_.imports().endImportBusy();
    emit passesRunningChanged();
    const auto& session = store_.session();
    // A different generation means another session is open now, and records of the old one must
    // not enter its lists. `passFinished` is still emitted, so whoever waits for this root gets an
    // answer.
    if (!session || session->generation() != generation || !result.pass.ran) {
        emit passFinished(result.root);
        return;
    }
    const HotDrain::Result& pass = result.pass;
    const HotDrain::Tallies& t = pass.tallies;
    // The pass's items join the loaded state in place; collections it made are listed first.
    const bool changed = t.imported > 0 || t.rolledBack > 0 || t.trashStuck > 0 || t.heldBackStuck > 0 ||
                         !t.changedNames.isEmpty() || !pass.chain.isEmpty();
    if (changed) {
        // The folder list is reloaded only when the chain names a collection the store does not
        // know yet.
        QSet<QString> known;
        for (const Folder& folder : store_.folders())
            known.insert(folder.id);
        if (std::any_of(pass.chain.begin(), pass.chain.end(), [&](const QString& id) { return !known.contains(id); }))
            store_.loadFolders();
        if (!pass.added.isEmpty())
            store_.recordsAdded(pass.added);
        // Made after the records, so the counts are read once from the catalog rather than patched
        // for tags the store did not list yet.
        if (pass.madeTags)
            store_.loadTags();
        // The union names each collection once, even if it was both touched and part of the chain.
        // A view-only library gets no sidecar writes.
        if (!store_.viewOnlyReason())
            for (const QString& id : pass.touched | pass.chain)
                store_.boardFiles().writeBoardSidecar(id);
    }
    const QStringList notes = HotDrain::summaryNotes(t);
    if (!notes.isEmpty()) {
        store_.showToast(HotDrain::joinToastNotes(notes));
        // A single note is fully told by the toast; from two notes on, a manual run also gets them
        // as a list.
        if (result.manual && notes.size() >= 2) {
            const QString title = QStringLiteral("Results for “%1”").arg(result.folderName);
            if (showDetails_) {
                showDetails_(title, notes);
            } else {
                QStringList bulleted;
                for (const QString& note : notes)
                    bulleted.append(QStringLiteral("• ") + note);
                store_.ask(title, bulleted.join(u'\n'), {QStringLiteral("OK")}, [](LibraryStore&, int, const QString&) {});
            }
        }
    }
    // The path and the manual flag are handed on, so the retry repeats the same kind of run.
    if (pass.retry)
        scheduleSettleRetry(result.root, result.folderPath, result.manual, generation);
    emit passFinished(result.root);
}

void HotFolders::scheduleSettleRetry(const QString& root, const QString& path, bool manual, quint64 generation) {
    // Each root has at most one waiting retry. A new request replaces the old timer and restarts
    // the delay, but a manual run stays manual: an automatic request (false) meeting a waiting
    // manual one (true) gives true.
    bool effective = manual;
    if (auto it = settleRetry_.find(root); it != settleRetry_.end()) {
        effective = effective || it->manual;
        delete it->timer;
        settleRetry_.erase(it);
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Captures just the root and generation; path and flag are read from the map, where the
    // waiting entry is kept.
    connect(timer, &QTimer::timeout, this, [this, root, generation] {
        const auto it = settleRetry_.find(root);
        if (it == settleRetry_.end())
            return;
        // Copied because erasing the entry below would invalidate a reference into the map.
        const Retry retry = *it;
        // The timer is still emitting its signal here, so it must not be deleted on the spot.
        retry.timer->deleteLater();
        settleRetry_.erase(it);
        const auto& session = store_.session();
        // Drops the retry when another session is open or no listed folder has this root any more.
        if (!session || session->generation() != generation || !recordForRoot(root))
            return;
        drainInboxFolder(retry.path, retry.manual);
    });
    // Stored before the timer starts, since the handler gives up when it finds no entry.
    settleRetry_.insert(root, Retry{timer, effective, path});
    timer->start(settleRetryMs_);
}

void HotFolders::runNow(const QString& id) {
    const auto record = recordById(id);
    if (!record)
        return;
    // Run Now is the user's word that the originals can go now: files that could not go to the Trash
    // are tried again.
    const QString prefix = PathMatch::underPrefix(sources_.cachedSourceRoot(record->path));
    // Entries outside this folder are kept, so failures in other hot folders stay remembered.
    memories_->trashFailures.filter([&](const QString& key, const FileStamp&) { return !key.startsWith(prefix); });
    drainInboxFolder(record->path, true);
}

// ---- backlog and pause state ------------------------------------------------------------------------

HotBacklogCount::Input HotFolders::backlogInput(const InboxFolder& record) {
    // Reads the store on the calling thread, so that the count itself can run on a queue.
    HotBacklogCount::Input input;
    input.root = sources_.cachedSourceRoot(record.path);
    input.subfolders = record.cfg().subfolderCollections;
    input.libraryRoot = FolderWatcher::canonical(store_.libraryRoot());
    input.keptKey = keptKey();
    return input;
}

void HotFolders::requestBacklog(const QString& id, QPointer<QObject> receiver,
                                std::function<void(const HotFolderBacklog&)> done) {
    const auto session = store_.session();
    const auto record = recordById(id);
    if (!session || !record) {
        // Without a session or record the empty backlog is still delivered, so the caller gets an
        // answer.
        LibrarySession::deliver(receiver, [done] { done({}); });
        return;
    }
    const HotBacklogCount::Input input = backlogInput(*record);
    const auto shared = shared_;
    const quint64 generation = session->generation();
    QPointer<HotFolders> self(this);
    // Uses the work queue, not the import queue on which the passes run.
    session->post(LibrarySession::Queue::work, [session, input, shared, receiver, done, self, generation] {
        const HotFolderBacklog backlog = HotBacklogCount::count(session->db(), *shared->memories, *shared->kept, input);
        LibrarySession::deliver(receiver, [self, generation, done, backlog] {
            // If the session changed during the count, `done` is not called at all, so callers
            // must not depend on an answer.
            if (self && self->store_.session() && self->store_.session()->generation() == generation)
                done(backlog);
        });
    });
}

// Counts on the calling thread and returns when finished, so a large folder holds up the caller;
// `requestBacklog` avoids that.
HotFolderBacklog HotFolders::backlogNow(const QString& id) {
    const auto session = store_.session();
    const auto record = recordById(id);
    if (!session || !record)
        return {};
    return HotBacklogCount::count(session->db(), *shared_->memories, *shared_->kept, backlogInput(*record));
}

bool HotFolders::hotFolderIsPaused(const QString& id) const {
    const auto record = recordById(id);
    return record && !record->cfg().started;
}

// ---- injections -------------------------------------------------------------------------------------

void HotFolders::setTrash(std::shared_ptr<Trash> trash) { shared_->trash = trash ? std::move(trash) : Trash::system(); }
// An empty function brings back the system clock.
void HotFolders::setClock(std::function<double()> now) { shared_->now = now ? std::move(now) : systemNow; }
void HotFolders::setDriveProbe(std::function<std::optional<QString>(const QString&)> probe) {
    // Unlike the Trash and the clock, an empty probe leaves the current one in place, because
    // passes call it without testing it.
    if (probe)
        shared_->driveProbe = std::move(probe);
}
void HotFolders::setAfterListingHook(std::function<void()> hook) { shared_->afterListing = std::move(hook); }
// When nothing is set, `finishPass` shows the notes as a bulleted question with one OK button.
void HotFolders::setResultDetails(std::function<void(const QString&, const QStringList&)> show) {
    showDetails_ = std::move(show);
}
void HotFolders::setKeptOriginalsStorage(KeptOriginals::Storage storage) {
    // Builds a new object over the given storage instead of changing the one in use.
    shared_->kept = std::make_shared<KeptOriginals>(std::move(storage));
}

} // namespace ostrel
