/*
 * Runs the catalog's migrations against real SQLite files in temporary directories and compares
 * what SQLite then reports with literal expectations. The upgrade tests share one path: migrate to
 * a named earlier identifier, insert rows with raw SQL in the shape that step has, migrate the
 * rest of the way, then read the rows back. Other tests make a migration fail, run two migrations
 * side by side, or open a damaged or read-only file, and check both the error code and the state
 * left behind. The expected lists have to change together with the migrations.
 */
#include "catalog/CatalogSchema.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>

using namespace ostrel;

namespace {

// "name type notnull default pk" per column, in physical order, as PRAGMA table_info reports them.
QStringList columnsOf(sql::Connection& db, const QString& table) {
    sql::Statement st = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    QStringList out;
    while (st.step())
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(st.text(1), st.text(2), st.int64(3) ? QStringLiteral("NN") : QStringLiteral("-"),
                        st.isNull(4) ? QStringLiteral("-") : st.text(4), QString::number(st.int64(5)));
    return out;
}

QStringList names(sql::Connection& db, const char* type) {
    // The filter drops SQLite's own entries, such as the sqlite_autoindex_ indexes behind UNIQUE
    // and PRIMARY KEY. Those constraints therefore never show in the index list, and uniqueness
    // has to be tested by inserting duplicates.
    sql::Statement st = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT "
                                                  "LIKE 'sqlite_%' ORDER BY name"));
    st.bindAll({type});
    QStringList out;
    while (st.step()) out << st.text(0);
    return out;
}

// Owns the directory that the database file lives in, so it must be declared before the
// connections opened from it: they are then closed before the directory is removed.
struct CatalogFile {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("library.sqlite")); }
    // Opens a new connection on the same path at each call, which lets a test close one and
    // reopen, or hold several at once. The default mode creates the file on first use.
    sql::Connection open(sql::OpenMode mode = sql::OpenMode::ReadWriteCreate) const { return {path(), mode}; }
};

} // namespace

