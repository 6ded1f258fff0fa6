// The repairs that follow an opening: leftover clean-up (launch only), orientation repair and the copy
// repair (stale collection links, missing board files); and replacing an item's copy in the library.

#include "catalog/RecordRows.h"
#include "lifecycle/LibraryLifecycle.h"
#include "lifecycle/LeftoverSweep.h"
#include "lifecycle/OrientationPending.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/StagingFolders.h"
#include "catalog/sql/DatabaseQueue.h"
#include "catalog/sql/Sqlite.h"
#include "import/ImportService.h"
#include "import/Ingest.h"
#include "session/LibraryFolders.h"
#include "session/LifecycleClock.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>


#include <vector>

namespace ostrel {

namespace {

// Rows per read or write of a repair: a few milliseconds each, so an edit made meanwhile waits for the
// catalog no longer than a frame.
constexpr int rowsPerStep = 2048;
// Ids per chunk when the pending list is worked through. Each id takes one bound variable of an IN
// list, and SQLite limits how many a statement may have, so this cannot simply be raised to
// rowsPerStep.
constexpr int chunkSize = 900;

// QSettings can hand back a list of one entry as a plain string, so a non-empty string becomes a
// list of one. A missing key or a value of another type gives an empty list, which the callers
// read as "not done yet".
QStringList stringList(QSettings& prefs, const QString& key) {
    const QVariant value = prefs.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty() ? QStringList() : QStringList{value.toString()};
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList) return {};
    return value.toStringList();
}

// A lock left unreleased says the library's last session was killed or crashed: a sidecar it had not
// written yet (a re-render's, an import's) is missing now.
bool endedEarly(LibrarySession& session) {
    // No prior lock at all counts as a regular end: there was no session that could have left a
    // sidecar unwritten.
    const std::optional<LibraryLockInfo>& prior = session.db().priorLock();
    return prior && !prior->released;
}

} // namespace

// ---- Leftover clean-up ----------------------------------------------------------------------------------

void LibraryLifecycle::reconcileOrphanDirs(bool skipAssetSweep) {
    // A view-only library is left untouched, since its files may belong to another holder at the
    // moment. The other repairs start with the same check.
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    LeftoverSweep::Options sweep;
    // A rebuild still to finish recovers the folders without rows itself.
    sweep.skipItemFolders =
        skipAssetSweep || QFileInfo::exists(session->root() + u'/' + QLatin1String(rebuildMarkerFile));
    sweep.now = clock_.now();
    // Judged before posting, from the lock record the session found, so the sweep itself does not
    // need to know about locks.
    sweep.completeSidecars = endedEarly(*session);
    QPointer<LibraryLifecycle> self(this);
    // The task owns the session and the Trash, so both outlive a switch or quit. `self` is only a
    // guarded pointer and is looked at again after delivery, not on the work queue.
    session->post(LibrarySession::Queue::work, [self, session, trash, sweep] {
        const LeftoverSweep::Result result = LeftoverSweep::run(*session, *trash, sweep);
        if (!result.sidecarsQueued.isEmpty())
            logLine(QStringLiteral("%1 item%2 of %3 had no sidecar after the last session ended early; "
                                   "rewriting them")
                        .arg(result.sidecarsQueued.size())
                        .arg(result.sidecarsQueued.size() == 1 ? QString() : QStringLiteral("s"))
                        .arg(session->root()));
        const int moved = result.movedToTrash;
        LibrarySession::deliver(self, [self, moved] {
            if (!self) return;
            if (moved >= 1)
                self->store_.showToast(
                    QStringLiteral("Moved %1 leftover folder%2 from an interrupted import to the Trash")
                        .arg(moved)
                        .arg(moved == 1 ? QString() : QStringLiteral("s")));
            // Emitted even when nothing was moved, so that whoever waits for the pass sees it end.
            emit self->backgroundWorkFinished();
        });
    });
}

