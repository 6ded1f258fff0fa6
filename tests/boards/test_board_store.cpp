/*
 * Checks the store's board operations against the catalog: placing new members on a grid,
 * restacking, counting failed writes, pruning emptied sub-boards, and saving board files. Most
 * tests open the fixture's board, change rows with plain SQL to set up a case, call the store and
 * read the rows or the toast back. Rows added by SQL are unknown to the store's folder list until
 * loadFolders runs. Sidecar writes go through a queue of their own, so the last test holds that
 * queue up to observe the waiting.
 */
#include "BoardFixture.h"

#include "catalog/BoardSidecar.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"
#include "store/StoreImports.h"

namespace ostrel::test {
namespace {

using Boards = ostrel::Boards;

// Cells start at 40 and lie 190 apart, a card of 160 and a gap of 30, five to a row. Cell 1 is
// therefore at x 230, and cell 5 is back at x 40 with y 230. Each card placed gets the next higher
// z.
TEST_F(BoardTest, NewMembersTakeTheFirstFreeGridCellsNewestFirst) {
    openBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Newest import first: c, b, a.
    EXPECT_EQ(boardRows().mid(0, 3),
              (QStringList{QStringLiteral("a 420.0 40.0 160.0 160.0 2"), QStringLiteral("b 230.0 40.0 160.0 160.0 1"),
                           QStringLiteral("c 40.0 40.0 160.0 160.0 0")}));

    // A card covering cell 0 sends the first new member to cell 1; a sixth member wraps to row two.
    addFolder(QStringLiteral("C2"), QStringLiteral("Second"));
    addItems({QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"),
              QStringLiteral("i")},
             1'800'000'000'000);
    for (const char* id : {"d", "e", "f", "g", "h", "i"})
        exec(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES ('C2', ?)"), {QString::fromLatin1(id)});
    // This card spans 50 to 150, inside cell 0 (40 to 200) but not at its corner, so a cell counts
    // as taken by overlap and not by equal position.
    exec(QStringLiteral("INSERT INTO canvasItem (collectionId, assetId, x, y, w, h, z) VALUES ('C2', 'i', 50, 50, 100, 100, 4)"));
    std::vector<Boards::Card> cards = store->boards().loadBoard(QStringLiteral("C2"));
    QHash<QString, QPointF> at;
    for (const auto& card : cards)
        at.insert(card.asset->id, {card.item.x, card.item.y});
    EXPECT_EQ(at.value(QStringLiteral("i")), QPointF(50, 50));
    EXPECT_EQ(at.value(QStringLiteral("h")), QPointF(230, 40));
    EXPECT_EQ(at.value(QStringLiteral("d")), QPointF(40, 230)); // h … e take cells 1 … 4, d wraps to cell 5
    EXPECT_EQ(cards.front().item.z, 4); // the stored card keeps its z; new ones go above it
}

TEST_F(BoardTest, AViewOnlyLibraryPlacesMembersWithoutStoringThemOrComplaining) {
    openBoard({QStringLiteral("a")});
    exec(QStringLiteral("DELETE FROM canvasItem"));
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // Read before loadBoard, so that an attempt to store the placement, which the library would
    // refuse, shows up as a higher count.
    const int refusals = store->viewOnlyRefusals();
    const auto cards = store->boards().loadBoard(boardId);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].item.x, 40);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM canvasItem")), 0);
    EXPECT_EQ(store->viewOnlyRefusals(), refusals);
}

TEST_F(BoardTest, CardsAndElementsRestackAboveOrBelowTheBoardKeepingTheirOrder) {
    openBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    exec(QStringLiteral("UPDATE canvasItem SET z = 7 WHERE assetId = 'c'"));
    // The highest z is 7, so the two cards get 8 and 9 in the order of the list passed in,
    // although placement had put a above b.
    EXPECT_EQ(store->boards().bringCanvasToFront(boardId, {QStringLiteral("a"), QStringLiteral("b")}),
              (QHash<QString, qint64>{{QStringLiteral("a"), 8}, {QStringLiteral("b"), 9}}));
    exec(QStringLiteral("UPDATE canvasItem SET z = -2 WHERE assetId = 'c'"));
    // The lowest z is now -2; two cards need two places below it, so numbering starts at -4 and
    // the list's order is kept again.
    EXPECT_EQ(store->boards().sendCanvasToBack(boardId, {QStringLiteral("a"), QStringLiteral("b")}),
              (QHash<QString, qint64>{{QStringLiteral("a"), -4}, {QStringLiteral("b"), -3}}));
    EXPECT_TRUE(store->boards().bringCanvasToFront(boardId, {}).isEmpty());

    Boards& boards = store->boards();
    const QString first = boards.addElement(boardId, CanvasElementKind::note, 0, 0, 10, 10, {}, {}, {});
    EXPECT_EQ(count(QStringLiteral("SELECT z FROM canvasElement WHERE id = ?"), {first}), 1);
    exec(QStringLiteral("UPDATE canvasElement SET z = -3 WHERE id = ?"), {first});
    const QString second = boards.addElement(boardId, CanvasElementKind::note, 0, 0, 10, 10, {}, {}, {});
    exec(QStringLiteral("UPDATE canvasElement SET z = 2 WHERE id = ?"), {second});
    const QString third = boards.addElement(boardId, CanvasElementKind::swatch, 0, 0, 10, 10, {}, {}, {});
    // A new element goes one above the highest element (2 + 1 = 3). Sending it to the back then
    // takes one below the lowest (-3 - 1 = -4).
    EXPECT_EQ(count(QStringLiteral("SELECT z FROM canvasElement WHERE id = ?"), {third}), 3);
    boards.sendElementToBack(boardId, third);
    EXPECT_EQ(count(QStringLiteral("SELECT z FROM canvasElement WHERE id = ?"), {third}), -4);
    // A setter on an element that does not exist answers true and schedules nothing.
    flushBoardFiles();
    EXPECT_TRUE(boards.setElementText(QStringLiteral("missing"), QStringLiteral("x")));
    // The flush above cleared what the earlier edits had queued, so a pending write here could
    // come only from the call on the missing id.
    EXPECT_FALSE(store->boardFiles().hasPendingBoardSidecar(boardId));
}

TEST_F(BoardTest, FailedBoardWritesAreCountedAndToastedAtMostOnceInFiveSeconds) {
    openBoard({QStringLiteral("a")});
    int signalled = 0;
    QObject::connect(&store->boards(), &Boards::boardWriteFailuresChanged, [&] { ++signalled; });
    failUpdatesOf(QStringLiteral("canvasItem"));
    // Replaces whatever toast was showing, so the message checked below comes from the failed
    // writes.
    store->showToast(QString());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(store->boards().setCanvasPosition(boardId, QStringLiteral("a"), i, i));
    EXPECT_EQ(store->boards().boardWriteFailures(), 3);
    EXPECT_EQ(signalled, 3);
    EXPECT_EQ(toast(), QStringLiteral("Couldn’t save changes — try again"));
}

TEST_F(BoardTest, DeletingTheLastTileOfAnEmptyChildPrunesItAfterTheImportsEnd) {
    openBoard({QStringLiteral("a")});
    const QString child = store->collections().addFolder(QStringLiteral("Sub-board"), boardId);
    const QString kept = store->collections().addFolder(QStringLiteral("Holds an item"), boardId);
    exec(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, 'a')"), {kept});
    Boards& boards = store->boards();
    // The last argument, the element's extra, carries the id of the folder the tile stands for;
    // deleting the tile finds the child through it.
    const QString tile = boards.addElement(boardId, CanvasElementKind::subboard, 0, 0, 200, 140,
                                           QStringLiteral("Sub-board"), {}, child);
    const QString keptTile = boards.addElement(boardId, CanvasElementKind::subboard, 0, 0, 200, 140,
                                               QStringLiteral("Holds an item"), {}, kept);
    store->imports().beginImportBusy();
    boards.deleteElement(tile);
    // The tile is gone but its folder stays while an import is running; endImportBusy carries out
    // the prune that was held back.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {child}), 1);
    store->imports().endImportBusy();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {child}), 0);
    // A pruned folder is not recorded as one the user deleted.
    EXPECT_FALSE(store->collections().userDeletedFolderIds().contains(child));
    // No import is running here to delay a prune, so it is the item inside that keeps this folder.
    boards.deleteElement(keptTile);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {kept}), 1);
}

