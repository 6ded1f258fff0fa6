/*
 * Decides which registered source folders are in use on this computer, watches their roots and
 * starts the pass of the right kind when one changes, appears or vanishes. Rows built from the
 * store's folder lists, less the paused ids, give the active roots, and the armed watches follow
 * those. Library openings, watch reports, mounts and the user's Turn On lead to the pass runners
 * registered per kind. The paused set must be brought up to date before the active roots, which
 * are computed from it. Paths on network shares go through a probe, so that a share that doesn't
 * answer doesn't block the caller.
 */
#include "folders/SourceFolders.h"

#include "folders/PathMatch.h"

#include "catalog/DiskFolders.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "platform/MountMonitor.h"
#include "platform/VolumeInfo.h"
#include "session/LibrarySession.h"
#include "store/AdoptionSnapshot.h"
#include "store/LibraryStore.h"

#include <QFileInfo>
#include <QSettings>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// The text goes into the prompt items and into SourceRoot::kind, so the spellings must stay those
// listed at that field.
QString kindName(SourceFolders::Kind kind) {
    switch (kind) {
    case SourceFolders::Kind::watched:
        return QStringLiteral("Watched Folder");
    case SourceFolders::Kind::hot:
        return QStringLiteral("Hot Folder");
    case SourceFolders::Kind::live:
        return QStringLiteral("Live Folder");
    }
    return {};
}

} // namespace

// The timer and the connections are set up first and libraryOpened() runs last, so a library that
// is already open is taken up without waiting for a signal.
SourceFolders::SourceFolders(LibraryStore& store, QObject* parent) : QObject(parent), store_(store) {
    rootCheck_ = new QTimer(this);
    rootCheck_->setSingleShot(true);
    rootCheck_->setInterval(2000); // one check after a burst of mounts, unmounts and wakes
    connect(rootCheck_, &QTimer::timeout, this, [this] { checkSourceRoots(true); });
    // The recorded changes are taken along with the report; when there are none to hand over,
    // folderChanged() falls back to a full pass.
    watcher_.setOnChange([this](const QString& root) { folderChanged(root, watcher_.takeChanges(root)); });
    connect(&watcher_, &FolderWatcher::watchLimitReached, this, [this](const QString& root) {
        store_.showToast(QStringLiteral("Couldn’t watch all of “%1” — raise the system’s fs.inotify.max_user_watches")
                             .arg(PathMatch::lastComponent(root)));
    });
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] { libraryOpened(); });
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, [this] {
        refreshActiveSourceRoots();
        // A library that turns writable (a sync wait ended, another copy let go) gets its access step.
        const bool writable = !store_.viewOnlyReason();
        // The exchange returns the previous state, so the access step runs on the change from
        // view-only to writable and not again while the library stays writable.
        if (writable && !std::exchange(wasWritable_, writable))
            applyLibraryAccess();
        // When `writable` is false the && above stops before its exchange, so the flag has to be
        // stored here for the next change to be noticed.
        wasWritable_ = writable;
    });
    connect(&store_, &LibraryStore::diskFoldersChanged, this, [this] {
        // Paused ids first: the active roots are the registered ones minus these.
        refreshPausedSourceFolders();
        refreshActiveSourceRoots();
    });
    // Showing a folder asks again whether it is still there (it may have gone while nobody looked).
    connect(&store_, &LibraryStore::selectionChanged, this, [this] { refreshMissingSourceFolders(); });
    libraryOpened();
}

SourceFolders::~SourceFolders() = default;

// One instance per store. The new object is a child of the store, which deletes it; a second call
// returns the first instance.
SourceFolders& SourceFolders::install(LibraryStore& store) {
    if (SourceFolders* existing = of(store))
        return *existing;
    return *new SourceFolders(store, &store);
}

// Looks among the store's direct children; null when install() hasn't run.
SourceFolders* SourceFolders::of(const LibraryStore& store) {
    return store.findChild<SourceFolders*>(QString(), Qt::FindDirectChildrenOnly);
}

// A later call replaces the runner of that kind. A kind without a runner, or with an empty one, is
// skipped wherever passes are started.
void SourceFolders::setPassRunner(Kind kind, PassRunner runner) { runners_[kind] = std::move(runner); }