// Uses the same sweep as `reconcileOrphanDirs`, narrowed to the sidecars, and does nothing when
// the last session released its lock. It reports nothing back: no toast and no
// `backgroundWorkFinished`.
void LibraryLifecycle::completeMissingSidecars() {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session || !endedEarly(*session)) return;
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    session->post(LibrarySession::Queue::work, [session, trash] {
        LeftoverSweep::Options sidecars;
        // Item folders and staging folders are both switched off, so this run does not take up the
        // leftovers that `reconcileOrphanDirs` deals with.
        sidecars.skipItemFolders = true;
        sidecars.staging = false;
        sidecars.completeSidecars = true;
        LeftoverSweep::run(*session, *trash, sidecars);
    });
}

// ---- Orientation repair -------------------------------------------------------------------------------

void LibraryLifecycle::repairRotatedImageDimensionsIfNeeded() {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    QSettings& prefs = store_.prefs();
    // The standardized path is the library's name in the preference list; looking it up by the raw
    // root could miss an entry and repeat the full pass.
    const QString key = LibraryFolders::standardized(session->root());
    // Tells the two modes apart: false measures every candidate row once, true only retries the
    // ids whose originals were not available before.
    const bool done = stringList(prefs, QStringLiteral("orientationRepairedLibraries")).contains(key);
    // The list once lived in the preferences, which every start-up reads whole.
    OrientationPending::migrateFromPreferences(prefs, key, session->root());
    // Checked after the migration, so that a list just moved out of the preferences still counts.
    // A library repaired in full and without a pending list costs no more than this test.
    if (done && !QFileInfo::exists(session->root() + u'/' + QLatin1String(OrientationPending::fileName)))
        return;
    QPointer<LibraryLifecycle> self(this);
    // A copy of the shared pointer keeps the flag alive for the pass even when this object is
    // destroyed first.
    auto writesOpen = writesOpen_;
    session->post(LibrarySession::Queue::work, [self, session, key, done, writesOpen] {
        // Square items are left out, because a quarter turn does not change their size. Both modes
        // append their own condition to this text, and `read` takes the columns by position, so
        // the order here must match it.
        const QString select = QStringLiteral("SELECT rowid, id, storage, sourcePath, ext, width, height FROM asset "
                                              "WHERE kind = 'image' AND width > 0 AND "
                                              "height > 0 AND width <> height");
        // Only what locating the original and comparing sizes needs, a step of rows at a time: a
        // library's worth of whole item records would cost tens of megabytes while the window is shown.
        struct Candidate {
            QString id, storage, sourcePath, ext;
            qint64 width = 0, height = 0;
        };
        // Holds the new size only. The old one is the same pair swapped, which is what the guard
        // of the update relies on.
        struct Fix {
            QString id;
            qint64 width, height;
        };
        // Asked again before each write, since writes can close while originals are being
        // measured.
        const auto open = [&] { return writesOpen->load() && session->writesOpen(); };
        OrientationPending::Lines stillPending; // a few dozen bytes an id: the list may be long
        QStringList fixedIds;
        // Measures the originals of one step's candidates (outside the catalog), then writes that
        // step's fixes in a transaction of their own; false when the catalog failed or writes closed.
        const auto repairStep = [&](const std::vector<Candidate>& candidates) {
            std::vector<Fix> fixes;
            // One record is reused for all candidates and carries only the fields set below; the
            // rest of it must not be relied on here.
            Asset a;
            for (const Candidate& c : candidates) {
                a.id = c.id;
                a.storage = c.storage;
                a.sourcePath = c.sourcePath;
                a.ext = c.ext;
                a.width = c.width;
                a.height = c.height;
                const std::optional<QString> original = session->db().originalURL(a);
                if (!original) continue;
                const QSize size = ImportService::dimensions(*original);
                // A size of 0 × 0 means the original could not be measured. It stays pending only
                // when it is merely not available now; otherwise the item drops out and is not
                // tried again by the pending pass.
                if (size.width() == 0 && size.height() == 0) {
                    if (DeletionRules::originalNotAvailableNow(*original)) stillPending.add(a.id);
                    continue;
                }
                if (size.width() == size.height()) continue;
                // Only an exact swap is a fix: a row of 4000 × 3000 whose file measures 3000 ×
                // 4000 gets 3000 × 4000. A file of 2000 × 1500 differs in another way and leaves
                // the row alone.
                if (a.width == size.height() && a.height == size.width())
                    fixes.push_back({a.id, size.width(), size.height()});
            }
            if (!open()) return false; // the whole repair runs again later
            // A step without fixes is a success, so the walk goes on to the next rows.
            if (fixes.empty()) return true;
            try {
                // For a fix to 3000 × 4000 the row must still read 4000 × 3000, so the new height
                // is bound again as the old width and the new width as the old height.
                session->db().dbQueue().write([&](sql::Connection& db) {
                    // The guard on the old size leaves alone a row an edit changed meanwhile.
                    for (const Fix& fix : fixes)
                        db.execute(
                            QStringLiteral(
                                "UPDATE asset SET width = ?, height = ? WHERE id = ? AND width = ? AND "
                                "height = ?"),
                            {fix.width, fix.height, fix.id, fix.height, fix.width});
                });
            } catch (const std::exception&) {
                return false;
            }
            // Filled only after the transaction went through, so a step that failed asks for no
            // sidecar refresh.
            for (const Fix& fix : fixes)
                fixedIds.append(fix.id);
            return true;
        };
        // Reads one step into memory and ends the catalog read before any file is opened.
        // `lastRow` receives the rowid of the last row and keeps its value when there are no rows;
        // the pending pass does not page by rowid and passes null.
        const auto read = [&](const QString& sql, const std::vector<sql::Value>& args, qint64* lastRow) {
            std::vector<Candidate> out;
            session->db().dbQueue().read([&](sql::Connection& db) {
                sql::Statement s = db.prepare(sql);
                s.bindAll(std::span<const sql::Value>(args.data(), args.size()));
                while (s.step()) {
                    if (lastRow) *lastRow = s.int64(0);
                    out.push_back({s.text(1), s.text(2), s.text(3), s.text(4), s.int64(5), s.int64(6)});
                }
            });
            return out;
        };
        bool finished = true;
        // Stays 0 in the full pass, so there the list is written as soon as one id is pending. In
        // the pending pass 12 ids of which 9 remain are written again, while 12 of 12 are not.
        qsizetype pendingCount = 0; // ids the list held when the repair started
        try {
            if (!done) {
                // Every candidate, in steps along the rows.
                for (qint64 after = 0;;) {
                    // `after` is both the bound start and the place for the new one: its value is
                    // copied into the arguments before the read overwrites it. Paging by rowid is
                    // not upset by the fixes, which change only sizes.
                    const std::vector<Candidate> step =
                        read(select + QStringLiteral(" AND rowid > ? ORDER BY rowid LIMIT %1").arg(rowsPerStep),
                             {after}, &after);
                    // Steps written earlier stay. When the whole pass runs again, their rows match
                    // the measured files and need no fix.
                    if (!repairStep(step)) {
                        finished = false;
                        break;
                    }
                    // A short step is the last one: 5000 candidates come as 2048, 2048 and 904.
                    // With exactly 4096, a third, empty step ends the loop.
                    if (step.size() < size_t(rowsPerStep)) break;
                }
            } else {
                OrientationPending::forEachChunk(session->root(), chunkSize, [&](const QStringList& chunk) {
                    // Counts the ids of the list, not the rows found. An id whose item is gone or
                    // no longer matches the select yields no row and so falls off the list.
                    pendingCount += chunk.size();
                    std::vector<sql::Value> args(chunk.begin(), chunk.end());
                    finished = repairStep(read(select + QStringLiteral(" AND id IN (") +
                                                   sql::placeholders(chunk.size()) + u')',
                                               args, nullptr));
                    return finished;
                });
                // An empty list leaves nothing to record or show, so the pass ends without a
                // signal.
                if (pendingCount == 0) return;
            }
        } catch (const std::exception&) {
            finished = false; // nothing recorded: the whole repair runs again at the next opening
        }
        // What stays pending is a part of what was, in its order: the same count is the same list.
        if (finished && session->writesOpen() && stillPending.count() != pendingCount)
            OrientationPending::write(session->root(), stillPending);
        // A pass that broke off may still have fixed rows in earlier steps; those must reach the
        // sidecars and the store, so only one that fixed nothing ends here.
        if (!finished && fixedIds.isEmpty()) return;
        LibrarySession::deliver(self, [self, session, key, fixedIds, finished] {
            if (!self) return;
            LibraryStore& store = self->store_;
            QSettings& prefs = store.prefs();
            // Read again rather than carried over from the start, because another library may have
            // been added while the pass ran.
            QStringList repaired = stringList(prefs, QStringLiteral("orientationRepairedLibraries"));
            // Only a finished pass marks the library as done. Otherwise the next opening would
            // turn to the pending list and miss the rows not yet measured.
            if (finished && !repaired.contains(key)) {
                repaired.append(key);
                prefs.setValue(QStringLiteral("orientationRepairedLibraries"), repaired);
            }
            if (!fixedIds.isEmpty()) {
                // The sidecars belong to the session that was repaired and are refreshed even
                // after a switch; the store's records are reloaded only while it still shows that
                // library.
                for (const QString& id : fixedIds)
                    store.boardFiles().refreshSidecar(id, session); // nothing while writes are closed
                if (store.session() == session) store.recordsChanged(fixedIds);
            }
            emit self->backgroundWorkFinished();
        });
    });
}

