/*
 * Opens a library folder's catalog and then guards how this process may use it, tying one SQLite
 * connection to a lock record kept in the folder. The opening steps pass an AccessVerdict along:
 * it is judged from the file system, the lock and the catalog's sync state, and opening the
 * catalog can still lower it to read-only. The folders must exist before the judging, because a
 * missing "assets" counts as not writable, and the copy has to be taken before migrating.
 * Afterwards one mutex guards the access and the held record, and it is let go before any lock
 * file work is handed to the lock queue.
 */
#include "catalog/LibraryDatabase.h"

#include "catalog/CatalogSchema.h"
#include "catalog/IdValidation.h"
#include "catalog/Records.h"
#include "platform/RemovableDrives.h"
#include "platform/SerialQueue.h"
#include "platform/VolumeInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>

namespace ostrel {

namespace {

// Folders that already exist are no error; the error_code form is used so that the exception
// carries this message and path.
void createFolder(const QString& path) {
    std::error_code error;
    const std::filesystem::path fsPath(path.toStdString());
    std::filesystem::create_directories(fsPath, error);
    if (error) throw std::filesystem::filesystem_error("cannot create the library folder", fsPath, error);
}

// The opening's writability test: the volume is not read-only, the folder and "assets" can be written,
// and so can the catalog when it exists.
bool filesWritable(const QString& root, const QString& dbPath, bool dbExists) {
    // A volume whose state cannot be told counts as writable here; the folder checks below still
    // decide.
    if (VolumeInfo::isReadOnly(root).value_or(false)) return false;
    if (!QFileInfo(root).isWritable()) return false;
    if (!QFileInfo(root + QStringLiteral("/assets")).isWritable()) return false;
    // A catalog that doesn't exist yet is no obstacle, since a writable opening creates it.
    if (dbExists && !QFileInfo(dbPath).isWritable()) return false;
    return true;
}

// SQLite gives this extended code when a leftover journal has to be rolled back first but the
// database cannot be written.
bool isReadOnlyRollback(const sql::DatabaseError& error) {
    return error.extendedCode() == SQLITE_READONLY_ROLLBACK;
}

// Copies the catalog aside before a schema migration and keeps the four newest earlier copies. Best
// effort: no failure here stops the open.
void snapshotBeforeMigration(const QString& dbPath, const QString& root) {
    const QString backups = root + QStringLiteral("/Backups");
    const QString name =
        QStringLiteral("pre-migration-") +
        QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    const QString folder = backups + u'/' + name;
    if (!QDir().mkpath(folder)) return;
    // Committed changes can still sit in the "-wal" file, so the main file alone could be an
    // incomplete copy.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString source = dbPath + suffix;
        if (QFileInfo::exists(source)) QFile::copy(source, folder + u'/' + QFileInfo(source).fileName());
    }

    const QDir dir(backups);
    if (!dir.exists()) return;
    struct Candidate {
        QString name;
        QDateTime created;
    };
    std::vector<Candidate> candidates;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The copy just made is left out of the count, so up to five remain: with six earlier
        // ones, indexes 4 and 5 of the sorted list go, leaving four and the new one.
        if (!entry.fileName().startsWith(QLatin1String("pre-migration-")) || entry.fileName() == name)
            continue;
        QDateTime created = entry.birthTime();
        // Not every file system reports a birth time; an entry without one gets a date far in the
        // past and sorts as the oldest.
        if (!created.isValid())
            created = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
        candidates.push_back({entry.fileName(), created});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.created != b.created) return a.created > b.created;
        // The names end in a fixed-width timestamp, so descending name order is newest first when
        // the birth times are equal or unknown.
        return a.name > b.name;
    });
    for (std::size_t i = 4; i < candidates.size(); ++i) {
        const QString path = backups + u'/' + candidates[i].name;
        // isDir follows links, hence the second test: a link to a folder is removed itself and the
        // folder it points to keeps its contents.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

} // namespace

LibraryOpenError::LibraryOpenError(Kind kind, QString root, bool held)
    : std::runtime_error(kind == Kind::readOnlyNeedsUpgrade
                             ? "the library needs an upgrade but cannot be written"
                             : "the library was not closed cleanly"),
      kind_(kind), root_(std::move(root)), held_(held) {}

LibraryDatabase::LibraryDatabase(QString root, sql::Connection connection, Access access,
                                 std::optional<LockWait> lockWait, std::optional<LibraryLockInfo> priorLock)
    : root_(std::move(root)), dbQueue_(std::make_unique<sql::DatabaseQueue>(std::move(connection))),
      access_(access), lockWait_(lockWait), priorLock_(std::move(priorLock)) {}

