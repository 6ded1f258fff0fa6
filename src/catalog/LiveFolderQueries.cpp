/*
 * Finds and counts the assets still stored as 'referenced', turns one into a copied asset, and
 * removes a live folder's rows. The lookups by folder share one prefix condition, whose two
 * placeholders both take the root as ended by withSlash.
 */
#include "catalog/LiveFolderQueries.h"

namespace ostrel::LiveFolderQueries {

namespace {

// A prefix test that never treats "%" or "_" in a path as a pattern (LIKE would).
const QString underRoot = QStringLiteral("substr(sourcePath, 1, length(?)) = ?");

// The closing slash keeps siblings out: "/a/b" becomes "/a/b/", which matches "/a/b/x" but not
// "/a/bc/x". A root of "/" stays as it is.
QString withSlash(const QString& root) {
    return root.endsWith(u'/') ? root : root + u'/';
}

} // namespace

QStringList referencedIds(sql::Connection& c) {
    QStringList ids;
    sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM asset WHERE storage='referenced'"));
    while (s.step())
        ids.append(s.text(0));
    return ids;
}

QStringList referencedIdsUnder(sql::Connection& c, const QString& root) {
    QStringList ids;
    sql::Statement s =
        c.prepare(QStringLiteral("SELECT id FROM asset WHERE storage='referenced' AND ") + underRoot);
    const QString prefix = withSlash(root);
    s.bindAll({prefix, prefix});
    while (s.step())
        ids.append(s.text(0));
    return ids;
}

qint64 countReferencedUnder(sql::Connection& c, const QString& root) {
    const QString prefix = withSlash(root);
    return c
        .scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='referenced' AND ") + underRoot,
                   {prefix, prefix})
        .value_or(0);
}

// The storage condition makes the UPDATE the test as well: a second call for the same id changes
// no row and returns false before convertedOriginal is touched.
bool markConverted(sql::Connection& c, const QString& id, const QString& formerPath, qint64 size,
                   double mtime) {
    const int changed =
        c.execute(QStringLiteral(
                      "UPDATE asset SET storage='copied', sourcePath='' WHERE id=? AND storage='referenced'"),
                  {id});
    if (changed == 0) return false;
    c.execute(
        QStringLiteral(
            "INSERT OR REPLACE INTO convertedOriginal (path, assetId, size, mtime) VALUES (?, ?, ?, ?)"),
        {formerPath, id, size, mtime});
    return true;
}

// Roots are compared with the whole folderPath, without an added slash, so they must be spelled as
// stored.
void deleteLiveFolder(sql::Connection& c, const QString& id, const QStringList& roots) {
    for (const QString& root : roots)
        c.execute(QStringLiteral("DELETE FROM dismissedSource WHERE folderPath = ?"), {root});
    c.execute(QStringLiteral("DELETE FROM liveFolder WHERE id = ?"), {id});
}

} // namespace ostrel::LiveFolderQueries
