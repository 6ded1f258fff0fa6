// Reading a whole library on several connections gives exactly what the one-connection statements give:
// the records in "ORDER BY importedAt DESC" order (ties and dates of other shapes included), every
// membership and every tagging of an existing tag, with undecodable rows skipped and counted.
#include "catalog/CatalogSchema.h"
#include "catalog/LibrarySnapshot.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "support/TestLibrary.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;

namespace {

// Catalog shared by two of the tests, built so that an ordering or filtering mistake changes the
// result. `dir` is declared before `db` because the connection opens a file inside it; destruction
// runs in reverse, so the connection closes before the directory is deleted.
struct SnapshotCatalog {
    QTemporaryDir dir;
    sql::Connection db{dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate};

    SnapshotCatalog() {
        catalogMigrator().migrate(db);
        sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
        const qint64 base = 1700000000000;
        for (int i = 0; i < 240; ++i) {
            Asset a = test::makeAsset(QStringLiteral("item-%1").arg(i), QStringLiteral("Name %1 é").arg(i));
            // Every fifth pair shares an import time, so the order of ties shows.
            a.importedAt = QDateTime::fromMSecsSinceEpoch(base + (i / 2) * 1000 * (i % 5 == 0 ? 1 : 7), Qt::UTC);
            a.prompt = i % 3 ? QString() : QStringLiteral("a prompt %1").arg(i);
            a.insert(db);
        }
        // Dates in other shapes the reader accepts, and one it cannot read.
        db.exec(QStringLiteral("UPDATE asset SET importedAt = '2023-01-02T03:04:05Z' WHERE id = 'item-7'"));
        db.exec(QStringLiteral("UPDATE asset SET importedAt = 1600000000 WHERE id = 'item-8'"));
        // This row stays in the table but cannot become a record, so the test expects it to be
        // counted, skipped and named in the error.
        db.exec(QStringLiteral("UPDATE asset SET importedAt = 'not a date' WHERE id = 'item-9'"));
        // Rows deleted leave gaps in the rowids.
        db.exec(QStringLiteral("DELETE FROM asset WHERE id IN ('item-20', 'item-21', 'item-22', 'item-150')"));

        for (int c = 0; c < 7; ++c)
            db.execute(QStringLiteral("INSERT INTO folder (id, name, sortOrder, createdAt, color) "
                                      "VALUES (?, ?, 0, '2024-01-01 00:00:00.000', '')"),
                       {QStringLiteral("F%1").arg(c), QStringLiteral("Folder %1").arg(c)});
        // Names run against the ids, T0 being "tag 4", so sorting by name and sorting by id give
        // opposite orders.
        for (int t = 0; t < 5; ++t)
            db.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"),
                       {QStringLiteral("T%1").arg(t), QStringLiteral("tag %1").arg(4 - t)});
        // Inserted collection by collection and item by item alternately, so neither read comes grouped;
        // memberships of a deleted item and of the undecodable one, and taggings of a missing tag.
        for (int i = 0; i < 240; i += 1) {
            for (int c = 0; c < i % 4; ++c)
                db.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                           {QStringLiteral("F%1").arg((i + c) % 7), QStringLiteral("item-%1").arg(i)});
            // The modulus is 6 but the tags stop at T4, so T5 is the missing one. Items with i % 6
            // == 5 get T5 and T0; over 240 items that makes 240 taggings, 40 of them to T5.
            for (int t = 0; t < i % 3; ++t)
                db.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                           {QStringLiteral("item-%1").arg(i), QStringLiteral("T%1").arg((i + t) % 6)});
        }
        // Other connections to the file see these rows only after the commit, so it has to come
        // before any read on several connections.
        transaction.commit();
    }

    // Collects the first column of each row in the order the statement returns them; callers that
    // compare without regard to order sort the list themselves.
    QStringList texts(const QString& sqlText) {
        sql::Statement s = db.prepare(sqlText);
        QStringList out;
        while (s.step())
            out.append(s.text(0));
        return out;
    }
};

