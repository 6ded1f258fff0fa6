/*
 * Keeps the hot folder list of the open library: adding, relocating, removing, configuring and
 * starting folders. The two operations that ask for a place go through the chooser and then
 * continue in their path-taking counterparts, which check source conflicts, library overlap and
 * the Trash before writing. Changes go to the catalog first and are followed by a reload of the
 * store's folder list, because watches and panels follow that list. Importing and counting are
 * handed to the callbacks in `passes_`, so a folder must be written and reloaded before a pass is
 * asked for.
 */
#include "folders/HotFolderManagement.h"

#include "folders/FolderWatcher.h"
#include "folders/HotPanelRules.h"
#include "folders/PathMatch.h"
#include "folders/SourceFolders.h"

#include "catalog/LibraryDatabase.h"
#include "platform/CatalogDate.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "session/LibrarySession.h"
#include "store/FileChooser.h"
#include "store/LibraryStore.h"

#include <QDateTime>
#include <QTimer>

namespace ostrel {

namespace {

QString hotFolderName(const QString& path) { return PathMatch::lastComponent(path); }

const QString noTrashToast = QStringLiteral("Hot Folders need a location with a Trash. Network shares often don’t have one");

// A new folder waits for its settings: nothing is imported until Run Now.
QString newFolderConfig() {
    HotFolderConfig config;
    config.started = false;
    return QString::fromUtf8(config.toJsonText());
}

} // namespace

// Starts with the system Trash; `setTrash` can put another in its place later.
HotFolderManagement::HotFolderManagement(LibraryStore& store, SourceFolders& sources, QObject* parent)
    : QObject(parent), store_(store), sources_(sources), trash_(Trash::system()) {}

HotFolderManagement::~HotFolderManagement() = default;

HotFolderManagement& HotFolderManagement::install(LibraryStore& store) {
    // Repeated calls return the same object. The store is its parent, so the store deletes it.
    if (HotFolderManagement* existing = of(store))
        return *existing;
    return *new HotFolderManagement(store, SourceFolders::install(store), &store);
}

HotFolderManagement* HotFolderManagement::of(const LibraryStore& store) {
    // Looks at direct children only, which is where `install` puts the object by passing the store
    // as parent.
    return store.findChild<HotFolderManagement*>(QString(), Qt::FindDirectChildrenOnly);
}

std::optional<InboxFolder> HotFolderManagement::folder(const QString& id) const {
    // The result is a copy, so callers can still read the old path or name after the list has been
    // reloaded.
    for (const InboxFolder& f : store_.inboxFolders())
        if (f.id == id)
            return f;
    return std::nullopt;
}

bool HotFolderManagement::hotFolderIsPaused(const QString& id) const {
    const auto record = folder(id);
    return record && !record->cfg().started;
}

// With no Trash object set, each path passes this check.
bool HotFolderManagement::volumeHasTrash(const QString& path) { return !trash_ || trash_->volumeHasTrash(path); }

void HotFolderManagement::requestBacklog(const QString& id, QPointer<QObject> receiver,
                                         std::function<void(const HotFolderBacklog&)> done) {
    if (passes_.requestBacklog) {
        passes_.requestBacklog(id, std::move(receiver), std::move(done));
        return;
    }
    // No passes to ask: the empty backlog, answered later as a computed one would be.
    QTimer::singleShot(0, this, [receiver, done = std::move(done)] {
        // `receiver` turns null once its object is deleted, and `done` may rely on that object, so
        // the answer is then dropped.
        if (receiver)
            done(HotFolderBacklog{});
    });
}

void HotFolderManagement::noteDropTick() { emit hotFolderDropTickChanged(); }

// ---- add --------------------------------------------------------------------------------------------

void HotFolderManagement::addInboxFolder() {
    if (!store_.ensureWritable() || !chooser_)
        return;
    // The choice may arrive after this object is gone; the guarded pointer turns the callback into
    // a no-op in that case.
    QPointer<HotFolderManagement> self(this);
    chooser_->choose({.folders = true, .multiple = false, .acceptLabel = QStringLiteral("Choose")},
                     [self](const QStringList& paths) {
                         if (self && !paths.isEmpty())
                             self->addInboxFolderAt(paths.first());
                     });
}

void HotFolderManagement::addInboxFolderAt(const QString& path) {
    // No folder id is given because the folder has no record yet; relocating passes its own id
    // here.
    if (auto conflict = sources_.sourceConflictMessage(path, std::nullopt)) {
        store_.showToast(*conflict);
        return;
    }
    if (!sources_.checkLibraryOverlap(path, true))
        return;
    if (!volumeHasTrash(path)) {
        store_.showToast(noTrashToast);
        return;
    }
    // Checked again although `addInboxFolder` did so: this method can be called directly, and the
    // library may have changed while the chooser was open.
    if (!store_.ensureWritable() || !store_.session())
        return;
    // Made before the write because the drive binding, the selection and the backlog request below
    // all need the same id.
    const QString id = newUuid();
    try {
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT OR IGNORE INTO inboxFolder (id, path, createdAt, config) VALUES (?, ?, ?, ?)"),
                      {id, path, formatCatalogDate(QDateTime::currentDateTimeUtc()), newFolderConfig()});
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("adding hot folder failed: %1").arg(QString::fromUtf8(error.what())));
        store_.showToast(QStringLiteral("Couldn’t add “%1” — try again").arg(hotFolderName(path)));
        return;
    }
    // The usage mark and the drive binding are set before the reload, so they are in place when
    // the watch is armed.
    sources_.markSourceFoldersUsedHere({id});
    sources_.bindDriveHere(id, FolderWatcher::volumeIdentity(path).value_or(QString()));
    store_.loadInboxFolders(); // arms the folder's watch: the active roots follow the lists
    // Selected after the reload, when the list has been read again with the new row.
    store_.setSelection(Sel::hotFolder(id));
    // The count is taken away from the GUI thread: a large folder would freeze the window.
    requestBacklog(id, this, [this](const HotFolderBacklog& backlog) {
        if (auto toast = HotPanelRules::addedToast(backlog.waiting))
            store_.showToast(*toast);
    });
}