void SourceFolders::setReportRunner(Kind kind, ReportRunner runner) { reportRunners_[kind] = std::move(runner); }

// The runner useThisDrive() prefers, for a pass that must not remove anything; without one the
// ordinary runner is used.
void SourceFolders::setRestrictedPassRunner(Kind kind, PassRunner runner) {
    restrictedRunners_[kind] = std::move(runner);
}

// Does nothing when the library root is unchanged. Otherwise it drops what was learned about the
// previous library's folders, then settles library access before the active roots, because access
// decides which folders are paused.
void SourceFolders::libraryOpened() {
    const QString library = store_.libraryRoot();
    if (library == openLibrary_)
        return;
    openLibrary_ = library;
    watcher_.unwatchAll();
    armed_.clear();
    driveChanged_.clear();
    disconnected_.clear();
    canonicalCache_.clear();
    absentRoots_.clear();
    justMounted_.clear();
    missing_.clear();
    emit driveChangedFoldersChanged();
    emit missingSourceFolderPathsChanged();
    // Nothing inside the open library is watched, so its own imports never wake a folder around it.
    watcher_.setExcludedPaths(library.isEmpty() ? QStringList{} : QStringList{library});
    // Set before the access step, so that a later viewOnlyReasonChanged with the library still
    // writable doesn't run that step a second time.
    wasWritable_ = !store_.viewOnlyReason();
    applyLibraryAccess();
    refreshActiveSourceRoots();
    // Which folders are absent at opening, so that only later disappearances count as new and a folder
    // absent now that appears later counts as returning.
    checkSourceRoots(false);
    // Changes made while the library was closed: one pass per folder once every kind's pass is known.
    QTimer::singleShot(0, this, [this] { catchUpSourceFolders(); });
}

// Built anew for each call, so an id that applyLibraryAccess() has just adopted is already part of
// the key the next call uses.
SourceFolderRegistry SourceFolders::registry() const {
    const auto& session = store_.session();
    return SourceFolderRegistry(store_.prefs(), session ? session->db().libraryId() : std::nullopt,
                                store_.libraryRoot());
}

// Rows come in the order watched, hot, live. A folder may appear under more than one kind, so
// callers that need one row must say which kind wins.
std::vector<SourceFolders::Registered> SourceFolders::registeredFolders() {
    std::vector<Registered> out;
    for (const WatchFolder& f : store_.watchFolders())
        out.push_back({Kind::watched, f.id, f.path, cachedSourceRoot(f.path), f.volumeID});
    // The catalog gives no drive identity for hot folders here, so for them only a binding made on
    // this computer counts.
    for (const InboxFolder& f : store_.inboxFolders())
        out.push_back({Kind::hot, f.id, f.path, cachedSourceRoot(f.path), QString()});
    for (const LiveFolder& f : store_.liveFolders())
        out.push_back({Kind::live, f.id, f.path, cachedSourceRoot(f.path), f.volumeID});
    return out;
}

// With no library open nothing is paused. The signal goes out only when the set really differs, so
// calling this often is cheap for listeners.
void SourceFolders::refreshPausedSourceFolders() {
    QStringList ids;
    for (const Registered& f : registeredFolders())
        ids.append(f.id);
    const QStringList pausedList = store_.libraryRoot().isEmpty() ? QStringList{} : registry().paused(ids);
    const QSet<QString> paused(pausedList.begin(), pausedList.end());
    if (paused == paused_)
        return;
    paused_ = paused;
    emit pausedSourceFolderIDsChanged();
}

