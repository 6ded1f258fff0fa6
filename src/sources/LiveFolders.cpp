/*
 * Keeps the library's live folders and their referenced items in step with the disk: it adds,
 * relocates, removes and re-binds folders, runs passes over them, turns items into copies and
 * relinks single items. Methods check writability and collect their input from the store first,
 * then post the slow file work to the session's import queue. Results are delivered back to this
 * object, which compares the session again before it touches the store, because another library
 * may be open by then. Jobs that mark the import service busy must end that state once, also when
 * posting fails. A shared set of active roots tells running jobs which folders are still in use.
 * Without source folders attached, the object falls back on its own paused set and on direct disk
 * probes.
 */
#include "sources/LiveFolders.h"

#include "catalog/DismissalQueries.h"
#include "catalog/Enums.h"
#include "catalog/FilterModel.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LiveFolderQueries.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "folders/FolderWatcher.h"
#include "folders/SourceFolderUse.h"
#include "import/ImportService.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "platform/VolumeInfo.h"
#include "session/LibrarySession.h"
#include "sources/LiveCatalog.h"
#include "sources/SourcePanels.h"
#include "sources/SourceProbes.h"
#include "sources/SourceRules.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreReveal.h"
#include "store/StoreImports.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel {

namespace {

QString quoted(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

// Brings a root to the form in which roots are compared and measured here: "/a/b//" becomes
// "/a/b", while "/" stays as it is because the last character is never cut. Comparisons by string
// and the cut at oldRoot.size() during a relocation depend on there being no trailing slash.
QString chopSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

// The volume lookup reads sources_ at the time of the call, so it changes over by itself when
// source folders are attached or detached later. The first refreshOwnRoots() call fills the set,
// since the connected signals report later changes only.
LiveFolders::LiveFolders(LibraryStore& store, AlertPresenter& alerts, QObject* parent)
    : QObject(parent), store_(store), alerts_(alerts), ownRoots_(std::make_shared<ActiveRootSet>()) {
    // The source folders know which mounts are shares (no drive to bind to, and asking may hang).
    volume_ = [this](const QString& path) {
        return sources_ ? sources_->volumeIdentity(path) : FolderWatcher::volumeIdentity(path);
    };
    connect(&store_, &LibraryStore::diskFoldersChanged, this, &LiveFolders::refreshOwnRoots);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &LiveFolders::refreshOwnRoots);
    refreshOwnRoots();
}

LiveFolders::~LiveFolders() = default;

// Accepts null, which puts the object back on its own paused set and root set. The former source
// folders are disconnected first, so their signals no longer reach this object.
void LiveFolders::setSourceFolders(SourceFolders* sources) {
    if (sources_) disconnect(sources_, nullptr, this, nullptr);
    sources_ = sources;
    if (!sources_) return;
    QPointer<LiveFolders> self(this);
    // The runner holds a guarded pointer because the source folders keep it and may call it after
    // this object is gone.
    sources_->setPassRunner(SourceFolders::Kind::live, [self](const QString& path) {
        if (self) self->reconcileLiveFolder(path);
    });
    connect(sources_, &SourceFolders::pausedSourceFolderIDsChanged, this, &LiveFolders::stateChanged);
    connect(sources_, &SourceFolders::driveChangedFoldersChanged, this, &LiveFolders::stateChanged);
    // The paused and changed-drive sets now come from another place, so listeners have to read
    // them again even though no folder changed.
    emit stateChanged();
}

// The pointer leads into the store's own list and is good only until that list is reloaded.
// Callers that reload it must copy the fields they still need, as relocateLiveFolderTo does with
// the whole record.
const LiveFolder* LiveFolders::folderById(const QString& id) const {
    for (const LiveFolder& folder : store_.liveFolders())
        if (folder.id == id) return &folder;
    return nullptr;
}

// Gives the resolved root used to tell whether two folders are the same. With source folders
// attached it comes from their cache; otherwise the path is resolved on disk. Both sides of a
// comparison need the same treatment, or a folder chosen through a link would not match itself.
QString LiveFolders::canonicalRoot(const QString& path) {
    return chopSlash(sources_ ? sources_->cachedSourceRoot(path) : FolderWatcher::canonical(path));
}

std::optional<QString> LiveFolders::volumeOf(const QString& path) const { return volume_(path); }

// An empty result means that no directory could be reached at the path. Callers take that as a
// folder that is away, not as an error.
std::optional<QString> LiveFolders::directoryAt(const QString& path) {
    if (sources_) return sources_->reachableDirectory(path);
    return PathProbe::resolveDirectory(path);
}

// Jobs keep the returned pointer and query it while they run, so the set is shared rather than
// copied for them.
std::shared_ptr<const ActiveRootSet> LiveFolders::activeRoots() const {
    return sources_ ? sources_->activeRoots() : ownRoots_;
}

// Builds the set for use without source folders. A view-only library or one closed for writing
// gets an empty set, which stops jobs that ask it before they write.
void LiveFolders::refreshOwnRoots() {
    QSet<QString> roots;
    if (store_.writesOpen() && !store_.viewOnlyReason())
        for (const LiveFolder& folder : store_.liveFolders())
            if (!paused_.contains(folder.id)) roots.insert(chopSlash(FolderWatcher::canonical(folder.path)));
    // The contents are replaced inside the same object: a job already holding the pointer then
    // sees a folder drop out as soon as it is paused.
    ownRoots_->replace(std::move(roots));
}

// The roots are refreshed before the signal goes out, so a listener that asks for the active roots
// gets the new ones. This set counts only while no source folders are attached; see
// pausedFolderIds().
void LiveFolders::setPausedFolderIds(QSet<QString> ids) {
    if (ids == paused_) return;
    paused_ = std::move(ids);
    refreshOwnRoots();
    emit stateChanged();
}

QSet<QString> LiveFolders::pausedFolderIds() const {
    return sources_ ? sources_->pausedSourceFolderIDs() : paused_;
}

QSet<QString> LiveFolders::driveChangedFolders() const {
    return sources_ ? sources_->driveChangedFolders() : QSet<QString>();
}

// An empty result means the folder is bound to no drive, and reconcileLiveFolder then never treats
// the drive as the same one. Without source folders, the volume stored in the catalog is itself
// the binding.
QString LiveFolders::boundDrive(const LiveFolder& folder) const {
    return sources_ ? sources_->registry().boundDrive(folder.id, folder.volumeID) : folder.volumeID;
}

bool LiveFolders::volumeAllowsPass(const QString& root) {
    return !sources_ || sources_->checkSourceVolume(root, SourceFolders::Kind::live).run;
}

// Returns the message to show when the path may not be used, or nothing when it may. When a folder
// is relocated, `excluding` carries its own id, so that its present place does not count as a
// conflict with the new one.
std::optional<QString> LiveFolders::overlapRefusal(const QString& path, const std::optional<QString>& excluding) {
    std::vector<SourceRoot> roots;
    for (const WatchFolder& f : store_.watchFolders())
        roots.push_back({f.id, QStringLiteral("Watched Folder"), FolderWatcher::canonical(f.path), f.path});
    for (const InboxFolder& f : store_.inboxFolders())
        roots.push_back({f.id, QStringLiteral("Hot Folder"), FolderWatcher::canonical(f.path), f.path});
    for (const LiveFolder& f : store_.liveFolders())
        roots.push_back({f.id, QStringLiteral("Live Folder"), FolderWatcher::canonical(f.path), f.path});
    if (std::optional<QString> message = sourceConflictMessage(path, roots, excluding)) return message;
    switch (libraryOverlap(FolderWatcher::canonical(path), FolderWatcher::canonical(store_.libraryRoot()))) {
    case LibraryOverlap::same:
    case LibraryOverlap::folderInsideLibrary:
        return SourceRules::libraryOverlapRefusal();
    // A folder that contains the library is allowed: the user gets a note and the result is still
    // empty. The two refused cases are those in which the folder is the library itself or lies
    // within it.
    case LibraryOverlap::libraryInsideFolder:
        store_.showToast(SourceRules::libraryInsideFolderNote(path));
        break;
    case LibraryOverlap::none:
        break;
    }
    return std::nullopt;
}

// ---- Drive binding ------------------------------------------------------------------------------------

void LiveFolders::useThisDrive(const QString& id) {
    // Accepts the drive now mounted at the folder's path as the right one. File identities read on
    // the former drive are cleared first, and the pass comes last, so it cannot match files by
    // identities that belong to another drive.
    if (!store_.ensureWritable()) return;
    const LiveFolder* folder = folderById(id);
    LibraryDatabase* db = store_.db();
    if (!folder || !db) return;
    const QString path = folder->path;
    const QString name = SourceRules::displayName(path);
    const std::optional<QString> reachable = directoryAt(path);
    const QString resolved = chopSlash(reachable.value_or(path));
    QStringList cleared;
    if (reachable) {
        // The identities of a live folder's files belong to the drive they were read on.
        try {
            cleared = db->dbQueue().write([&](sql::Connection& c) {
                QStringList ids;
                const QString prefix = SourceRules::prefixOf(resolved);
                // The prefix is compared through substr rather than LIKE, because LIKE would read
                // "_" and "%" in a folder name as wildcards: "a_b" would also match "axb". Rows
                // without an identity are left out, so their sidecars are not rewritten for
                // nothing.
                sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM asset WHERE storage='referenced' AND "
                                                            "fileID <> '' AND substr(sourcePath, 1, length(?)) = ?"));
                s.bindAll({prefix, prefix});
                while (s.step())
                    ids.append(s.text(0));
                // The ids are read to the end before the first update, so the query is not still
                // stepping through the table while its rows change. The same list then tells the
                // store which items to refresh.
                for (const QString& item : ids)
                    c.execute(QStringLiteral("UPDATE asset SET fileID='' WHERE id=?"), {item});
                return ids;
            });
        } catch (const std::exception& error) {
            logLine(QStringLiteral("re-binding folder ") + id + QStringLiteral(" to this drive failed: ") +
                    QString::fromUtf8(error.what()));
            store_.showToast(QStringLiteral("Couldn’t switch ") + quoted(name) +
                             QStringLiteral(" to this drive — try again"));
            return;
        }
    }
    for (const QString& item : cleared)
        store_.boardFiles().refreshSidecar(item);
    if (!cleared.isEmpty()) store_.recordsChanged(cleared);
    if (sources_) {
        sources_->useThisDrive(id); // binds, then runs the live pass through the runner
        return;
    }
    // Without source folders there is nothing to bind later, so an unreachable folder ends here
    // with a message and its file identities untouched.
    if (!reachable) {
        store_.showToast(QStringLiteral("Couldn’t find ") + quoted(name) +
                         QStringLiteral(" — connect its drive, then try again"));
        return;
    }
    reconcileLiveFolder(path);
}

