// Item sidecar rewrites and board file writes as the store's edits use them.
#include "OrganiseFixture.h"

#include "catalog/BoardSidecar.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreInternal.h"

#include <QJsonArray>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Checks how catalog rows become JSON on disk: a metadata.json in an item's folder and one file
// per board. Tests change rows with raw SQL, ask boardFiles() for a write, then read the JSON back
// or check that no file appeared. Item sidecars pass through a session queue, while board files
// are written by a direct call, after a delay, by a flush or when the store is destroyed. After
// SQL changes to a folder, loadFolders() has to run before its board is written so the store knows
// the new name. writeBoardEdit() covers the catalog side, where a failed edit is rolled back and
// counted.
class StoreFilesTest : public OrganiseTest {};

TEST_F(StoreFilesTest, RefreshSidecarWritesTheCurrentRowAndTagNames) {
    addItems({"A"});
    exec("INSERT INTO tag (id, name) VALUES ('T', 'sky')");
    exec("INSERT INTO assetTag (assetId, tagId) VALUES ('A', 'T')");
    // The row changes behind the store's back, so the sidecar has to take its values from the
    // catalog. Tags are written by name: tag id T must come out as "sky".
    exec("UPDATE asset SET rating = 3, name = 'Beach' WHERE id = 'A'");
    store->boardFiles().refreshSidecar("A");
    QJsonObject json = sidecar("A");
    EXPECT_EQ(json["name"].toString(), "Beach");
    EXPECT_EQ(json["rating"].toInt(), 3);
    EXPECT_EQ(json["tags"].toArray(), QJsonArray{"sky"});

    // Ten quick edits leave the last value; a missing item writes nothing and creates no folder.
    for (int r = 0; r <= 5; ++r) {
        exec("UPDATE asset SET rating = ? WHERE id = 'A'", {r});
        store->boardFiles().refreshSidecar("A");
    }
    // Only the end state matters: ratings 0 to 4 may or may not reach the disk, but 5 must be what
    // stays.
    EXPECT_EQ(sidecar("A")["rating"].toInt(), 5);
    store->boardFiles().refreshSidecar("missing");
    // The queue must be empty before checking that something is absent, or the check could pass
    // just because the write had not run yet.
    store->session()->queue(LibrarySession::Queue::sidecar).drain();
    EXPECT_FALSE(QDir(root() + "/assets/missing").exists());
}

TEST_F(StoreFilesTest, RefreshSidecarDoesNothingWhenViewOnlyOrTheFolderIsGone) {
    addItems({"A", "B"});
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    store->boardFiles().refreshSidecar("A");
    store->session()->queue(LibrarySession::Queue::sidecar).drain();
    EXPECT_FALSE(QFile::exists(root() + "/assets/A/metadata.json"));
    // Editing is allowed again so that, for B, only the missing folder can stop the write.
    store->setViewOnlyReason(std::nullopt);

    // The row for B stays in the catalog; a refresh must not bring its deleted folder back.
    QDir(root() + "/assets/B").removeRecursively();
    store->boardFiles().refreshSidecar("B");
    store->session()->queue(LibrarySession::Queue::sidecar).drain();
    EXPECT_FALSE(QDir(root() + "/assets/B").exists());
}

TEST_F(StoreFilesTest, RefreshSidecarNeverWritesThroughAnUnsafeId) {
    // A catalog from elsewhere may carry any text as an id.
    write([&](sql::Connection& c) { makeAsset("../escape").insert(c); });
    // From assets, "../escape" resolves to this folder. It has to exist, or the missing-folder
    // rule alone would prevent the write and the id check would go untested.
    QDir().mkpath(root() + "/escape");
    store->boardFiles().refreshSidecar("../escape");
    store->session()->queue(LibrarySession::Queue::sidecar).drain();
    EXPECT_FALSE(QFile::exists(root() + "/escape/metadata.json"));
}

TEST_F(StoreFilesTest, WriteBoardSidecarWritesMembersCardsAndElements) {
    addItems({"A", "B"});
    addFolder("F", "Trip");
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('F', 'A'), ('F', 'B')");
    // Only A gets a card on the canvas, yet "items" must hold two entries, so B is listed through
    // its membership alone.
    exec("INSERT INTO canvasItem (collectionId, assetId, x, y, w, h, z) VALUES ('F', 'A', 10, 20, 100, 80, "
         "1)");
    exec("INSERT INTO canvasElement (id, collectionId, kind, text) VALUES ('E', 'F', 'note', 'hello')");
    store->loadFolders();
    EXPECT_TRUE(store->boardFiles().writeBoardSidecar("F"));
    QJsonObject json = board("F");
    EXPECT_EQ(json["name"].toString(), "Trip");
    EXPECT_EQ(json["items"].toArray().size(), 2);
    EXPECT_EQ(json["elements"].toArray().size(), 1);

    // Unknown and unsafe ids and a view-only library write nothing.
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("nope"));
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("../F"));
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openInOtherCopy);
    // The new name makes an unwanted write visible: the file must still say "Trip".
    exec("UPDATE folder SET name = 'Changed' WHERE id = 'F'");
    store->loadFolders();
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("F"));
    EXPECT_EQ(board("F")["name"].toString(), "Trip");
}