// The steps depend on their order: the library id is recovered first, old entries are then
// rewritten to carry it, and only then are folders marked, since the marks are stored under a key
// made from that id. A view-only library skips those steps but still has its paused set refreshed.
void SourceFolders::applyLibraryAccess() {
    const auto& session = store_.session();
    const QString library = store_.libraryRoot();
    const bool writable = !store_.viewOnlyReason() && session && !library.isEmpty();
    if (writable) {
        LibraryDatabase& db = session->db();
        const std::optional<LibraryLockInfo>& prior = db.priorLock();
        std::vector<Registered> folders = registeredFolders();
        QStringList allIds;
        for (const Registered& f : folders)
            allIds.append(f.id);
        // A lock that lost its library id: the id most of this computer's entries name.
        if (!prior || prior->libraryId.isEmpty())
            if (auto recovered = SourceFolderUse::recoveredLibraryId(allIds, registry().used()); recovered &&
                !db.libraryId())
                db.adoptLibraryId(*recovered);
        if (const auto id = db.libraryId()) {
            // The key of a library with an id uses its real path. Migrating to the path as spelled
            // through a link would leave entries that the lookup never matches.
            const QString location = SourceFolderUse::normalize(FolderWatcher::canonical(library));
            const QSet<QString> used = registry().used();
            const QSet<QString> migrated = SourceFolderUse::migrateLegacy(used, *id, location);
            if (migrated != used)
                registry().replaceUsed(migrated);
        }
        // Upgrade adoption: once per library this computer used before per-computer activation.
        QSettings& prefs = store_.prefs();
        const QString candidatesKey = QStringLiteral("sourceFolderAdoptionCandidates");
        const QString location = SourceFolderUse::normalize(library);
        QStringList candidates = prefs.value(candidatesKey).toStringList();
        // Both sides are normalized, so a stored "/data/lib/" still matches the open library
        // "/data/lib".
        const bool candidate = std::any_of(candidates.begin(), candidates.end(), [&](const QString& c) {
            return SourceFolderUse::normalize(c) == location;
        });
        // Worked out before the library leaves the candidate list below; a later run no longer
        // finds it there and may word the prompt differently.
        promptReason_ = SourceFolderUse::promptReason(candidate, LibraryPrefs::adoptionSnapshotTakenThisLaunch(),
                                                      prior ? std::optional<QString>(prior->host) : std::nullopt,
                                                      LibraryLock::thisHost());
        if (candidate) {
            QStringList adopted;
            for (const Registered& f : folders) {
                if (f.kind == Kind::hot)
                    continue; // hot folders move files to the Trash: never turned on without asking
                // A folder that can't be reached now is not adopted. The library leaves the list
                // below all the same, so such a folder is not tried again here and stays paused
                // unless it is turned on another way.
                const QString real = FolderWatcher::canonical(f.path);
                if (!QFileInfo(real).isDir())
                    continue;
                // Only a matching drive or a first binding is adopted. A folder on another drive,
                // or on one without an identity, is left for the user to decide.
                const auto decision = SourceVolume::decide(registry().boundDrive(f.id, f.synced),
                                                           FolderWatcher::volumeIdentity(real));
                if (decision == SourceVolume::Decision::sameDrive || decision == SourceVolume::Decision::bindHere)
                    adopted.append(f.id);
            }
            markSourceFoldersUsedHere(adopted);
            QStringList rest;
            for (const QString& c : candidates)
                if (SourceFolderUse::normalize(c) != location)
                    rest.append(SourceFolderUse::normalize(c));
            // std::unique drops only neighbouring duplicates, hence the sort. With "/a" open, the
            // stored list "/b/", "/a", "/b" becomes just "/b".
            std::sort(rest.begin(), rest.end());
            rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
            prefs.setValue(candidatesKey, rest);
        }
        // A library no other computer can reach has every folder on, always.
        if (!LibraryLock::libraryMayBeShared(library, prior ? std::optional<QString>(prior->host) : std::nullopt))
            markSourceFoldersUsedHere(allIds);
    }
    refreshPausedSourceFolders();
    // Read after the refresh, so folders adopted or marked above don't raise the prompt.
    promptDue_ = writable && !paused_.isEmpty();
}