// ---- Passes -------------------------------------------------------------------------------------------

void LiveFolders::reconcileLiveFolder(const QString& path) {
    // Works in three stages: checks and input here, the pass on the import queue, and the results
    // back on this object. A return during the checks emits no passFinished; the signal comes once
    // a pass has been delivered or could not be posted.
    const QString root = canonicalRoot(path);
    LibraryDatabase* db = store_.db();
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!db || !session || store_.viewOnlyReason() || !store_.writesOpen()) return;
    const LiveFolder* folder = nullptr;
    // Matching by resolved root finds the record even when the path is written differently, for
    // example through a link. Without a matching record the pass still goes on, but there is no
    // paused check and sameDrive keeps its default.
    for (const LiveFolder& f : store_.liveFolders())
        if (canonicalRoot(f.path) == root) {
            folder = &f;
            break;
        }
    if (folder && pausedFolderIds().contains(folder->id)) return;
    const QString assetsDir = db->root() + QStringLiteral("/assets");
    const QString libraryPath = chopSlash(FolderWatcher::canonical(db->root()));
    const LibraryOverlap overlap = libraryOverlap(root, libraryPath);
    // A pass over the library's own folder would index the library's own files as items, so
    // neither of these overlaps gets one, even if the folder was recorded earlier.
    if (overlap == LibraryOverlap::same || overlap == LibraryOverlap::folderInsideLibrary) return;
    if (!directoryAt(root)) {
        // The path is passed on as given, not as the resolved root, because flagLiveItemsMissing
        // looks for the record by its exact stored path.
        flagLiveItemsMissing(path);
        return;
    }
    if (!volumeAllowsPass(root)) return;

    LivePass::Input input;
    input.root = root;
    input.volume = volumeOf(root);
    input.libraryPath = libraryPath;
    input.assetsDir = assetsDir;
    if (folder) {
        const QString bound = boundDrive(*folder);
        // True only when both sides are known and equal. Bound "A" with volume "A" gives true; an
        // empty binding or an unreadable volume gives false, so two unknowns never count as the
        // same drive.
        input.sameDrive = !bound.isEmpty() && input.volume && bound == *input.volume;
    }
    const QSet<QString> paused = pausedFolderIds();
    const QSet<QString> changedDrive = driveChangedFolders();
    for (const LiveFolder& f : store_.liveFolders()) {
        // Folders that are paused here or sit on a changed drive are kept out of otherRoots, so
        // the pass is told only about the other live folders in use on this computer.
        if (paused.contains(f.id) || changedDrive.contains(f.id)) continue;
        const QString other = canonicalRoot(f.path);
        if (other != root) input.otherRoots.append(other);
    }

    // Marked busy before posting, so that the matching endBusy cannot run first. It is ended
    // either by the delivered result or, when the job is refused, by the branch at the end.
    store_.imports().beginBusy();
    const std::shared_ptr<const ActiveRootSet> active = activeRoots();
    // Copied while still on this side, so the job does not have to read a member of an object that
    // may be gone by the time it runs.
    const std::function<void(LivePass::Services&)> adjust = adjustServices_;
    QPointer<LiveFolders> self(this);
    const bool posted = session->post(LibrarySession::Queue::import, [self, session, input, active, adjust] {
        LibraryDatabase& database = session->db();
        // Both callbacks ask at the moment of the call instead of using a value taken now. A
        // folder paused, or a library closed for writing, during a long pass is therefore noticed
        // by the pass.
        LivePass::Services services = LivePass::standardServices(
            database, input.assetsDir, [active](const QString& r) { return active->contains(r); },
            [session] { return session->writesOpen(); });
        if (adjust) adjust(services);
        const LivePass::Result result = LivePass::run(database, input, services);
        LibrarySession::deliver(self, [self, session, input, result] {
            if (!self) return;
            LibraryStore& store = self->store_;
            store.imports().endBusy();
            // The busy state has already ended at this point, whichever library is open. The ids
            // mean something only in the session they came from, and a pass that ended quietly has
            // nothing to report.
            if (store.session() == session && result.end != LivePass::Result::End::quietly) {
                if (!result.added.isEmpty()) store.recordsAdded(result.added);
                if (!result.changed.isEmpty()) store.recordsChanged(result.changed);
                for (const QString& id : result.sidecars)
                    store.boardFiles().refreshSidecar(id, session); // nothing while writes are closed
            }
            emit self->passFinished(input.root);
        });
    });
    // No delivery will follow a refused job, so the busy state is ended and passFinished sent
    // here; otherwise whoever waits for the signal would wait forever.
    if (!posted) {
        store_.imports().endBusy();
        emit passFinished(root);
    }
}

