/*
 * Drives the scrolling tile view through its public interface and counts placements and painted
 * tiles to show that the work stays bounded. The fixture gives each test its own hidden 1000 × 800
 * view; a test fills it, shows it, then resizes, scrolls, types or clicks. Positions are read back
 * through tileLayout(), and layoutPasses() is compared with a value taken earlier in the same
 * test, so its starting count doesn't matter.
 */
#include "browser/TileGridView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;

namespace {

// The fixed seed gives the same sizes on every run. Sides fall in 200 … 3199, so no item has a
// zero side.
std::vector<TileAspect> manyItems(int n) {
    std::mt19937 random(5);
    std::vector<TileAspect> items;
    for (int i = 0; i < n; ++i)
        items.push_back({int(random() % 3000) + 200, int(random() % 3000) + 200});
    return items;
}

class TileGridViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests read scrollTop() straight after a key press, without waiting for an animated
        // scroll to end.
        view.setScrollDuration(0);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // a fixed viewport width for the sums
        view.resize(1000, 800);
    }
    // grab() renders at once, so paintedItems() can be read without waiting for a repaint from the
    // window system.
    void paint() { view.viewport()->grab(); }
    // Every painted tile crosses the visible area; all of them lie in the window.
    void expectOnlyVisiblePainted() {
        const double top = view.scrollTop();
        // Tile rectangles are in document coordinates, so the viewport is moved by both scroll
        // positions before comparing.
        const QRectF visible(view.horizontalScrollBar()->value(), top, view.viewport()->width(),
                             view.viewport()->height());
        // An empty list would pass the loop below without checking anything.
        ASSERT_FALSE(view.paintedItems().empty());
        for (int index : view.paintedItems())
            EXPECT_TRUE(view.tileLayout()->tileRect(index).intersects(visible)) << index;
    }
    TileGridView view;
};

} // namespace

