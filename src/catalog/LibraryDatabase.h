#pragma once

#include "catalog/LibraryLock.h"
#include "catalog/sql/DatabaseQueue.h"

#include <QString>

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

// The one open library: its folder, its catalog connection, how far this process may change it and the
// lock records it found and holds. Opening is the constructor (it creates the folder, judges the lock,
// opens and migrates the catalog, takes the lock); destruction releases the lock.
//
// Threading: construct and release on the main thread. `dbQueue()` may be used from any thread (one
// serialized connection). `access`/`heldLock` are guarded by a mutex and may be read from any thread;
// the store changes them on the main thread. Owned by the store, usually through a shared_ptr whose
// identity tells a background result whether it still belongs to the open library.
class LibraryDatabase {
public:
    enum class Access { writable, readOnly, lockedHere, lockedElsewhere };
    enum class LockWait { sync, holder };

    // Throws std::filesystem::filesystem_error when the folder or its "assets" folder cannot be
    // created, LibraryOpenError, or sql::DatabaseError (open, pending-migration question, migration).
    explicit LibraryDatabase(const QString& root,
                             const std::optional<LibraryLockInfo>& judgedFree = std::nullopt);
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

} // namespace ostrel
