/*
 * Drives the board canvas through synthetic clicks, drags, wheel turns and keys, then checks the
 * result in three places: the canvas model, the store's selection and bridge, and the rows of the
 * SQLite catalog. Tests start from showBoard, which lays the named assets out as cards, and may
 * add notes, frames and other elements at fixed canvas coordinates. Pointer positions go through
 * at(), so the numbers in a test are canvas points and can be checked against those frames. Order
 * matters inside a test, since later steps work on the selection, positions and undo stack that
 * earlier steps left.
 */
#include "CanvasWidgetFixture.h"

#include "canvas/CanvasEmptyHint.h"
#include "catalog/BoardPayloads.h"
#include "store/StoreItemSelection.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace ostrel::test {
namespace {

// Cards are 160 wide and start at x 40, 230 and 420, so x 120 hits the first, 310 the second and
// 500 the third. Cards and elements have separate selections, the first in the store and the
// second in the canvas model, which is why both are checked after a click.
TEST_F(CanvasWidgetTest, ClicksWithModifiersSelectCardsAndKeepOrClearTheElements) {
    showBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QString first = cardIdAt(40), second = cardIdAt(230), third = cardIdAt(420);
    const QString note = addElement(CanvasElementKind::note, 40, 300, 200, 120);
    // The note spans x 40 to 240 and y 300 to 420, below the row of cards, so this point hits the
    // note and no card.
    click(at({120, 350}));
    EXPECT_EQ(canvasModel().selectedElementIDs(), QSet<QString>{note});
    // A plain click on a card selects it alone and clears the element selection.
    click(at({120, 120}));
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{first});
    EXPECT_TRUE(canvasModel().selectedElementIDs().isEmpty());
    // Ctrl adds and removes, Shift extends the range; neither touches the element selection.
    click(at({120, 350}), Qt::ShiftModifier);
    click(at({310, 120}), Qt::ControlModifier);
    EXPECT_EQ(store->selectedIDs(), (QSet<QString>{first, second}));
    EXPECT_EQ(canvasModel().selectedElementIDs(), QSet<QString>{note});
    click(at({310, 120}), Qt::ControlModifier);
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{first});
    click(at({500, 120}), Qt::ShiftModifier);
    EXPECT_TRUE(store->selectedIDs().contains(third));
    // The lower bound leaves open which card the range starts from: the Ctrl click that removed
    // the second card may or may not have moved the anchor. What must hold is that the third card
    // joins and at least one other stays.
    EXPECT_GE(store->selectedIDs().size(), 2);
    // The bridge and the menus see the selection.
    EXPECT_EQ(store->boards().bridge().cardCount(), store->selectedIDs().size());
    EXPECT_EQ(store->boards().bridge().elementCount(), 1);
    ASSERT_TRUE(store->boards().bridge().singleElement().has_value());
    EXPECT_EQ(store->boards().bridge().singleElement()->id, note);
    // A press that moves 2 points is still a click.
    mouse(QEvent::MouseButtonPress, at({120, 120}), Qt::LeftButton);
    // Two points stay under the distance at which a drag begins. The card must therefore keep its
    // exact position, and the release must act as a plain click that reduces the selection to this
    // one card.
    mouse(QEvent::MouseMove, at({120, 120}) + QPoint(2, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at({120, 120}) + QPoint(2, 0), Qt::NoButton);
    EXPECT_EQ(canvasModel().position(first), QPointF(40, 40));
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{first});
    // A click on empty canvas clears everything.
    click(at({600, 500}));
    EXPECT_TRUE(store->selectedIDs().isEmpty());
}