TEST_F(TileGridViewTest, PaintsOnlyTheVisibleTilesOfAHundredThousand) {
    view.setItems(manyItems(100'000));
    view.show();
    paint();
    expectOnlyVisiblePainted();
    EXPECT_LT(view.paintedItems().size(), 60u);
    const int passes = view.layoutPasses();

    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 1'000'000); // the whole placement scrolls although no tile exists for it
    for (int value : {bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        paint();
        expectOnlyVisiblePainted();
    }
    EXPECT_GT(*std::max_element(view.paintedItems().begin(), view.paintedItems().end()), 99'000);
    EXPECT_EQ(view.layoutPasses(), passes); // scrolling never places anew

    for (LayoutMode mode : {LayoutMode::grid, LayoutMode::list}) {
        view.setLayoutMode(mode);
        // Read after the mode change, because the content height, and with it the maximum, differs
        // between modes.
        bar->setValue(bar->maximum() / 3);
        paint();
        expectOnlyVisiblePainted();
    }
}

TEST_F(TileGridViewTest, TileSizeBelowAWholePointKeepsTheMasonryPlacement) {
    view.setItems(manyItems(50));
    view.setThumbSize(168);
    view.show();
    const int passes = view.layoutPasses();
    // Five columns of (964 − 4 × 16) ÷ 5 = 180 fit at both 168 and 168.4. At 200 only ⌊980 ÷ 216⌋
    // = 4 fit, so that change must place anew.
    view.setThumbSize(168.4);
    EXPECT_EQ(view.layoutPasses(), passes);
    view.setThumbSize(200);
    EXPECT_EQ(view.layoutPasses(), passes + 1);
    view.resize(1200, 800); // a new width always places anew
    EXPECT_EQ(view.layoutPasses(), passes + 2);
}

TEST_F(TileGridViewTest, AHiddenViewPlacesOnceWhenShownAndAHeightChangeKeepsThePlacement) {
    const int before = view.layoutPasses();
    view.setItems(manyItems(1000));
    view.setThumbSize(200);
    view.resize(1200, 700);
    view.setLayoutMode(LayoutMode::grid);
    view.setLayoutMode(LayoutMode::masonry);
    EXPECT_EQ(view.layoutPasses(), before); // the window is still being built: nothing placed yet

    view.show();
    EXPECT_EQ(view.layoutPasses(), before + 1);
    EXPECT_EQ(view.tileLayout()->itemCount(), 1000);
    EXPECT_EQ(view.tileLayout()->columnCount(), 5); // 1200 wide, 200 tiles
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0);

    view.resize(1200, 400); // taller or shorter, the columns stay
    EXPECT_EQ(view.layoutPasses(), before + 1);
    view.hide();
    view.setThumbSize(300);
    EXPECT_EQ(view.tileLayout()->columnCount(), 3); // asked for while hidden, it is placed for the change
    EXPECT_EQ(view.layoutPasses(), before + 2);
    view.show();
    // The placement made while hidden already fits width 1200 and size 300, so showing adds no
    // pass.
    EXPECT_EQ(view.layoutPasses(), before + 2);
}

TEST_F(TileGridViewTest, NothingToShowLeavesNothingToScroll) {
    // Replaces the fixture's policy: a bar that comes and goes can change the viewport width, and
    // with it the placement.
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view.resize(940, 300);
    view.show();
    for (LayoutMode mode : {LayoutMode::masonry, LayoutMode::grid, LayoutMode::list}) {
        view.setLayoutMode(mode);
        view.setItems({});
        EXPECT_EQ(view.verticalScrollBar()->maximum(), 0) << int(mode);
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << int(mode);
        // Refilling also gives the next mode a scroll range that its empty list has to clear.
        view.setItems(manyItems(200));
        EXPECT_GT(view.verticalScrollBar()->maximum(), 0) << int(mode);
    }
}

TEST_F(TileGridViewTest, ArrowKeysMoveTheCurrentItemAndOtherKeysTravelOn) {
    view.setItems(manyItems(40));
    view.setLayoutMode(LayoutMode::grid);
    view.show();
    const int columns = view.tileLayout()->columnCount();
    ASSERT_EQ(columns, 5); // 1000 wide, 168 tiles
    // Nothing is selected yet, and the expected index counts one row on from −1: −1 + 5 = 4. Right
    // then gives 5, and Up gives 5 − 5 = 0.
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentIndex(), columns - 1);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.currentIndex(), columns);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.currentIndex(), 0);

    view.setLayoutMode(LayoutMode::list);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentIndex(), 1);

    view.setLayoutMode(LayoutMode::masonry);
    QTest::keyClick(&view, Qt::Key_Down); // from the tile of column 1, straight down its column
    // Masonry has no fixed index step between rows, so rectangles are compared: equal x means the
    // same column, larger y means further down.
    const QRectF from = view.tileLayout()->tileRect(1);
    const QRectF to = view.tileLayout()->tileRect(view.currentIndex());
    EXPECT_EQ(to.x(), from.x());
    EXPECT_GT(to.y(), from.y());

    // Sent by hand so the flag can be read from this very event. Key events start out accepted, so
    // false means the view passed it on.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&view, &letter);
    EXPECT_FALSE(letter.isAccepted());
}

TEST_F(TileGridViewTest, MovingScrollsTheTargetToTheCentreOnce) {
    view.setItems(manyItems(1000));
    view.setLayoutMode(LayoutMode::list);
    view.show();
    view.setCurrentIndex(499);
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(view.currentIndex(), 500);
    const QRectF rect = view.tileLayout()->tileRect(500);
    // Row 500 spans 25006 … 25056, so with 800 visible the top should be near 25031 − 400 = 24631.
    // The bar holds whole numbers, hence the tolerance.
    EXPECT_NEAR(view.scrollTop() + view.viewport()->height() / 2.0, rect.center().y(), 1);

    view.verticalScrollBar()->setValue(0);
    view.scrollToItem(500); // the same target again does not scroll
    EXPECT_EQ(view.scrollTop(), 0);
    QTest::keyClick(&view, Qt::Key_End); // a scroll key the view leaves to the scroll area
    EXPECT_EQ(view.currentIndex(), 500);
}

TEST_F(TileGridViewTest, ClickSelectsATileAndEmptySpaceClears) {
    view.setItems(manyItems(3));
    view.setLayoutMode(LayoutMode::grid);
    view.show();
    // Document and viewport points agree here only because three tiles fit without scrolling.
    // Their row ends at 18 + 222 = 240, well above the later click at 600.
    const QPoint onSecond = view.tileLayout()->tileRect(1).center().toPoint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onSecond);
    EXPECT_EQ(view.currentIndex(), 1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(500, 600)); // below the only row
    EXPECT_EQ(view.currentIndex(), -1);
}