// Needs the path exactly as stored in the record. Nothing is flagged for an unknown or paused
// folder, since the absence of a paused folder says nothing about its files.
void LiveFolders::flagLiveItemsMissing(const QString& path) {
    const LiveFolder* folder = nullptr;
    for (const LiveFolder& f : store_.liveFolders())
        if (f.path == path) folder = &f;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!folder || pausedFolderIds().contains(folder->id) || !session) return;
    const QString canonical = canonicalRoot(path);
    // A share that doesn't answer counts as not there, and is not asked again: here it would hold the
    // window, on the import queue every import behind it. Its rows are found under the root it had when
    // last seen.
    const bool unanswering = sources_ && sources_->onUnansweringMount(path);
    const QString storageRoot =
        chopSlash(unanswering ? sources_->cachedSourceRoot(path) : store_.sourceRootForRows(path));
    const std::shared_ptr<const ActiveRootSet> active = activeRoots();
    QPointer<LiveFolders> self(this);
    // The result of posting can be ignored here: no busy state was begun and no signal is
    // promised, so a refused job leaves nothing to balance.
    session->post(LibrarySession::Queue::import, [self, session, canonical, storageRoot, active, unanswering] {
        // Checked again when the job's turn comes, as the queue may have been long: the folder can
        // have been paused or removed meanwhile, or its drive can be back. In these cases its
        // items must not be flagged.
        if (!active->contains(canonical) || (!unanswering && QFileInfo::exists(storageRoot))) return;
        int changed = 0;
        try {
            changed = session->db().dbQueue().write(
                [&](sql::Connection& c) { return LiveCatalog::flagMissingUnder(c, storageRoot); });
        } catch (const std::exception&) {
            changed = 0;
        }
        // A failed write ends here too, as if no row had changed. Otherwise the whole store is
        // reloaded, because the write returns a count and not the ids of the flagged items.
        if (changed == 0) return;
        LibrarySession::deliver(self, [self, session] {
            if (self && self->store_.session() == session) self->store_.reloadAll();
        });
    });
}

