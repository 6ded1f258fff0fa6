/*
 * Keeps the duplicates state of one store up to date and runs the slow work behind it on the open
 * session's serial queues. Work starts on the main thread, takes copies of what it needs, reads or
 * writes the catalog on a queue, and hands its result back to the main thread, where it is dropped
 * if a newer run or another library has taken over. Generation counters decide this for counts,
 * groups and backlog; a scan is known by its cancel flag. A changed threshold or changed contents
 * lead to clustering, which may start a scan, which clusters again when it ends. Merges run group
 * by group on the import queue and are settled in one final step that repairs selection, compare
 * and preview.
 */
#include "duplicates/Duplicates.h"

#include "duplicates/DuplicateCatalog.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreDeletion.h"
#include "store/StoreDismissals.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"

#include <QPointer>
#include <QSettings>
#include <QElapsedTimer>
#include <QTimer>

namespace ostrel {

namespace {

// Read once in the constructor and written by setSimilarityThreshold; both must use the same key
// or the slider forgets its value.
constexpr const char* thresholdKey = "similarityThreshold";
// Scanned items between two progress updates: a scan of 10 items reports 4 and 8, and its end then
// clears the progress.
constexpr int progressEvery = 4;

} // namespace

// Calling this twice yields the same object. The new one is parented to the store, which deletes
// it, so callers must not.
Duplicates& Duplicates::install(LibraryStore& store) {
    if (Duplicates* existing = of(store)) return *existing;
    return *new Duplicates(store);
}

// Finds the object by type among the store's own children, which works because the constructor
// passes the store as QObject parent.
Duplicates* Duplicates::of(const LibraryStore& store) {
    return store.findChild<Duplicates*>(QString(), Qt::FindDirectChildrenOnly);
}

// The cancel flag exists from the start, so cancelVisualScan and the destructor can set it without
// a null check even if no scan ever ran.
Duplicates::Duplicates(LibraryStore& store)
    : QObject(&store), store_(store), scanCancel_(std::make_shared<std::atomic<bool>>(false)),
      writesOpen_(std::make_shared<std::atomic<bool>>(store.writesOpen())), printMaker_(&DuplicateCatalog::makePrint) {
    bool ok = false;
    const double saved = store.prefs().value(QLatin1String(thresholdKey)).toDouble(&ok);
    // A missing or non-numeric preference gives 0, and a number outside the range is pulled in, so
    // 1.7 becomes 1.0.
    similarityThreshold_ = ok ? std::clamp(saved, 0.0, 1.0) : 0;

    // Single shot, and each start() begins the wait anew, so dragging the slider leads to one
    // clustering run after it comes to rest rather than one per step.
    clusterDebounce_ = new QTimer(this);
    clusterDebounce_->setSingleShot(true);
    clusterDebounce_->setInterval(250);
    connect(clusterDebounce_, &QTimer::timeout, this, &Duplicates::refreshDuplicateClusters);
    refreshDebounce_ = new QTimer(this);
    refreshDebounce_->setSingleShot(true);
    refreshDebounce_->setInterval(400);
    // The selection is tested again when the timer fires, because the user may have left the
    // duplicates screen during the wait.
    connect(refreshDebounce_, &QTimer::timeout, this, [this] {
        const auto& source = store_.selection();
        if (source && source->kind == Sel::Kind::duplicates) refreshDuplicateClusters();
    });

    connect(&store, &LibraryStore::viewOnlyReasonChanged, this,
            [this] { writesOpen_->store(store_.writesOpen()); });
    connect(&store, &LibraryStore::currentLibraryPathChanged, this, &Duplicates::libraryReplaced);
    // A reload makes a waiting refresh needless, since loadDuplicateCount clusters at once when
    // the duplicates screen is shown. A deletion updates the count and backlog but does not ask
    // for an automatic scan.
    connect(&store, &LibraryStore::contentsChanged, this, [this](LibraryStore::ContentChange change) {
        if (change == LibraryStore::ContentChange::reloaded) refreshDebounce_->stop();
        loadDuplicateCount();
        refreshVisualBacklog();
        if (change != LibraryStore::ContentChange::itemsDeleted) autoFingerprintIfEnabled();
    });
    // Edits that change what a group shows: ratings and other in-place patches, tags, memberships.
    for (auto signal : {&LibraryStore::assetsChanged, &LibraryStore::tagsChanged, &LibraryStore::folderCountsChanged})
        connect(&store, signal, this, &Duplicates::duplicatesViewNeedsRefresh);
    // The store loaded its library before the domain existed.
    if (store.session()) {
        loadDuplicateCount();
        refreshVisualBacklog();
    }
}

// A running scan holds its own reference to the flag, so it can still read it after this object is
// gone and stops before its next item. Results it delivers later find a null QPointer and are
// dropped.
Duplicates::~Duplicates() {
    scanCancel_->store(true);
}

bool Duplicates::libraryHasTrash() const {
    return store_.deletion().libraryHasTrash();
}

// An empty function restores the default maker. A scan copies the maker when it starts, so a
// change reaches the next scan, not the running one.
void Duplicates::setPrintMaker(PrintMaker maker) {
    printMaker_ = maker ? std::move(maker) : PrintMaker(&DuplicateCatalog::makePrint);
}

void Duplicates::setDebounceDelays(int thresholdMs, int editMs) {
    clusterDebounce_->setInterval(thresholdMs);
    refreshDebounce_->setInterval(editMs);
}

// Work remembers this value when it is posted and deliver compares it again on arrival; 0 stands
// for no open library.
quint64 Duplicates::sessionGeneration() const {
    return store_.session() ? store_.session()->generation() : 0;
}

// The queued closure owns a reference to the session, so the reference passed to the job stays
// valid until it returns. On false the job will never run, and a caller that has already set a
// busy or running state must undo it.
bool Duplicates::post(Work kind, std::function<void(LibrarySession&)> job) {
    const std::shared_ptr<LibrarySession>& session = store_.session();
    if (!session) return false;
    // The session's serial queues: a scan waits behind imports as an import would; clustering and the
    // counts are short reads that share the source-check queue.
    const auto queue = kind == Work::scanning ? LibrarySession::Queue::import : LibrarySession::Queue::sourceCheck;
    return session->post(queue, [session, job = std::move(job)] { job(*session); });
}

// The test is made when the closure runs, not when it is queued, so a library switch in between
// still drops the result. A dropped result resets nothing, which is why libraryReplaced clears the
// running states itself.
void Duplicates::deliver(QPointer<Duplicates> self, quint64 generation, std::function<void(Duplicates&)> result) {
    LibrarySession::deliver(self, [self, generation, result = std::move(result)] {
        if (!self || self->sessionGeneration() != generation) return;
        result(*self);
    });
}

void Duplicates::libraryReplaced() {
    // Nothing computed for the previous library may be published for this one.
    ++loadDupGen_;
    ++clusterGen_;
    ++backlogGen_;
    ++fingerprintGen_;
    clusterDebounce_->stop();
    refreshDebounce_->stop();
    // The scan of the previous library shares this flag and stops before its next item instead of
    // working through the rest of its list.
    scanCancel_->store(true);
    writesOpen_->store(store_.writesOpen());
    if (!clusters_.empty()) {
        clusters_.clear();
        emit duplicateClustersChanged();
    }
    visualDedupSuppressed_ = false;
    visualDedupOverCap_ = false;
    setClustering(false);
    // isMerging_ stands for one open beginBusy, so whoever clears it also calls endBusy. Clearing
    // it here makes the old merge's final delivery return early instead of ending the busy state a
    // second time.
    if (isMerging_) {
        setMerging(false);
        store_.imports().endBusy();
    }
    if (visualScan_) {
        // The old library's scan ends on its own session; its end is dropped here.
        visualScan_.reset();
        store_.imports().endBusy();
    }
    emit visualStateChanged();
}

void Duplicates::setClustering(bool on) {
    if (isClustering_ == on) return;
    isClustering_ = on;
    emit isClusteringChanged();
}

// ---- Threshold, count and clustering ---------------------------------------------------------------

void Duplicates::setSimilarityThreshold(double value) {
    value = std::clamp(value, 0.0, 1.0);
    // Saved before the comparison below, so the clamped value reaches the preferences even when
    // the threshold in force already equals it, as when a stored 1.7 was read as 1.0.
    store_.prefs().setValue(QLatin1String(thresholdKey), value);
    if (value == similarityThreshold_) return;
    similarityThreshold_ = value;
    emit similarityThresholdChanged();
    clusterDebounce_->start();
}

// Chooses between two ways to the count. With a threshold above 0, or with the duplicates screen
// open, the groups are needed and the count falls out of clustering; otherwise a catalog query for
// the extra copies is enough and the groups are emptied.
void Duplicates::loadDuplicateCount() {
    const auto& source = store_.selection();
    if (similarityThreshold_ != 0 || (source && source->kind == Sel::Kind::duplicates)) {
        refreshDuplicateClusters();
        return;
    }
    // Outdates any clustering run still under way, which would otherwise refill the groups cleared
    // below. Its dropped result can no longer switch the clustering state off, so that is done
    // here.
    ++clusterGen_;
    setClustering(false);
    if (!clusters_.empty()) {
        clusters_.clear();
        emit duplicateClustersChanged();
    }
    const quint64 mine = ++loadDupGen_;
    const quint64 generation = sessionGeneration();
    post(Work::counting, [self = QPointer<Duplicates>(this), mine, generation](LibrarySession& session) {
        const qint64 count = DuplicateCatalog::extraCopyCount(session.db());
        deliver(self, generation, [mine, count](Duplicates& self) {
            // If the threshold has left 0 since the query was posted, the count belongs to
            // clustering and this one, which knows nothing of similar images, must not replace it.
            if (self.loadDupGen_ != mine || self.similarityThreshold_ != 0) return;
            if (self.duplicateCount_ == int(count)) return;
            self.duplicateCount_ = int(count);
            emit self.duplicateCountChanged();
        });
    });
}

void Duplicates::refreshDuplicateClusters() {
    refreshDebounce_->stop(); // this run covers the edits that asked for one
    // Each run outdates the one before it, so with several queued only the last publishes.
    const quint64 mine = ++clusterGen_;
    setClustering(true);
    // Worked out on the main thread because the job may not read members. The run keeps this
    // value: a slider at 0.5 gives 0.45, and a later change needs a new run.
    const float threshold = DuplicateGrouping::matchThreshold(similarityThreshold_);
    const quint64 generation = sessionGeneration();
    const bool posted = post(Work::clustering, [self = QPointer<Duplicates>(this), mine, generation, threshold,
                                                writesOpen = writesOpen_](LibrarySession& session) {
        DuplicateCatalog::Clusters result =
            DuplicateCatalog::computeDuplicateClusters(session.db(), threshold, writesOpen.get());
        deliver(self, generation, [mine, result = std::move(result)](Duplicates& self) mutable {
            // A superseded run leaves the clustering state on, since the newer run is still to
            // come and will switch it off.
            if (self.clusterGen_ != mine) return;
            // Stale entries call for a new scan, but a view-only library cannot store its results.
            // When a scan is already running only the backlog is counted again.
            if (!result.stale.isEmpty() && !self.store_.viewOnlyReason()) {
                if (!self.visualScan_) self.scanVisualDuplicates(false);
                else self.refreshVisualBacklog();
            }
            // One copy per group is not extra, so groups of 3 and 2 members give 2 + 1 = 3. The
            // sum must come before the groups are moved into clusters_ below, which leaves the
            // result's list unusable.
            int count = 0;
            for (const DuplicateGroup& group : result.groups)
                count += std::max(int(group.members.size()) - 1, 0);
            if (self.clusters_ != result.groups) {
                self.clusters_ = std::move(result.groups);
                emit self.duplicateClustersChanged();
            }
            if (self.visualDedupSuppressed_ != result.overCap) {
                self.visualDedupSuppressed_ = result.overCap;
                emit self.visualStateChanged();
            }
            if (self.duplicateCount_ != count) {
                self.duplicateCount_ = count;
                emit self.duplicateCountChanged();
            }
            self.setClustering(false);
        });
    });
    // With nothing posted no delivery will follow, so the state set above is undone here.
    if (!posted) setClustering(false);
}

void Duplicates::duplicatesViewNeedsRefresh() {
    const auto& source = store_.selection();
    if (!source || source->kind != Sel::Kind::duplicates) return;
    refreshDebounce_->start();
}

// ---- Backlog and scan ------------------------------------------------------------------------------------

void Duplicates::refreshVisualBacklog() {
    const quint64 mine = ++backlogGen_;
    const quint64 generation = sessionGeneration();
    post(Work::counting, [self = QPointer<Duplicates>(this), mine, generation](LibrarySession& session) {
        const DuplicateCatalog::Backlog counts = DuplicateCatalog::computeBacklog(session.db());
        deliver(self, generation, [mine, counts](Duplicates& self) {
            if (self.backlogGen_ != mine) return;
            // A library where the catalog reports the feature as not enabled shows no backlog,
            // whatever number was counted.
            const int backlog = counts.enabled ? counts.backlog : 0;
            if (self.visualBacklog_ == backlog && self.visualDedupOverCap_ == counts.overCap) return;
            self.visualBacklog_ = backlog;
            self.visualDedupOverCap_ = counts.overCap;
            emit self.visualStateChanged();
        });
    });
}

// Checks on the main thread, counts on the queue, then checks again on arrival, because a scan may
// have started or the library turned view-only in between.
void Duplicates::autoFingerprintIfEnabled() {
    if (store_.viewOnlyReason() || visualScan_) return;
    // Read without being raised, unlike the other counters: a second call does not outdate the
    // first. If both arrive, the second returns once the first has a scan running. Only a library
    // switch outdates them.
    const quint64 mine = fingerprintGen_;
    const quint64 generation = sessionGeneration();
    post(Work::counting, [self = QPointer<Duplicates>(this), mine, generation](LibrarySession& session) {
        const DuplicateCatalog::Backlog counts = DuplicateCatalog::computeBacklog(session.db());
        if (!counts.enabled || counts.backlog <= 0) return;
        const std::optional<qint64> copied = DuplicateCatalog::copiedCount(session.db());
        if (copied && *copied > DuplicateCatalog::visualLimit) return;
        deliver(self, generation, [mine](Duplicates& self) {
            if (self.fingerprintGen_ != mine || self.visualScan_ || self.store_.viewOnlyReason()) return;
            self.scanVisualDuplicates(false);
        });
    });
}

// Counts the library and lists the items to scan on the calling thread, then scans them one by one
// on the import queue. A set visualScan_ marks the scan as running and keeps a second from
// starting; it also stands for one open beginBusy, so every place that resets it calls endBusy.
void Duplicates::scanVisualDuplicates(bool nudge) {
    if (!store_.ensureWritable()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || visualScan_) return;
    const std::optional<qint64> copied = DuplicateCatalog::copiedCount(session->db());
    // A library of exactly visualLimit items is still scanned; one more is too many. An
    // unavailable count does not block the scan.
    if (copied && *copied > DuplicateCatalog::visualLimit) {
        if (!visualDedupOverCap_) {
            visualDedupOverCap_ = true;
            emit visualStateChanged();
        }
        refreshVisualBacklog();
        return;
    }
    const QStringList ids = DuplicateCatalog::idsToScan(session->db());
    // With nothing to scan, the backlog and groups are still brought up to date, and `nudge` has
    // no effect.
    if (ids.isEmpty()) {
        refreshVisualBacklog();
        refreshDuplicateClusters();
        return;
    }
    visualScan_ = ScanProgress{0, int(ids.size())};
    // A fresh flag for each scan also serves as its identity: deliveries compare the pointer, so
    // late progress from an earlier scan cannot touch this one.
    scanCancel_ = std::make_shared<std::atomic<bool>>(false);
    store_.imports().beginBusy();
    emit visualStateChanged();

    const quint64 generation = sessionGeneration();
    const bool posted = post(Work::scanning, [self = QPointer<Duplicates>(this), ids, generation, nudge, cancel = scanCancel_,
                                              writesOpen = writesOpen_, maker = printMaker_](LibrarySession& s) {
        const int total = int(ids.size());
        for (int i = 1; i <= total; ++i) {
            // Tested before each item, so the item in hand is finished first. Leaving the loop
            // early still reaches the final delivery below, which ends the busy state.
            if (cancel->load() || !writesOpen->load() || !s.accepting()) break;
            DuplicateCatalog::scanItem(s.db(), ids[i - 1], maker);
            if (i % progressEvery == 0)
                deliver(self, generation, [cancel, i, total](Duplicates& self) {
                    if (self.scanCancel_ != cancel || !self.visualScan_) return;
                    self.visualScan_ = ScanProgress{i, total};
                    emit self.visualStateChanged();
                });
        }
        deliver(self, generation, [cancel, nudge](Duplicates& self) {
            if (self.scanCancel_ != cancel || !self.visualScan_) return;
            self.store_.imports().endBusy();
            self.visualScan_.reset();
            emit self.visualStateChanged();
            self.refreshVisualBacklog();
            // Moving the threshold off 0 clusters by itself after the debounce, so a direct
            // refresh is needed only in the other case. This also holds for a scan that was
            // stopped early.
            if (nudge && self.similarityThreshold_ == 0) self.setSimilarityThreshold(0.1);
            else self.refreshDuplicateClusters();
        });
    });
    if (!posted) {
        visualScan_.reset();
        store_.imports().endBusy();
        emit visualStateChanged();
    }
}

// Only raises the flag. The scan counts as running until its final delivery arrives, so
// visualScan_ stays set for a moment. With no scan running the call has no lasting effect, as the
// next scan makes its own flag.
void Duplicates::cancelVisualScan() {
    scanCancel_->store(true);
}

// ---- Merge and remove ------------------------------------------------------------------------------------

struct Duplicates::GroupOutcome {
    // False until the merge has succeeded, so a group that was skipped counts as failed without
    // further marking.
    bool ok = false;
    QString keeper;
    int changed = 0;
    // The ids whose removal was reported as done, which can be fewer than the merge asked for;
    // selection and dismissals rely on this set, not on the plan.
    QSet<QString> removed;
    QSet<QString> boards;
    QStringList touched; // the keeper and the children whose parent link moved
    int trashFailures = 0;
};

// Runs as a plan of one entry; the flag at the end only selects the wording of the failure
// message.
void Duplicates::mergeAndRemove(QStringList ids, QString keeper, std::optional<QHash<QString, QString>> expected) {
    runMerges({{std::move(keeper), std::move(ids)}}, std::move(expected), true);
}

void Duplicates::resolveDuplicates(std::vector<PlanEntry> plan, std::optional<QHash<QString, QString>> expected) {
    runMerges(std::move(plan), std::move(expected), false);
}

void Duplicates::setMerging(bool on) {
    if (isMerging_ == on) return;
    isMerging_ = on;
    // Cleared before isMergingChanged goes out, so a listener that sees merging end finds no
    // leftover progress. Starting works the other way round: runMerges sets 0 of the total first.
    if (!on) setMergeProgress(std::nullopt);
    emit isMergingChanged();
}

void Duplicates::setMergeProgress(std::optional<ScanProgress> progress) {
    if (mergeProgress_ == progress) return;
    mergeProgress_ = progress;
    emit mergeProgressChanged();
}

void Duplicates::runMerges(std::vector<PlanEntry> plan, std::optional<QHash<QString, QString>> expected, bool single) {
    if (!store_.ensureWritable()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || isMerging_) return;
    // What must be read on this thread, before any row goes: the source files that folder passes must
    // not bring back, and whether the library's volume has a Trash.
    QStringList everyone;
    for (const PlanEntry& entry : plan)
        everyone += DuplicateGrouping::orderPreservingRemovals(entry.remove, entry.keeper);
    // Gathered for every planned removal, since which ones succeed is known only later;
    // finishMerges passes the removed ids along with them.
    const Dismissals::Candidates candidates = store_.dismissals().dismissalCandidates(everyone, true);
    const bool trashHere = store_.deletion().libraryHasTrash();
    const std::shared_ptr<Trash> trash = store_.deletion().trashInUse();
    setMergeProgress(ScanProgress{0, int(plan.size())});
    setMerging(true);
    store_.imports().beginBusy();
    const quint64 generation = sessionGeneration();
    // The groups are merged one after another on the import queue, in the plan's order, so that a long
    // plan never holds the window; each group is one catalog write followed by its removals.
    const bool posted = session->post(
        LibrarySession::Queue::import,
        [self = QPointer<Duplicates>(this), weak = std::weak_ptr<LibrarySession>(session), plan = std::move(plan),
         expected = std::move(expected), trash, trashHere, writesOpen = writesOpen_, generation, single,
         candidates] {
            // The job holds the session weakly, so a queued merge does not keep a closed session
            // alive. The lock holds it for the whole run.
            const std::shared_ptr<LibrarySession> s = weak.lock();
            if (!s) return;
            std::vector<GroupOutcome> outcomes;
            QElapsedTimer sinceShown;
            sinceShown.start();
            const int total = int(plan.size());
            for (const PlanEntry& entry : plan) {
                // Checked before a group starts. Each way through the loop adds exactly one
                // outcome, so their number is the count of groups dealt with: entering the eighth
                // of 40 reports 7 of 40.
                if (sinceShown.elapsed() >= 100) {
                    // The screen shows how far the plan got, a few times a second.
                    sinceShown.restart();
                    LibrarySession::deliver(self, [self, generation, done = int(outcomes.size()), total] {
                        if (self && self->isMerging_ && self->sessionGeneration() == generation)
                            self->setMergeProgress(ScanProgress{done, total});
                    });
                }
                GroupOutcome outcome;
                outcome.keeper = entry.keeper;
                // A library that turned view-only meanwhile, or whose session is ending (a quit, a
                // switch), leaves the remaining groups untouched.
                if (!writesOpen->load() || !s->writesOpen()) {
                    // Recorded rather than ending the loop, so the failure message counts each
                    // group left untouched.
                    outcomes.push_back(outcome);
                    continue;
                }
                // The boards this group touches are owed their files before the write: if the window
                // never takes in the results (a quit now), the next opening writes them.
                const DuplicateCatalog::Merge merge = DuplicateCatalog::mergeGroup(
                    s->db(), entry.remove, entry.keeper, expected,
                    [&s](const QSet<QString>& boards) { s->oweBoardFiles(QStringList(boards.begin(), boards.end())); });
                if (!merge.ok) {
                    logLine(QStringLiteral("duplicate merge failed, nothing removed: ") + merge.error);
                    outcomes.push_back(outcome);
                    continue;
                }
                outcome.ok = true;
                outcome.changed = int(merge.changed.size());
                outcome.boards = merge.boards;
                outcome.touched = QStringList{entry.keeper} + merge.children;
                // Goes by the merge's own list rather than the plan's, because copies that changed
                // since the user confirmed are kept and counted in `changed`.
                for (const QString& id : merge.remove) {
                    const ItemRemoval removal = removeItem(s, *trash, id, false, trashHere);
                    if (removal.removed) outcome.removed.insert(id);
                    if (removal.trashFailed) ++outcome.trashFailures;
                }
                // Tested again because the removals above take time and the library may have
                // turned view-only. The keeper is queued first, then each surviving child once:
                // children C, C and D with D removed queue only C.
                if (writesOpen->load()) {
                    s->queueSidecarRewrite(entry.keeper);
                    QSet<QString> rewritten;
                    for (const QString& child : merge.children)
                        if (child != entry.keeper && !outcome.removed.contains(child) && !rewritten.contains(child)) {
                            rewritten.insert(child);
                            s->queueSidecarRewrite(child);
                        }
                }
                outcomes.push_back(std::move(outcome));
            }
            // Uses the session's delivery directly, not the class's own, which would drop the call
            // after a library change. The busy state must end whenever the merge is still marked
            // as running; only then is the generation tested and the rest skipped.
            LibrarySession::deliver(self, [self, generation, outcomes, candidates, single] {
                if (!self || !self->isMerging_) return;
                self->setMerging(false);
                self->store_.imports().endBusy();
                if (self->sessionGeneration() != generation) return;
                self->finishMerges(outcomes, candidates, single);
            });
        });
    // The session took no work, so no final delivery will come and the merging state is undone
    // here.
    if (!posted) {
        setMerging(false);
        store_.imports().endBusy();
    }
}

void Duplicates::finishMerges(const std::vector<GroupOutcome>& outcomes, const Dismissals::Candidates& candidates,
                              bool single) {
    QSet<QString> removed;
    QSet<QString> boards;
    QStringList touched;
    int kept = 0;
    int failed = 0;
    int trashFailures = 0;
    for (const GroupOutcome& outcome : outcomes) {
        removed.unite(outcome.removed);
        boards.unite(outcome.boards);
        touched += outcome.touched;
        kept += outcome.changed;
        trashFailures += outcome.trashFailures;
        if (!outcome.ok) ++failed;
    }
    store_.dismissals().recordDismissals(candidates, removed);
    // Must come before reportVaultTrashFailures below, so that the report covers the failures of
    // this plan.
    store_.deletion().countTrashFailures(trashFailures);

    // Nothing selected, compared or previewed may point at a removed copy; a removed selected item
    // hands its place to the copy kept in its stead.
    QSet<QString> selected = store_.selectedIDs();
    std::optional<QString> focus = store_.selectedAssetID();
    for (const GroupOutcome& outcome : outcomes) {
        if (outcome.removed.isEmpty()) continue;
        // With A and B selected, B in focus and B removed in favour of K, the focus goes to K and
        // the selection ends as A and K. Other removed items simply leave the selection.
        if (focus && outcome.removed.contains(*focus)) {
            focus = outcome.keeper;
            selected.insert(outcome.keeper);
        }
    }
    // Subtracted after the loop, so a keeper added for one group and removed by a later one does
    // not stay selected.
    selected.subtract(removed);
    if (selected != store_.selectedIDs()) store_.itemSelection().setSelectedIDs(selected);
    if (focus != store_.selectedAssetID()) store_.itemSelection().setSelectedAssetID(focus);
    QSet<QString> compare = store_.compareSelection();
    if (compare.intersects(removed)) {
        compare.subtract(removed);
        store_.display().setCompareSelection(compare);
    }
    // The compare view closes when removals have left nothing to compare.
    if (store_.compareSelection().isEmpty() && store_.showCompare()) store_.display().setShowCompare(false);
    if (store_.previewAssetID() && removed.contains(*store_.previewAssetID()))
        store_.display().setPreviewAssetID(std::nullopt);

    // The board files are written on the session's sidecar queue, so a plan touching many boards never
    // holds the window.
    for (const QString& board : boards)
        store_.boardFiles().queueBoardSidecar(board);
    if (single) {
        // A failure takes precedence over the note on kept copies, so one call shows at most one
        // of these messages.
        if (failed > 0) store_.showToast(QStringLiteral("Couldn’t merge these duplicates — nothing was removed"));
        else if (kept > 0) changedSinceConfirmToast(kept);
    } else if (failed > 0) {
        store_.showToast(QStringLiteral("Couldn’t merge %1 group%2 — those were left untouched")
                             .arg(failed)
                             .arg(failed == 1 ? QString() : QStringLiteral("s")));
    } else if (kept > 0) {
        changedSinceConfirmToast(kept);
    }
    store_.deletion().reportVaultTrashFailures();
    // The removed copies leave the loaded state in place and the kept ones are read again; the
    // contents change that follows brings the count, the groups and the backlog up to date.
    store_.recordsRemoved(QStringList(removed.begin(), removed.end()), touched);
}

// `kept` is the sum over all groups of the run, so 2 in one group and 1 in another read as 3
// duplicates; a sum of 1 drops the plural ending.
void Duplicates::changedSinceConfirmToast(int kept) {
    store_.showToast(QStringLiteral("Kept %1 duplicate%2 that changed after you chose to merge")
                         .arg(kept)
                         .arg(kept == 1 ? QString() : QStringLiteral("s")));
}

} // namespace ostrel