// The steps build on each other: the frame drag relies on card b having been moved out of the
// frame's area, and the Alt-drag aims at where the frame drag left the swatch.
TEST_F(CanvasWidgetTest, DragsSnapCarryFrameContentsCopyWithAltAndResize) {
    showBoard({QStringLiteral("a"), QStringLiteral("b")});
    const QString first = cardIdAt(40), second = cardIdAt(230);
    // Card b dragged so its left edge comes 4 points from a's right edge: it snaps there.
    mouse(QEvent::MouseButtonPress, at({300, 100}), Qt::LeftButton);
    // The first move leaves b's left edge at 230 - 15 = 215, still 15 points from a's right edge
    // at 40 + 160 = 200. The second brings it to 230 - 26 = 204, near enough to be pulled to 200.
    mouse(QEvent::MouseMove, at({300, 100}) + QPoint(-15, 200), Qt::LeftButton);
    mouse(QEvent::MouseMove, at({300, 100}) + QPoint(-26, 200), Qt::LeftButton);
    // Read while the button is still down, because the guide belongs to the drag in progress.
    EXPECT_EQ(canvasModel().snapGuideX(), 200);
    mouse(QEvent::MouseButtonRelease, at({300, 100}) + QPoint(-26, 200), Qt::NoButton);
    // Snapping changes x alone here: y is the plain sum 40 + 200 = 240.
    EXPECT_EQ(canvasModel().position(second), QPointF(200, 240));
    // The release must also write the position to the catalog. SQLite turns the stored reals into
    // text with a decimal part, hence 200.0 and not 200.
    EXPECT_EQ(text(QStringLiteral("SELECT x || ',' || y FROM canvasItem WHERE assetId = ?"), {second}),
              QStringLiteral("200.0,240.0"));

    // A frame around card a carries it; the swatch inside goes too.
    const QString frame = addElement(CanvasElementKind::frame, 0, 0, 220, 220, QStringLiteral("Group"));
    const QString swatch = addElement(CanvasElementKind::swatch, 10, 150, 60, 60);
    click(at({5, 5})); // the frame's corner, clear of the card
    ASSERT_EQ(canvasModel().selectedElementIDs(), QSet<QString>{frame});
    // Only the frame is selected, yet its contents must shift by the same 600: the card from 40 to
    // 640 and the swatch from 10 to 610.
    drag(at({5, 5}), at({5, 5}) + QPoint(600, 0));
    EXPECT_EQ(canvasModel().position(first), QPointF(640, 40));
    EXPECT_EQ(canvasModel().element(swatch)->x, 610);

    // Alt-drag of the swatch copies it once; the original moves.
    const qint64 before = elementCount();
    // After the frame's move the swatch spans x 610 to 670 and y 150 to 210, so the press lands on
    // it. The count may grow by one however many moves the drag is made of; a copy made at each
    // move would show up here.
    drag(at({640, 160}), at({640, 160}) + QPoint(0, 300), Qt::AltModifier, 6);
    EXPECT_EQ(elementCount(), before + 1);

    // The note's handle resizes it, down to 80 × 48 at least.
    const QString note = addElement(CanvasElementKind::note, 400, 400, 200, 120);
    click(at({450, 450}));
    // The note's bottom right corner is at (400 + 200, 400 + 120) = (600, 520), and the press goes
    // 2 points inside it. Dragging by -400 would give a size of -200 × -280, so the lower limit
    // decides both sides.
    const QPoint handle = at({600, 520}) - QPoint(2, 2);
    drag(handle, handle + QPoint(-400, -400));
    EXPECT_EQ(QSizeF(canvasModel().element(note)->w, canvasModel().element(note)->h), QSizeF(80, 48));
    EXPECT_EQ(text(QStringLiteral("SELECT w || ',' || h FROM canvasElement WHERE id = ?"), {note}),
              QStringLiteral("80.0,48.0"));
}

TEST_F(CanvasWidgetTest, TheMarqueeTheWheelAndSpacePanMoveTheViewNotTheBoard) {
    showBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The marquee runs up and to the right, so its rectangle has to be normalised to x 20 to 300
    // and y 100 to 400. It cuts through card b, which ends at 390, and still selects it: touching
    // is enough. Card c at 420 is out of reach.
    drag(at({20, 400}), at({300, 100}));
    EXPECT_EQ(store->selectedIDs().size(), 2);
    EXPECT_FALSE(canvasModel().marquee());

    // Ctrl with the wheel zooms about the pointer and does not scroll.
    const QPoint pointer = at({100, 100});
    wheel(pointer, 120, Qt::ControlModifier);
    // One wheel notch of 120 units multiplies the zoom by 1.04.
    EXPECT_NEAR(store->boards().bridge().zoom(), 1.04, 1e-9);
    // The point under the pointer was (100, 100) before the zoom and must still be there. The half
    // point of tolerance leaves room for scroll bars, which hold whole numbers.
    const QPointF under = canvasModel().toCanvas(pointer);
    EXPECT_NEAR(under.x(), 100, 0.5);
    EXPECT_NEAR(under.y(), 100, 0.5);
    // Without Ctrl the wheel scrolls.
    const int before = view().verticalScrollBar()->value();
    wheel(pointer, -120, {});
    EXPECT_GT(view().verticalScrollBar()->value(), before);
    // The model keeps its own scroll origin, which must follow the scroll bar, as mapping pointer
    // positions to canvas points depends on it.
    EXPECT_EQ(canvasModel().scrollOrigin().y(), view().verticalScrollBar()->value());

    // Space held: a drag on a card scrolls and the card stays.
    store->boards().bridge().setZoom(1);
    QApplication::setActiveWindow(host.get());
    QTest::keyPress(&view(), Qt::Key_Space);
    ASSERT_TRUE(canvasModel().spaceHeld());
    const QPointF origin = canvasModel().scrollOrigin();
    const QString first = cardIdAt(40);
    // The press lands on card a, which a drag without Space would move. Pulling the content 50
    // left and 30 up raises the scroll origin by (50, 30).
    drag(at({100, 100}), at({100, 100}) + QPoint(-50, -30));
    QTest::keyRelease(&view(), Qt::Key_Space);
    EXPECT_FALSE(canvasModel().spaceHeld());
    EXPECT_EQ(canvasModel().position(first), QPointF(40, 40));
    EXPECT_EQ(canvasModel().scrollOrigin(), origin + QPointF(50, 30));
}