// The flag is cleared even when the library is view-only, so one access step leads to at most one
// prompt.
void SourceFolders::presentSourceFolderPromptIfNeeded() {
    if (!std::exchange(promptDue_, false) || store_.viewOnlyReason())
        return;
    std::vector<std::pair<QString, QString>> items;
    // The outer loop over kinds groups the items as watched, hot, live, whatever order the rows
    // come in.
    for (Kind kind : {Kind::watched, Kind::hot, Kind::live})
        for (const Registered& f : registeredFolders())
            if (f.kind == kind && paused_.contains(f.id))
                items.emplace_back(PathMatch::lastComponent(f.path), kindName(kind));
    if (items.empty())
        return;
    const QString message = items.size() == 1 ? QStringLiteral("Turn on this folder for this computer?")
                                              : QStringLiteral("Turn on these folders for this computer?");
    // The answer may come after this object is gone; the pointer is then null and the answer is
    // ignored.
    QPointer<SourceFolders> self(this);
    store_.ask(message, SourceFolderUse::promptBody(promptReason_, items),
               {QStringLiteral("Turn On"), QStringLiteral("Not Now")},
               [self](LibraryStore&, int button, const QString&) {
                   // Button 0 is Turn On. No ids are passed, so the folders turned on are those
                   // paused when the answer arrives, not those paused when the question was put.
                   if (self && button == 0)
                       self->useSourceFoldersHere();
               });
}

void SourceFolders::markSourceFoldersUsedHere(const QStringList& ids) { registry().markUsedHere(ids); }

// An empty identity is meaningful: boundDrive() returns it in place of the catalog's, so the
// folder counts as not bound to any drive here.
void SourceFolders::bindDriveHere(const QString& id, const QString& identity) {
    SourceFolderRegistry here = registry();
    here.bindDriveHere(id, identity);
    here.recordRootDevice(id, std::nullopt); // the next pass records the file system it finds
}

// Clears both the pause and its reason; the signal is sent only if the folder was paused for its
// drive.
void SourceFolders::forgetDriveChange(const QString& id) {
    disconnected_.remove(id);
    if (driveChanged_.remove(id))
        emit driveChangedFoldersChanged();
}

// Without ids it turns on every paused folder. The pass at the end runs for the other active
// folders as well, not just for those turned on.
void SourceFolders::useSourceFoldersHere(std::optional<QStringList> ids) {
    const QStringList list = ids ? *ids : QStringList(paused_.begin(), paused_.end());
    if (list.isEmpty() || !store_.ensureWritable())
        return;
    // Done while paused_ still holds the old state. A folder coming out of pause loses its
    // binding, so its next volume check can bind the drive found here instead of comparing with
    // one from another computer.
    for (const QString& id : list)
        if (paused_.contains(id))
            bindDriveHere(id, QString());
    markSourceFoldersUsedHere(list);
    refreshPausedSourceFolders();
    refreshActiveSourceRoots();
    catchUpSourceFolders();
}

void SourceFolders::useThisDrive(const QString& id) {
    if (!store_.ensureWritable())
        return;
    std::optional<Registered> folder;
    // When an id is registered under several kinds the live row wins, so the live runner handles
    // the folder; otherwise the first match is kept.
    for (const Registered& f : registeredFolders())
        if (f.id == id && (!folder || f.kind == Kind::live))
            folder = f;
    if (!folder)
        return;
    const QString name = PathMatch::lastComponent(folder->path);
    const std::optional<QString> resolved = reachableDirectory(folder->path);
    if (!resolved) {
        store_.showToast(QStringLiteral("Couldn’t find “%1” — connect its drive, then try again").arg(name));
        return;
    }
    // A drive without an identity is bound as empty. The call also drops the recorded root device,
    // without which the next volume check would find the old file system on record and could pause
    // the folder again.
    bindDriveHere(id, volumeIdentity(*resolved).value_or(QString()));
    forgetDriveChange(id);
    // The folder's files on this drive are not yet known to be its files: this pass removes nothing.
    if (auto restricted = restrictedRunners_.find(folder->kind);
        restricted != restrictedRunners_.end() && restricted->second)
        restricted->second(folder->path);
    else if (auto runner = runners_.find(folder->kind); runner != runners_.end() && runner->second)
        runner->second(folder->path);
}

// A single paused folder at this root is enough to make it inactive. A root that matches no
// registered folder counts as active.
bool SourceFolders::sourceFolderActiveHere(const QString& root) {
    if (paused_.isEmpty())
        return true;
    for (const Registered& f : registeredFolders())
        if (f.root == root && paused_.contains(f.id))
            return false;
    return true;
}