void LiveFolders::catchUp() {
    if (store_.viewOnlyReason() || !store_.writesOpen()) return;
    // The paths are copied first, so the loop does not run over the store's list while passes are
    // being started.
    QStringList paths;
    for (const LiveFolder& folder : store_.liveFolders())
        paths.append(folder.path);
    for (const QString& path : paths)
        reconcileLiveFolder(path);
}

// ---- Management ---------------------------------------------------------------------------------------

void LiveFolders::addLiveFolder() {
    if (!store_.ensureWritable() || !panels_) return;
    // The library can change while the panel is open, so addLiveFolderAt asks once more whether it
    // is writable before it does anything.
    QPointer<LiveFolders> self(this);
    panels_->chooseSourceFolder(QStringLiteral("Add"), SourceRules::addLivePrompt(),
                                [self](std::optional<QString> path) {
                                    if (self && path && !path->isEmpty()) self->addLiveFolderAt(*path);
                                });
}

// The path is stored as the user chose it, links included; the resolved form is worked out anew
// where it is needed. The order matters: refusal first, then the row, then the mark for this
// computer, the reload and the first pass.
void LiveFolders::addLiveFolderAt(const QString& path) {
    if (!store_.ensureWritable()) return;
    LibraryDatabase* db = store_.db();
    if (!db) return;
    if (const std::optional<QString> refusal = overlapRefusal(path, std::nullopt)) {
        store_.showToast(*refusal);
        return;
    }
    if (!store_.ensureWritable()) return;
    const QString id = newUuid();
    const QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // A volume that cannot be identified is stored as an empty string, which later reads as "bound
    // to no drive".
    const QString identity = volumeOf(path).value_or(QString());
    try {
        db->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT OR IGNORE INTO liveFolder (id, path, createdAt, volumeID) VALUES (?, ?, ?, ?)"),
                      {id, path, createdAt, identity});
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("adding live folder failed: ") + QString::fromUtf8(error.what()));
        store_.showToast(SourceRules::addFailed(path));
        return;
    }
    // Comes before the reload, because the reload is what makes the source folders take up the new
    // folder, and by then they must know that it is used on this computer.
    if (sources_) sources_->markSourceFoldersUsedHere({id});
    store_.loadLiveFolders(); // the source folders then watch it
    reconcileLiveFolder(path);
    if (!VolumeInfo::isLocal(path) && QFileInfo(path).isDir()) store_.showToast(SourceRules::networkNote(path));
}

// Looks under the root the items were recorded with, so it also works for a folder that is not
// there now. A failed read gives an empty list, the same as a folder without items.
QStringList LiveFolders::referencedIDs(const QString& folderPath) {
    LibraryDatabase* db = store_.db();
    if (!db) return {};
    const QString root = chopSlash(store_.sourceRootForRows(folderPath));
    try {
        return db->dbQueue().read(
            [&](sql::Connection& c) { return LiveFolderQueries::referencedIdsUnder(c, root); });
    } catch (const std::exception&) {
        return {};
    }
}

