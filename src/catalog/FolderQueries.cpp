/*
 * Runs the SQL behind collection edits and lookups on a connection the caller supplies. A
 * collection is a `folder` row, and its id turns up as `collectionId` in membership and board
 * rows, as `extra` on the 'subboard' tiles of other boards, and as an asset's `folderId`, so
 * renaming or deleting one touches several tables. Lookups and deletes over many ids go chunk by
 * chunk and merge their results. Nothing is kept between calls, and edits of several statements
 * rely on the caller's transaction to be all or nothing.
 */
#include "catalog/FolderQueries.h"

#include "catalog/RecordRows.h"

namespace ostrel::FolderQueries {

namespace {

// Runs `sqlText` + marks + ")" for each chunk of ids, passing each statement to `each`.
template <class Each>
void forChunks(sql::Connection& c, const QString& sqlText, const QStringList& ids, Each each) {
    sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
        sql::Statement statement = sql::prepareIn(c, sqlText, chunk);
        // `each` has to step the statement, which does nothing until then, and copy out the rows
        // it wants, because the statement ends with its chunk.
        each(statement);
    });
}

} // namespace

std::optional<Folder> fetchFolder(sql::Connection& c, const QString& id) {
    return fetchOne<Folder>(c, QStringLiteral("SELECT * FROM folder WHERE id = ?"), {id});
}

bool isPlaceholder(sql::Connection& c, const QString& id) {
    // An unknown id joins no rows, so EXISTS yields 0 and the answer is false.
    return c.scalarInt(
                QStringLiteral("SELECT EXISTS (SELECT 1 FROM folder f JOIN asset a ON a.folderId = f.id AND "
                               "a.createdAt = f.createdAt WHERE f.id = ?)"),
                {id})
               .value_or(0) != 0;
}

QStringList renameFolder(sql::Connection& c, const QString& id, const QString& to) {
    c.execute(QStringLiteral("UPDATE folder SET name = ? WHERE id = ?"), {to, id});
    // A tile names its collection in `extra`, while `collectionId` is the board it sits on.
    // DISTINCT lists a board with three such tiles once.
    sql::Statement boards = c.prepare(QStringLiteral(
        "SELECT DISTINCT collectionId FROM canvasElement WHERE kind = 'subboard' AND extra = ?"));
    boards.bind(1, id);
    QStringList found;
    while (boards.step())
        found.append(boards.text(0));
    c.execute(QStringLiteral("UPDATE canvasElement SET text = ? WHERE kind = 'subboard' AND extra = ?"),
              {to, id});
    return found;
}

void setFolderColor(sql::Connection& c, const QString& id, const std::optional<QString>& color) {
    c.execute(QStringLiteral("UPDATE folder SET color = ? WHERE id = ?"), {color.value_or(QString()), id});
}

void moveFolder(sql::Connection& c, const QString& id, const std::optional<QString>& toParent,
                const QStringList& order) {
    c.execute(QStringLiteral("UPDATE folder SET parentId = ? WHERE id = ?"), {toParent, id});
    // An `order` of [b, a, c] gives b 0, a 1 and c 2. A sibling left out keeps its old number,
    // which may tie with a new one.
    sql::Statement renumber = c.prepare(QStringLiteral("UPDATE folder SET sortOrder = ? WHERE id = ?"));
    for (qsizetype i = 0; i < order.size(); ++i) {
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        renumber.reset();
        renumber.bindAll({qint64(i), order[i]});
        renumber.step();
    }
}

QStringList boardsWithSubboardTiles(sql::Connection& c, const QStringList& ids) {
    QStringList tileBoards;
    forChunks(c,
              QStringLiteral(
                  "SELECT DISTINCT collectionId FROM canvasElement WHERE kind = 'subboard' AND extra IN ("),
              ids, [&](sql::Statement& s) {
                  // DISTINCT holds within one chunk only, so a board with tiles from two chunks
                  // comes back twice; the check keeps its first mention.
                  while (s.step())
                      if (!tileBoards.contains(s.text(0))) tileBoards.append(s.text(0));
              });
    return tileBoards;
}

QStringList deleteFolders(sql::Connection& c, const QStringList& ids) {
    QStringList items;
    auto run = [](sql::Statement& s) { s.step(); };
    for (const char* statement : {"DELETE FROM collectionItem WHERE collectionId IN (",
                                  "DELETE FROM canvasItem WHERE collectionId IN (",
                                  "DELETE FROM canvasElement WHERE collectionId IN (",
                                  "DELETE FROM canvasElement WHERE kind = 'subboard' AND extra IN (",
                                  "DELETE FROM folder WHERE id IN ("})
        forChunks(c, QString::fromUtf8(statement), ids, run);
    // The items are read before the UPDATE below: once folderId is NULL, nothing tells which of
    // them pointed here.
    forChunks(c, QStringLiteral("SELECT id FROM asset WHERE folderId IN ("), ids, [&](sql::Statement& s) {
        while (s.step())
            items.append(s.text(0));
    });
    forChunks(c, QStringLiteral("UPDATE asset SET folderId = NULL WHERE folderId IN ("), ids, run);
    return items;
}

qint64 contentCount(sql::Connection& c, const QString& id) {
    return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId = ?"), {id})
               .value_or(0) +
           c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE collectionId = ?"), {id})
               .value_or(0);
}

QSet<QString> collectionsOfAsset(sql::Connection& c, const QString& assetId) {
    sql::Statement s = c.prepare(QStringLiteral("SELECT collectionId FROM collectionItem WHERE assetId = ?"));
    s.bind(1, assetId);
    QSet<QString> ids;
    while (s.step())
        ids.insert(s.text(0));
    return ids;
}

void collectionsHolding(sql::Connection& c, const QStringList& assetIds, const QStringList& among,
                        QSet<QString>& found) {
    // A full chunk binds 2 * (400 + 1) = 802 values.
    constexpr qsizetype chunkSize = 400; // each chunk is bound twice
    sql::forEachChunk(assetIds, chunkSize, [&](const QStringList& chunk) {
        const QString marks = sql::placeholders(chunk.size());
        sql::Statement s = c.prepare(QStringLiteral("SELECT EXISTS(SELECT 1 FROM collectionItem "
                                                    "WHERE collectionId = ? AND assetId IN (") +
                                     marks +
                                     QStringLiteral("))\n    OR EXISTS(SELECT 1 FROM canvasItem "
                                                    "WHERE collectionId = ? AND assetId IN (") +
                                     marks + QStringLiteral("))"));
        for (const QString& candidate : among) {
            // Found by the caller or in an earlier chunk, so another query could add nothing.
            if (found.contains(candidate)) continue;
            s.reset();
            int index = 1;
            // Both EXISTS halves take the same values in turn. For a chunk of 3 ids the candidate
            // goes to 1 and the ids to 2-4, then the candidate to 5 and the ids to 6-8.
            for (int round = 0; round < 2; ++round) {
                s.bind(index++, candidate);
                index = sql::bindIds(s, chunk, index);
            }
            if (s.step() && s.int64(0) == 1) found.insert(candidate);
        }
    });
}

} // namespace ostrel::FolderQueries