TEST_F(CanvasWidgetTest, ANoteIsEditedInPlaceAndUndoneAndAToDoListTakesTyping) {
    showBoard({QStringLiteral("a")});
    const QString note = addElement(CanvasElementKind::note, 300, 300, 200, 120, QStringLiteral("Old"));
    // A double click opens the note's editor, a child widget that view().editor() returns. Its
    // type depends on what is edited: a QPlainTextEdit for a note, a QLineEdit for a frame's label
    // or a to-do entry.
    doubleClick(at({350, 350}));
    auto* editor = qobject_cast<QPlainTextEdit*>(view().editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Old"));
    // With the old text selected, typing replaces it instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("New text"));
    // Ctrl+Z while typing belongs to the editor, not to the board.
    EXPECT_TRUE(canvasModel().undoStack().empty());
    click(at({560, 500})); // empty canvas commits
    EXPECT_EQ(view().editor(), nullptr);
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {note}), QStringLiteral("New text"));
    QApplication::processEvents();
    key(Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back the whole edit, since the eight typed characters were committed as a
    // single step.
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {note}), QStringLiteral("Old"));

    // A to-do list: a click on an entry's text gives it a field; typing joins into one step; Return
    // adds an entry with the keyboard.
    const QString list = addElement(CanvasElementKind::todo, 40, 300, 220, 150, QStringLiteral("To-do"),
                                    BoardPayloads::encodeTodo({{QStringLiteral("i1"), QStringLiteral("First"), false}}));
    // The layout is taken once and its first row is used again for the check box further down.
    // This works because a new entry goes below the first one and leaves that row in place.
    const CanvasModel::TodoLayout layout = canvasModel().todoLayout(*canvasModel().element(list));
    ASSERT_EQ(layout.rows.size(), 1u);
    click(layout.rows[0].text.center().toPoint());
    auto* field = qobject_cast<QLineEdit*>(view().editor());
    ASSERT_NE(field, nullptr);
    // The step count is taken after the field opens, so the difference covers the typing alone:
    // five characters must make one step, not five.
    const size_t steps = canvasModel().undoStack().size();
    QTest::keyClicks(field, QStringLiteral(" item"));
    EXPECT_EQ(canvasModel().undoStack().size(), steps + 1);
    QTest::keyClick(field, Qt::Key_Return);
    // Entries are stored encoded in the element's extra column, so the catalog text has to be
    // decoded before entries can be compared.
    std::vector<TodoItem> items =
        BoardPayloads::decodeTodo(text(QStringLiteral("SELECT extra FROM canvasElement WHERE id = ?"), {list}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].t, QStringLiteral("First item"));
    EXPECT_TRUE(canvasModel().focusedTodoItem().has_value());
    // Return in the empty new entry ends typing; the check box checks.
    QTest::keyClick(qobject_cast<QLineEdit*>(view().editor()), Qt::Key_Return);
    EXPECT_FALSE(canvasModel().focusedTodoItem().has_value());
    click(layout.rows[0].check.center().toPoint());
    items = BoardPayloads::decodeTodo(text(QStringLiteral("SELECT extra FROM canvasElement WHERE id = ?"), {list}));
    EXPECT_TRUE(items[0].d);
}