// True means the caller may go on; false means the folder is paused here and the toast has said
// so.
bool SourceFolders::refuseIfPausedHere(const QString& id, const QString& name) {
    if (!paused_.contains(id))
        return true;
    store_.showToast(
        QStringLiteral("“%1” was set up on another computer — choose Turn On for This Computer first").arg(name));
    return false;
}

// A cached root is returned without touching the disk. Only a directory that was actually reached
// is cached, so a missing folder is resolved again at the next call.
QString SourceFolders::cachedSourceRoot(const QString& path) {
    if (auto it = canonicalCache_.constFind(path); it != canonicalCache_.constEnd())
        return *it;
    if (onUnansweringMount(path))
        return path; // nothing on a share that doesn't answer is touched here
    if (const std::optional<QString> root = reachableDirectory(path)) {
        canonicalCache_.insert(path, *root); // a folder that is missing now may resolve elsewhere later
        return *root;
    }
    // A path on a share is returned as it stands, because resolving it here could hang; a local
    // one is resolved as far as possible.
    return monitor_ && monitor_->onRemoteMount(path) ? path : FolderWatcher::canonical(path);
}

std::optional<QString> SourceFolders::sourceConflictMessage(const QString& path,
                                                            const std::optional<QString>& excluding) {
    std::vector<SourceRoot> roots;
    for (const Registered& f : registeredFolders())
        roots.push_back({f.id, kindName(f.kind), f.root, f.path});
    return ostrel::sourceConflictMessage(path, roots, excluding);
}

// Returns whether the folder may be used. Both paths are resolved first, so a link into the
// library is recognised as lying inside it.
bool SourceFolders::checkLibraryOverlap(const QString& path, bool hotFolder) {
    const QString library = FolderWatcher::canonical(store_.libraryRoot());
    switch (libraryOverlap(FolderWatcher::canonical(path), library)) {
    case LibraryOverlap::none:
        return true;
    case LibraryOverlap::same:
    case LibraryOverlap::folderInsideLibrary:
        store_.showToast(QStringLiteral("Choose a folder outside your Ostrel library"));
        return false;
    case LibraryOverlap::libraryInsideFolder:
        // A hot folder moves its files to the Trash, so one that contains the library is refused,
        // while watched and live folders are accepted with a notice.
        if (hotFolder) {
            store_.showToast(QStringLiteral("Choose a folder outside your Ostrel library"));
            return false;
        }
        store_.showToast(
            QStringLiteral("Ostrel will skip your library folder inside “%1”").arg(PathMatch::lastComponent(path)));
        return true;
    }
    return true;
}

// Only informs and refuses nothing: inotify doesn't report changes that other computers make on a
// share.
void SourceFolders::noteIfNetworkFolder(const QString& path) {
    if (VolumeInfo::isLocal(path))
        return;
    store_.showToast(QStringLiteral("“%1” is on a network share — changes made on other computers are picked up when "
                                    "Ostrel launches")
                         .arg(PathMatch::lastComponent(path)));
}