TEST(LibrarySnapshot, EveryThreadCountReadsWhatTheStatementsRead) {
    SnapshotCatalog c;
    const QStringList order = c.texts(QStringLiteral("SELECT id FROM asset ORDER BY importedAt DESC"));
    QStringList expectedOrder = order;
    // 236 ids are left after the four deletions, item-9 among them. It is taken out here but not
    // from `order`, because the snapshot's count includes the skipped row while its items do not.
    expectedOrder.removeAll(QStringLiteral("item-9"));
    QStringList expectedMemberships =
        c.texts(QStringLiteral("SELECT collectionId || '/' || assetId FROM collectionItem"));
    // Both sides are sorted before comparing, so the test fixes which rows are read but not the
    // order in which the parts deliver them.
    expectedMemberships.sort();
    QStringList expectedTaggings = c.texts(QStringLiteral(
        "SELECT assetId || '/' || tagId FROM assetTag WHERE tagId IN (SELECT id FROM tag)"));
    expectedTaggings.sort();
    // Guards on the fixture itself: 200 of the 240 taggings name an existing tag. Were the two
    // numbers equal, the filter on missing tags would go untested.
    ASSERT_GT(expectedTaggings.size(), 100);
    ASSERT_LT(expectedTaggings.size(), c.texts(QStringLiteral("SELECT tagId FROM assetTag")).size());

    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        LibrarySnapshot::Request request;
        request.threads = threads;
        request.rowsPerThread = 10; // small as it is, the catalog is read on every thread asked for
        // Here the read happens inside a transaction already open on the connection; the other
        // tests call it with none open.
        sql::Transaction transaction(c.db, sql::Transaction::Kind::Deferred);
        const LibrarySnapshot::Snapshot snapshot = LibrarySnapshot::read(c.db, request);
        transaction.commit();

        EXPECT_EQ(snapshot.count, order.size());
        EXPECT_EQ(snapshot.skipped, 1);
        EXPECT_TRUE(snapshot.firstError.contains(QStringLiteral("importedAt"))) << snapshot.firstError.toStdString();
        QStringList ids;
        for (const auto& record : snapshot.items) {
            ids.append(record->id);
            // Each record is compared in full with the same row read by a plain statement, so a
            // field mixed up between rows or columns shows, not just a wrong id.
            const auto row = fetchOne<Asset>(c.db, QStringLiteral("SELECT * FROM asset WHERE id = ?"), {record->id});
            ASSERT_TRUE(row);
            EXPECT_EQ(*record, *row);
        }
        EXPECT_EQ(ids, expectedOrder);
        // `rowids` and `itemIndex` run in parallel. Looking up each rowid must lead back to its
        // paired index despite the gaps left by the deleted rows.
        for (size_t i = 0; i < snapshot.rowids.size(); ++i)
            EXPECT_EQ(snapshot.indexOfRowid(snapshot.rowids[i]), snapshot.itemIndex[i]);

        ASSERT_TRUE(snapshot.memberships);
        QStringList memberships;
        auto text = [](std::string_view bytes) {
            return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        };
        // A membership row holds a number, not an id, and that number indexes the `collections`
        // list of its own part; using it with another part's list could name the wrong collection.
        for (const auto& part : *snapshot.memberships) {
            for (const auto& row : part.rows)
                memberships.append(part.collections[size_t(row.collection)] + u'/' + text(part.itemId(row)));
            QStringList collections(part.collections.begin(), part.collections.end());
            // removeDuplicates() returns how many entries it removed, so 0 means a part lists each
            // collection id once.
            EXPECT_EQ(collections.removeDuplicates(), 0);
        }
        memberships.sort();
        EXPECT_EQ(memberships, expectedMemberships);

        ASSERT_TRUE(snapshot.tags);
        EXPECT_EQ(snapshot.tags->tags.size(), 5u);
        QStringList taggings;
        // Unlike collections, tags are numbered against one list shared by all the parts, so
        // `row.tag` is looked up in `tags->tags` whichever part the row came from.
        for (const auto& part : snapshot.tags->parts)
            for (const auto& row : part.rows)
                taggings.append(text(part.itemId(row)) + u'/' + snapshot.tags->tags[size_t(row.tag)].id);
        taggings.sort();
        EXPECT_EQ(taggings, expectedTaggings);
    }
}

// With no rows the membership result must still be present, just without rows, whereas tags that
// were not asked for must be absent. A caller can thus tell "none found" from "not read".
TEST(LibrarySnapshot, AnEmptyCatalogAndAPartialRequest) {
    QTemporaryDir dir;
    sql::Connection db(dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate);
    catalogMigrator().migrate(db);
    LibrarySnapshot::Request request;
    request.threads = 4;
    request.tags = false;
    const LibrarySnapshot::Snapshot snapshot = LibrarySnapshot::read(db, request);
    EXPECT_EQ(snapshot.count, 0);
    EXPECT_TRUE(snapshot.items.empty());
    ASSERT_TRUE(snapshot.memberships);
    for (const auto& part : *snapshot.memberships)
        EXPECT_TRUE(part.rows.empty());
    EXPECT_FALSE(snapshot.tags);
}

TEST(LibrarySnapshot, AFailedReadThrows) {
    SnapshotCatalog c;
    // Only the membership table disappears; the records stay readable. A failure in one piece of
    // the work must still reach the caller as an exception rather than as a snapshot lacking its
    // memberships.
    c.db.exec(QStringLiteral("ALTER TABLE collectionItem RENAME TO collectionItemGone"));
    LibrarySnapshot::Request request;
    request.threads = 4;
    request.rowsPerThread = 10;
    EXPECT_THROW(LibrarySnapshot::read(c.db, request), sql::DatabaseError);
}

} // namespace