void LiveFolders::requestRemoveLiveFolder(const QString& id) {
    if (!store_.ensureWritable()) return;
    const LiveFolder* folder = folderById(id);
    if (!folder) return;
    const int n = int(referencedIDs(folder->path).size());
    const bool pausedHere = pausedFolderIds().contains(id);
    // A folder without items is removed without a question, unless it is paused here: then the
    // user is asked even at zero items.
    if (n == 0 && !pausedHere) {
        removeLiveFolder(id);
        return;
    }
    AlertPresenter::Question question;
    question.message = QStringLiteral("Remove Live Folder?");
    question.informative = SourceRules::removalMessage(n, SourceRules::displayName(folder->path), pausedHere);
    // Copying is not offered for a paused folder or one on a changed drive, because
    // convertToImport passes such folders as inactive and their items would be skipped.
    const bool offerCopy = n >= 1 && !pausedHere && !driveChangedFolders().contains(id);
    if (offerCopy) question.buttons.append(QStringLiteral("Copy into Library First"));
    question.buttons.append(QStringLiteral("Remove"));
    question.buttons.append(QStringLiteral("Cancel"));
    QPointer<LiveFolders> self(this);
    const std::shared_ptr<LibrarySession> session = store_.session();
    // The answer is an index into the buttons shown, and their positions vary: "Remove" is 1 when
    // the copy button is there and 0 when it is not. Keeping the list and comparing labels avoids
    // depending on the position. An index outside the list does nothing, like "Cancel".
    alerts_.ask(question, [self, session, id, buttons = question.buttons](const AlertPresenter::Answer& answer) {
        if (!self || self->store_.session() != session || answer.button < 0 || answer.button >= buttons.size())
            return;
        const QString& choice = buttons[answer.button];
        if (choice == QLatin1String("Remove"))
            self->removeLiveFolder(id);
        else if (choice == QLatin1String("Copy into Library First"))
            self->convertLiveFolderToImport(id);
    });
}

// Deletes from the library the items still recorded under this root. It can be called repeatedly,
// as removeLiveFolder does: when nothing is left, or the read fails, no deletion is started.
void LiveFolders::purge(const QString& root) {
    LibraryDatabase* db = store_.db();
    if (!db) return;
    QStringList ids;
    try {
        ids = db->dbQueue().read([&](sql::Connection& c) { return LiveFolderQueries::referencedIdsUnder(c, root); });
    } catch (const std::exception&) {
        ids.clear();
    }
    if (!ids.isEmpty()) store_.deletion().deleteFromLibrary(ids);
}

void LiveFolders::removeLiveFolder(const QString& id) {
    if (!store_.ensureWritable()) return;
    LibraryDatabase* db = store_.db();
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!db || !session) return;
    // Path and root are taken before the row is deleted and the list reloaded, since afterwards
    // there is no record to read them from. For an unknown id the path stays empty, and both the
    // dismissals and the purge are skipped.
    const LiveFolder* found = folderById(id);
    const std::optional<QString> path = found ? std::optional<QString>(found->path) : std::nullopt;
    const QString root = path ? chopSlash(store_.sourceRootForRows(*path)) : QString();
    try {
        // The record goes before its items: if this write fails, the method returns with the items
        // still in place. The dismissals are keyed by root and would otherwise apply to a folder
        // added there again.
        db->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM liveFolder WHERE id = ?"), {id});
            if (path) c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {root});
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("removeLiveFolder failed: ") + QString::fromUtf8(error.what()));
        store_.showToast(SourceRules::removeFailed(path));
        return;
    }
    if (sources_) sources_->forgetDriveChange(id);
    // The selection is moved away before the list is reloaded, so it does not name a folder that
    // is no longer listed.
    if (store_.selection() && store_.selection()->kind == Sel::Kind::live && store_.selection()->id == id)
        store_.setSelection(Sel::all());
    store_.loadLiveFolders();
    if (path) {
        purge(root);
        // Once more after what the import queue holds now: a pass of this folder already under way
        // may index more of its files.
        QPointer<LiveFolders> self(this);
        // The job does no work itself. Its place behind the jobs already queued is what delays the
        // second purge until they are done, and the session check keeps that purge from reaching
        // another library.
        session->post(LibrarySession::Queue::import, [self, session, root] {
            LibrarySession::deliver(self, [self, session, root] {
                if (self && self->store_.session() == session) self->purge(root);
            });
        });
    }
    store_.loadUnsortedCount();
    if (store_.selection() && store_.selection()->kind == Sel::Kind::unsorted) store_.loadAssets();
}

void LiveFolders::relocateLiveFolder(const QString& id) {
    if (!store_.ensureWritable()) return;
    const LiveFolder* folder = folderById(id);
    if (!folder) return;
    const QString name = SourceRules::displayName(folder->path);
    // The relocation goes on only when this call returns true.
    if (sources_ && !sources_->refuseIfPausedHere(id, name)) return;
    if (!panels_) return;
    QPointer<LiveFolders> self(this);
    const std::shared_ptr<LibrarySession> session = store_.session();
    panels_->chooseSourceFolder(QStringLiteral("Relocate"), SourceRules::relocatePrompt(name),
                                [self, session, id](std::optional<QString> path) {
                                    // The id belongs to the library that was open when the panel
                                    // appeared, so a choice made after a switch to another library
                                    // is dropped.
                                    if (self && path && !path->isEmpty() && self->store_.session() == session)
                                        self->relocateLiveFolderTo(id, *path);
                                });
}