// Compares the drive under the root with the one bound here and updates the binding, the root
// record and the pause to match. The kind is part of the lookup because one root can be registered
// under several kinds.
SourceFolders::VolumeCheck SourceFolders::checkSourceVolume(const QString& root, Kind kind) {
    std::optional<Registered> folder;
    for (const Registered& f : registeredFolders())
        if (f.kind == kind && f.root == root) {
            folder = f;
            break;
        }
    if (!folder)
        return {};
    SourceFolderRegistry here = registry();
    const QString stored = here.boundDrive(folder->id, folder->synced);
    const std::optional<QString> current = volumeIdentity(root);
    const std::optional<SourceVolume::RootDevice> device = SourceVolume::rootDevice(root);
    const QString name = PathMatch::lastComponent(folder->path);
    // Paused once with its toast; a folder already paused only follows the reason.
    auto pause = [&](bool notConnected, const QString& toast) -> VolumeCheck {
        // Both flags are read before the sets change. A folder paused for another drive that then
        // loses its drive isn't fresh but has a new reason: the signal is sent and no second toast
        // appears.
        const bool fresh = !driveChanged_.contains(folder->id);
        const bool reasonChanged = notConnected != disconnected_.contains(folder->id);
        driveChanged_.insert(folder->id);
        if (notConnected)
            disconnected_.insert(folder->id);
        else
            disconnected_.remove(folder->id);
        if (fresh || reasonChanged)
            emit driveChangedFoldersChanged();
        if (fresh)
            store_.showToast(toast);
        return {false, false};
    };
    switch (SourceVolume::decide(stored, current)) {
    case SourceVolume::Decision::bindHere:
        bindDriveHere(folder->id, *current);
        // Must follow bindDriveHere(), which erases the root record.
        here.recordRootDevice(folder->id, device);
        return {true, true};
    case SourceVolume::Decision::otherDrive:
        return pause(false, QStringLiteral("“%1” is now on a different drive, so it’s paused — choose Use This Drive "
                                           "to resume")
                                .arg(name));
    // Pausing leaves the last record untouched. With device 45 recorded as a mount and device 8
    // found on the bare mount point, the folder pauses; once the mount is back as 45 the
    // comparison holds again and the pause is lifted.
    case SourceVolume::Decision::nothingToBind:
        // A drive without an identity: the root's file system at the last pass tells an unmounted drive
        // (its bare mount point) from the folder itself.
        if (device && SourceVolume::disconnected(here.lastRootDevice(folder->id), *device))
            return pause(true, QStringLiteral("“%1” is on a drive that isn’t connected, so it’s paused — connect "
                                              "it, or choose Use This Drive to resume")
                                   .arg(name));
        [[fallthrough]];
    case SourceVolume::Decision::sameDrive:
        forgetDriveChange(folder->id);
        here.recordRootDevice(folder->id, device);
        return {};
    }
    return {};
}

// View-only or without a library the set is empty, which also removes the watches. Folders that
// share a root count once.
void SourceFolders::refreshActiveSourceRoots() {
    QSet<QString> active;
    if (!store_.viewOnlyReason() && !store_.libraryRoot().isEmpty())
        for (const Registered& f : registeredFolders())
            if (!paused_.contains(f.id))
                active.insert(f.root);
    // Replaced before the watches are armed, since armSourceWatches() reads the roots back from
    // here.
    activeRoots_->replace(active);
    armSourceWatches();
    refreshMissingSourceFolders();
}

// Runs on the session's source check queue, so it works on the copied paths and touches no
// members. A link whose target is gone counts as missing.
QSet<QString> SourceFolders::missingPaths(const QStringList& paths) {
    QSet<QString> missing;
    for (const QString& path : paths)
        if (!QFileInfo::exists(path))
            missing.insert(path);
    return missing;
}

void SourceFolders::refreshMissingSourceFolders() {
    // One check runs at a time. Calls made meanwhile only set a flag, so three of them lead to a
    // single further check.
    if (missingCheckRunning_) {
        missingCheckAgain_ = true;
        return;
    }
    const auto session = store_.session();
    QStringList paths;
    for (const Registered& f : registeredFolders())
        if (!paths.contains(f.path))
            paths.append(f.path);
    if (!session || paths.isEmpty()) {
        if (!missing_.isEmpty()) {
            missing_.clear();
            emit missingSourceFolderPathsChanged();
        }
        return;
    }
    missingCheckRunning_ = true;
    QPointer<SourceFolders> self(this);
    const bool posted = session->post(LibrarySession::Queue::sourceCheck, [self, session, paths] {
        QSet<QString> missing = missingPaths(paths);
        LibrarySession::deliver(self, [self, session, missing = std::move(missing)] {
            if (!self)
                return;
            // Cleared before the possible restart below, which would otherwise stop at the guard
            // at the top.
            self->missingCheckRunning_ = false;
            // An answer about another library's folders is dropped; the check of the open one follows.
            if (self->store_.session() == session && missing != self->missing_) {
                self->missing_ = missing;
                emit self->missingSourceFolderPathsChanged();
            }
            if (std::exchange(self->missingCheckAgain_, false) || self->store_.session() != session)
                self->refreshMissingSourceFolders();
        });
    });
    // No answer will come for a check that wasn't posted; leaving the flag set would block later
    // checks.
    if (!posted)
        missingCheckRunning_ = false;
}