TEST(CatalogSchema, FreshCatalogHasExactlyTheFinalShape) {
    CatalogFile file;
    sql::Connection db = file.open();
    EXPECT_FALSE(catalogMigrator().hasCompletedMigrations(db));
    catalogMigrator().migrate(db);
    EXPECT_TRUE(catalogMigrator().hasCompletedMigrations(db));
    // A new migration changes this count, the last identifier below and the second count at the
    // end of the test.
    EXPECT_EQ(Migrator::appliedIdentifiers(db).size(), 25);
    EXPECT_EQ(catalogMigrator().identifiers().first(), QStringLiteral("v1"));
    EXPECT_EQ(catalogMigrator().identifiers().last(), QStringLiteral("v25-import-order"));

    // The query sorts by name in byte order, so this literal list has to be written in that order
    // too.
    EXPECT_EQ(names(db, "table"),
              QStringList({"asset", "assetTag", "canvasElement", "canvasItem", "collectionItem", "convertedOriginal",
                           "dismissedSource", "featurePrint", "folder", "hotFolderCounter", "inboxFolder",
                           "liveFolder", "mirrorHold", "relinkedSource", "schemaMigration", "smartFolder", "tag",
                           "watchFolder"}));
    QStringList indexes({"idx_asset_contentHash", "idx_asset_fileID", "idx_asset_folderId", "idx_asset_genModel",
                           "idx_asset_genTool", "idx_asset_importedAt", "idx_asset_pHash", "idx_asset_parentId",
                           "idx_asset_sourcePath", "idx_assetTag_assetId", "idx_assetTag_tagId",
                           "idx_canvasElement_collectionId", "idx_canvasItem_collectionId",
                           "idx_collectionItem_assetId", "idx_collectionItem_collectionId",
                           "idx_dismissedSource_folderPath"});
    // Byte order puts capitals before the underscore, so idx_assetTag_assetId comes ahead of
    // idx_asset_contentHash, unlike in the list as written. Sorting here matches the query's ORDER
    // BY.
    indexes.sort();
    EXPECT_EQ(names(db, "index"), indexes);

    // clang-format off
    const QStringList asset = {
        "id TEXT - - 1",       "name TEXT NN - 0",       "ext TEXT NN - 0",          "format TEXT NN - 0",
        "width INTEGER NN 0 0", "height INTEGER NN 0 0", "byteSize INTEGER NN 0 0",  "rating INTEGER NN 0 0",
        "notes TEXT NN '' 0",  "colors TEXT NN '' 0",    "folderId TEXT - - 0",      "createdAt DATETIME NN - 0",
        "importedAt DATETIME NN - 0", "exif TEXT NN '' 0", "sourceURL TEXT NN '' 0", "contentHash TEXT NN '' 0",
        "pHash TEXT NN '' 0",  "kind TEXT NN 'image' 0", "duration DOUBLE NN 0 0",   "sourcePath TEXT NN '' 0",
        "animated BOOLEAN NN 0 0", "mtime DOUBLE NN 0 0", "missing BOOLEAN NN 0 0",  "storage TEXT NN 'copied' 0",
        "fileID TEXT NN '' 0", "prompt TEXT NN '' 0",    "genModel TEXT NN '' 0",    "genParams TEXT NN '' 0",
        "negPrompt TEXT NN '' 0", "genTool TEXT NN '' 0", "parentId TEXT NN '' 0",   "watchFolderId TEXT - - 0",
        "importOrder INTEGER NN 0 0"};
    // clang-format on
    EXPECT_EQ(columnsOf(db, "asset"), asset);

    // Column order counts in these comparisons, so a column that a migration appends belongs at
    // the end of its table's list. A two-column key shows as 1 and 2, as in assetTag. A text key
    // reads "- - 1" without NN because SQLite does not imply NOT NULL for it.
    const std::pair<const char*, QStringList> others[] = {
        {"folder", {"id TEXT - - 1", "name TEXT NN - 0", "parentId TEXT - - 0", "sortOrder INTEGER NN 0 0",
                    "createdAt DATETIME NN - 0", "color TEXT NN '' 0"}},
        {"tag", {"id TEXT - - 1", "name TEXT NN - 0"}},
        {"assetTag", {"assetId TEXT NN - 1", "tagId TEXT NN - 2"}},
        {"smartFolder", {"id TEXT - - 1", "name TEXT NN - 0", "rule TEXT NN - 0", "createdAt DATETIME NN - 0"}},
        {"watchFolder", {"id TEXT - - 1", "path TEXT NN - 0", "createdAt DATETIME NN - 0",
                         "mirror BOOLEAN NN 0 0", "volumeID TEXT NN '' 0"}},
        {"inboxFolder", {"id TEXT - - 1", "path TEXT NN - 0", "createdAt DATETIME NN - 0", "config TEXT NN '{}' 0"}},
        {"liveFolder", {"id TEXT - - 1", "path TEXT NN - 0", "createdAt DATETIME NN - 0", "volumeID TEXT NN '' 0"}},
        {"collectionItem", {"collectionId TEXT NN - 1", "assetId TEXT NN - 2"}},
        {"canvasItem", {"collectionId TEXT NN - 1", "assetId TEXT NN - 2", "x DOUBLE NN 0 0", "y DOUBLE NN 0 0",
                        "w DOUBLE NN 160 0", "h DOUBLE NN 160 0", "z INTEGER NN 0 0"}},
        {"canvasElement", {"id TEXT - - 1", "collectionId TEXT NN - 0", "kind TEXT NN - 0", "x DOUBLE NN 0 0",
                           "y DOUBLE NN 0 0", "w DOUBLE NN 200 0", "h DOUBLE NN 120 0", "z INTEGER NN 0 0",
                           "text TEXT NN '' 0", "color TEXT NN '' 0", "extra TEXT NN '' 0"}},
        {"featurePrint", {"assetId TEXT - - 1", "data BLOB NN - 0"}},
        {"dismissedSource", {"path TEXT - - 1", "folderPath TEXT NN - 0", "size INTEGER NN 0 0", "mtime DOUBLE NN 0 0"}},
        {"convertedOriginal", {"path TEXT - - 1", "assetId TEXT NN - 0", "size INTEGER NN 0 0", "mtime DOUBLE NN 0 0"}},
        {"relinkedSource", {"assetId TEXT - - 1", "path TEXT NN - 0"}},
        {"mirrorHold", {"assetId TEXT - - 1"}},
        {"hotFolderCounter", {"inboxId TEXT - - 1", "nextSeq INTEGER NN 1 0"}},
    };
    for (const auto& [table, columns] : others) EXPECT_EQ(columnsOf(db, table), columns) << table;

    // Unique names and paths where the schema says so, and nowhere else.
    db.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES ('1', 'x')"));
    // The id differs from the first row's, so the repeated name is what gets refused.
    EXPECT_THROW(db.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES ('2', 'x')")), sql::DatabaseError);
    // Both rows of a table differ in id and share the path '/p', so the path alone causes the
    // refusal. The same path is accepted once in all three tables, as uniqueness does not reach
    // across them.
    for (const char* table : {"watchFolder", "inboxFolder", "liveFolder"}) {
        db.execute(QStringLiteral("INSERT INTO %1 (id, path, createdAt) VALUES ('1', '/p', 0)").arg(table));
        EXPECT_THROW(db.execute(QStringLiteral("INSERT INTO %1 (id, path, createdAt) VALUES ('2', '/p', 0)").arg(table)),
                     sql::DatabaseError)
            << table;
    }
    // Two assets may share a name: there is no expectation here because a refused insert would
    // throw and fail the test.
    test::makeAsset(QStringLiteral("A"), QStringLiteral("same")).insert(db);
    test::makeAsset(QStringLiteral("B"), QStringLiteral("same")).insert(db);

    // Opening again runs nothing.
    catalogMigrator().migrate(db);
    EXPECT_EQ(Migrator::appliedIdentifiers(db).size(), 25);
}

TEST(CatalogSchema, OldCatalogKeepsItsDataAndGainsMemberships) {
    CatalogFile file;
    sql::Connection db = file.open();
    // Stops after the named migration, leaving the file as an old catalog. The rows below are
    // written as plain SQL that names v1 columns.
    catalogMigrator().migrate(db, QStringLiteral("v1"));
    ASSERT_EQ(Migrator::appliedIdentifiers(db), QStringList{QStringLiteral("v1")});
    db.execute(QStringLiteral("INSERT INTO folder (id, name, parentId, sortOrder, createdAt) "
                              "VALUES ('F', 'Trips', NULL, 0, '2020-01-01 00:00:00.000')"));
    // Covers three forms of "folder": a real id, NULL and an empty string. The dates are mixed as
    // well, with createdAt as text and importedAt as the integer 0, so the upgrade and the record
    // reader meet both forms.
    for (const auto& [id, folder] : std::initializer_list<std::pair<const char*, sql::Value>>{
             {"A", QStringLiteral("F")}, {"B", nullptr}, {"C", QStringLiteral("")}})
        db.execute(QStringLiteral("INSERT INTO asset (id, name, ext, format, folderId, createdAt, importedAt) "
                                  "VALUES (?, 'n', 'png', 'PNG', ?, '2020-01-01 00:00:00.000', 0)"),
                   {id, folder});

    catalogMigrator().migrate(db);

    const auto assets = fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset ORDER BY id"));
    // Fatal on a mismatch, because the checks below index the vector directly. ORDER BY id puts A,
    // B and C at 0, 1 and 2.
    ASSERT_EQ(assets.size(), 3u);
    // The inserts named none of these columns, so the expected values are the ones the schema's
    // defaults give.
    for (const Asset& a : assets) {
        EXPECT_EQ(a.kind, QStringLiteral("image"));
        EXPECT_EQ(a.storage, QStringLiteral("copied"));
        EXPECT_FALSE(a.animated);
        EXPECT_FALSE(a.missing);
        EXPECT_TRUE(a.exif.isEmpty() && a.parentId.isEmpty() && a.genParams.isEmpty());
    }
    EXPECT_EQ(assets[0].folderId, QStringLiteral("F"));
    EXPECT_FALSE(assets[1].folderId.has_value());
    EXPECT_EQ(assets[2].importedAt.toMSecsSinceEpoch(), 0); // an integer date reads as seconds since 1970
    EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM asset WHERE watchFolderId IS NULL")), 3);
    // Item A yields the single membership F:A. B with NULL and C with an empty folder id must
    // yield none; a row for C would add ":C" to the text.
    EXPECT_EQ(db.scalarText(QStringLiteral("SELECT group_concat(collectionId || ':' || assetId) FROM collectionItem")),
              QStringLiteral("F:A"));
    // QString() compares equal to an empty string, so this accepts the column's '' default.
    EXPECT_EQ(fetchOne<Folder>(db, QStringLiteral("SELECT * FROM folder"))->color, QString());
}

// Items stamped in the same millisecond were shown in the order the index on the import date gave them
// (the later row first); the upgrade writes that order down, and the library's order reads it from
// the index without sorting.
TEST(CatalogSchema, ItemsOfOneMillisecondKeepTheirOrderAcrossTheUpgrade) {
    CatalogFile file;
    sql::Connection db = file.open();
    // Stops just before v25-import-order, so the rows go in without an importOrder and the last
    // migration has to work it out.
    catalogMigrator().migrate(db, QStringLiteral("v24-watch-provenance"));
    const std::pair<const char*, const char*> rows[] = {{"a", "2024-05-01 10:00:00.123"},
                                                        {"b", "2024-05-01 10:00:00.123"},
                                                        {"c", "2024-05-01 10:00:00.124"},
                                                        {"d", "2024-05-01 10:00:00.123"},
                                                        {"e", "2024-05-01 10:00:00.124"}};
    for (const auto& [id, at] : rows)
        db.execute(QStringLiteral("INSERT INTO asset (id, name, ext, format, createdAt, importedAt) "
                                  "VALUES (?, 'n', 'png', 'PNG', ?, ?)"),
                   {id, at, at});
    // Collects the first column of any query's rows, which is why it also serves the group_concat
    // check below.
    auto ids = [&](const QString& sql) {
        QStringList out;
        sql::Statement st = db.prepare(sql);
        while (st.step())
            out << st.text(0);
        return out;
    };
    const QStringList before = ids(QStringLiteral("SELECT id FROM asset ORDER BY importedAt DESC"));
    // SQL promises no order among equal dates, so the starting point is asserted before anything
    // is compared with it. Walking the index backwards gives the later rowid first: e, c for .124,
    // then d, b, a for .123.
    ASSERT_EQ(before, QStringList({"e", "c", "d", "b", "a"}));

    catalogMigrator().migrate(db);
    // Numbering restarts at 0 for each millisecond and follows insertion order: a, b, d share .123
    // and get 0, 1, 2, while c, e share .124 and get 0, 1. Listed by id that is 0,1,0,2,1.
    EXPECT_EQ(ids(QStringLiteral(
                  "SELECT group_concat(importOrder) FROM (SELECT importOrder FROM asset ORDER BY id)")),
              QStringList{QStringLiteral("0,1,0,2,1")});
    const QString order = QStringLiteral("SELECT id FROM asset ORDER BY importedAt DESC, importOrder DESC");
    EXPECT_EQ(ids(order), before);
    // Selecting just the rowid lets the index answer alone, since an SQLite index entry carries
    // it. The plan can then say "COVERING".
    sql::Statement explain = db.prepare(QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT rowid FROM asset ORDER BY importedAt DESC, importOrder DESC"));
    QStringList steps;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step.
    while (explain.step())
        steps << explain.text(3);
    const std::string plan = steps.join(u' ').toStdString();
    EXPECT_NE(plan.find("COVERING INDEX idx_asset_importedAt"), std::string::npos) << plan;
    // SQLite names a temporary B-tree in the plan when it has to sort, so its absence shows that
    // the index supplies both sort keys.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST(CatalogSchema, SourcePathsAreResolvedWhenTheyCanBe) {
    CatalogFile file;
    QTemporaryDir files;
    const QString real = files.filePath(QStringLiteral("real"));
    QDir().mkpath(real);
    // Opening for writing creates the empty file, and the temporary closes it at once. It has to
    // exist for the paths that lead to it to be resolvable.
    QFile(real + QStringLiteral("/a.png")).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(real.toUtf8().constData(), files.filePath(QStringLiteral("link")).toUtf8().constData()), 0);
    // A folder whose name is not UTF-8, reached through a link whose name is.
    const QByteArray latin1Dir = files.path().toUtf8() + "/caf\xe9";
    // The lone byte E9 at the end is not valid UTF-8, so the name cannot pass through a QString
    // unchanged. That is why the raw system calls take byte arrays here.
    ASSERT_EQ(::mkdir(latin1Dir.constData(), 0700), 0);
    ASSERT_EQ(::symlink(latin1Dir.constData(), files.filePath(QStringLiteral("cafe-link")).toUtf8().constData()), 0);

    sql::Connection db = file.open();
    catalogMigrator().migrate(db, QStringLiteral("v19-feature-print"));
    // The first two paths resolve to the real file, one through a link and one by removing "..".
    // The other two must stay as stored: "gone" has no file to resolve, and the target of
    // "cafe-link" has a name that text cannot hold.
    struct Row {
        const char* id;
        QString stored;
        QString expected;
    } rows[] = {
        {"viaLink", files.filePath(QStringLiteral("link/a.png")), real + QStringLiteral("/a.png")},
        {"dotted", real + QStringLiteral("/../real/a.png"), real + QStringLiteral("/a.png")},
        {"gone", files.filePath(QStringLiteral("gone.png")), files.filePath(QStringLiteral("gone.png"))},
        {"notUtf8", files.filePath(QStringLiteral("cafe-link")), files.filePath(QStringLiteral("cafe-link"))},
    };
    for (const Row& r : rows)
        db.execute(
            QStringLiteral("INSERT INTO asset (id, name, ext, format, createdAt, importedAt, sourcePath) "
                           "VALUES (?, 'n', 'png', 'PNG', 0, 0, ?)"),
            {r.id, r.stored});
    // The rows were stored at v19, so the path change has to come from one of the migrations run
    // here.
    catalogMigrator().migrate(db);
    for (const Row& r : rows)
        EXPECT_EQ(db.scalarText(QStringLiteral("SELECT sourcePath FROM asset WHERE id = ?"), {r.id}), r.expected)
            << r.id;
    // QTemporaryDir cannot name a folder whose name is not UTF-8, so remove it here.
    ::rmdir(latin1Dir.constData());
}

TEST(CatalogSchema, FailedMigrationRollsBackAndStops) {
    CatalogFile file;
    sql::Connection db = file.open();
    catalogMigrator().migrate(db, QStringLiteral("v6-indexes"));
    db.exec(QStringLiteral("CREATE TABLE collectionItem (x TEXT)")); // makes v7's CREATE TABLE fail
    try {
        catalogMigrator().migrate(db);
        FAIL() << "migration should fail";
    } catch (const sql::DatabaseError& e) {
        // SQLite reports "table already exists" under its general error code.
        EXPECT_EQ(e.primaryCode(), SQLITE_ERROR);
    }
    // v1 to v6 stay recorded: the failure takes back neither the earlier migrations nor their
    // entries, and v7 gets no entry.
    EXPECT_EQ(Migrator::appliedIdentifiers(db).size(), 6);
    EXPECT_FALSE(db.tableExists(QStringLiteral("canvasItem")));
    // The connection must not be left inside the failed migration's transaction.
    EXPECT_FALSE(db.inTransaction());
}

// Two copies of the application opening one old catalog at the same moment: each migration runs once,
// the copy that waited for the write lock skips what the other applied, and neither fails.
TEST(CatalogSchema, TwoConnectionsMigratingAtOnceApplyEachMigrationOnce) {
    // Thread timing varies, so the race is repeated, each round on a new file.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CatalogFile file;
        {
            // The inner scope closes this connection before the two threads open theirs.
            sql::Connection db = file.open();
            catalogMigrator().migrate(db, QStringLiteral("v1"));
            db.execute(QStringLiteral("INSERT INTO asset (id, name, ext, format, createdAt, importedAt) "
                                      "VALUES ('A', 'n', 'png', 'PNG', '2020-01-01 00:00:00.000', 0)"));
        }
        // Both threads open their connections first and then wait here for each other, so that the
        // migrations start as close together as possible.
        std::barrier start(2);
        // Each thread writes its own slot and the test reads them after both joins, so no lock is
        // needed.
        std::string failures[2];
        auto migrate = [&](int copy) {
            try {
                sql::Connection db = file.open();
                start.arrive_and_wait();
                catalogMigrator().migrate(db);
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole process, so its
                // text is kept for the main thread to check.
                failures[copy] = error.what();
            }
        };
        std::thread first(migrate, 0), second(migrate, 1);
        first.join();
        second.join();
        EXPECT_EQ(failures[0], "");
        EXPECT_EQ(failures[1], "");
        sql::Connection db = file.open();
        // Comparing whole lists catches a migration that was skipped, recorded twice or recorded
        // out of order.
        EXPECT_EQ(Migrator::appliedIdentifiers(db), catalogMigrator().identifiers());
        EXPECT_TRUE(catalogMigrator().hasCompletedMigrations(db));
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM asset")), 1);
    }
}

