/*
 * Finds, creates, links, renames and deletes tags through two tables: tag holds the names,
 * assetTag the item links. Adding goes through the find-or-insert step, and a rename onto a taken
 * name ends in the same delete as an explicit removal. Several calls run more than one statement,
 * so they rely on the caller's transaction to apply as a whole.
 */
#include "catalog/TagQueries.h"

#include "platform/Uuid.h"

namespace ostrel::TagQueries {

QString findOrInsertTag(sql::Connection& c, const QString& name) {
    if (auto id = c.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ?"), {name})) return *id;
    const QString id = newUuid();
    c.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"), {id, name});
    return id;
}

QString addTag(sql::Connection& c, const QString& name, const QStringList& assetIds) {
    const QString id = findOrInsertTag(c, name);
    sql::Statement insert =
        c.prepare(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"));
    for (const QString& asset : assetIds) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        insert.bindAll({asset, id});
        insert.step();
    }
    return id;
}

void removeTag(sql::Connection& c, const QString& tagId, const QString& assetId) {
    c.execute(QStringLiteral("DELETE FROM assetTag WHERE assetId = ? AND tagId = ?"), {assetId, tagId});
}

QStringList taggedItems(sql::Connection& c, const QString& tagId) {
    sql::Statement s = c.prepare(QStringLiteral("SELECT assetId FROM assetTag WHERE tagId = ?"));
    s.bind(1, tagId);
    QStringList ids;
    while (s.step())
        ids.append(s.text(0));
    return ids;
}

std::optional<QString> renameTag(sql::Connection& c, const QString& tagId, const QString& name) {
    auto target =
        c.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ? AND id <> ?"), {name, tagId});
    if (!target) {
        c.execute(QStringLiteral("UPDATE tag SET name = ? WHERE id = ?"), {name, tagId});
        return std::nullopt;
    }
    // An item that already carries both tags would give a duplicate link; IGNORE leaves that row
    // under the old tag, and deleteTag() then removes it.
    c.execute(QStringLiteral("UPDATE OR IGNORE assetTag SET tagId = ? WHERE tagId = ?"), {*target, tagId});
    deleteTag(c, tagId);
    return target;
}

void deleteTag(sql::Connection& c, const QString& tagId) {
    c.execute(QStringLiteral("DELETE FROM assetTag WHERE tagId = ?"), {tagId});
    c.execute(QStringLiteral("DELETE FROM tag WHERE id = ?"), {tagId});
}

} // namespace ostrel::TagQueries
