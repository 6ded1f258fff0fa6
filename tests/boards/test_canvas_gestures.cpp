#include "BoardFixture.h"

#include "boards/CanvasSpace.h"
#include "catalog/BoardPayloads.h"
#include "store/StoreItemSelection.h"

namespace ostrel::test {
namespace {

using CanvasSpace::SnapAxis;

TEST(CanvasSpace, MarginAndDocumentPointsFollowTheZoom) {
    struct Case {
        double zoom, margin;
        QPointF canvas, doc;
    };
    const Case cases[] = {
        {1.0, 1400, {0, 0}, {1400, 1400}},
        {0.5, 1400, {100, -100}, {1450, 1350}},
        {2.0, 2720, {-1320, -1320}, {80, 80}},
        {1.15, 1598, {100, -100}, {1713, 1483}},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CanvasSpace::margin(c.zoom), c.margin) << c.zoom;
        EXPECT_NEAR(CanvasSpace::docPoint(c.canvas, c.zoom).x(), c.doc.x(), 1e-9) << c.zoom;
        EXPECT_NEAR(CanvasSpace::docPoint(c.canvas, c.zoom).y(), c.doc.y(), 1e-9) << c.zoom;
        const QPointF back = CanvasSpace::canvasPoint(c.doc, c.zoom);
        EXPECT_NEAR(back.x(), c.canvas.x(), 1e-9);
        EXPECT_NEAR(back.y(), c.canvas.y(), 1e-9);
    }
    // Rows from other programs: non-finite values and far coordinates are bounded.
    EXPECT_EQ(CanvasSpace::clampCoord(std::nan("")), 0);
    EXPECT_EQ(CanvasSpace::clampCoord(-5000), -1320);
    EXPECT_EQ(CanvasSpace::clampCoord(1e12), 1'000'000);
    EXPECT_EQ(CanvasSpace::clampExtent(-1e9), -20'000);
}

TEST(CanvasSpace, SnappingTakesTheNearestTargetAndTheEarlierLineOrTargetOnTies) {
    SnapAxis axis;
    for (double v : {100.0, 180.0, 260.0, 300.0, 300.0})
        axis.add(v);
    axis.finish();
    {
        const double lines[3] = {105, 205, 305}; // 5 from 100 (left), 5 from 300 (right): left wins
        const auto hit = axis.find(lines, 7);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->guide, 100);
        EXPECT_EQ(hit->shift, -5);
    }
    {
        const double lines[3] = {50, 177, 304}; // centre 3 from 180 beats right 4 from 300
        const auto hit = axis.find(lines, 7);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->guide, 180);
    }
    {
        const double lines[3] = {-500, 0, 500}; // nothing within reach
        EXPECT_FALSE(axis.find(lines, 7));
    }
    {
        // Equal distance on both sides of one line: the target added first wins.
        SnapAxis tie;
        tie.add(210);
        tie.add(190);
        tie.finish();
        const double lines[3] = {200, 1000, 2000};
        const auto hit = tie.find(lines, 14);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->guide, 210);
    }
}

// A board of cards on the grid (a at (40, 40), b at (230, 40), …) at zoom 1 in an 1000 × 800 viewport
// with canvas (0, 0) at viewport (100, 100).
class CanvasGestureTest : public BoardTest {
protected:
    void dragFrom(QPointF canvasFrom, QPointF by, Qt::KeyboardModifiers mods = {}) {
        const QPointF start = at(canvasFrom);
        model->press(start, mods);
        model->drag(start + by / 2, mods);
        model->drag(start + by, mods);
        model->release(start + by, mods);
    }
};

