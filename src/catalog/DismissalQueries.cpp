/*
 * Runs the SQL that finds where items came from and that stores, deletes, lists and moves
 * dismissals. Both item queries go through one row reader, which looks columns up by name, so each
 * must deliver the same four names. Connections and id lists come from the caller, and no
 * transaction is opened here.
 */
#include "catalog/DismissalQueries.h"

#include <QStringList>

namespace ostrel::DismissalQueries {

namespace {

// Reads the rows of `sqlBeforeIds` + "?,?,…)" with `ids` bound.
std::vector<SourceRow> readSourceRows(sql::Connection& c, const QString& sqlBeforeIds,
                                      const QStringList& ids) {
    sql::Statement statement = sql::prepareIn(c, sqlBeforeIds, ids);
    const int id = statement.columnIndex("id");
    const int path = statement.columnIndex("sourcePath");
    const int mtime = statement.columnIndex("mtime");
    const int size = statement.columnIndex("byteSize");
    std::vector<SourceRow> rows;
    while (statement.step()) {
        SourceRow row;
        row.id = statement.text(id);
        row.sourcePath = statement.text(path);
        // NULL becomes 0 here and for the size, so the caller cannot tell an unrecorded value from
        // a recorded zero.
        row.mtime = statement.isNull(mtime) ? 0 : statement.real(mtime);
        row.byteSize = statement.isNull(size) ? 0 : statement.int64(size);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// The test on sourcePath also drops a NULL path, because a comparison with NULL is not true in
// SQL.
std::vector<SourceRow> itemSources(sql::Connection& c, const QStringList& chunk) {
    return readSourceRows(
        c,
        QStringLiteral(
            "SELECT id, sourcePath, mtime, byteSize FROM asset WHERE sourcePath <> '' AND id IN ("),
        chunk);
}

// The aliases supply the names readSourceRows looks up. The condition on a.sourcePath is the
// reverse of the one in itemSources, so an item with its own path is not reported here too.
std::vector<SourceRow> convertedOriginalSources(sql::Connection& c, const QStringList& chunk) {
    return readSourceRows(
        c,
        QStringLiteral("SELECT c.assetId AS id, c.path AS sourcePath, c.mtime AS mtime, c.size AS byteSize\n"
                       "FROM convertedOriginal c JOIN asset a ON a.id = c.assetId\n"
                       "WHERE a.sourcePath = '' AND c.assetId IN ("),
        chunk);
}

void storeDismissal(sql::Connection& c, const QString& path, const QString& folder, qint64 size,
                    double mtime) {
    c.execute(
        QStringLiteral(
            "INSERT OR REPLACE INTO dismissedSource (path, folderPath, size, mtime) VALUES (?, ?, ?, ?)"),
        {path, folder, size, mtime});
}

void deleteDismissal(sql::Connection& c, const QString& path) {
    c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE path = ?"), {path});
}

// Comparing the leading characters, rather than using LIKE, keeps "%" and "_" in a path literal
// and the match case-sensitive. It is a plain text prefix: "/a/b" also matches "/a/bc/x.png", so a
// caller wanting one folder must end it with a separator.
std::vector<std::tuple<QString, qint64, double>> dismissalsUnder(sql::Connection& c, const QString& prefix) {
    sql::Statement statement = c.prepare(
        QStringLiteral("SELECT path, size, mtime FROM dismissedSource WHERE substr(path, 1, length(?)) = ?"));
    statement.bindAll({prefix, prefix});
    std::vector<std::tuple<QString, qint64, double>> out;
    while (statement.step())
        out.emplace_back(statement.text(0), statement.int64(1), statement.real(2));
    return out;
}

void remapDismissals(sql::Connection& c, const QString& from, const QString& to) {
    // The paths are collected before anything is updated, so the SELECT is finished and destroyed
    // before its table changes.
    QStringList paths;
    {
        sql::Statement statement =
            c.prepare(QStringLiteral("SELECT path FROM dismissedSource WHERE folderPath = ?"));
        statement.bind(1, from);
        while (statement.step())
            paths.append(statement.text(0));
    }
    for (const QString& path : paths) {
        // A row filed under `from` whose path lies elsewhere has no new path to derive; it is
        // skipped and falls to the DELETE at the end.
        if (!path.startsWith(from)) continue;
        // With `from` "/a" and `to` "/b", "/a/x.png" keeps its tail "/x.png" and becomes
        // "/b/x.png".
        const QString moved = to + path.mid(from.size());
        c.execute(
            QStringLiteral("UPDATE OR REPLACE dismissedSource SET path = ?, folderPath = ? WHERE path = ?"),
            {moved, to, path});
    }
    c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {from});
}

} // namespace ostrel::DismissalQueries