TEST_F(CanvasWidgetTest, EscapeEndsTypingAndTheToolsPanelsTextShowsInTheNoteBeingEdited) {
    showBoard({QStringLiteral("a")});
    const QString note = addElement(CanvasElementKind::note, 300, 300, 200, 120);
    doubleClick(at({350, 350}));
    auto* editor = qobject_cast<QPlainTextEdit*>(view().editor());
    ASSERT_NE(editor, nullptr);
    // The panel's Text field sets the note's text while it is edited here: the editor shows it, and
    // typing goes on from it.
    store->boards().bridge().post(BoardCommands::SetText{note, QStringLiteral("AAA")});
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("AAA"));
    QTest::keyClicks(editor, QStringLiteral("B"));
    // Escape ends the edit as a click elsewhere does: the text as typed is kept.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(view().editor(), nullptr);
    EXPECT_FALSE(canvasModel().editingElement().has_value());
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {note}), QStringLiteral("AAAB"));
    // A frame's label and a to-do entry end on Escape too.
    const QString frame = addElement(CanvasElementKind::frame, 40, 500, 300, 200, QStringLiteral("Picks"));
    // Frames share the entry point of notes but get a one-line field. Typing starts at the end of
    // the label, so Picks becomes Picks!.
    canvasModel().beginEditNote(frame);
    auto* label = qobject_cast<QLineEdit*>(view().editor());
    ASSERT_NE(label, nullptr);
    QTest::keyClicks(label, QStringLiteral("!"));
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_FALSE(canvasModel().editingElement().has_value());
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {frame}), QStringLiteral("Picks!"));
    const QString list = addElement(CanvasElementKind::todo, 600, 300, 220, 150, QStringLiteral("To-do"),
                                    BoardPayloads::encodeTodo({{QStringLiteral("i1"), QStringLiteral("First"), false}}));
    // One click on an entry's text is enough to open its field, where a note needs two. Nothing is
    // typed here, so Escape must end an unchanged edit as well.
    click(canvasModel().todoLayout(*canvasModel().element(list)).rows[0].text.center().toPoint());
    auto* entry = qobject_cast<QLineEdit*>(view().editor());
    ASSERT_NE(entry, nullptr);
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(canvasModel().focusedTodoItem().has_value());
    EXPECT_EQ(view().editor(), nullptr);
}

