/*
 * Drives a board's canvas model through commands, posted to the store's bridge or given straight
 * to the model, and checks the outcome in the database rows, the board file, the selection and the
 * toasts. Most cases open a board with a few items, run commands, then query the tables with SQL,
 * so what was stored is tested and not just what the model holds in memory. Where a test edits
 * rows with SQL itself, it generally reloads the model before the next command. Exports and
 * cut-outs finish later, so those tests wait for a toast before they look at the result.
 */
#include "BoardFixture.h"

#include "catalog/BoardPayloads.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"
#include "store/StoreItemSelection.h"
#include "store/StoreMemberships.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace ostrel::test {
namespace {

using namespace BoardCommands;

// Returns the first match, or null when there is none. The pointer goes into the model's own list,
// so look the element up again after a command instead of keeping it.
const CanvasElement* elementOfKind(const CanvasModel& model, const QString& kind) {
    for (const CanvasElement& e : model.elements())
        if (e.kind == kind) return &e;
    return nullptr;
}

TEST_F(BoardTest, EveryInsertKindLandsWithItsValuesAndUndoRedoReturnRowsAndFile) {
    openBoard({QStringLiteral("a"), QStringLiteral("b")});
    // The flush and the explicit sidecar write settle the files first, so startFile is a complete
    // baseline for the comparison after the undos.
    flushBoardFiles();
    store->boardFiles().writeBoardSidecar(boardId);
    const QStringList startRows = boardRows();
    const QByteArray startFile = boardFile();

    // The size, text and colour a fresh insert must have, and whether it opens straight into
    // editing.
    struct Case {
        CanvasElementKind kind;
        double w, h;
        QString text, color;
        bool editing;
    };
    const Case cases[] = {
        {CanvasElementKind::note, 200, 120, {}, {}, true},
        {CanvasElementKind::swatch, 140, 160, {}, QStringLiteral("C9CDD3"), false},
        {CanvasElementKind::frame, 340, 240, QStringLiteral("Frame"), {}, false},
        {CanvasElementKind::connector, 160, 100, {}, QStringLiteral("5A6472"), false},
        {CanvasElementKind::link, 260, 56, {}, {}, true},
        {CanvasElementKind::todo, 220, 150, QStringLiteral("To-do"), {}, false},
        {CanvasElementKind::subboard, 200, 140, QStringLiteral("Sub-board"), {}, false},
    };
    for (const Case& c : cases) {
        // Note and link inserts leave an element in editing. Committing it first lets the editing
        // check below speak for this insert alone: a swatch follows the note and must show no
        // editing.
        model->commitNote();
        // The model runs the command inside post(), which is why the results can be read on the
        // next lines without waiting.
        store->boards().bridge().post(Add{c.kind});
        EXPECT_FALSE(store->boards().bridge().command().has_value()); // run and cleared
        const CanvasElement* e = elementOfKind(*model, rawValue(c.kind));
        ASSERT_NE(e, nullptr) << rawValue(c.kind).toStdString();
        EXPECT_EQ(QRectF(e->x, e->y, e->w, e->h), QRectF(60, 60, c.w, c.h)); // no viewport yet
        EXPECT_EQ(e->text, c.text);
        EXPECT_EQ(e->color, c.color);
        EXPECT_EQ(model->editingElement().has_value(), c.editing);
        // An insert that does not open for editing must be the whole selection, replacing what the
        // previous insert selected.
        if (!c.editing) EXPECT_EQ(model->selectedElementIDs(), QSet<QString>{e->id});
    }
    const CanvasElement* todo = elementOfKind(*model, QStringLiteral("todo"));
    const std::vector<TodoItem> items = BoardPayloads::decodeTodo(todo->extra);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].t, QStringLiteral("First item"));
    EXPECT_FALSE(items[0].d);
    const CanvasElement* tile = elementOfKind(*model, QStringLiteral("subboard"));
    // A sub-board tile keeps the id of its child collection in extra; the child takes the tile's
    // text as its name and this board as its parent.
    EXPECT_EQ(text(QStringLiteral("SELECT name || '|' || parentId FROM folder WHERE id = ?"), {tile->extra}),
              QStringLiteral("Sub-board|") + boardId);
    // Drawings come from the pen: the command changes nothing and records nothing.
    const size_t steps = model->undoStack().size();
    store->boards().bridge().post(Add{CanvasElementKind::drawing});
    EXPECT_EQ(model->undoStack().size(), steps);
    // One element for each of the seven cases; the drawing command added no eighth.
    EXPECT_EQ(elementCount(), 7);

    // Ends any edit still open before the history is unwound.
    model->commitNote();
    while (!model->undoStack().empty())
        model->undo();
    // The board file is compared after a flush, because the undos change rows first and the file
    // has to catch up with them.
    flushBoardFiles();
    EXPECT_EQ(boardRows(), startRows);
    EXPECT_EQ(boardFile(), startFile);
    // The sub-board's child collection went with its tile.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder")), 1);
    // Undoing everything must leave the whole way forward intact: the redos bring back all seven
    // elements.
    while (!model->redoStack().empty())
        model->redo();
    EXPECT_EQ(elementCount(), 7);
}