TEST_F(StoreFilesTest, ScheduledWritesCoalesceAndFlushWritesAtOnce) {
    addFolder("F", "One");
    store->loadFolders();
    store->boardFiles().scheduleBoardSidecar("F");
    store->boardFiles().scheduleBoardSidecar("F");
    EXPECT_TRUE(store->boardFiles().hasPendingBoardSidecar("F"));
    // Scheduling only marks the board as pending; the file appears later, and the mark is gone by
    // then.
    EXPECT_FALSE(QFile::exists(boardPath("F")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(boardPath("F")); }, 3000));
    EXPECT_FALSE(store->boardFiles().hasPendingBoardSidecar("F"));

    exec("UPDATE folder SET name = 'Two' WHERE id = 'F'");
    store->loadFolders();
    store->boardFiles().scheduleBoardSidecar("F");
    // There is no wait after this call, so the flush must write the board before it returns.
    store->boardFiles().flushBoardSidecars();
    EXPECT_FALSE(store->boardFiles().hasPendingBoardSidecar("F"));
    EXPECT_EQ(board("F")["name"].toString(), "Two");
}

TEST_F(StoreFilesTest, AFailedBoardWriteIsMarkedToastedOnceAndRetriedByFlush) {
    addFolder("F", "Trip");
    store->loadFolders();
    // A file where the "boards" folder should be makes every board write fail.
    QFile blocker(root() + "/boards");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("F"));
    EXPECT_EQ(toast(), "Couldn’t save the board file for “Trip” — check disk space or permissions");
    EXPECT_TRUE(store->boardFiles().unsavedBoardSidecars().contains("F"));
    // This message acts as a marker: a second toast for the same board would replace it.
    store->showToast("other");
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("F"));
    EXPECT_EQ(toast(), "other");

    QFile::remove(root() + "/boards");
    // The test never scheduled F, so the flush must also retry boards recorded as unsaved.
    store->boardFiles().flushBoardSidecars();
    EXPECT_TRUE(store->boardFiles().unsavedBoardSidecars().isEmpty());
    EXPECT_EQ(board("F")["name"].toString(), "Trip");
}

TEST_F(StoreFilesTest, APlaceholderNeverOverwritesItsUnmergedBoardFile) {
    addFolder("F", "Recovered");
    store->loadFolders();
    QDir().mkpath(root() + "/boards");
    QFile file(boardPath("F"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    // The set is changed in place to mark F as a placeholder. Its file cannot be parsed and so
    // cannot be merged, which means the write must be refused, the merge kept pending and the
    // bytes left as they are.
    store->boardFiles().sessionPlaceholders().insert("F");
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar("F"));
    EXPECT_TRUE(store->boardFiles().placeholderMergesPending().contains("F"));
    QFile check(boardPath("F"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("{ not json"));
}

TEST_F(StoreFilesTest, WriteBoardEditReportsFailuresByKind) {
    addFolder("F", "Trip");
    EXPECT_TRUE(
        writeBoardEdit(*store, [](sql::Connection& c) { c.execute("UPDATE folder SET name = 'X'"); }));

    EXPECT_FALSE(writeBoardEdit(*store, [](sql::Connection& c) {
        // This statement is valid and the next one fails on a missing table. The name staying "X"
        // shows that both run in one transaction.
        c.execute("UPDATE folder SET name = 'Y'");
        c.execute("INSERT INTO nowhere VALUES (1)");
    }));
    EXPECT_EQ(text("SELECT name FROM folder"), "X");
    EXPECT_EQ(store->boardFiles().boardWriteFailures(), 1);
    EXPECT_EQ(toast(), "Couldn’t save changes — try again");
    store->showToast("other");
    EXPECT_FALSE(
        writeBoardEdit(*store, [](sql::Connection& c) { c.execute("INSERT INTO nowhere VALUES (1)"); }));
    EXPECT_EQ(toast(), "other"); // within five seconds of the last one
    // An ordinary SQL error must not turn the library view-only; only the read-only catalog below
    // does that.
    EXPECT_FALSE(store->viewOnlyReason());

    makeCatalogReadOnly();
    EXPECT_FALSE(
        writeBoardEdit(*store, [](sql::Connection& c) { c.execute("UPDATE folder SET name = 'Z'"); }));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    // Two missing-table errors and one read-only error make 3. The failure whose toast was held
    // back still counts, and the successful first edit does not.
    EXPECT_EQ(store->boardFiles().boardWriteFailures(), 3);
}

} // namespace

TEST_F(StoreFilesTest, ClosingTheStoreWritesPendingBoardsAndQueuedSidecars) {
    addItems({"A"});
    addFolder("F", "One");
    store->loadFolders();
    store->reloadAll();
    const QString boardFile = boardPath("F");
    const QString sidecar = root() + "/assets/A/metadata.json";
    store->boardFiles().scheduleBoardSidecar("F");
    store->boardFiles().refreshSidecar("A");
    store.reset(); // before the board's delayed write fires
    // The test calls neither flushBoardSidecars() nor drain(), so destroying the store has to
    // write the delayed board and let the queued sidecar finish.
    EXPECT_TRUE(QFile::exists(boardFile));
    EXPECT_EQ(readJson(sidecar)["id"].toString(), "A");
}