TEST_F(CanvasGestureTest, ZoomAtThePointerKeepsTheCanvasPointUnderIt) {
    openAtZoomOne({QStringLiteral("a")});
    model->setViewportSize(QSizeF(800, 600));
    model->setScrollOrigin(QPointF(1000, 1000));
    // Pointer at document point (1500, 1300): canvas (100, −100); a precise delta of 30 is the largest step.
    ASSERT_TRUE(model->zoomAtCursor(30, QPointF(500, 300)));
    EXPECT_NEAR(model->zoom(), 1.15, 1e-9);
    EXPECT_NEAR(model->scrollOrigin().x(), 1213, 1e-6);
    EXPECT_NEAR(model->scrollOrigin().y(), 1183, 1e-6);
    const QPointF under = model->toCanvas(QPointF(500, 300));
    EXPECT_NEAR(under.x(), 100, 1e-6);
    EXPECT_NEAR(under.y(), -100, 1e-6);
    // A notch of a line wheel (1 × 8) is the factor 1.04; tiny deltas do nothing; 2.0 is the ceiling.
    store->boards().bridge().setZoom(1);
    model->zoomAtCursor(8, QPointF(400, 300));
    EXPECT_NEAR(model->zoom(), 1.04, 1e-9);
    EXPECT_FALSE(model->zoomAtCursor(0.005, QPointF(400, 300)));
    store->boards().bridge().setZoom(2);
    const QPointF before = model->scrollOrigin();
    EXPECT_FALSE(model->zoomAtCursor(100, QPointF(400, 300)));
    EXPECT_EQ(model->scrollOrigin(), before);
}

TEST_F(CanvasGestureTest, AZoomFromOutsideKeepsTheContentAtTheTopLeftAndFitsUseTheMargins) {
    openAtZoomOne({QStringLiteral("a")});
    model->setScrollOrigin(QPointF(1500, 1500));
    store->boards().bridge().setZoom(2); // the inspector's slider: L goes 1400 → 2720
    EXPECT_EQ(model->scrollOrigin(), QPointF(2820, 2820));
    store->boards().bridge().setZoom(0.5);
    store->boards().bridge().setZoom(1.0); // L stays 1400 between them
    EXPECT_EQ(model->scrollOrigin(), QPointF(1500, 1500));

    // One card of 160 × 160 at (40, 40) in an 800 × 600 viewport: zoom min(704, 504) / 160, capped at 2.
    model->setViewportSize(QSizeF(800, 600));
    model->fitToView();
    EXPECT_DOUBLE_EQ(model->zoom(), 2.0);
    const QPointF centre = model->visibleCenter();
    EXPECT_NEAR(centre.x(), 120, 0.5);
    EXPECT_NEAR(centre.y(), 120, 0.5);
    // The view is remembered when the canvas goes away and restored by the next one.
    model->disappear();
    ASSERT_TRUE(store->boards().bridge().savedViews.contains(boardId));
    store->boards().bridge().setZoom(1);
    model = std::make_unique<CanvasModel>(*store);
    model->setCollectionId(boardId);
    model->setViewportSize(QSizeF(800, 600));
    model->appear();
    EXPECT_DOUBLE_EQ(model->zoom(), 2.0);
    EXPECT_NEAR(model->visibleCenter().x(), 120, 0.5);
}

TEST_F(CanvasGestureTest, ACardDragPassesItsThresholdSnapsRaisesAndWritesOnceAsOneUndoStep) {
    openAtZoomOne({QStringLiteral("a"), QStringLiteral("b")});
    const QString b = model->order().front() == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    const QPointF bStart = model->position(b);
    const QString a = b == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    const QPointF aStart = model->position(a);
    // Under 3 points: a click, the card is selected alone and nothing moves.
    const QPointF grip = at(bStart + QPointF(80, 80));
    model->press(grip, {});
    model->drag(grip + QPointF(2, 0), {});
    EXPECT_FALSE(model->gestureDragging());
    model->release(grip + QPointF(2, 0), {});
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{b});
    EXPECT_EQ(model->position(b), bStart);
    EXPECT_TRUE(model->undoStack().empty());

    // Dragged so its left edge comes 5 points from a's right edge: it snaps there and shows the guide.
    const double target = aStart.x() + 160;
    const QPointF by(target + 5 - bStart.x(), 3);
    model->press(grip, {});
    model->drag(grip + by, {});
    EXPECT_EQ(model->snapGuideX(), target);
    EXPECT_EQ(model->position(b).x(), target);
    EXPECT_EQ(model->undoStack().size(), 1u);
    // Raised above every other card while it moves.
    EXPECT_GT(model->zOf(b), model->zOf(a));
    model->release(grip + by, {});
    EXPECT_FALSE(model->snapGuideX());
    EXPECT_EQ(model->undoStack().size(), 1u);
    EXPECT_EQ(text(QStringLiteral("SELECT x FROM canvasItem WHERE collectionId = ? AND assetId = ?"), {boardId, b}),
              QString::number(target, 'f', 1));
    model->undo();
    EXPECT_EQ(model->position(b), bStart);
}