// The bridge tells the menus whether the open board has a step to undo or redo, and the menus' Undo and
// Redo reach the history through it.
TEST_F(BoardTest, TheBridgeFollowsTheHistoryAndCarriesUndoAndRedo) {
    openBoard({QStringLiteral("a")});
    BoardBridge& bridge = store->boards().bridge();
    // Opening a board with an item on it is not a step, so both flags start off.
    EXPECT_FALSE(bridge.canUndo());
    EXPECT_FALSE(bridge.canRedo());
    bridge.post(Add{CanvasElementKind::swatch});
    EXPECT_TRUE(bridge.canUndo());
    EXPECT_FALSE(bridge.canRedo());
    // Taken with the swatch in place, so undo must give one less and redo this same number.
    const qint64 withSwatch = elementCount();

    bridge.post(BoardCommands::Undo{});
    EXPECT_EQ(elementCount(), withSwatch - 1);
    EXPECT_FALSE(bridge.canUndo());
    EXPECT_TRUE(bridge.canRedo());
    bridge.post(BoardCommands::Redo{});
    EXPECT_EQ(elementCount(), withSwatch);
    EXPECT_TRUE(bridge.canUndo());
    EXPECT_FALSE(bridge.canRedo());

    // Another board starts with no history.
    const QString other = store->collections().addFolder(QStringLiteral("Other"), std::nullopt);
    // Switching boards must itself refresh the flags: no command is posted between here and the
    // checks, and canUndo was true just before.
    model->setCollectionId(other);
    EXPECT_FALSE(bridge.canUndo());
    EXPECT_FALSE(bridge.canRedo());
}