// Changes only the difference: with A and B armed and B and C wanted, A is unwatched, C is watched
// and B keeps its watch. A root skipped because its share doesn't answer stays out of armed_, so
// the next call tries it again.
void SourceFolders::armSourceWatches() {
    const QSet<QString> wanted = activeRoots_->roots();
    for (const QString& root : armed_)
        if (!wanted.contains(root))
            watcher_.unwatch(root);
    QSet<QString> armed;
    for (const QString& root : wanted) {
        // Registering a root resolves it on this thread; a share that doesn't answer waits for the root
        // check that sees it come back.
        if (!armed_.contains(root) && onUnansweringMount(root))
            continue;
        if (!armed_.contains(root))
            watcher_.watch(root);
        armed.insert(root);
    }
    armed_ = armed;
}

// Runs a full pass for each folder not paused here. Where a root is both watched and live, only
// the live pass runs.
void SourceFolders::catchUpSourceFolders() {
    if (store_.viewOnlyReason())
        return;
    QSet<QString> liveRoots;
    for (const Registered& f : registeredFolders())
        if (f.kind == Kind::live)
            liveRoots.insert(f.root);
    for (const Registered& f : registeredFolders()) {
        if (paused_.contains(f.id) || (f.kind == Kind::watched && liveRoots.contains(f.root)))
            continue;
        if (auto runner = runners_.find(f.kind); runner != runners_.end() && runner->second)
            runner->second(f.path);
    }
}

void SourceFolders::folderChanged(const QString& root, const std::optional<FolderChanges>& changes) {
    // A report may be the folder itself going away.
    refreshMissingSourceFolders();
    if (store_.viewOnlyReason() || !sourceFolderActiveHere(root))
        return;
    const std::vector<Registered> folders = registeredFolders();
    // One report starts at most one pass, with live before hot before watched, so a root that is
    // both live and watched is handled by the live pass alone.
    for (Kind kind : {Kind::live, Kind::hot, Kind::watched})
        for (const Registered& f : folders)
            if (f.kind == kind && f.root == root) {
                // The report runner needs a list of changes; without a list or without such a
                // runner, the full pass of the same kind is used.
                if (auto report = reportRunners_.find(kind); changes && report != reportRunners_.end() && report->second)
                    report->second(f.path, *changes);
                else if (auto runner = runners_.find(kind); runner != runners_.end() && runner->second)
                    runner->second(f.path);
                return;
            }
}

// The previous monitor is disconnected so that it can't go on triggering checks. Null is allowed:
// paths are then treated as local and no mount events arrive.
void SourceFolders::setMountMonitor(MountMonitor* monitor) {
    if (monitor_) disconnect(monitor_, nullptr, this, nullptr);
    monitor_ = monitor;
    if (!monitor_) return;
    connect(monitor_, &MountMonitor::mounted, this, [this](const QString& mountPoint) {
        // Noted at once, before the delayed check, because a drive swapped quickly leaves no other
        // sign: the folder may never have been seen absent.
        noteMounted(mountPoint);
        scheduleSourceRootCheck();
    });
    connect(monitor_, &MountMonitor::unmounted, this, &SourceFolders::scheduleSourceRootCheck);
    connect(monitor_, &MountMonitor::woke, this, &SourceFolders::scheduleSourceRootCheck);
    connect(monitor_, &MountMonitor::activated, this, &SourceFolders::scheduleSourceRootCheck);
}

// Starting a running timer restarts it: events at 0 and 1.5 seconds give one check at 3.5 seconds.
void SourceFolders::scheduleSourceRootCheck() { rootCheck_->start(); }

bool SourceFolders::sourceRootCheckPending() const { return rootCheck_->isActive(); }

// Stored in resolved form where possible, because checkSourceRoots() compares it with resolved
// folder paths.
void SourceFolders::noteMounted(const QString& mountPoint) {
    // A mount point is local by definition of being just mounted; a share answers or its probe times out.
    justMounted_.append(reachableDirectory(mountPoint).value_or(mountPoint));
}

