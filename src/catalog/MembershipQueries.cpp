/*
 * Adds and removes the links between assets and collections. An asset can be tied to a collection
 * by a collectionItem row, a canvasItem row and its own folderId; the removals clear all three,
 * while adding writes collectionItem only. The ids that removals return are those whose folderId
 * was cleared, not all that lost a membership. Inserts on a connection prepared by
 * installMembershipAddTracking are also logged with their time.
 */
#include "catalog/MembershipQueries.h"

namespace ostrel::MembershipQueries {

// Selecting from asset with the EXISTS test yields no row when the asset or the folder is missing,
// so such ids are passed over without an error.
void insertMemberships(sql::Connection& c, const QStringList& ids, const QString& collectionId) {
    sql::Statement insert =
        c.prepare(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId)\n"
                                 "SELECT ?, id FROM asset WHERE id = ? AND EXISTS (SELECT 1 FROM "
                                 "folder WHERE id = ?)"));
    for (const QString& id : ids) {
        insert.reset();
        insert.bindAll({collectionId, id, collectionId});
        insert.step();
    }
}

QStringList removeMemberships(sql::Connection& c, const QStringList& ids, const QStringList& from) {
    sql::Statement member =
        c.prepare(QStringLiteral("DELETE FROM collectionItem WHERE collectionId = ? AND assetId = ?"));
    sql::Statement card =
        c.prepare(QStringLiteral("DELETE FROM canvasItem WHERE collectionId = ? AND assetId = ?"));
    sql::Statement legacy =
        c.prepare(QStringLiteral("UPDATE asset SET folderId = NULL WHERE id = ? AND folderId = ?"));
    QStringList noted;
    for (const QString& id : ids) {
        for (const QString& collection : from) {
            for (sql::Statement* s : {&member, &card}) {
                s->reset();
                s->bindAll({collection, id});
                s->step();
            }
            legacy.reset();
            legacy.bindAll({id, collection});
            legacy.step();
            // Counts only the legacy UPDATE, which must therefore run last. An id is noted once at
            // most: its folderId is then NULL and equals no later collection.
            if (c.changes() > 0) noted.append(id);
        }
    }
    return noted;
}

// DISTINCT holds within one call; results of several chunks can repeat a collection.
QStringList collectionsWithMembers(sql::Connection& c, const QStringList& chunk) {
    sql::Statement s = sql::prepareIn(
        c, QStringLiteral("SELECT DISTINCT collectionId FROM collectionItem WHERE assetId IN ("), chunk);
    QStringList out;
    while (s.step())
        out.append(s.text(0));
    return out;
}

QStringList removeFromAllCollections(sql::Connection& c, const QStringList& ids) {
    sql::Statement member = c.prepare(QStringLiteral("DELETE FROM collectionItem WHERE assetId = ?"));
    sql::Statement card = c.prepare(QStringLiteral("DELETE FROM canvasItem WHERE assetId = ?"));
    // Leaving out NULL and empty folderId keeps assets that had no folder from being counted as
    // changed below.
    sql::Statement legacy = c.prepare(QStringLiteral(
        "UPDATE asset SET folderId = NULL WHERE id = ? AND folderId IS NOT NULL AND folderId <> ''"));
    QStringList noted;
    for (const QString& id : ids) {
        for (sql::Statement* s : {&member, &card, &legacy}) {
            s->reset();
            s->bind(1, id);
            s->step();
        }
        if (c.changes() > 0) noted.append(id);
    }
    return noted;
}

// Table and trigger are TEMP, so they belong to this connection and vanish with it. The trigger
// turns Julian days into seconds since 1970: 2440588.5 is one day past the epoch and gives 86400.
void installMembershipAddTracking(sql::Connection& c) {
    c.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS membershipAdded (\n"
                          "    collectionId TEXT NOT NULL, assetId TEXT NOT NULL, addedAt REAL NOT NULL,\n"
                          "    PRIMARY KEY (collectionId, assetId))"));
    c.exec(QStringLiteral(
        "CREATE TEMP TRIGGER IF NOT EXISTS membershipAddedTrack AFTER INSERT ON collectionItem\n"
        "BEGIN\n"
        "    INSERT OR REPLACE INTO membershipAdded (collectionId, assetId, addedAt)\n"
        "    VALUES (NEW.collectionId, NEW.assetId, (julianday('now') - 2440587.5) * 86400.0);\n"
        "END"));
}

} // namespace ostrel::MembershipQueries