TEST_F(BoardTest, TemplatesAlignAndDistributeMoveWhatTheySay) {
    openBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The second argument is the centre of the view: 450 − 700/2 = 100 and 350 − 500/2 = 100.
    model->setViewport(QSizeF(1000, 800), QPointF(450, 350)); // origin of a 700 × 500 block: (100, 100)
    struct Case {
        QString name;
        QStringList frames; // "label x y w h"
    };
    // Frames are 320 wide with gaps of 20, so the second column starts at 100 + 320 + 20 = 440 and
    // a second row at 100 + 220 + 20 = 340. A name that is not recognised still gives a layout,
    // the four frames of the last case.
    const Case cases[] = {
        {QStringLiteral("brand"),
         {QStringLiteral("Logo 100 100 320 220"), QStringLiteral("Colors 440 100 320 220"),
          QStringLiteral("Typography 100 340 320 220"), QStringLiteral("Voice & Tone 440 340 320 220")}},
        {QStringLiteral("compare"), {QStringLiteral("Option A 100 100 320 470"), QStringLiteral("Option B 440 100 320 470")}},
        {QStringLiteral("unknown"),
         {QStringLiteral("Type 100 100 320 220"), QStringLiteral("Color 440 100 320 220"),
          QStringLiteral("Imagery 100 340 320 220"), QStringLiteral("Layout 440 340 320 220")}},
    };
    for (const Case& c : cases) {
        // Clears the previous template's rows, so the query below returns this template's frames
        // and no others.
        exec(QStringLiteral("DELETE FROM canvasElement"));
        model->executeCommand(ApplyTemplate{c.name});
        // Ordering by z also checks that the frames are stacked in the order they are listed.
        EXPECT_EQ(texts(QStringLiteral("SELECT text || ' ' || CAST(x AS INT) || ' ' || CAST(y AS INT) || ' ' || "
                                       "CAST(w AS INT) || ' ' || CAST(h AS INT) FROM canvasElement ORDER BY z")),
                  c.frames)
            << c.name.toStdString();
    }
    exec(QStringLiteral("DELETE FROM canvasElement"));
    // The rows were deleted with SQL, so the model has to read the board again to drop its own
    // copies.
    model->reload();

    // Cards at centres 0 + 80, 10 + 80 and 100 + 80 horizontally: only the middle one moves, to 50.
    exec(QStringLiteral("UPDATE canvasItem SET x = 0, y = 0 WHERE assetId = 'a'"));
    exec(QStringLiteral("UPDATE canvasItem SET x = 10, y = 300 WHERE assetId = 'b'"));
    exec(QStringLiteral("UPDATE canvasItem SET x = 100, y = 600 WHERE assetId = 'c'"));
    model->reload();
    store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The outer centres are 80 and 180, so the middle card's centre goes to 130, and its left edge
    // to 130 − 80 = 50. The outer two stay where they are.
    model->executeCommand(Distribute{true});
    EXPECT_EQ(texts(QStringLiteral("SELECT CAST(x AS INT) FROM canvasItem ORDER BY assetId")),
              (QStringList{QStringLiteral("0"), QStringLiteral("50"), QStringLiteral("100")}));
    // The leftmost edge is 0, so all three cards end there and DISTINCT leaves a single row.
    model->executeCommand(Align{AlignKind::left});
    EXPECT_EQ(texts(QStringLiteral("SELECT DISTINCT CAST(x AS INT) FROM canvasItem")), QStringList{QStringLiteral("0")});
    // One selected item aligns nothing and records nothing.
    store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    const size_t steps = model->undoStack().size();
    model->executeCommand(Align{AlignKind::right});
    model->executeCommand(Distribute{false});
    EXPECT_EQ(model->undoStack().size(), steps);
}

TEST_F(BoardTest, HistoryKeepsSixtyStepsAndColourRunsMergeIntoOne) {
    openBoard({QStringLiteral("a")});
    model->executeCommand(Add{CanvasElementKind::swatch});
    // An inserted swatch becomes the selection, which gives its id here and makes it the target of
    // the colour commands below.
    const QString swatch = *model->selectedElementIDs().begin();
    // With the step of the insert this makes 62 pushes, two over the limit of 60.
    for (int i = 0; i < 61; ++i)
        model->pushUndo();
    EXPECT_EQ(model->undoStack().size(), 60u);
    // The stack is already full, so its size stays at 60 through the colour run. The single undo
    // further down shows the merge: it lands on C9CDD3, where separate steps would have landed on
    // 444444.
    const size_t before = model->undoStack().size();
    for (const char* hex : {"111111", "222222", "333333", "444444", "555555"})
        model->executeCommand(SetColor{QString::fromLatin1(hex)});
    EXPECT_EQ(model->undoStack().size(), std::min<size_t>(before + 1, 60));
    EXPECT_EQ(text(QStringLiteral("SELECT color FROM canvasElement WHERE id = ?"), {swatch}), QStringLiteral("555555"));
    model->undo();
    EXPECT_EQ(text(QStringLiteral("SELECT color FROM canvasElement WHERE id = ?"), {swatch}), QStringLiteral("C9CDD3"));
    EXPECT_EQ(model->redoStack().size(), 1u);
    // Recording a new step drops what could be redone, since the history now goes another way.
    model->pushUndo();
    EXPECT_TRUE(model->redoStack().empty());
    // Unchanged lists are shared between consecutive steps.
    const auto& stack = model->undoStack();
    // Compares the addresses of the card lists, not their contents: the cards did not change
    // between these two steps, so both snapshots must hold the same list object.
    EXPECT_EQ(stack[stack.size() - 1].snap.items.get(), stack[stack.size() - 2].snap.items.get());
}