// Moves the record, the dismissals, the converted originals and the source paths of the items to
// the new root in one write, then re-binds the drive and runs a pass there.
void LiveFolders::relocateLiveFolderTo(const QString& id, const QString& chosen) {
    if (!store_.ensureWritable()) return;
    const LiveFolder* folder = folderById(id);
    LibraryDatabase* db = store_.db();
    if (!folder || !db) return;
    // A copy, because loadLiveFolders() further down replaces the list the pointer leads into.
    const LiveFolder record = *folder;
    const QString oldName = SourceRules::displayName(record.path);
    // The root the items were recorded under: the folder's real path no longer resolves once it moved.
    const QString oldRoot = chopSlash(store_.sourceRootForRows(record.path));
    const QString newRoot = chopSlash(FolderWatcher::canonical(chosen));
    // Compared after resolving, so choosing the same place through a link also counts as no move
    // and ends without a message.
    if (newRoot == oldRoot) return;
    if (const std::optional<QString> refusal = overlapRefusal(chosen, id)) {
        store_.showToast(*refusal);
        return;
    }
    if (!store_.ensureWritable()) return;
    const QString identity = volumeOf(newRoot).value_or(QString());
    // Read before anything is written, because the comparison below needs the binding as it was
    // and bindDriveHere replaces it afterwards.
    const QString bound = boundDrive(record);
    QStringList moved;
    try {
        moved = db->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE liveFolder SET path = ?, volumeID = ? WHERE id = ?"), {chosen, identity, id});
            DismissalQueries::remapDismissals(c, oldRoot, newRoot);
            QStringList originals;
            {
                const QString prefix = SourceRules::prefixOf(oldRoot);
                sql::Statement s = c.prepare(
                    QStringLiteral("SELECT path FROM convertedOriginal WHERE substr(path, 1, length(?)) = ?"));
                s.bindAll({prefix, prefix});
                while (s.step())
                    originals.append(s.text(0));
            }
            // The part after the old root is kept: with "/a/old" (6 characters) and "/b/new",
            // "/a/old/x/1.png" leaves "/x/1.png" and becomes "/b/new/x/1.png". OR REPLACE lets the
            // moved row take the place of one already recorded at the new path, where a plain
            // update would fail on a unique path.
            for (const QString& original : originals)
                c.execute(QStringLiteral("UPDATE OR REPLACE convertedOriginal SET path = ? WHERE path = ?"),
                          {newRoot + original.mid(oldRoot.size()), original});
            // File identities hold only on the drive they were read on. They stay when bound "V1"
            // meets new "V1", and are cleared for "V2" or an unknown drive. This has to come
            // before the paths are rewritten, because the rows are still found by the old root.
            if (identity.isEmpty() || identity != bound) LiveCatalog::clearFileIDs(c, oldRoot);
            return LiveCatalog::rewriteSourcePaths(c, oldRoot, newRoot, QStringLiteral("referenced"), false);
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("relocating Live folder ") + id + QStringLiteral(" failed, nothing changed: ") +
                QString::fromUtf8(error.what()));
        store_.showToast(SourceRules::relocateFailed(oldName));
        return;
    }
    for (const QString& item : moved)
        store_.boardFiles().refreshSidecar(item);
    if (sources_) {
        // Done only after the write has succeeded, and before the reload and the pass, so that the
        // pass finds the new binding and no leftover mark of a changed drive.
        sources_->bindDriveHere(id, identity);
        sources_->forgetDriveChange(id);
    }
    store_.loadLiveFolders();
    if (!moved.isEmpty()) store_.recordsChanged(moved);
    reconcileLiveFolder(chosen);
    if (store_.selection() && store_.selection()->kind == Sel::Kind::live && store_.selection()->id == id)
        store_.loadAssets();
    store_.showToast(SourceRules::relocated(chosen));
}

QStringList LiveFolders::liveFoldersWithoutReferencedAssets() const {
    QStringList out;
    LibraryDatabase* db = store_.db();
    for (const LiveFolder& folder : store_.liveFolders()) {
        std::optional<qint64> count;
        if (db) {
            // The root the items were recorded under, also for a folder that vanished or was chosen
            // through a link: the real path of such a folder matches none of its items.
            const QString root = store_.sourceRootForRows(folder.path);
            try {
                count = db->dbQueue().read(
                    [&](sql::Connection& c) { return LiveFolderQueries::countReferencedUnder(c, root); });
            } catch (const std::exception&) {
                count.reset(); // unknown counts as empty, so the removal is still offered
            }
        }
        // An unset count stands for a failed read or no open database, and is listed together with
        // a true zero.
        if (!count || *count == 0) out.append(folder.id);
    }
    return out;
}

// The selection is widened, the filter replaced and the search text cleared, because each of them
// could otherwise hide some of the missing items.
void LiveFolders::showMissingItems() {
    store_.setSelection(Sel::all());
    AssetFilter filter;
    filter.missingOnly = true;
    store_.setActiveFilter(filter);
    store_.setSearchText(QString());
    store_.display().setViewMode(ViewMode::file);
}

// ---- Converting to copies -----------------------------------------------------------------------------