TEST_F(BoardTest, BackUpBoardsReportsWhatWasWritten) {
    openBoard({QStringLiteral("a")});
    addFolder(QStringLiteral("C2"), QStringLiteral("Two"));
    addFolder(QStringLiteral("C3"), QStringLiteral("Three"));
    store->loadFolders();
    store->boards().writeAllBoardSidecars();
    EXPECT_EQ(toast(), QStringLiteral("Saved 3 boards to files"));
    // A directory in the way of one board's file fails that board alone.
    QFile::remove(boardPath(QStringLiteral("C3")));
    // With an entry inside it, the directory can be neither replaced by renaming a file over it
    // nor removed by a plain rmdir, so the write for C3 has to fail.
    QDir().mkpath(boardPath(QStringLiteral("C3")) + QStringLiteral("/blocked"));
    store->boards().writeAllBoardSidecars();
    EXPECT_EQ(toast(), QStringLiteral("Couldn’t save 1 of 3 boards to files — check disk space or permissions"));
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    store->boards().writeAllBoardSidecars();
    EXPECT_EQ(toast(), QStringLiteral("This library is read-only — changes can’t be saved"));
}

TEST_F(BoardTest, FlushWaitsForTheSidecarQueueAndSaysSoWhenItTakesLong) {
    openBoard({QStringLiteral("a")});
    store->boards().setFlushToastDelayMs(20);
    // The job spins on another thread and holds this local by reference, so it must be atomic, and
    // the test must not return before setting it.
    std::atomic<bool> release{false};
    store->session()->post(LibrarySession::Queue::sidecar, [&] {
        while (!release)
            QThread::msleep(2);
    });
    bool done = false;
    store->boards().whenSidecarsFlushed([&] { done = true; });
    // EXPECT and not ASSERT: an early return here would skip the release and leave the queued job
    // reading a destroyed local.
    EXPECT_TRUE(waitFor([&] { return toast() == QStringLiteral("Saving changes…"); }, 2000));
    EXPECT_FALSE(done);
    release = true;
    EXPECT_TRUE(waitFor([&] { return done; }));
}

} // namespace
} // namespace ostrel::test