TEST_F(BoardTest, PasteTwiceStacksCopiesAndACopiedSubBoardGetsANewChild) {
    openBoard({QStringLiteral("a")});
    model->executeCommand(Add{CanvasElementKind::swatch});
    model->executeCommand(Add{CanvasElementKind::subboard});
    const QString tile = *model->selectedElementIDs().begin();
    // Renames the child collection, whose id is in the tile's extra, so that its copies can be
    // counted by name below.
    store->collections().renameFolder(text(QStringLiteral("SELECT extra FROM canvasElement WHERE id = ?"), {tile}),
                                      QStringLiteral("Ideas"));
    model->executeCommand(Add{CanvasElementKind::frame});
    // The new frame is selected; the swatch and the tile join it.
    for (const CanvasElement& e : model->elements())
        if (e.kind != QLatin1String("frame")) model->toggleElementSelection(e.id);
    // Guards the numbers that follow: three elements pasted twice make 3 + 2 · 3 = 9.
    ASSERT_EQ(model->selectedElementIDs().size(), 3u);
    model->copySelection();
    model->pasteElements();
    model->pasteElements();
    EXPECT_EQ(elementCount(), 9);
    // Both pastes land 24 right and 24 down of the copied elements, the second on the first.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE x = 84 AND y = 84")), 6);
    // The original child and one new child for each paste. Tiles sharing one child would leave the
    // count at 1.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE name = 'Ideas'")), 3);
    // After a paste no items stay selected in the store; the model keeps its element selection
    // separately.
    EXPECT_TRUE(store->selectedIDs().isEmpty());
}

TEST_F(BoardTest, PaletteRowsGoUnderEachCardFromItsColours) {
    openBoard({QStringLiteral("a"), QStringLiteral("b")});
    // Ten colours, two more than the row of swatches takes.
    exec(QStringLiteral("UPDATE asset SET colors = '111111,222222,333333,444444,555555,666666,777777,888888,999999,AAAAAA' "
                        "WHERE id = 'a'"));
    exec(QStringLiteral("UPDATE canvasItem SET x = 100, y = 40 WHERE assetId = 'a'"));
    // Both were changed with SQL: the store has to reread the item's colours and the model the
    // card's position.
    store->reloadAll();
    model->reload();
    store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("b")});
    model->executeCommand(PaletteFromAsset{});
    // The row starts at the card's left edge, 176 below its top (40 + 176 = 216), and goes on in
    // steps of 72.
    EXPECT_EQ(texts(QStringLiteral("SELECT CAST(x AS INT) || ' ' || CAST(y AS INT) || ' ' || color FROM canvasElement "
                                   "ORDER BY z"))
                  .mid(0, 2),
              (QStringList{QStringLiteral("100 216 111111"), QStringLiteral("172 216 222222")}));
    EXPECT_EQ(elementCount(), 8);
    // Eight swatches put the last one at 100 + 7 · 72 = 604.
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(x) FROM canvasElement")), 604);
    // The new swatches become the selection and the items they came from are deselected.
    EXPECT_EQ(model->selectedElementIDs().size(), 8u);
    EXPECT_TRUE(store->selectedIDs().isEmpty());
}