// ---- relocate ---------------------------------------------------------------------------------------

void HotFolderManagement::relocateInboxFolder(const QString& id) {
    if (!store_.ensureWritable())
        return;
    const auto record = folder(id);
    // Despite its name, `refuseIfPausedHere` lets the operation go on when it returns true; false
    // ends it here.
    if (!record || !sources_.refuseIfPausedHere(id, hotFolderName(record->path)) || !chooser_)
        return;
    QPointer<HotFolderManagement> self(this);
    chooser_->choose(FileChooser::relocation(hotFolderName(record->path)),
                     [self, id](const QStringList& paths) {
                         if (self && !paths.isEmpty())
                             self->relocateInboxFolderTo(id, paths.first());
                     });
}

void HotFolderManagement::relocateInboxFolderTo(const QString& id, const QString& chosen) {
    const auto record = folder(id);
    // The folder may have been removed while the chooser was open.
    if (!record)
        return;
    const QString newRoot = FolderWatcher::canonical(chosen);
    // Both sides are compared in canonical form, so picking the place the folder already has ends
    // without a write or a toast.
    if (newRoot == FolderWatcher::canonical(record->path))
        return;
    if (auto conflict = sources_.sourceConflictMessage(newRoot, id)) {
        store_.showToast(*conflict);
        return;
    }
    if (!sources_.checkLibraryOverlap(newRoot, true))
        return;
    if (!volumeHasTrash(chosen)) {
        store_.showToast(noTrashToast);
        return;
    }
    if (!store_.ensureWritable() || !store_.session())
        return;
    try {
        // Only the path changes. The id, the settings and the `started` flag stay, so a started
        // folder goes on importing at its new place without another Run Now. The row keeps the
        // path as chosen; the canonical form serves the checks and the drive binding.
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE inboxFolder SET path = ? WHERE id = ?"), {chosen, id});
        });
    } catch (const std::exception& error) {
        // The watch follows the folder list, which still names the old path: it stays watched there.
        logLine(QStringLiteral("relocating hot folder %1 failed, nothing changed: %2")
                    .arg(id, QString::fromUtf8(error.what())));
        // `record` was copied before the write, so the toast names the old place, which is still
        // the current one.
        store_.showToast(QStringLiteral("Couldn’t relocate “%1” — nothing was changed").arg(hotFolderName(record->path)));
        return;
    }
    // Rebound before the reload and the drain; otherwise the folder would still be tied to the
    // drive of its old place when the pass checks the volume.
    sources_.bindDriveHere(id, FolderWatcher::volumeIdentity(newRoot).value_or(QString()));
    sources_.forgetDriveChange(id);
    store_.loadInboxFolders(); // moves the watch to the new root
    // Comes after the reload because a pass finds its folder by path in the loaded list.
    if (passes_.drain)
        passes_.drain(chosen); // runs only when the folder is started
    store_.showToast(QStringLiteral("Relocated “%1”").arg(hotFolderName(chosen)));
}