// Local paths are resolved directly and paths on a share through the probe. A link such as
// "/home/pics" to "/mnt/nas/pics" doesn't look remote by itself, so its cached target decides once
// it has been resolved.
std::optional<QString> SourceFolders::reachableDirectory(const QString& path) {
    if (monitor_) {
        QString onMount = path;
        if (!monitor_->onRemoteMount(path))
            if (auto it = canonicalCache_.constFind(path); it != canonicalCache_.constEnd())
                onMount = *it; // a link into a share
        if (monitor_->onRemoteMount(onMount))
            return probe_->directory(path, monitor_->mountPointOf(onMount));
    }
    return PathProbe::resolveDirectory(path);
}

// Recognises links into a share the same way as reachableDirectory(). Without a monitor no path
// counts as unanswering.
bool SourceFolders::onUnansweringMount(const QString& path) const {
    if (!monitor_) return false;
    QString onMount = path;
    if (!monitor_->onRemoteMount(path))
        if (auto it = canonicalCache_.constFind(path); it != canonicalCache_.constEnd())
            onMount = *it;
    return monitor_->onRemoteMount(onMount) && probe_->stalled(monitor_->mountPointOf(onMount));
}

std::optional<QString> SourceFolders::volumeIdentity(const QString& root) const {
    // Shares and FUSE file systems have no drive of their own to bind to, and asking may hang.
    if (monitor_ && monitor_->onRemoteMount(root)) return std::nullopt;
    return FolderWatcher::volumeIdentity(root);
}

// Compares which folders are reachable now with the previous check. With `catchUp` false it only
// records the present state and starts no pass.
void SourceFolders::checkSourceRoots(bool catchUp) {
    const QStringList mounted = std::exchange(justMounted_, {});
    QSet<QString> absent;
    QStringList returning;
    QStringList seen;
    const std::vector<Registered> folders = registeredFolders();
    for (const Registered& f : folders) {
        // A path registered under several kinds is examined once; the loops below find its rows
        // again.
        if (seen.contains(f.path)) continue;
        seen.append(f.path);
        const std::optional<QString> resolved = reachableDirectory(f.path);
        if (!resolved) {
            absent.insert(f.path);
            continue;
        }
        if (absentRoots_.contains(f.path)) {
            returning.append(f.path);
            continue;
        }
        // Catches a folder that was never seen absent but had a volume mounted at or above it. The
        // added "/" keeps "/mnt/a" from matching "/mnt/ab/pics".
        for (const QString& volume : mounted)
            if (*resolved == volume || resolved->startsWith(volume.endsWith(u'/') ? volume : volume + u'/')) {
                returning.append(f.path);
                break;
            }
    }
    QStringList newlyAbsent;
    // Must come before absentRoots_ is replaced, or nothing would count as newly absent.
    for (const QString& path : seen)
        if (absent.contains(path) && !absentRoots_.contains(path)) newlyAbsent.append(path);
    absentRoots_ = absent;
    if (catchUp) refreshMissingSourceFolders();
    // The record is already updated here, so a view-only library still keeps track, and later
    // checks see only later changes.
    if (!catchUp || store_.viewOnlyReason() || store_.libraryRoot().isEmpty()) return;

    const auto runner = runners_.find(Kind::live);
    for (const QString& path : newlyAbsent)
        for (const Registered& f : folders)
            if (f.kind == Kind::live && f.path == path) {
                // The live pass of a vanished folder flags its items missing; watched and hot folders are
                // left alone and keep their watches.
                if (runner != runners_.end() && runner->second) runner->second(path);
                break;
            }
    for (const QString& path : returning) {
        // The drive under the path may be another one now: the cached root is read afresh.
        canonicalCache_.remove(path);
        const QString root = cachedSourceRoot(path);
        if (sourceFolderActiveHere(root)) {
            // A new volume needs a new watch: the old one went with the unmount.
            watcher_.unwatch(root);
            // Forgotten here too, or armSourceWatches() would take the root as still watched and
            // not register it again.
            armed_.remove(root);
            refreshActiveSourceRoots();
        }
        // No list of changes is passed, so a returning folder gets a full pass, and
        // folderChanged() skips it if it is paused here.
        folderChanged(root);
    }
}

} // namespace ostrel