void LiveFolders::convertToImport(const QStringList& ids, Completion onComplete) {
    // Returns without a signal or a call to onComplete when there is nothing to do or the library
    // cannot be written.
    if (!store_.ensureWritable() || ids.isEmpty()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    // The roots are taken here: the store's folder lists belong to the main thread.
    QStringList activeRoots, inactiveRoots;
    const QSet<QString> paused = pausedFolderIds();
    const QSet<QString> changedDrive = driveChangedFolders();
    for (const LiveFolder& folder : store_.liveFolders()) {
        const QString canonical = chopSlash(FolderWatcher::canonical(folder.path));
        if (paused.contains(folder.id) || changedDrive.contains(folder.id)) {
            // Both the resolved and the stored form are listed: while a drive is away, resolving
            // may not lead to the path the items were recorded under, and they should still be
            // counted as paused.
            inactiveRoots << canonical << folder.path;
        } else {
            activeRoots << canonical;
        }
    }
    store_.imports().beginBusy();
    QPointer<LiveFolders> self(this);
    const bool posted =
        session->post(LibrarySession::Queue::import, [self, session, ids, activeRoots, inactiveRoots, onComplete] {
            const LiveFolderConversion::Outcome outcome =
                LiveFolderConversion::convert(session->db(), ids, activeRoots, inactiveRoots);
            LibrarySession::deliver(self, [self, session, outcome, onComplete] {
                if (!self) return;
                LibraryStore& store = self->store_;
                store.imports().endBusy();
                if (store.session() == session) {
                    // Missing items are reported along with the converted ones because their flag
                    // changed too. Sidecars are refreshed just for the converted items.
                    QStringList changed = outcome.convertedIds + outcome.missingIds;
                    if (!changed.isEmpty()) store.recordsChanged(changed);
                    for (const QString& id : outcome.convertedIds)
                        store.boardFiles().refreshSidecar(id, session); // nothing while writes are closed
                    // A caller that passes onComplete takes over the reporting, so no toast
                    // appears. It is not called when the job was refused or another library is
                    // open by now; conversionFinished is the signal that still comes in those
                    // cases.
                    if (onComplete)
                        onComplete(outcome.counts);
                    else
                        store.showToast(SourceRules::conversionToast(outcome.counts));
                }
                emit self->conversionFinished();
            });
        });
    if (!posted) {
        store_.imports().endBusy();
        emit conversionFinished();
    }
}

void LiveFolders::convertLiveFolderToImport(const QString& id) {
    const LiveFolder* folder = folderById(id);
    if (!folder) return;
    convertToImport(referencedIDs(folder->path));
}

// ---- Relinking ----------------------------------------------------------------------------------------

void LiveFolders::relinkAsset(const QString& id) {
    // The library is checked again after the file is chosen, once for the session here and once
    // for writing in the overload that does the work.
    if (!store_.ensureWritable() || !panels_) return;
    QPointer<LiveFolders> self(this);
    const std::shared_ptr<LibrarySession> session = store_.session();
    panels_->chooseSourceFile(QStringLiteral("Relink"), [self, session, id](std::optional<QString> file) {
        if (self && file && !file->isEmpty() && self->store_.session() == session) self->relinkAsset(id, *file);
    });
}

// Has four outcomes. A file that another item already uses leads to a question; a copied item
// whose copy has the same content gets new source details; one with different content goes to
// replaceCopy_; everything else is read in again through reingest.
void LiveFolders::relinkAsset(const QString& id, const QString& file) {
    if (!store_.ensureWritable()) return;
    LibraryDatabase* db = store_.db();
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!db || !session) return;
    // Stays empty when the item does not exist or the read fails. The hot folder check then does
    // not apply, as it concerns referenced items alone.
    std::optional<qint64> referenced;
    try {
        referenced = db->dbQueue().read([&](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT storage='referenced' FROM asset WHERE id=?"), {id});
        });
    } catch (const std::exception&) {
        referenced.reset();
    }
    if (referenced && *referenced == 1) {
        // A hot folder moves what lands in it to the Trash: a referenced item must not point there.
        const QString chosen = ImportService::canonicalPath(file);
        for (const InboxFolder& hot : store_.inboxFolders()) {
            const QString root = chopSlash(ImportService::canonicalPath(hot.path));
            // The folder itself is tested apart from what lies under it, and both paths are
            // resolved first, so a link into a hot folder is refused as well.
            if (chosen == root || SourceRules::isUnder(chosen, root)) {
                store_.showToast(SourceRules::hotFolderRelinkRefusal());
                return;
            }
        }
    }
    const bool hasTrash = store_.deletion().libraryHasTrash();
    store_.imports().beginBusy();
    QPointer<LiveFolders> self(this);
    // Ends the busy state and reports in one place, so each branch of the job must call it once.
    // True and false give their toasts; an empty value stays silent, for the branches that go on
    // with a question or the replacement of the copy.
    auto finish = [self, session](const QString& id, std::optional<bool> relinked) {
        if (!self) return;
        LibraryStore& store = self->store_;
        store.imports().endBusy();
        if (store.session() == session && relinked) {
            store.recordsChanged({id});
            store.showToast(*relinked ? QStringLiteral("Relinked") : QStringLiteral("Couldn’t relink to that file"));
        }
        emit self->relinkFinished();
    };
    const bool posted = session->post(LibrarySession::Queue::import, [self, session, id, file, hasTrash, finish] {
        LibraryDatabase& database = session->db();
        const QString hash = ImportService::sha256(file);
        const QString canonical = ImportService::canonicalPath(file);
        std::optional<Asset> other, item;
        try {
            other = database.dbQueue().read([&](sql::Connection& c) {
                // The hash is compared only when it is not empty, as otherwise a file without a
                // hash would match any item that has none either. The path is tried both as chosen
                // and resolved, since either may be the recorded one.
                return fetchOne<Asset>(c,
                                       QStringLiteral("SELECT * FROM asset WHERE id <> ? AND ((? <> '' AND contentHash = ?) "
                                                      "OR sourcePath = ? OR sourcePath = ?) LIMIT 1"),
                                       {id, hash, hash, file, canonical});
            });
            if (!other)
                item = database.dbQueue().read([&](sql::Connection& c) {
                    return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id=?"), {id});
                });
        } catch (const std::exception&) {
            other.reset();
            item.reset();
        }
        if (other) {
            const Asset existing = *other;
            LibrarySession::deliver(self, [self, session, id, file, existing, finish] {
                // Called before the question is asked, so the library does not count as busy for
                // as long as the dialog stays open.
                finish(id, std::nullopt);
                if (!self || self->store_.session() != session) return;
                AlertPresenter::Question question;
                question.message = QStringLiteral("This file is already in your library");
                question.informative =
                    SourceRules::alreadyInLibraryInformative(SourceRules::displayName(file), existing.name);
                question.buttons = {QStringLiteral("Reveal in File Manager"), QStringLiteral("Cancel")};
                self->alerts_.ask(question, [self, session, existing](const AlertPresenter::Answer& answer) {
                    if (answer.button == 0 && self && self->store_.session() == session)
                        self->store_.reveal().revealInFinder(existing);
                });
            });
            return;
        }
        const std::optional<QString> copy = item ? database.originalURL(*item) : std::nullopt;
        // Applies only while the copy is really on disk. A copied item that has lost its copy
        // falls through to reingest.
        if (item && item->storage == QLatin1String("copied") && copy && QFileInfo::exists(*copy)) {
            // Equal hashes mean the copy already holds this content, so the file is not copied
            // again: the source columns are updated and the missing flag is cleared.
            if (!hash.isEmpty() && hash == item->contentHash) {
                bool updated = false;
                try {
                    // The number of changed rows decides the result: if the item was deleted while
                    // the job waited, no row matches and the user is told that relinking failed.
                    updated = database.dbQueue().write([&](sql::Connection& c) {
                        return c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                                         {canonical, ImportService::sourceMTime(file), ImportService::fileID(file), id}) > 0;
                    });
                } catch (const std::exception&) {
                    updated = false;
                }
                LibrarySession::deliver(self, [self, session, id, updated, finish] {
                    if (self && updated && self->store_.session() == session)
                        self->store_.boardFiles().refreshSidecar(id, session);
                    finish(id, updated);
                });
                return;
            }
            const QString name = item->name;
            // Different content would replace the copy the library holds, so the job stops here
            // and hands the choice to replaceCopy_, after checking session and writability again.
            // hasTrash was taken before posting and travels along.
            LibrarySession::deliver(self, [self, session, id, file, name, hasTrash, finish] {
                finish(id, std::nullopt);
                if (!self || self->store_.session() != session || !self->store_.ensureWritable()) return;
                if (self->replaceCopy_) self->replaceCopy_(id, name, file, hasTrash);
            });
            return;
        }
        // Reached by referenced items, by copied items without their copy and after a failed read,
        // so the storage kind is asked anew. An unknown answer counts as not referenced.
        std::optional<qint64> isReferenced;
        try {
            isReferenced = database.dbQueue().read([&](sql::Connection& c) {
                return c.scalarInt(QStringLiteral("SELECT storage='referenced' FROM asset WHERE id=?"), {id});
            });
        } catch (const std::exception&) {
            isReferenced.reset();
        }
        const bool asReference = isReferenced && *isReferenced == 1;
        bool relinked = false;
        try {
            ImportService::reingest(id, file, database.root() + QStringLiteral("/assets"), database, !asReference);
            relinked = true;
        } catch (const std::exception& error) {
            logLine(QStringLiteral("relinking item %1 failed: %2").arg(id, QString::fromUtf8(error.what())));
        }
        if (relinked && asReference) {
            try {
                // Records the resolved path of the chosen file. LiveFolderConversion::convert
                // reads a file outside the active live folders only if it is exactly the one the
                // item was last relinked to.
                database.dbQueue().write([&](sql::Connection& c) {
                    c.execute(QStringLiteral("INSERT OR REPLACE INTO relinkedSource (assetId, path) VALUES (?, ?)"),
                              {id, canonical});
                });
            } catch (const std::exception&) {
                // the item is relinked all the same; a later copy then needs its file in a live folder
            }
        }
        LibrarySession::deliver(self, [id, relinked, finish] { finish(id, relinked); });
    });
    // A refused job never reaches finish, so the busy state and the signal are settled here.
    if (!posted) {
        store_.imports().endBusy();
        emit relinkFinished();
    }
}

QString LiveFolders::pausedLiveSkipMessage(int n) { return SourceRules::pausedLiveSkipMessage(n); }
QString LiveFolders::untrustedSkipMessage(int n) { return SourceRules::untrustedSkipMessage(n); }
QString LiveFolders::portableMissingMessage(int n) { return SourceRules::portableMissingMessage(n); }

} // namespace ostrel