// ---- remove -----------------------------------------------------------------------------------------

void HotFolderManagement::removeInboxFolder(const QString& id) {
    if (!store_.ensureWritable() || !store_.session())
        return;
    // Supplies only the name for the failure toast; a missing record does not stop the delete.
    const auto record = folder(id);
    try {
        // Both deletes belong to one write, so the folder's counters go together with its row.
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM inboxFolder WHERE id = ?"), {id});
            c.execute(QStringLiteral("DELETE FROM hotFolderCounter WHERE inboxId = ?"), {id});
        });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("removing hot folder %1 failed: %2").arg(id, QString::fromUtf8(error.what())));
        store_.showToast(QStringLiteral("Couldn’t remove “%1” — try again")
                             .arg(record ? hotFolderName(record->path) : QStringLiteral("folder")));
        return;
    }
    sources_.forgetDriveChange(id);
    // The selection moves away before the reload, so it does not name a folder that has left the
    // list. Another selection is left alone.
    if (store_.selection() == Sel::hotFolder(id))
        store_.setSelection(Sel::all());
    store_.loadInboxFolders(); // also ends the watch: the active roots are rebuilt from the lists
}

// ---- settings and Run Now ---------------------------------------------------------------------------

bool HotFolderManagement::setHotFolderConfig(const QString& id, HotFolderConfig config) {
    if (!store_.ensureWritable()) {
        store_.loadInboxFolders(); // a panel showing the folder puts the stored settings back
        return false;
    }
    const auto record = folder(id);
    if (!record || !store_.session())
        return false;
    // Saving settings never starts or stops a folder.
    config.started = record->cfg().started;
    bool written = false;
    try {
        store_.session()->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE inboxFolder SET config = ? WHERE id = ?"),
                      {QString::fromUtf8(config.toJsonText()), id});
        });
        // Reached only when the write did not throw, so a reported failure returns false.
        written = true;
    } catch (const std::exception& error) {
        store_.reportWriteFailure(error);
    }
    // Runs after a failed write too, which brings the stored settings back into the list.
    store_.loadInboxFolders();
    return written;
}

void HotFolderManagement::runHotFolderNow(const QString& id) {
    if (!store_.ensureWritable())
        return;
    const auto record = folder(id);
    if (!record || !store_.session() || !sources_.refuseIfPausedHere(id, hotFolderName(record->path)))
        return;
    // A copy of the stored settings: just `started` changes, and the rest is written back as it
    // was.
    HotFolderConfig config = record->cfg();
    // The flag is stored on the first run only; later runs go straight to the pass.
    if (!config.started) {
        config.started = true;
        try {
            store_.session()->db().dbQueue().write([&](sql::Connection& c) {
                c.execute(QStringLiteral("UPDATE inboxFolder SET config = ? WHERE id = ?"),
                          {QString::fromUtf8(config.toJsonText()), id});
            });
        } catch (const std::exception& error) {
            store_.reportWriteFailure(error);
            // Without the stored flag no pass is run, or files would be imported while the catalog
            // still calls the folder not started.
            return;
        }
        // Reloaded before the pass, which takes its settings from the list.
        store_.loadInboxFolders();
    }
    if (passes_.runNow)
        passes_.runNow(id);
}

} // namespace ostrel
