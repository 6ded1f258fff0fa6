#include "catalog/LibraryDatabase.h"

#include "catalog/CatalogSchema.h"
#include "catalog/Records.h"

namespace ostrel {

LibraryOpenError::LibraryOpenError(Kind kind, QString root, bool held)
    : std::runtime_error(kind == Kind::readOnlyNeedsUpgrade ? "library needs an upgrade but is read-only"
                                                            : "library was not closed cleanly"),
      kind_(kind), root_(std::move(root)), held_(held) {}

LibraryDatabase::LibraryDatabase(const QString& root, const std::optional<LibraryLockInfo>& judgedFree)
    : root_(root) {
    Q_UNUSED(judgedFree);
    dbQueue_ = std::make_unique<sql::DatabaseQueue>(sql::Connection(catalogPath(), sql::OpenMode::ReadWriteCreate));
}

LibraryDatabase::~LibraryDatabase() { releaseLock(); }

LibraryDatabase::Access LibraryDatabase::access() const {
    std::lock_guard lock(stateMutex_);
    return access_;
}

void LibraryDatabase::setAccess(Access access) {
    std::lock_guard lock(stateMutex_);
    access_ = access;
}

std::optional<LibraryLockInfo> LibraryDatabase::heldLock() const {
    std::lock_guard lock(stateMutex_);
    return heldLock_;
}

void LibraryDatabase::setHeldLock(const std::optional<LibraryLockInfo>& record) {
    std::lock_guard lock(stateMutex_);
    heldLock_ = record;
}

std::optional<QString> LibraryDatabase::libraryId() const { return std::nullopt; }
void LibraryDatabase::adoptLibraryId(const QString&) {}
void LibraryDatabase::releaseLock() {}
std::optional<QString> LibraryDatabase::originalURL(const Asset&) const { return std::nullopt; }
const Migrator& LibraryDatabase::migrator() { return catalogMigrator(); }

} // namespace ostrel