TEST_F(BoardTest, UndoLeavesLaterImportsOnTheBoardAndBringsBackRemovedCards) {
    openBoard({QStringLiteral("a"), QStringLiteral("b")});
    store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    model->executeCommand(RemoveFromBoard{});
    // Removing a card also ends the item's membership in the board's collection, which undo has to
    // restore.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'a'")), 0);
    // An item imported onto the board after that step.
    addItems({QStringLiteral("late")}, QDateTime::currentMSecsSinceEpoch() + 60000);
    // Joins through the memberships and not a board command, so the removal stays the newest step.
    // The import time, a minute ahead, puts the item clearly after that step.
    store->memberships().addToCollection({QStringLiteral("late")}, boardId);
    model->reload();
    // The snapshot being restored was taken before 'late' joined. Undo must bring 'a' back without
    // treating the newcomer as something to remove.
    model->undo();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'a'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'late'")), 1);
    // Redo removes 'a' once more.
    model->redo();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'a'")), 0);
}

TEST_F(BoardTest, ViewOnlyInsertsRecordTheirStepAndWriteNothing) {
    openBoard({QStringLiteral("a")});
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // A baseline, so that the check below counts the refusals of this one command.
    const int refusals = store->viewOnlyRefusals();
    model->executeCommand(ApplyTemplate{QStringLiteral("brand")});
    // The step is recorded before the writes are tried, so it stands even though all four frames
    // are refused.
    EXPECT_EQ(model->undoStack().size(), 1u);
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 4); // one per frame
    EXPECT_EQ(elementCount(), 0);
}

TEST_F(BoardTest, ExportWritesAPngAndAPdfOfTheRightSizeAndName) {
    openBoard({QStringLiteral("a")});
    // A scale of 0 takes the waits out of the export. The cancel case below sets it back to 1 to
    // have a wait it can interrupt.
    model->setExportWaitScale(0);
    // The canvas's painter draws the page (its looks are the canvas tests'); here a plain one will do.
    model->setScenePainter([](QPainter& p, const BoardScene&, const BoardExport::Page& page) { p.fillRect(page.page, Qt::white); });
    model->setViewport(QSizeF(800, 600), QPointF(400, 300), 1);
    exec(QStringLiteral("UPDATE canvasItem SET x = 0, y = 0, w = 1100, h = 550"));
    model->reload();
    QString proposed;
    const QString png = dir.filePath(QStringLiteral("out.png"));
    // Stands in for the save dialog: it notes the proposed name and answers at once with a path in
    // the temporary folder.
    model->setSavePanel([&](const QString& name, bool, std::function<void(std::optional<QString>)> done) {
        proposed = name;
        done(png);
    });
    model->executeCommand(ExportPNG{});
    model->executeCommand(ExportPNG{}); // a second export while one runs is ignored
    // Waiting for the prefix alone lets a wrong file name show up in the exact check below instead
    // of as a timeout.
    ASSERT_TRUE(waitFor([&] { return toast().startsWith(QStringLiteral("Exported")); }, 60000));
    EXPECT_EQ(proposed, QStringLiteral("Moodboard.png"));
    EXPECT_EQ(toast(), QStringLiteral("Exported out.png"));
    // Zoom 2 at backing scale 1: (1100 · 2 + 80) × (550 · 2 + 80) pixels.
    EXPECT_EQ(QImageReader(png).size(), QSize(2280, 1180));

    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    model->setSavePanel([&](const QString& name, bool isPdf, std::function<void(std::optional<QString>)> done) {
        proposed = name;
        EXPECT_TRUE(isPdf);
        done(pdf);
    });
    model->executeCommand(ExportPDF{});
    // The whole text is needed here: the toast of the PNG export also starts with "Exported" and
    // would end the wait too early.
    ASSERT_TRUE(waitFor([&] { return toast() == QStringLiteral("Exported out.pdf"); }, 60000));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    EXPECT_TRUE(data.startsWith("%PDF"));
    const qsizetype box = data.indexOf("/MediaBox");
    ASSERT_GE(box, 0);
    // Cuts from the key to the closing bracket and evens out the white space. The page has the
    // PNG's numbers, 1100 · 2 + 80 by 550 · 2 + 80.
    EXPECT_EQ(data.mid(box, data.indexOf(']', box) - box + 1).simplified(), QByteArray("/MediaBox [0 0 2280.000000 1180.000000]"));

    // Leaving the board while the render waits cancels it.
    model->setExportWaitScale(1);
    model->executeCommand(ExportPNG{});
    model->abandonExport();
    ASSERT_TRUE(waitFor([&] { return toast() == QStringLiteral("Export canceled — the board changed"); }, 60000));
    // A cancelled export must also clear the store's busy state, not just show its toast.
    EXPECT_FALSE(store->imports().isImporting());

    // With nothing to draw the page, the export says it failed instead of writing an empty file.
    model->setScenePainter({});
    model->setExportWaitScale(0);
    model->executeCommand(ExportPNG{});
    ASSERT_TRUE(waitFor([&] { return toast() == QStringLiteral("Couldn’t export the board"); }, 60000));
}