TEST(CatalogSchema, BadFilesGiveDatabaseErrorsAndStayUntouched) {
    QTemporaryDir dir;
    const QString notADb = dir.filePath(QStringLiteral("text.sqlite"));
    {
        QFile f(notADb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Repeated well past the 100 bytes of an SQLite header, so the file is refused for its
        // content rather than for being short.
        f.write(QByteArray("this is not a catalog, just some text that is long enough to look like a header.")
                    .repeated(20));
    }
    // This file starts out as a real catalog. The cut to 1000 bytes keeps the 100-byte header, so
    // it still looks like SQLite at the start, but most of its content is gone.
    const QString truncated = dir.filePath(QStringLiteral("truncated.sqlite"));
    {
        // The connection has to be closed before the file is cut, hence the scope.
        sql::Connection db(truncated, sql::OpenMode::ReadWriteCreate);
        catalogMigrator().migrate(db);
        for (int i = 0; i < 200; ++i) test::makeAsset(QStringLiteral("A%1").arg(i)).insert(db);
    }
    ASSERT_TRUE(QFile::resize(truncated, 1000)); // cuts the header page off the schema's pages
    for (const QString& path : {notADb, truncated}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        try {
            // The error may come from opening, migrating or reading, since SQLite can put off
            // touching the file until the first statement. The test accepts it from any of the
            // three.
            sql::Connection db(path, sql::OpenMode::ReadWriteCreate);
            catalogMigrator().migrate(db);
            fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset"));
            // Not fatal, so the byte comparison below still runs for this file.
            ADD_FAILURE() << "expected a database error for " << path.toStdString();
        } catch (const sql::DatabaseError& e) {
            EXPECT_TRUE(e.primaryCode() == SQLITE_NOTADB || e.primaryCode() == SQLITE_CORRUPT) << e.what();
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The connection is already closed here, so anything it wrote would show, even though it
        // was opened for writing.
        EXPECT_EQ(f.readAll(), before) << path.toStdString();
    }
}

TEST(CatalogSchema, ReadOnlyConnectionReportsReadOnlyOnWrite) {
    CatalogFile file;
    {
        // A read-only connection cannot create or migrate the file, so a writable one prepares it
        // and closes first.
        sql::Connection db = file.open();
        catalogMigrator().migrate(db);
    }
    sql::Connection db = file.open(sql::OpenMode::ReadOnly);
    EXPECT_TRUE(db.isReadOnly());
    // Asking whether the migrations are complete has to work without writing.
    EXPECT_TRUE(catalogMigrator().hasCompletedMigrations(db));
    try {
        test::makeAsset(QStringLiteral("A")).insert(db);
        FAIL() << "insert into a read-only catalog succeeded";
    } catch (const sql::DatabaseError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_READONLY);
    }
}