TEST_F(CanvasWidgetTest, ANoteTooLongToShowIsCutOnReadingAndItsEditorHoldsNoMore) {
    showBoard({QStringLiteral("a")});
    // A note of 2 million characters, as another program may write one.
    const QString note = addElement(CanvasElementKind::note, 300, 300, 200, 120);
    // The text is written straight to the catalog, past the model, so the model has to be reloaded
    // to see it. Its length is 13 × 153,847 + 4 = 2,000,015 characters.
    exec(QStringLiteral("UPDATE canvasElement SET text = ? WHERE id = ?"),
         {QStringLiteral("pier at dawn ").repeated(153'847) + QStringLiteral("\nend"), note});
    canvasModel().reload();
    // Reading cuts the text to the cap in memory only; the row keeps its full length, as the last
    // check shows.
    ASSERT_EQ(canvasModel().element(note)->text.size(), BoardPayloads::maxElementText);
    (void)view().viewport()->grab(); // drawn: only the lines its box shows are laid out
    doubleClick(at({350, 350}));
    auto* editor = qobject_cast<QPlainTextEdit*>(view().editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText().size(), BoardPayloads::maxElementText);
    // The editor is already full, so a key typed at the end must be dropped and the edit buffer
    // must stay exactly at the cap.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_M);
    EXPECT_EQ(canvasModel().editBuffer().size(), BoardPayloads::maxElementText);
    // Nothing changed within the cap: leaving the editor writes nothing over the long text.
    QTest::keyClick(editor, Qt::Key_Escape);
    // Had the edit been saved, the row would now hold the shortened text and the rest of the note
    // would be lost.
    EXPECT_EQ(count(QStringLiteral("SELECT length(text) FROM canvasElement WHERE id = ?"), {note}), 2'000'015);
}

TEST_F(CanvasWidgetTest, AConnectorEndAndAPenStrokeAreDrawnWithThePointer) {
    showBoard({QStringLiteral("a")});
    const QString connector = addElement(CanvasElementKind::connector, 400, 300, 160, 100);
    // A connector runs from its frame's top left to its bottom right, here from (400, 300) to
    // (560, 400), with the middle at (480, 350).
    click(at({480, 350})); // on the line's middle: selects it
    ASSERT_EQ(canvasModel().soleSelectedElement(), connector);
    // Dragging the end point changes the size and not the start: 160 + 40 = 200 and 100 + 20 =
    // 120.
    drag(at({560, 400}), at({560, 400}) + QPoint(40, 20));
    const CanvasElement* e = canvasModel().element(connector);
    EXPECT_EQ(QSizeF(e->w, e->h), QSizeF(200, 120));
    EXPECT_EQ(text(QStringLiteral("SELECT w || ',' || h FROM canvasElement WHERE id = ?"), {connector}),
              QStringLiteral("200.0,120.0"));

    store->boards().bridge().post(BoardCommands::ToggleDraw{});
    ASSERT_TRUE(store->boards().bridge().drawing());
    // Counted after drawing is switched on, so the one added element can come from the stroke
    // alone.
    const qint64 before = elementCount();
    drag(at({100, 100}), at({300, 200}), {}, 10); // starts on the card: draws, moves nothing
    EXPECT_EQ(elementCount(), before + 1);
    EXPECT_EQ(canvasModel().position(cardIdAt(40)), QPointF(40, 40));
    EXPECT_EQ(elementKinds().back(), QStringLiteral("drawing"));
}

TEST_F(CanvasWidgetTest, EveryCanvasKeyActsOnTheSelection) {
    showBoard({QStringLiteral("a")});
    const QString first = cardIdAt(40);
    const QString swatch = addElement(CanvasElementKind::swatch, 300, 300, 100, 100);
    view().setFocus();
    click(at({350, 350}));
    // A plain arrow key moves by 1 and Shift makes it 10, so the swatch goes from (300, 300) to
    // (301, 310).
    key(Qt::Key_Right);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(QPointF(canvasModel().element(swatch)->x, canvasModel().element(swatch)->y), QPointF(301, 310));
    key(Qt::Key_D, Qt::ControlModifier); // duplicate: the copy is selected
    EXPECT_EQ(elementCount(), 2);
    EXPECT_NE(canvasModel().selectedElementIDs(), QSet<QString>{swatch});
    // From here the count tells the story: 2 after the duplicate, 3 after the paste, 2 after
    // Backspace, 3 after undo and 2 after redo. Backspace takes away a single element because the
    // paste left just its own copy selected.
    key(Qt::Key_C, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(elementCount(), 3);
    key(Qt::Key_Backspace);
    EXPECT_EQ(elementCount(), 2);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(elementCount(), 3);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(elementCount(), 2);
    // With a card selected, Delete removes its membership row in this collection, and undo puts
    // the row back.
    click(at({100, 100}));
    key(Qt::Key_Delete);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = ?"), {first}), 0);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId = ?"), {first}), 1);
    // "f" fits the selection (here: nothing selected, so the board).
    key(Qt::Key_F);
    EXPECT_GT(store->boards().bridge().zoom(), 1.0);
}

TEST_F(CanvasWidgetTest, TheCardMenuOffersTheBoardsEntriesAndTheyAct) {
    showBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    addFolder(QStringLiteral("F0000000-0000-0000-0000-000000000002"), QStringLiteral("Elsewhere"));
    // The store reloads so that the new collection is among those the submenus offer.
    store->reloadAll();
    const QString first = cardIdAt(40), second = cardIdAt(230);
    // Builds a fresh menu for each call, because the entries depend on the selection at that
    // moment. Separators become "-" so that the grouping is compared too.
    auto entries = [&](const QString& id) {
        QMenu menu;
        view().fillCardMenu(menu, id);
        QStringList titles;
        for (QAction* a : menu.actions())
            titles.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return titles;
    };
    // Runs the entry with the given title, or the entry named sub in its submenu. It returns false
    // when either is missing, so a renamed entry fails the test instead of passing unnoticed. Pass
    // sub only for an entry that has a submenu.
    auto trigger = [&](const QString& id, const QString& title, const QString& sub = {}) {
        QMenu menu;
        view().fillCardMenu(menu, id);
        for (QAction* a : menu.actions()) {
            if (a->text() != title) continue;
            if (sub.isEmpty()) {
                a->trigger();
                return true;
            }
            for (QAction* s : a->menu()->actions())
                if (s->text() == sub) {
                    s->trigger();
                    return true;
                }
        }
        return false;
    };
    // Nothing is selected yet, so the entries speak of one card. The list is compared whole, which
    // fixes the order as well.
    EXPECT_EQ(entries(first),
              (QStringList{QStringLiteral("Bring to Front"), QStringLiteral("Send to Back"), QStringLiteral("-"),
                           QStringLiteral("Preview"), QStringLiteral("Add to Compare"),
                           QStringLiteral("Reveal in File Manager"), QStringLiteral("-"),
                           QStringLiteral("Add to Collection"), QStringLiteral("Move to Collection"),
                           QStringLiteral("Rate"), QStringLiteral("-"), QStringLiteral("Remove from Collection"),
                           QStringLiteral("Remove from All Collections…"), QStringLiteral("Delete from Library…")}));
    // Two selected cards: the menu acts on both.
    store->itemSelection().setSelectedIDs({first, second});
    const QStringList batch = entries(first);
    EXPECT_TRUE(batch.contains(QStringLiteral("Remove 2 from Collection")));
    EXPECT_TRUE(batch.contains(QStringLiteral("Rate All")));
    EXPECT_TRUE(batch.contains(QStringLiteral("Group as Variations")));
    ASSERT_TRUE(trigger(first, QStringLiteral("Rate All"), QStringLiteral("★★★")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE rating = 3")), 2);
    ASSERT_TRUE(trigger(first, QStringLiteral("Send to Back")));
    // The third card is the one not selected, so it serves as the reference for the new stacking
    // order.
    EXPECT_LT(canvasModel().zOf(first), canvasModel().zOf(cardIdAt(420)));
    ASSERT_TRUE(trigger(first, QStringLiteral("Add All to Collection"), QStringLiteral("Elsewhere")));
    // The LIKE pattern finds the rows of Elsewhere by the first letter of its id.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId LIKE 'F%'")), 2);
    ASSERT_TRUE(trigger(first, QStringLiteral("Remove 2 from Collection")));
    EXPECT_EQ(canvasModel().order().size(), 1u);
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    // One undo brings both back.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(canvasModel().order().size(), 3u);
    ASSERT_TRUE(trigger(first, QStringLiteral("Preview")));
    EXPECT_EQ(store->previewAssetID(), first);
}

TEST_F(CanvasWidgetTest, AnEmptyBoardShowsTheHintAndItsChipsInsert) {
    showBoard({});
    // The same pointer is checked again after the insert, so the hint has to be hidden rather than
    // destroyed once the board has content.
    CanvasEmptyHint* hint = view().emptyHint();
    ASSERT_TRUE(hint->isVisible());
    QPushButton* connector = nullptr;
    for (QPushButton* b : hint->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Connector")) connector = b;
    ASSERT_NE(connector, nullptr);
    connector->click();
    EXPECT_EQ(elementKinds(), QStringList{QStringLiteral("connector")});
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(CanvasWidgetTest, ARefusedEditInAViewOnlyLibraryReplacesTheCanvas) {
    showBoard({QStringLiteral("a")});
    // QPointer turns null when its view is destroyed, so the test can follow a canvas that the
    // host replaces without holding a dangling pointer.
    QPointer<CanvasView> first = host->canvas();
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // Switching to view-only already replaces the canvas once, by way of the event loop. The test
    // takes that second canvas as its starting point, so that the later replacement can only come
    // from the refused drag.
    QApplication::processEvents();
    QPointer<CanvasView> second = host->canvas();
    ASSERT_NE(second.data(), nullptr);
    EXPECT_NE(second.data(), first.data());
    store->boards().bridge().setZoom(1);
    canvasModel().setScrollOrigin(QPointF(1300, 1300));
    // Dragging a card: the write is refused and the board comes back from the catalog in a new canvas.
    drag(at({100, 100}), at({100, 100}) + QPoint(200, 0));
    QApplication::processEvents();
    ASSERT_NE(host->canvas(), nullptr);
    EXPECT_NE(host->canvas(), second.data());
    // An accepted drag would have left the card at x 240. The new canvas shows 40, the value still
    // in the catalog.
    EXPECT_EQ(host->canvas()->model().position(cardIdAt(40)), QPointF(40, 40));
    // processEvents does not deliver deferred deletions here, but qWait does, so the old canvas is
    // gone only after this wait.
    QTest::qWait(10);
    EXPECT_TRUE(second.isNull()); // deleted later, not inside its own handler
}

} // namespace
} // namespace ostrel::test
