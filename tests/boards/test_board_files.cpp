/*
 * Exercises the way back from board JSON files to the catalog, and the rule that a placeholder
 * board's file is merged before it may be overwritten. The tests set up files and rows directly,
 * start a merge through the store, then compare the catalog, the toast or the files on disk.
 * Merges end later, so results are read only after waitFor has run the event loop until a callback
 * or a done flag reports the end.
 */
#include "BoardFixture.h"

#include "catalog/BoardSidecar.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"

#include <QDirIterator>

#include <unistd.h>

namespace ostrel::test {
namespace {

// Takes x and w as text so that a number such as 1e308 reaches the JSON exactly as written.
// Nothing is escaped, so id and kind must not hold quotes or backslashes.
QByteArray elementJson(const QString& id, const QString& kind, const QString& x, const QString& w) {
    return QStringLiteral(R"({"id":"%1","collectionId":"x","kind":"%2","x":%3,"y":0,"w":%4,"h":10,"z":1,"text":"","color":"","extra":""})")
        .arg(id, kind, x, w)
        .toUtf8();
}

// A failed ASSERT returns from this helper alone, and the calling test goes on. The QFile closes
// on return, so the data has left its buffer before the caller starts a merge.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

TEST_F(BoardTest, ADeletedCatalogGetsItsBoardsBackAndTheOpenCanvasForgetsItsHistory) {
    openBoard({QStringLiteral("a"), QStringLiteral("b")});
    model->executeCommand(BoardCommands::Add{CanvasElementKind::frame});
    model->executeCommand(BoardCommands::Add{CanvasElementKind::swatch});
    // Board files are written with a delay; without this flush the file might lack the two
    // elements when their rows are deleted below.
    flushBoardFiles();
    const QStringList before = boardRows();
    exec(QStringLiteral("DELETE FROM canvasElement"));
    exec(QStringLiteral("DELETE FROM canvasItem"));
    exec(QStringLiteral("DELETE FROM collectionItem"));
    exec(QStringLiteral("DELETE FROM folder"));
    const int revision = store->boards().boardsRevision();
    bool finished = false;
    store->boards().reindexBoardsFromSidecars({}, {}, std::nullopt, [&] { finished = true; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(boardRows(), before);
    EXPECT_EQ(store->boards().boardsRevision(), revision + 1);
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_EQ(model->elements().size(), 2u);
    EXPECT_FALSE(store->imports().isImporting());
}

TEST_F(BoardTest, MergedElementsAreClampedLikeCardsAndOversizedFilesAreNeverRead) {
    openBoard({});
    const QString file = boardPath(QStringLiteral("F1"));
    writeFile(file, QStringLiteral(R"({"id":"F1","name":"From file","sortOrder":0,"createdAt":"2024-01-01T00:00:00Z","items":[],"elements":[%1,%2,%3]})")
                        .arg(QString::fromUtf8(elementJson(QStringLiteral("e1"), QStringLiteral("note"), QStringLiteral("1e308"), QStringLiteral("-50000"))),
                             QString::fromUtf8(elementJson(QStringLiteral("e2"), QStringLiteral("connector"), QStringLiteral("-2e6"), QStringLiteral("-7"))),
                             QString::fromUtf8(elementJson(QStringLiteral("e3"), QStringLiteral("Note"), QStringLiteral("0"), QStringLiteral("10"))))
                        .toUtf8());
    // A board file larger than 256 MiB is counted as unreadable without being read (sparse: no disk used).
    const QString huge = boardPath(QStringLiteral("F2"));
    // One byte of content, which truncate() then stretches to 268,435,457 bytes, one more than 256
    // MiB.
    writeFile(huge, "{");
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), (qint64(256) << 20) + 1), 0);
    bool finished = false;
    store->boards().reindexBoardsFromSidecars({}, {}, std::nullopt, [&] { finished = true; });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // For e1, x 1e308 is cut to 1000000 and w -50000 to -20000; for e2, x -2e6 becomes -1000000
    // while w -7 is in range and keeps its sign. e3 is missing because its kind is "Note": kinds
    // are matched by case. The casts keep ".0" out of the text.
    EXPECT_EQ(texts(QStringLiteral("SELECT id || ' ' || CAST(x AS INT) || ' ' || CAST(w AS INT) FROM canvasElement ORDER BY id")),
              (QStringList{QStringLiteral("e1 1000000 -20000"), QStringLiteral("e2 -1000000 -7")}));
    EXPECT_EQ(toast(), QStringLiteral("1 board file couldn’t be read yet — try Rebuild Library from Files again once "
                                      "syncing finishes"));
}

TEST_F(BoardTest, APlaceholderMergesItsFileOnceAndIsWrittenAfterwards) {
    openBoard({});
    // A collection a rebuild recreated, and the real board file that arrived later.
    addFolder(QStringLiteral("P1"), QStringLiteral("Recovered"));
    store->loadFolders();
    store->boardFiles().sessionPlaceholders().insert(QStringLiteral("P1"));
    writeFile(boardPath(QStringLiteral("P1")),
              QStringLiteral(R"({"id":"P1","name":"Trips","sortOrder":0,"createdAt":"2023-07-22T04:27:00Z","items":[],"elements":[%1]})")
                  .arg(QString::fromUtf8(elementJson(QStringLiteral("n1"), QStringLiteral("note"), QStringLiteral("5"), QStringLiteral("10"))))
                  .toUtf8());
    // Writing now would replace the real file with the empty placeholder, so the call answers
    // false and the file is merged first. Only once placeholderMergeDone holds does the same call
    // write.
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar(QStringLiteral("P1")));
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar(QStringLiteral("P1"))); // asked once
    ASSERT_TRUE(waitFor([&] { return store->boards().placeholderMergeDone(QStringLiteral("P1")); }));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = 'P1'")), QStringLiteral("Trips"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE id = 'n1'")), 1);
    // The merge only added; the board is written now and holds the merged element.
    EXPECT_TRUE(store->boardFiles().writeBoardSidecar(QStringLiteral("P1")));
    EXPECT_EQ(board(QStringLiteral("P1")).value(QStringLiteral("elements")).toArray().size(), 1);

    // A placeholder whose file can't be decoded keeps that file aside once its merge has run.
    addFolder(QStringLiteral("P2"), QStringLiteral("Recovered"));
    store->loadFolders();
    store->boardFiles().sessionPlaceholders().insert(QStringLiteral("P2"));
    writeFile(boardPath(QStringLiteral("P2")), "{ cut off");
    EXPECT_FALSE(store->boardFiles().writeBoardSidecar(QStringLiteral("P2")));
    ASSERT_TRUE(waitFor([&] { return store->boards().placeholderMergeDone(QStringLiteral("P2")); }));
    // The cut-off text has no id to read, so this holds only when a fresh file has taken its
    // place, which can be later than the end of the merge.
    ASSERT_TRUE(waitFor([&] { return board(QStringLiteral("P2")).value(QStringLiteral("id")).toString() == QStringLiteral("P2"); }));
    const QStringList aside = QDir(root() + QStringLiteral("/boards")).entryList({QStringLiteral("P2.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(root() + QStringLiteral("/boards/") + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ cut off"));
}

} // namespace
} // namespace ostrel::test
