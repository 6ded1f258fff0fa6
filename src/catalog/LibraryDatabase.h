#pragma once

#include "catalog/LibraryLock.h"
#include "catalog/sql/DatabaseQueue.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace ostrel {

struct Asset;
class Migrator;

// Thrown only by the opening of a library; the lifecycle words the alerts.
class LibraryOpenError : public std::runtime_error {
public:
    enum class Kind { readOnlyNeedsUpgrade, notClosedCleanlyReadOnly };
    LibraryOpenError(Kind kind, QString root, bool held = false);
    Kind kind() const { return kind_; }
    const QString& root() const { return root_; }
    // For readOnlyNeedsUpgrade: true when a lock (not the file system) keeps the catalog from being written.
    bool held() const { return held_; }

private:
    Kind kind_;
    QString root_;
    bool held_;
};

// The one open library's catalog: its folder, its catalog connection, how far this process may change it
// and the lock records it found and holds. The opening steps (judging the lock, opening, taking the lock,
// backing up, migrating) are the functions of `LibraryOpening`, run in order by the library session.
// Destruction releases a lock still held (the session releases it earlier, on the main thread).
//
// Threading: construct and release on the main thread. `dbQueue()` may be used from any thread (one
// serialized connection). `access`/`heldLock` are guarded by a mutex and may be read from any thread;
// the store changes them on the main thread. Owned by the store, usually through a shared_ptr whose
// identity tells a background result whether it still belongs to the open library.
class LibraryDatabase {
public:
    enum class Access { writable, readOnly, lockedHere, lockedElsewhere };
    enum class LockWait { sync, holder };

    // `root` is absolute without a trailing "/" (see LibraryOpening::cleanRoot).
    LibraryDatabase(QString root, sql::Connection connection, Access access, std::optional<LockWait> lockWait,
                    std::optional<LibraryLockInfo> priorLock);
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    sql::DatabaseQueue& dbQueue() const { return *dbQueue_; }
    // The library folder as an absolute path without a trailing "/".
    const QString& root() const { return root_; }
    QString assetsPath() const { return root_ + QStringLiteral("/assets"); }
    QString catalogPath() const { return root_ + QStringLiteral("/library.sqlite"); }

    Access access() const;
    void setAccess(Access access);
    std::optional<LockWait> lockWait() const { return lockWait_; }
    const std::optional<LibraryLockInfo>& priorLock() const { return priorLock_; }
    std::optional<LibraryLockInfo> heldLock() const;
    void setHeldLock(const std::optional<LibraryLockInfo>& record);

    // The held record's libraryId when non-empty, else the found record's when non-empty, else nothing.
    std::optional<QString> libraryId() const;
    // Rewrites the held record with `libraryId` (synchronously on the lock queue) when the file still
    // carries our token unreleased; on success heldLock takes the new id.
    void adoptLibraryId(const QString& libraryId);
    // The write gate: open until the library closes. Closing refuses every later catalog write (one
    // running is rolled back) and tells jobs that check `writesOpen()` to write no file either; it waits
    // at most `bound` for a catalog write still running. True when none was running by then.
    bool closeWrites(std::chrono::milliseconds bound) { return dbQueue_->closeWrites(bound); }
    bool writesOpen() const { return !dbQueue_->writesClosed(); }
    // Clears heldLock and releases it on the lock queue, waiting at most 2 seconds. Nothing when none is
    // held.
    void releaseLock();

    // The path of the item's original: sourcePath for storage "referenced", else
    // root/assets/<id>/original.<ext>. Nothing when the id or extension could lead outside the item folder.
    std::optional<QString> originalURL(const Asset& asset) const;

    static const Migrator& migrator();

private:
    QString root_;
    std::unique_ptr<sql::DatabaseQueue> dbQueue_;
    Access access_ = Access::writable;
    std::optional<LockWait> lockWait_;
    std::optional<LibraryLockInfo> priorLock_;
    std::optional<LibraryLockInfo> heldLock_;
    mutable std::mutex stateMutex_;
};

// The steps of opening a library, in the order the session runs them: clean the path, create the
// folders, judge the access from the lock and the file system, open the catalog, then (writable) take
// the lock, back up and migrate, or (not writable) require a current schema.
namespace LibraryOpening {

struct AccessVerdict {
    LibraryDatabase::Access access = LibraryDatabase::Access::writable;
    std::optional<LibraryDatabase::LockWait> lockWait;
    std::optional<LibraryLockInfo> priorLock;
    bool catalogExisted = false;
};

QString cleanRoot(const QString& root);
// Creates the folder (only when `mayCreateRoot`) and its "assets" folder where missing. Throws
// std::filesystem::filesystem_error when a folder cannot be created, and, having written nothing, when
// the folder lies on a removable drive that isn't connected or is missing while `mayCreateRoot` is false.
void createFolders(const QString& root, bool mayCreateRoot = true);
// A `judgedFree` record equal to the one found skips the lock verdict (the user chose to open anyway).
AccessVerdict judgeAccess(const QString& root, const std::optional<LibraryLockInfo>& judgedFree);
// Opens read-write when the verdict is writable, else read-only; a connection SQLite opens read-only
// turns the verdict to readOnly. Throws LibraryOpenError or sql::DatabaseError.
sql::Connection openCatalog(const QString& root, AccessVerdict& verdict);
// Whether migrations remain; false when the question fails.
bool migrationsPending(LibraryDatabase& db);
// Copies the catalog to "Backups/pre-migration-yyyyMMdd-HHmmss" and keeps the four newest earlier
// copies; best effort.
void backUpBeforeMigration(const LibraryDatabase& db);
// Throws sql::DatabaseError; a failed migration is rolled back and stops.
void migrate(LibraryDatabase& db);
// For a library this process will not write: throws LibraryOpenError when its schema is not current.
void requireCurrentSchema(LibraryDatabase& db);

} // namespace LibraryOpening

} // namespace ostrel