TEST_F(CanvasGestureTest, AFrameCarriesWhatLiesInsideAndAnAltDragCopiesWithoutCarrying) {
    openAtZoomOne({QStringLiteral("a")});
    const QPointF card = model->position(QStringLiteral("a")); // (40, 40): centre (120, 120)
    const QString frame = addElement(CanvasElementKind::frame, 0, 0, 400, 300);
    const QString note = addElement(CanvasElementKind::note, 500, 0, 100, 100);
    const QString inner = addElement(CanvasElementKind::swatch, 220, 40, 100, 100);
    model->selectElement(frame);
    dragFrom(QPointF(380, 280), QPointF(40, 500)); // a point of the frame clear of the card and swatch
    EXPECT_EQ(model->position(QStringLiteral("a")), card + QPointF(40, 500));
    EXPECT_EQ(model->element(inner)->x, 260);
    EXPECT_EQ(model->element(note)->x, 500); // outside the frame
    EXPECT_EQ(text(QStringLiteral("SELECT x || ',' || y FROM canvasElement WHERE id = ?"), {inner}),
              QStringLiteral("260.0,540.0"));

    // Alt-drag of the note: the copy stays, the original moves, once however long the drag.
    const qint64 before = elementCount();
    const QPointF start = at(QPointF(550, 50));
    model->press(start, Qt::AltModifier);
    for (int i = 1; i <= 5; ++i)
        model->drag(start + QPointF(0, 40 * i), Qt::AltModifier);
    model->release(start + QPointF(0, 200), Qt::AltModifier);
    EXPECT_EQ(elementCount(), before + 1);
}

