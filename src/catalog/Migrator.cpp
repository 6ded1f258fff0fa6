#include "catalog/Migrator.h"

namespace ostrel {

void Migrator::registerMigration(const QString& identifier, Step step) {
    migrations_.emplace_back(identifier, std::move(step));
}

QStringList Migrator::identifiers() const {
    QStringList out;
    for (const auto& [identifier, step] : migrations_) out << identifier;
    return out;
}

QStringList Migrator::appliedIdentifiers(sql::Connection& db) {
    if (!db.tableExists(QString::fromLatin1(bookkeepingTable))) return {};
    sql::Statement statement =
        db.prepare(QStringLiteral("SELECT identifier FROM %1").arg(QString::fromLatin1(bookkeepingTable)));
    QStringList out;
    while (statement.step()) out << statement.text(0);
    return out;
}

bool Migrator::hasCompletedMigrations(sql::Connection& db) const {
    const QStringList applied = appliedIdentifiers(db);
    for (const auto& [identifier, step] : migrations_)
        if (!applied.contains(identifier)) return false;
    return true;
}

void Migrator::migrate(sql::Connection& db) const { migrate(db, QString()); }

void Migrator::migrate(sql::Connection& db, const QString& lastIdentifier) const {
    const QString table = QString::fromLatin1(bookkeepingTable);
    const QStringList applied = appliedIdentifiers(db);
    for (const auto& [identifier, step] : migrations_) {
        if (!applied.contains(identifier)) {
            // Another copy of the application may be migrating the same catalog: the list read above can
            // be stale by now. Under the write lock of this migration's own transaction, a second look
            // is the truth, and a migration that copy already applied is skipped.
            sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
            if (!isRecorded(db, identifier)) {
                db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)")
                            .arg(table));
                step(db);
                db.execute(QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(table), {identifier});
            }
            transaction.commit();
        }
        if (identifier == lastIdentifier) return;
    }
}

bool Migrator::isRecorded(sql::Connection& db, const QString& identifier) {
    if (!db.tableExists(QString::fromLatin1(bookkeepingTable))) return false;
    return db
        .scalarInt(QStringLiteral("SELECT 1 FROM %1 WHERE identifier = ?").arg(QString::fromLatin1(bookkeepingTable)),
                   {identifier})
        .has_value();
}

} // namespace ostrel
