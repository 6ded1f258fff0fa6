// The benchmarks' library generator fills a fresh catalog in bulk (secondary indexes dropped while the
// rows go in): what it leaves must be the catalog the migrations make, holding every row it reports.
#include "RealisticLibrary.h"

#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Every table and index of a catalog as (type, name, table, statement), in name order.
QStringList schemaOf(LibraryDatabase& db) {
    return db.dbQueue().read([](sql::Connection& c) {
        QStringList out;
        sql::Statement rows = c.prepare(
            QStringLiteral("SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY name"));
        while (rows.step())
            out << rows.text(0) + u'|' + rows.text(1) + u'|' + rows.text(2) + u'|' + rows.text(3);
        return out;
    });
}

qint64 count(LibraryDatabase& db, const char* table) {
    return db.dbQueue()
        .read([&](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        })
        .value_or(-1);
}

} // namespace

TEST(RealisticLibrary, LeavesTheMigratedCatalogWithEveryReportedRowAndFolder) {
    QTemporaryDir dir;
    bench::RealisticLibraryOptions options;
    options.itemCount = 700;
    options.itemFolders = true;
    const bench::RealisticLibrary lib =
        bench::makeRealisticLibrary(dir.filePath(QStringLiteral("A")), options);
    const bench::RealisticLibrary again =
        bench::makeRealisticLibrary(dir.filePath(QStringLiteral("B")), options);
    EXPECT_EQ(again.busiestTagId, lib.busiestTagId); // same options, same library
    EXPECT_EQ(again.taggings, lib.taggings);

    auto fresh = LibrarySession::open(dir.filePath(QStringLiteral("Fresh")));
    auto made = LibrarySession::open(lib.root);
    LibraryDatabase& db = made->db();
    EXPECT_EQ(schemaOf(db), schemaOf(fresh->db()));
    EXPECT_EQ(db.dbQueue().read(
                  [](sql::Connection& c) { return c.scalarText(QStringLiteral("PRAGMA integrity_check")); }),
              QStringLiteral("ok"));
    EXPECT_EQ(count(db, "asset"), options.itemCount);
    EXPECT_EQ(count(db, "collectionItem"), lib.memberships);
    EXPECT_EQ(count(db, "assetTag"), lib.taggings);
    EXPECT_EQ(count(db, "folder"), options.collectionCount);
    EXPECT_EQ(count(db, "tag"), options.tagCount);
    const QStringList ids = db.dbQueue().read([](sql::Connection& c) {
        QStringList out;
        sql::Statement rows = c.prepare(QStringLiteral("SELECT id FROM asset"));
        while (rows.step())
            out << rows.text(0);
        return out;
    });
    QStringList folders = QDir(db.assetsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList sorted = ids;
    folders.sort();
    sorted.sort();
    EXPECT_EQ(folders, sorted);
    // The indexes the bulk fill dropped are in use again: a lookup by tag goes through its index.
    const QString plan = db.dbQueue().read([](sql::Connection& c) {
        QString out;
        sql::Statement rows =
            c.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT assetId FROM assetTag WHERE tagId = 'x'"));
        while (rows.step())
            out += rows.text(3);
        return out;
    });
    EXPECT_TRUE(plan.contains(QStringLiteral("idx_assetTag_tagId"))) << plan.toStdString();
}