TEST_F(CanvasGestureTest, TheMarqueeSelectsLiveAndAddsWithShift) {
    openAtZoomOne({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QString swatch = addElement(CanvasElementKind::swatch, 40, 300, 100, 100);
    // From empty canvas below the cards, up over the first two cards and the swatch.
    const QPointF start = at(QPointF(20, 450));
    model->press(start, {});
    model->drag(at(QPointF(300, 100)), {});
    ASSERT_TRUE(model->marquee());
    EXPECT_EQ(store->selectedIDs().size(), 2);
    EXPECT_EQ(model->selectedElementIDs(), QSet<QString>{swatch});
    // Back so that it touches only the swatch: the cards drop out, live.
    model->drag(at(QPointF(60, 350)), {});
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    model->release(at(QPointF(60, 350)), {});
    EXPECT_FALSE(model->marquee());
    // With Shift, what was selected stays.
    QString third;
    for (const QString& id : model->order())
        if (model->position(id).x() == 420) third = id;
    store->itemSelection().selectSingle(third);
    model->press(start, Qt::ShiftModifier);
    model->drag(at(QPointF(100, 100)), Qt::ShiftModifier);
    model->release(at(QPointF(100, 100)), Qt::ShiftModifier);
    EXPECT_TRUE(store->selectedIDs().contains(third));
    EXPECT_EQ(store->selectedIDs().size(), 2);
    // A click on empty canvas clears both selections.
    model->press(at(QPointF(450, 500)), {});
    model->release(at(QPointF(450, 500)), {});
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    EXPECT_TRUE(model->selectedElementIDs().isEmpty());
}

TEST_F(CanvasGestureTest, ThePenTurnsADragIntoADrawingAndSpacePansInstead) {
    openAtZoomOne({QStringLiteral("a")});
    store->boards().bridge().post(BoardCommands::ToggleDraw{});
    ASSERT_TRUE(model->drawing());
    store->boards().bridge().setZoom(2);
    // Content points (200, 100) → (400, 300) at zoom 2: a drawing at (100, 50), 100 × 100.
    const QPointF rep = model->scrollRep();
    model->press(rep + QPointF(200, 100), {});
    model->drag(rep + QPointF(400, 300), {});
    model->release(rep + QPointF(400, 300), {});
    const CanvasElement* drawing = nullptr;
    for (const CanvasElement& e : model->elements())
        if (e.kind == QLatin1String("drawing")) drawing = &e;
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(QRectF(drawing->x, drawing->y, drawing->w, drawing->h), QRectF(100, 50, 100, 100));
    const auto stroke = BoardPayloads::decodeStroke(drawing->extra);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->pts.front(), (std::vector<double>{0, 0}));
    EXPECT_EQ(stroke->pts.back(), (std::vector<double>{1, 1}));
    EXPECT_TRUE(model->selectedElementIDs().isEmpty()); // the new drawing is not selected
    // Space held: the same drag scrolls and draws nothing.
    const qint64 before = elementCount();
    model->setSpaceHeld(true);
    const QPointF origin = model->scrollOrigin();
    model->press(rep + QPointF(200, 100), {});
    model->drag(rep + QPointF(260, 140), {});
    model->release(rep + QPointF(260, 140), {});
    EXPECT_EQ(model->scrollOrigin(), origin - QPointF(60, 40));
    EXPECT_EQ(elementCount(), before);
}

TEST_F(CanvasGestureTest, ResizeHandlesAndConnectorEndsKeepTheirLimitsAndWriteAtTheEnd) {
    openAtZoomOne({QStringLiteral("a")});
    store->itemSelection().selectSingle(QStringLiteral("a"));
    // The card's handle sits 2 points inside its bottom-right corner.
    const QPointF handle = at(QPointF(200, 200)) - QPointF(2, 2);
    ASSERT_EQ(model->hitAt(handle).target, CanvasModel::Target::cardHandle);
    model->press(handle, {});
    model->drag(handle - QPointF(500, 500), {});
    model->release(handle - QPointF(500, 500), {});
    EXPECT_EQ(model->size(QStringLiteral("a")), QSizeF(60, 60));
    EXPECT_EQ(text(QStringLiteral("SELECT w || ',' || h FROM canvasItem WHERE assetId = 'a'")), QStringLiteral("60.0,60.0"));

    const QString connector = addElement(CanvasElementKind::connector, 400, 400, 160, 100);
    model->selectElement(connector);
    const QPointF end = at(QPointF(560, 500));
    ASSERT_EQ(model->hitAt(end).target, CanvasModel::Target::connectorEnd);
    model->press(end, {});
    model->drag(end + QPointF(40, -20), {});
    model->release(end + QPointF(40, -20), {});
    const CanvasElement* e = model->element(connector);
    EXPECT_EQ(QRectF(e->x, e->y, e->w, e->h), QRectF(400, 400, 200, 80));
    EXPECT_EQ(text(QStringLiteral("SELECT w || ',' || h FROM canvasElement WHERE id = ?"), {connector}),
              QStringLiteral("200.0,80.0"));
    // The start dragged far up-left stops at the limit; the end stays where it was.
    const QPointF start = at(QPointF(400, 400));
    model->press(start, {});
    model->drag(start - QPointF(5000, 5000), {});
    model->release(start - QPointF(5000, 5000), {});
    e = model->element(connector);
    EXPECT_EQ(QPointF(e->x, e->y), QPointF(-1320, -1320));
    EXPECT_EQ(QPointF(e->x + e->w, e->y + e->h), QPointF(600, 480));
}

TEST_F(CanvasGestureTest, KeysNudgeWithinTheLimitAndQuickNudgesShareOneStep) {
    openAtZoomOne({QStringLiteral("a")});
    EXPECT_FALSE(model->keyPressed(Qt::Key_Left, {}, 0)); // nothing selected: ignored
    store->itemSelection().selectSingle(QStringLiteral("a"));
    exec(QStringLiteral("UPDATE canvasItem SET x = -1315 WHERE assetId = 'a'"));
    model->reload();
    qint64 now = 10'000;
    for (int i = 0; i < 5; ++i, now += 200)
        EXPECT_TRUE(model->keyPressed(Qt::Key_Left, Qt::ShiftModifier, now));
    EXPECT_EQ(model->position(QStringLiteral("a")).x(), -1320);
    EXPECT_EQ(model->undoStack().size(), 1u);
    model->keyPressed(Qt::Key_Down, {}, now + 700);
    EXPECT_EQ(model->undoStack().size(), 2u);
    EXPECT_EQ(text(QStringLiteral("SELECT y FROM canvasItem WHERE assetId = 'a'")), QStringLiteral("41.0"));
    // While text is typed the keys go to the editor.
    const QString note = addElement(CanvasElementKind::note, 0, 300, 200, 120);
    model->beginEditNote(note);
    EXPECT_FALSE(model->keyPressed(Qt::Key_Z, Qt::ControlModifier, now + 2000));
    model->setEditBuffer(QStringLiteral("Hello"));
    model->commitNote();
    EXPECT_EQ(model->element(note)->text, QStringLiteral("Hello"));
    EXPECT_TRUE(model->keyPressed(Qt::Key_Z, Qt::ControlModifier, now + 3000));
    EXPECT_EQ(model->element(note)->text, QString());
}

TEST_F(CanvasGestureTest, RowsFromOtherProgramsAreClampedForLayout) {
    openAtZoomOne({QStringLiteral("a")});
    exec(QStringLiteral("UPDATE canvasItem SET x = -90000, y = 1e300, w = 1e9, h = -5 WHERE assetId = 'a'"));
    model->reload();
    const QRectF r = model->cardRect(QStringLiteral("a"));
    EXPECT_EQ(r.x(), -1320);
    EXPECT_EQ(r.y(), 1'000'000);
    EXPECT_EQ(r.width(), 20'000);
    EXPECT_EQ(r.height(), 1);
    EXPECT_TRUE(std::isfinite(model->documentSize().width()));
    // Shown at the limit, written back only when moved.
    EXPECT_EQ(text(QStringLiteral("SELECT x FROM canvasItem WHERE assetId = 'a'")), QStringLiteral("-90000.0"));
}

TEST(CanvasLinks, OnlyTheWebAndMailOpenAndBareAddressesGetHttps) {
    struct Case {
        const char* text;
        const char* url; // empty: not opened
    };
    const Case cases[] = {
        {"  example.org/a \t", "https://example.org/a"},
        {"HTTP://Example.org", "http://example.org"},
        {"MAILTO:someone@example.org", "MAILTO:someone@example.org"},
        {"ftp://example.org/file", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
    };
    for (const Case& c : cases) {
        const QUrl url = CanvasModel::linkURL(QString::fromUtf8(c.text));
        if (*c.url == 0)
            EXPECT_FALSE(url.isValid()) << c.text;
        else
            EXPECT_EQ(url.toString().toLower(), QString::fromUtf8(c.url).toLower()) << c.text;
    }
}

TEST_F(CanvasGestureTest, ASubBoardLabelRenamesItsCollectionAndOneUndoRestoresBoth) {
    openAtZoomOne({QStringLiteral("a")});
    store->boards().bridge().post(BoardCommands::Add{CanvasElementKind::subboard});
    QString tile;
    for (const CanvasElement& e : model->elements())
        if (e.kind == QLatin1String("subboard")) tile = e.id;
    ASSERT_FALSE(tile.isEmpty());
    const QString child = model->element(tile)->extra;
    // Emptied or only spaces: nothing is saved.
    model->beginEditNote(tile);
    model->setEditBuffer(QStringLiteral("  \n "));
    const size_t steps = model->undoStack().size();
    model->commitNote();
    EXPECT_EQ(model->undoStack().size(), steps);
    // Spaced: the label keeps the spaces, the collection gets the trimmed name.
    model->beginEditNote(tile);
    model->setEditBuffer(QStringLiteral("  Details "));
    model->commitNote();
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = ?"), {child}), QStringLiteral("Details"));
    model->undo();
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = ?"), {child}), QStringLiteral("Sub-board"));
    // Editing never starts in a view-only library.
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    model->beginEditNote(tile);
    EXPECT_FALSE(model->editingElement());
}

TEST_F(CanvasGestureTest, ToDoEntriesCheckTypeAddAndKeepTheHeightInStep) {
    openAtZoomOne({QStringLiteral("a")});
    const QString list = addElement(CanvasElementKind::todo, 300, 300, 220, 150,
                                    BoardPayloads::encodeTodo({{QStringLiteral("i1"), QStringLiteral("One"), false}}));
    // The stored height follows the laid-out content: one row.
    ASSERT_TRUE(waitFor([&] { return model->element(list)->h != 150; }, 2000));
    const double oneRow = model->element(list)->h;
    EXPECT_EQ(oneRow, std::round(model->todoLayout(*model->element(list)).height));
    const size_t steps = model->undoStack().size();
    model->setTodoItemText(list, QStringLiteral("i1"), QStringLiteral("One more"));
    model->setTodoItemText(list, QStringLiteral("i1"), QStringLiteral("One more time"));
    EXPECT_EQ(model->undoStack().size(), steps + 1); // typing joins
    model->todoReturn(list, QStringLiteral("i1"));   // text: a new entry with the keyboard
    ASSERT_TRUE(model->focusedTodoItem().has_value());
    const QString added = model->focusedTodoItem()->section(u':', 1);
    model->todoReturn(list, added); // empty: typing ends
    EXPECT_FALSE(model->focusedTodoItem().has_value());
    model->toggleTodoItem(list, QStringLiteral("i1"));
    const std::vector<TodoItem> items =
        BoardPayloads::decodeTodo(text(QStringLiteral("SELECT extra FROM canvasElement WHERE id = ?"), {list}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].d);
    EXPECT_EQ(items[0].t, QStringLiteral("One more time"));
    ASSERT_TRUE(waitFor([&] { return model->element(list)->h > oneRow; }, 2000));
    // Unreadable payloads show no entries; the first change writes a list of its own.
    exec(QStringLiteral("UPDATE canvasElement SET extra = 'not json' WHERE id = ?"), {list});
    model->reload();
    EXPECT_TRUE(model->todoLayout(*model->element(list)).rows.empty());
    model->addTodoItemFocused(list);
    EXPECT_EQ(BoardPayloads::decodeTodo(text(QStringLiteral("SELECT extra FROM canvasElement WHERE id = ?"), {list})).size(),
              1u);
}

TEST_F(CanvasGestureTest, FitsFindTheCardsOfABoardWithOneElementFarAway) {
    openAtZoomOne({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    for (const double far : {1'000'000.0, -1'000'000.0}) {
        const QString lone = addElement(CanvasElementKind::note, far, far, 200, 120);
        auto shows = [&](const QRectF& canvas) {
            const QRectF seen(model->toCanvas(QPointF(0, 0)), model->toCanvas(QPointF(1000, 800)));
            return seen.intersects(canvas);
        };
        model->fitToView();
        EXPECT_TRUE(shows(model->cardRect(QStringLiteral("a")))) << far;
        EXPECT_TRUE(shows(model->cardRect(QStringLiteral("c")))) << far;
        // Select All, then f.
        model->setScrollOrigin(QPointF(0, 0));
        model->selectAllOnBoard();
        model->fitSelection();
        EXPECT_TRUE(shows(model->cardRect(QStringLiteral("b")))) << far;
        // With the element alone selected, its fit goes to it.
        model->selectElement(lone);
        model->fitSelection();
        EXPECT_TRUE(shows(CanvasSpace::elementBox(*model->element(lone)))) << far;
        model->deleteElement(lone);
    }
}

TEST_F(CanvasGestureTest, ZoomingWritesNoToDoHeight) {
    openAtZoomOne({QStringLiteral("a")});
    const QString list = addElement(CanvasElementKind::todo, 300, 300, 220, 150,
                                    BoardPayloads::encodeTodo({{QStringLiteral("i1"), QStringLiteral("One"), false}}));
    ASSERT_TRUE(waitFor([&] { return model->element(list)->h != 150; }, 2000));
    const QString stored = text(QStringLiteral("SELECT h FROM canvasElement WHERE id = ?"), {list});
    // Wheel steps and the inspector's slider: the list's laid-out height stays, so nothing is written.
    for (int step = 0; step < 6; ++step)
        model->zoomAtCursor(30, QPointF(500, 400));
    store->boards().bridge().setZoom(0.5);
    QCoreApplication::processEvents(); // a height pass deferred to the next turn would have run
    EXPECT_EQ(text(QStringLiteral("SELECT h FROM canvasElement WHERE id = ?"), {list}), stored);
    // A change of its entries still writes its height at the zoom in force.
    model->addTodoItemFocused(list);
    ASSERT_TRUE(waitFor([&] { return text(QStringLiteral("SELECT h FROM canvasElement WHERE id = ?"), {list}) != stored; },
                        2000));
    EXPECT_EQ(model->element(list)->h, std::round(model->todoLayout(*model->element(list)).height / 0.5));
}

TEST_F(CanvasGestureTest, TheSelectionIsTrimmedToTheBoardUnlessAPreviewIsOpen) {
    openAtZoomOne({QStringLiteral("a"), QStringLiteral("b")});
    addItems({QStringLiteral("x")});
    store->reloadAll();
    model->reload();
    store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("x")});
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{QStringLiteral("a")});
    store->display().setPreviewAssetID(QStringLiteral("a"));
    store->itemSelection().setSelectedIDs({QStringLiteral("x")});
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{QStringLiteral("x")});
    store->display().setPreviewAssetID(std::nullopt);
    EXPECT_TRUE(store->selectedIDs().isEmpty());
}

} // namespace
} // namespace ostrel::test