TEST_F(BoardTest, ACutOutLandsOnTheBoardAsANewItemInTheFirstFreeCell) {
    openBoard({QStringLiteral("a")});
    // The source image: a real file in the item's folder.
    QImage source(64, 48, QImage::Format_RGB32);
    source.fill(Qt::red);
    // The file's name and place have to agree with the ext and kind set on the row below, since
    // the cut-out starts from the item's original on disk.
    ASSERT_TRUE(source.save(root() + QStringLiteral("/assets/a/original.jpg")));
    exec(QStringLiteral("UPDATE asset SET ext = 'jpg', kind = 'image', name = 'Sky' WHERE id = 'a'"));
    int cutouts = 0;
    // Replaces the real background removal: it saves the source again as PNG and counts its calls.
    // An unreadable source gives a null image, whose save fails and is reported as saveFailed.
    store->boards().setCutout([&](const QString& src, const QString& dst) {
        ++cutouts;
        QImage cut(src);
        return cut.save(dst, "PNG") ? Boards::CutoutOutcome::ok : Boards::CutoutOutcome::saveFailed;
    });
    store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    model->executeCommand(RemoveBackground{});
    ASSERT_TRUE(waitFor([&] { return toast() == QStringLiteral("Background removed — added as a new image"); }));
    EXPECT_EQ(cutouts, 1);
    // The cut-out is an item of its own, named after its source, with an empty source path and PNG
    // as its type.
    EXPECT_EQ(text(QStringLiteral("SELECT name || '|' || sourcePath || '|' || ext FROM asset WHERE id <> 'a'")),
              QStringLiteral("Sky (no background)||png"));
    // The toast does not prove that the card is placed, so the model's order is waited for
    // separately.
    ASSERT_TRUE(waitFor([&] { return model->order().size() == 2; }));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM canvasItem WHERE x = 230 AND y = 40")), 1);
    EXPECT_FALSE(store->imports().importInFlight());

    // A card whose item is a video is refused with its toast, on the worker.
    exec(QStringLiteral("UPDATE asset SET kind = 'video' WHERE id = 'a'"));
    // Selects the source card again, because the command works on whatever is selected at that
    // moment.
    store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    model->executeCommand(RemoveBackground{});
    ASSERT_TRUE(waitFor([&] { return toast() == QStringLiteral("Background removal works only on images"); }));
    // Still one: the video is turned down before the cut-out function is called.
    EXPECT_EQ(cutouts, 1);
}

} // namespace
} // namespace ostrel::test