namespace LibraryOpening {

// Relative paths are resolved against the current directory, and "." and ".." are folded as text
// without resolving links: "/data/x/../lib/" becomes "/data/lib".
QString cleanRoot(const QString& root) {
    return QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

void createFolders(const QString& root, bool mayCreateRoot) {
    const std::filesystem::path fsPath(root.toStdString());
    // An empty mount point would take the library onto the system disk, hidden under the drive once it
    // is back.
    if (RemovableDrives::notConnected(root))
        throw std::filesystem::filesystem_error("the drive holding the library isn't connected", fsPath,
                                                std::make_error_code(std::errc::no_such_device));
    // A plain file standing at the path fails this test too.
    if (!mayCreateRoot && !QFileInfo(root).isDir())
        throw std::filesystem::filesystem_error("the library folder isn't there", fsPath,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    createFolder(root);
    createFolder(root + QStringLiteral("/assets"));
}

// File permissions come first, then the lock, then the sync state; the first two can each settle
// on something other than writable, and the sync check runs only if they did not.
AccessVerdict judgeAccess(const QString& root, const std::optional<LibraryLockInfo>& judgedFree) {
    using Access = LibraryDatabase::Access;
    using LockWait = LibraryDatabase::LockWait;
    AccessVerdict out;
    const QString dbPath = root + QStringLiteral("/library.sqlite");
    out.catalogExisted = QFileInfo::exists(dbPath);
    out.priorLock = LibraryLock::read(root);
    const std::optional<LibraryLockInfo>& prior = out.priorLock;

    if (!filesWritable(root, dbPath, out.catalogExisted)) {
        // Without write permission the lock is not judged at all, and no lockWait is set.
        out.access = Access::readOnly;
    } else if (judgedFree && prior && *judgedFree == *prior) {
        // The whole record must match, so a lock rewritten since the user's choice goes through
        // the verdict again.
        out.access = Access::writable; // decided below by the catalog's sync state
    } else {
        switch (LibraryLock::verdict(prior, 0, true)) {
        case LibraryLockVerdict::heldHere:
            out.access = Access::lockedHere;
            break;
        case LibraryLockVerdict::heldElsewhere:
            out.access = Access::lockedElsewhere;
            break;
        case LibraryLockVerdict::free:
            // A record judged free can still be stale without having been observed long enough to
            // count on; the library then opens as locked, waiting on the holder.
            if (LibraryLock::staleUnobserved(prior)) {
                out.access = Access::lockedElsewhere;
                out.lockWait = LockWait::holder;
            }
            break;
        }
    }
    // This also applies after a matching `judgedFree`: that skips the lock verdict, not the wait
    // for the catalog to catch up.
    if (out.access == Access::writable &&
        !LibraryLockLogic::catalogCaughtUp(prior, LibraryLock::thisHost(),
                                           LibraryLock::catalogModified(root))) {
        out.access = Access::lockedElsewhere;
        out.lockWait = LockWait::sync;
    }
    return out;
}

sql::Connection openCatalog(const QString& root, AccessVerdict& verdict) {
    using Access = LibraryDatabase::Access;
    const QString dbPath = root + QStringLiteral("/library.sqlite");
    std::optional<sql::Connection> connection;
    try {
        connection.emplace(dbPath, verdict.access == Access::writable ? sql::OpenMode::ReadWriteCreate
                                                                      : sql::OpenMode::ReadOnly);
    } catch (const sql::DatabaseError& error) {
        // Only plain read-only access gets the special error; when a lock is the reason, the
        // SQLite error goes on unchanged.
        if (isReadOnlyRollback(error) && verdict.access == Access::readOnly)
            throw LibraryOpenError(LibraryOpenError::Kind::notClosedCleanlyReadOnly, root);
        throw;
    }
    if (verdict.access == Access::writable) {
        bool readOnlyConnection = false;
        try {
            readOnlyConnection = connection->isReadOnly();
        } catch (const sql::DatabaseError&) {
            // The question failed: the catalog counts as writable.
        }
        // The verdict is changed in place so that the caller goes on with the read-only steps
        // instead of locking and migrating.
        if (readOnlyConnection) verdict.access = Access::readOnly;
    }
    return std::move(*connection);
}

bool migrationsPending(LibraryDatabase& db) {
    try {
        return !db.dbQueue().read(
            [](sql::Connection& c) { return LibraryDatabase::migrator().hasCompletedMigrations(c); });
    } catch (const sql::DatabaseError&) {
        return false; // unknown: migrate without a copy
    }
}

void backUpBeforeMigration(const LibraryDatabase& db) {
    snapshotBeforeMigration(db.catalogPath(), db.root());
}

void migrate(LibraryDatabase& db) {
    // Each migration runs in its own transaction, so the migrator gets the bare connection.
    db.dbQueue().withConnection([](sql::Connection& c) { LibraryDatabase::migrator().migrate(c); });
}

void requireCurrentSchema(LibraryDatabase& db) {
    using Access = LibraryDatabase::Access;
    bool completed = false;
    try {
        // SQLite may meet a leftover journal only at the first read, not when opening, so the
        // rollback error is handled here as well as in openCatalog.
        completed = db.dbQueue().read(
            [](sql::Connection& c) { return LibraryDatabase::migrator().hasCompletedMigrations(c); });
    } catch (const sql::DatabaseError& error) {
        if (isReadOnlyRollback(error) && db.access() == Access::readOnly)
            throw LibraryOpenError(LibraryOpenError::Kind::notClosedCleanlyReadOnly, db.root());
        throw;
    }
    // The last argument is true for lockedHere and lockedElsewhere, where a lock and not the file
    // system prevents the upgrade.
    if (!completed)
        throw LibraryOpenError(LibraryOpenError::Kind::readOnlyNeedsUpgrade, db.root(),
                               db.access() != Access::readOnly);
}

} // namespace LibraryOpening

LibraryDatabase::~LibraryDatabase() {
    releaseLock();
}

LibraryDatabase::Access LibraryDatabase::access() const {
    std::lock_guard lock(stateMutex_);
    return access_;
}

void LibraryDatabase::setAccess(Access access) {
    std::lock_guard lock(stateMutex_);
    access_ = access;
}

// Returns a copy, so the caller can go on using the record after the mutex is let go.
std::optional<LibraryLockInfo> LibraryDatabase::heldLock() const {
    std::lock_guard lock(stateMutex_);
    return heldLock_;
}

// Changes only the record in memory; the lock file is left as it is.
void LibraryDatabase::setHeldLock(const std::optional<LibraryLockInfo>& record) {
    std::lock_guard lock(stateMutex_);
    heldLock_ = record;
}

std::optional<QString> LibraryDatabase::libraryId() const {
    std::lock_guard lock(stateMutex_);
    if (heldLock_ && !heldLock_->libraryId.isEmpty()) return heldLock_->libraryId;
    if (priorLock_ && !priorLock_->libraryId.isEmpty()) return priorLock_->libraryId;
    return std::nullopt;
}

void LibraryDatabase::adoptLibraryId(const QString& libraryId) {
    // Works from a copy so that the mutex is free during the wait on the lock queue below.
    const std::optional<LibraryLockInfo> held = heldLock();
    if (!held || libraryId.isEmpty() || held->libraryId == libraryId) return;
    LibraryLockInfo updated = *held;
    updated.libraryId = libraryId;
    // The job works on its own copies of the record and the root, never on this frame's locals: the lock
    // queue thread must not read what the caller's thread writes.
    auto written = std::make_shared<std::atomic<bool>>(false);
    LibraryLock::queue().sync([written, record = updated, root = root_] {
        const std::optional<LibraryLockInfo> found = LibraryLock::read(root);
        // The file is rewritten only while it is still ours: a missing file, another token or a
        // released record leaves `written` false, and heldLock_ then keeps its old id.
        if (!found || record.token.isEmpty() || found->token != record.token || found->released) return;
        written->store(LibraryLock::write(record, root));
    });
    if (!written->load()) return;
    std::lock_guard lock(stateMutex_);
    // A release or a lost lock in the meantime wins over the adoption.
    if (heldLock_ && heldLock_->token == updated.token) heldLock_ = updated;
}

void LibraryDatabase::releaseLock() {
    std::optional<LibraryLockInfo> held;
    {
        std::lock_guard lock(stateMutex_);
        // Taking and clearing the record in one step under the mutex means that of two concurrent
        // calls only one releases it.
        held = std::exchange(heldLock_, std::nullopt);
    }
    if (!held) return;
    const QString root = root_;
    SerialQueue& queue = LibraryLock::queue();
    // On the lock queue's own thread, waiting for a posted job would hold up the very thread that
    // has to run it, so the release runs directly.
    if (queue.isCurrent()) {
        LibraryLock::release(root, *held);
        return;
    }
    // The job shares ownership of the promise and has its own root and record, because after a
    // timeout it may run when this frame and the object are gone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    queue.post([root, record = *held, done] {
        LibraryLock::release(root, record);
        done->set_value();
    });
    // The result is not looked at: after two seconds the caller goes on, while the job stays
    // queued or running.
    finished.wait_for(std::chrono::seconds(2));
}

std::optional<QString> LibraryDatabase::originalURL(const Asset& asset) const {
    // A referenced item's path is returned as stored, without the id and extension checks below.
    if (asset.storage == QLatin1String("referenced")) {
        if (asset.sourcePath.isEmpty()) return std::nullopt;
        return asset.sourcePath;
    }
    // The id and extension come from catalog text that may have been written on another machine.
    if (!IDValidation::isSafe(asset.id)) return std::nullopt;
    const QString& ext = asset.ext;
    // A slash would let the extension add path components: "x/../../y" would turn
    // "original.x/../../y" into a path outside the item's folder.
    if (ext.contains(u'/') || ext.contains(QChar(0)) || ext == QLatin1String(".."))
        return std::nullopt;
    return assetsPath() + u'/' + asset.id + QStringLiteral("/original.") + asset.ext;
}

// The pending check, the migration and the schema check all use this one migrator, so they agree
// on what counts as current.
const Migrator& LibraryDatabase::migrator() {
    return catalogMigrator();
}

} // namespace ostrel
