/*
 * Reads and updates rows of the asset table over a connection the caller supplies. Edits that
 * touch several rows prepare one statement and run it again for each row, while the lineage
 * functions follow or rewrite the parentId column. No function here opens a transaction, so a
 * caller that needs several writes to stand or fall together must hold one.
 */
#include "catalog/AssetQueries.h"

#include "catalog/RecordRows.h"

namespace ostrel::AssetQueries {

std::optional<Asset> fetchAsset(sql::Connection& c, const QString& id) {
    return fetchOne<Asset>(c, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {id});
}

void setRating(sql::Connection& c, const QStringList& ids, int rating) {
    sql::Statement update = c.prepare(QStringLiteral("UPDATE asset SET rating = ? WHERE id = ?"));
    for (const QString& id : ids) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before bindAll.
        update.reset();
        update.bindAll({rating, id});
        update.step();
    }
}

void setName(sql::Connection& c, const QString& id, const QString& name) {
    c.execute(QStringLiteral("UPDATE asset SET name = ? WHERE id = ?"), {name, id});
}

void setText(sql::Connection& c, const QString& id, QLatin1String column, const QString& text) {
    // A column name cannot be a bound parameter, so it is spliced into the SQL and must be a fixed
    // name; the text itself is bound.
    c.execute(QStringLiteral("UPDATE asset SET %1 = ? WHERE id = ?").arg(column), {text, id});
}

// The statement is prepared once and belongs to `c`, so the writer must not outlive the
// connection.
NameWriter::NameWriter(sql::Connection& c)
    : update_(c.prepare(QStringLiteral("UPDATE asset SET name = ? WHERE id = ?"))) {}

void NameWriter::write(const QString& id, const QString& name) {
    update_.reset();
    update_.bindAll({name, id});
    update_.step();
}

std::vector<Asset> children(sql::Connection& c, const QString& of) {
    return fetchAll<Asset>(
        c, QStringLiteral("SELECT * FROM asset WHERE parentId = ? ORDER BY importedAt, importOrder"), {of});
}

std::vector<Asset> childrenOfMany(sql::Connection& c, const QStringList& parents) {
    std::vector<Asset> found;
    sql::forEachChunk(parents, sql::inListChunk, [&](const QStringList& chunk) {
        // The order holds within one chunk, where children of different parents are mixed by
        // import time. Callers that need them per parent must group by parentId.
        sql::Statement s = sql::prepareIn(c, QStringLiteral("SELECT * FROM asset WHERE parentId IN ("), chunk,
                                          QStringLiteral(") ORDER BY importedAt, importOrder"));
        while (s.step())
            found.push_back(Asset::fromRow(s));
    });
    return found;
}

// Climbs one parent per query. With links a→b→a and a start at a, it collects b, then a, and stops
// when b comes up again, so in a loop the result holds the start item too.
QSet<QString> ancestorIDs(sql::Connection& c, const QString& of, int maxSteps) {
    QSet<QString> found;
    sql::Statement s = c.prepare(QStringLiteral("SELECT parentId FROM asset WHERE id = ?"));
    QString current = of;
    while (found.size() < maxSteps) {
        s.reset();
        s.bind(1, current);
        if (!s.step() || s.isNull(0)) break;
        const QString parent = s.text(0);
        if (parent.isEmpty() || found.contains(parent)) break;
        found.insert(parent);
        current = parent;
    }
    return found;
}

QHash<QString, QString> parentLinks(sql::Connection& c) {
    // A NULL parentId is left out as well, because comparing NULL with '' is not true in SQL.
    sql::Statement s = c.prepare(QStringLiteral("SELECT id, parentId FROM asset WHERE parentId <> ''"));
    QHash<QString, QString> links;
    while (s.step())
        links.insert(s.text(0), s.text(1));
    return links;
}

void setParents(sql::Connection& c, const std::vector<std::pair<QString, QString>>& links) {
    sql::Statement update = c.prepare(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"));
    for (const auto& [child, parent] : links) {
        update.reset();
        // The pair is (child, parent), but the parent is bound first because SET comes before
        // WHERE.
        update.bindAll({parent, child});
        update.step();
    }
}

} // namespace ostrel::AssetQueries
