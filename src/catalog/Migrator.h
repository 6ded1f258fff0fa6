#pragma once

#include "catalog/sql/Sqlite.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ostrel {

// An ordered list of named schema migrations. Each runs once, in its own write transaction that also
// records its identifier in the bookkeeping table "schemaMigration"; there are no down-migrations.
// Each transaction checks the bookkeeping again before running its step, so two processes migrating
// one catalog at once apply every migration once (the second waits for the write lock, then skips).
class Migrator {
public:
    using Step = std::function<void(sql::Connection&)>;

    void registerMigration(const QString& identifier, Step step);

    QStringList identifiers() const;
    // Identifiers recorded in the catalog (empty when the bookkeeping table does not exist yet).
    static QStringList appliedIdentifiers(sql::Connection& db);
    // True when every registered identifier is recorded. Reads only; works on a read-only connection.
    bool hasCompletedMigrations(sql::Connection& db) const;
    // Applies every unrecorded migration in order. The first failure rolls back that migration and
    // throws its sql::DatabaseError; migrations applied before it stay applied.
    void migrate(sql::Connection& db) const;
    // Applies pending migrations up to and including `lastIdentifier` (for building older catalogs).
    void migrate(sql::Connection& db, const QString& lastIdentifier) const;

    static constexpr const char* bookkeepingTable = "schemaMigration";

private:
    static bool isRecorded(sql::Connection& db, const QString& identifier);

    std::vector<std::pair<QString, Step>> migrations_;
};

} // namespace ostrel