// ---- Copy repair ----------------------------------------------------------------------------------------

void LibraryLifecycle::repairPortableCopies() {
    if (store_.viewOnlyReason()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    const QString key = LibraryFolders::standardized(session->root());
    const bool done = stringList(store_.prefs(), QStringLiteral("boardFilesRefreshedLibraries")).contains(key);
    // Collected before posting, because background passes must not touch the store. The ids become
    // file names below, so an empty one, one over 128 characters or one that `isSafe` turns down
    // is left out.
    QStringList collections;
    for (const Folder& folder : store_.folders())
        if (!folder.id.isEmpty() && folder.id.size() <= 128 && IDValidation::isSafe(folder.id))
            collections.append(folder.id);
    // Looks at all collections, including those left out above. A library without any is not
    // recorded as refreshed, so its one-time pass stays due.
    const bool anyCollection = !store_.folders().empty();
    QPointer<LibraryLifecycle> self(this);
    session->post(LibrarySession::Queue::work, [self, session, key, done, collections, anyCollection] {
        // Items whose collection link names a collection that does not hold them, a step of rows at a
        // time along the index on the link, each step read and cleared in one short transaction.
        QStringList stale;
        // The place reached, as a pair: many items can share one collection, and the rowid lets a
        // step resume in the middle of it.
        QString afterFolder;
        qint64 afterRow = 0;
        try {
            for (bool more = true; more && session->writesOpen();) {
                // Finding and clearing share one write transaction, so no edit can add the
                // membership between the check and the update.
                session->db().dbQueue().write([&](sql::Connection& db) {
                    // An item without a link has a NULL folderId, for which the comparison is not
                    // true, so such rows are not read at all.
                    sql::Statement s = db.prepare(QStringLiteral(
                        "SELECT folderId, rowid, id, EXISTS (SELECT 1 FROM collectionItem c WHERE "
                        "c.collectionId = asset.folderId AND c.assetId = asset.id) FROM asset\n"
                        "WHERE (folderId, rowid) > (?, ?) ORDER BY folderId, rowid LIMIT %1")
                                                      .arg(rowsPerStep));
                    s.bindAll({afterFolder, afterRow});
                    // Collected first and updated after the loop, since clearing folderId changes
                    // the very order the statement is walking along.
                    QStringList step;
                    int rows = 0;
                    while (s.step()) {
                        // Counts every row read, not just the stale ones; the test for a further
                        // step depends on it.
                        ++rows;
                        afterFolder = s.text(0);
                        afterRow = s.int64(1);
                        if (!afterFolder.isEmpty() && s.int64(3) == 0) step.append(s.text(2));
                    }
                    for (const QString& id : step)
                        db.execute(QStringLiteral("UPDATE asset SET folderId = NULL WHERE id = ?"), {id});
                    stale += step;
                    // A full step may have more behind it. With 2048 rows read another step
                    // follows, with 2047 the walk is over.
                    more = rows == rowsPerStep;
                });
            }
        } catch (const std::exception&) {
            // The steps written stay; the rest is cleared at the next opening.
        }
        // Board files: those never written by this program (and, once, every one) are written.
        const QString boards = session->root() + QStringLiteral("/boards/");
        QStringList missing;
        for (const QString& id : collections) {
            // A hidden file named like this is what iCloud Drive leaves in place of one that is
            // not downloaded. The board file exists then, so it is not written anew.
            if (QFileInfo::exists(boards + u'.' + id + QStringLiteral(".json.icloud"))) continue;
            if (done && QFileInfo::exists(boards + id + QStringLiteral(".json"))) continue;
            missing.append(id);
        }
        LibrarySession::deliver(self, [self, session, key, done, stale, missing, anyCollection] {
            if (!self) return;
            LibraryStore& store = self->store_;
            // After a switch nothing is applied to the store. The library is not recorded either,
            // so a one-time refresh still due comes at its next opening.
            if (store.session() == session) {
                // The catalog rows are already cleared; this brings the store's own copies in line
                // without a reload.
                store.patchLocal(stale, [](Asset& a) { a.folderId.reset(); });
                for (const QString& id : stale)
                    store.boardFiles().refreshSidecar(id, session);
                for (const QString& id : missing)
                    store.boardFiles().queueBoardSidecar(id);
                if (!done && anyCollection) {
                    QSettings& prefs = store.prefs();
                    QStringList refreshed = stringList(prefs, QStringLiteral("boardFilesRefreshedLibraries"));
                    if (!refreshed.contains(key)) {
                        refreshed.append(key);
                        prefs.setValue(QStringLiteral("boardFilesRefreshedLibraries"), refreshed);
                    }
                }
            }
            emit self->backgroundWorkFinished();
        });
    });
}

// ---- Replacing an item's copy ----------------------------------------------------------------------------

void LibraryLifecycle::confirmReplaceLibraryCopy(const QString& itemName, bool noTrash,
                                                 std::function<void(bool)> answered) {
    // `noTrash` changes only the wording. Whether the old copy really goes to the Trash is decided
    // by what the caller passes to `replaceLibraryCopy`.
    AlertPresenter::Question question;
    question.message = QStringLiteral("Replace “") + itemName + QStringLiteral("”?");
    question.informative =
        noTrash ? QStringLiteral(
                      "The file you chose replaces the copy in your library. The old copy will be deleted "
                      "permanently, because this library’s location has no Trash.")
                : QStringLiteral(
                      "The file you chose replaces the copy in your library. The old copy will be moved to "
                      "the Trash.");
    // The answer is matched by position, and 0 means "Replace". Reordering these without changing
    // the test below would turn "Cancel" into a replacement.
    question.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
    alerts_.ask(question, [answered = std::move(answered)](const AlertPresenter::Answer& answer) {
        answered(answer.button == 0);
    });
}

// Checks on the main thread, then works on the import queue: load the item, put the old copy in
// the Trash when asked, ingest the chosen file. Each way out of the queued work calls `finish`
// once, which balances `beginBusy`.
void LibraryLifecycle::replaceLibraryCopy(const QString& id, const QString& chosenFile, bool trashOld) {
    if (!store_.ensureWritable()) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    std::shared_ptr<Trash> trash = options_.trash ? options_.trash : Trash::system();
    QPointer<LibraryLifecycle> self(this);
    store_.imports().beginBusy();
    // Called on the import queue and passes its work on to the main thread. The busy state ends
    // whichever library is shown; the reload and the toast are dropped after a switch, as they
    // concern the old library.
    auto finish = [self, session, id](std::optional<QString> toast, bool reload) {
        LibrarySession::deliver(self, [self, session, toast, reload, id] {
            if (!self) return;
            self->store_.imports().endBusy();
            if (self->store_.session() == session) {
                if (reload) self->store_.recordsChanged({id}); // re-ingested in place
                if (toast) self->store_.showToast(*toast);
            }
            emit self->backgroundWorkFinished();
        });
    };
    const bool posted = session->post(LibrarySession::Queue::import, [session, trash, id, chosenFile,
                                                                      trashOld, finish] {
        LibraryDatabase& db = session->db();
        std::optional<Asset> asset;
        // A failed read leaves `asset` empty and is then treated like an item that is gone.
        try {
            asset = db.dbQueue().read([&](sql::Connection& c) {
                return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
            });
        } catch (const std::exception&) {
        }
        if (!asset) {
            finish(std::nullopt, false); // deleted meanwhile
            return;
        }
        if (trashOld) {
            // The old copy reaches the Trash under the item's readable name, by way of a staging folder.
            const QString staging = db.assetsPath() + QStringLiteral("/.staging-relink-") + newUuid();
            StagingFolders::Claim claim(staging);
            // A slash would split the file name into folders. An item "Plan 3/4: roof" with the
            // extension "png" becomes "Plan 3-4- roof.png".
            QString name = asset->name;
            name.replace(u'/', u'-').replace(u':', u'-');
            if (name.isEmpty()) name = QStringLiteral("original");
            if (!asset->ext.isEmpty()) name += u'.' + asset->ext;
            QString failure;
            const std::optional<QString> original = db.originalURL(*asset);
            if (!QDir().mkpath(staging))
                failure = QStringLiteral("couldn’t create ") + staging;
            else if (!original || !QFile::copy(*original, staging + u'/' + name))
                failure = QStringLiteral("couldn’t copy the old original");
            else {
                try {
                    // What goes to the Trash is the copy in the staging folder. The library's own
                    // original stays in place until the ingest, so a refusal here leaves the item
                    // whole.
                    trash->moveToTrash(staging + u'/' + name);
                } catch (const std::exception& error) {
                    failure = QString::fromUtf8(error.what());
                }
            }
            // Runs after success and failure alike, since a copy the Trash refused is still in the
            // folder.
            QDir(staging).removeRecursively();
            if (!failure.isEmpty()) {
                logLine(QStringLiteral("relink couldn't move the old copy of %1 to the Trash: %2")
                            .arg(id, failure));
                finish(QStringLiteral("Couldn’t move the old copy to the Trash, so nothing was changed"),
                       false);
                return;
            }
        }
        bool failed = false;
        try {
            ImportService::reingest(id, chosenFile, db.assetsPath(), db, true, {},
                                    &session->queue(LibrarySession::Queue::sidecar));
        } catch (const std::exception& error) {
            logLine(QStringLiteral("couldn’t relink %1: %2").arg(id, QString::fromUtf8(error.what())));
            failed = true;
        }
        // The reload is asked for after a failure too, so the store shows what the catalog holds
        // by then.
        finish(failed ? QStringLiteral("Couldn’t relink to that file") : QStringLiteral("Relinked"), true);
    });
    // A refused post never runs the task, and with it `finish`, so the busy state has to be ended
    // here.
    if (!posted) store_.imports().endBusy();
}

} // namespace ostrel
