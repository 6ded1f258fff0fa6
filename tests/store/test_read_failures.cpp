// Reads that fail: a row that cannot be decoded, a catalog that cannot be read, and the counts that
// decide whether to ask before destroying something.
#include "OrganiseFixture.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"

#include <QCoreApplication>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class ReadFailureTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"A", "B", "C"});
        addFolder("F", "Board");
        store->reloadAll();
        ASSERT_EQ(store->assets().size(), 3u);
    }
    QStringList shownIds() const {
        QStringList out;
        for (const AssetPtr& a : store->assets())
            out.append(a->id);
        out.sort();
        return out;
    }
    // Every later read of the catalog fails: its tables are gone from under the store.
    void breakCatalog() {
        exec("ALTER TABLE asset RENAME TO assetGone");
        exec("ALTER TABLE collectionItem RENAME TO collectionItemGone");
    }
};

TEST_F(ReadFailureTest, AnUndecodableRowIsSkippedCountedAndLoggedOnce) {
    exec("UPDATE asset SET importedAt = 'not a date' WHERE id = 'B'");
    testing::internal::CaptureStderr();
    store->reloadAll();
    const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(shownIds(), (QStringList{"A", "C"}));
    EXPECT_EQ(store->skippedRows(), 1);
    EXPECT_FALSE(store->libraryReadFailed());
    EXPECT_EQ(log.count("Ostrel: "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("skipped 1 unreadable item")) << log.toStdString();
}

TEST_F(ReadFailureTest, AFailedLoadKeepsWhatWasShown) {
    int changes = 0;
    QObject::connect(store.get(), &LibraryStore::libraryReadFailedChanged, [&] { ++changes; });
    breakCatalog();
    store->reloadAll();
    EXPECT_EQ(shownIds(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(store->allCount(), 3);
    EXPECT_EQ(store->folders().size(), 1u);
    EXPECT_TRUE(store->libraryReadFailed());

    exec("ALTER TABLE assetGone RENAME TO asset");
    exec("ALTER TABLE collectionItemGone RENAME TO collectionItem");
    store->reloadAll();
    EXPECT_FALSE(store->libraryReadFailed());
    EXPECT_EQ(changes, 2);
}

TEST_F(ReadFailureTest, CountsThatDecideADestructiveStepAnswerCautiously) {
    exec("UPDATE asset SET storage = 'referenced' WHERE id = 'A'");
    breakCatalog();
    // A collection whose content cannot be read counts as holding some, so deleting it asks first.
    EXPECT_TRUE(store->collections().folderHasContent("F"));
    // Items whose storage cannot be read count as copied: the confirmation says they go to the Trash.
    store->deletion().requestDeleteFromLibrary({"A", "B"});
    ASSERT_TRUE(store->pendingDelete());
    EXPECT_EQ(store->pendingDelete()->copied, 2);
    EXPECT_EQ(store->pendingDelete()->referenced, 0);
}

} // namespace
