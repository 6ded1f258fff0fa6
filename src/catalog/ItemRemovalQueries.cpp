/*
 * Deletes an item's catalog rows through statements prepared once and reused for each id, and
 * counts the referenced items of a chunk. `remove` first reads the storage, then clears the rows
 * that point at the item, detaches its children and deletes the asset row last. The statements
 * carry bindings and a position from step to step, so one deleter serves one removal at a time.
 */
#include "catalog/ItemRemovalQueries.h"

namespace ostrel {

ItemRowDeleter::ItemRowDeleter(sql::Connection& c)
    : referenced_(c.prepare(QStringLiteral("SELECT storage='referenced' FROM asset WHERE id=?"))),
      children_(c.prepare(QStringLiteral("SELECT id FROM asset WHERE parentId = ? AND id <> ?"))) {
    for (const char* table : {"assetTag", "collectionItem", "canvasItem", "featurePrint", "relinkedSource",
                              "mirrorHold", "convertedOriginal"})
        deletes_.push_back(
            c.prepare(QStringLiteral("DELETE FROM %1 WHERE assetId = ?").arg(QLatin1String(table))));
    unlink_ = c.prepare(QStringLiteral("UPDATE asset SET parentId = '' WHERE parentId = ?"));
    deleteAsset_ = c.prepare(QStringLiteral("DELETE FROM asset WHERE id = ?"));
}

ItemRowDeleter::Removed ItemRowDeleter::remove(const QString& id) {
    Removed out;
    try {
        // A referenced item's folder holds only previews and a sidecar: it is never worth the Trash.
        referenced_.reset();
        referenced_.bind(1, id);
        // NULL storage compares to NULL and an unknown id gives no row; both count as not
        // referenced.
        out.referenced = referenced_.step() && !referenced_.isNull(0) && referenced_.int64(0) != 0;
        referenced_.reset(); // no read left open across a savepoint's rollback
    } catch (const std::exception&) {
        // Unknown storage leaves the folder to the caller's choice.
    }
    for (sql::Statement& statement : deletes_)
        run(statement, id);
    // Children are collected before `unlink_` blanks the parentId that identifies them. The second
    // id leaves out an item recorded as its own parent.
    children_.reset();
    children_.bindAll({id, id});
    while (children_.step())
        out.children.append(children_.text(0));
    run(unlink_, id);
    run(deleteAsset_, id);
    return out;
}

void ItemRowDeleter::run(sql::Statement& statement, const QString& id) {
    statement.reset();
    statement.bind(1, id);
    while (statement.step()) {
    }
}

namespace ItemRemovalQueries {

std::optional<qint64> countReferenced(sql::Connection& c, const QStringList& chunk) {
    sql::Statement statement = sql::prepareIn(
        c, QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='referenced' AND id IN ("), chunk);
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.int64(0);
}

} // namespace ItemRemovalQueries

} // namespace ostrel
