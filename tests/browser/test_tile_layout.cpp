#include "browser/TileLayout.h"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;

namespace {

std::vector<TileAspect> squares(int n) {
    return std::vector<TileAspect>(size_t(n), TileAspect{500, 500});
}

std::vector<TileAspect> mixedItems(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TileAspect> items;
    for (int i = 0; i < n; ++i)
        items.push_back({int(random() % 4000), int(random() % 4000)});
    return items;
}

// What the window rule says for one rectangle, to hold the layouts' fast queries against.
std::vector<int> windowByScan(const TileLayout& layout, double top, double viewport) {
    std::vector<int> found;
    for (int i = 0; i < layout.itemCount(); ++i) {
        const QRectF r = layout.tileRect(i);
        if (r.bottom() >= top - viewport && r.top() <= top + 2 * viewport) found.push_back(i);
    }
    return found;
}

int hitByScan(const TileLayout& layout, QPointF p) {
    for (int i = 0; i < layout.itemCount(); ++i) {
        const QRectF r = layout.tileRect(i);
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return i;
    }
    return -1;
}

} // namespace

TEST(MasonryGeometry, ColumnsAndWidthsFromWidthAndTileSize) {
    struct Case {
        double width, thumb;
        int count;
        double colW;
    };
    // Worked by hand: available = width − 36 (or the tile size when that is not smaller),
    // count = ⌊(available + 16) ÷ (tile + 16)⌋, colW = (available − 16 × (count − 1)) ÷ count.
    const Case cases[] = {
        {1000, 168, 5, 180},        // 980 ÷ 184 = 5.33
        {600, 168, 3, 532.0 / 3},   // the width before the first measure: 580 ÷ 184 = 3.15
        {200, 168, 1, 168},         // narrower than one tile: one column exactly the tile size
        {204, 168, 1, 168},         // available equal to the tile size
        {1236, 300, 3, 1168.0 / 3}, // 1216 ÷ 316 = 3.85
        {2000, 110, 15, 116},       // 1980 ÷ 126 = 15.7
        {236, 100, 1, 200},         // 216 ÷ 116 = 1.86: one column wider than the tile
        {252, 100, 2, 100},         // 232 ÷ 116 = 2 exactly
        {0, 110, 1, 110},
    };
    for (const Case& c : cases) {
        const MasonryGeometry g = masonryGeometry(c.width, c.thumb);
        EXPECT_EQ(g.count, c.count) << c.width << " / " << c.thumb;
        EXPECT_DOUBLE_EQ(g.colW, c.colW) << c.width << " / " << c.thumb;
    }
}

TEST(MasonryGeometry, KeyChangesOnlyWithWholeColumnWidthOrSize) {
    EXPECT_EQ(masonryGeometryKey(masonryGeometry(1000, 168), 168), "180|168");
    EXPECT_EQ(masonryGeometryKey(masonryGeometry(1000, 168.4), 168.4),
              masonryGeometryKey(masonryGeometry(1000.5, 168), 168));
    EXPECT_NE(masonryGeometryKey(masonryGeometry(1010, 168), 168), "180|168");
}

TEST(MasonryPlacement, ShortestColumnWithTiesToTheLeftAndClampedAspects) {
    // Five columns of 180: square tiles 180 + 54 high, aspects clamped to 0.45 … 2.4.
    const std::vector<TileAspect> items = {
        {1800, 1200}, // 0: 1.5 → 120 + 54 = 174, column 0
        {500, 500},   // 1: 234, column 1
        {100, 1000},  // 2: 0.1 → 0.45: 400 + 54 = 454, column 2
        {3000, 1000}, // 3: 3 → 2.4: 75 + 54 = 129, column 3
        {640, 0},     // 4: unknown height → square: 234, column 4
        {1800, 1200}, // 5: bottoms 190 250 470 145 250 → column 3 at 145
        {500, 500},   // 6: bottoms 190 250 470 335 250 → column 0 at 190
        {3000, 1000}, // 7: bottoms 440 250 470 335 250 → tie of 1 and 4 goes to 1
    };
    const MasonryPlacement p = placeMasonry(items, masonryGeometry(1000, 168));
    const std::vector<QRectF> expected = {
        {0, 0, 180, 174},   {196, 0, 180, 234},   {392, 0, 180, 454}, {588, 0, 180, 129},
        {784, 0, 180, 234}, {588, 145, 180, 174}, {0, 190, 180, 234}, {196, 250, 180, 129},
    };
    ASSERT_EQ(p.rects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(p.rects[i], expected[i]) << "item " << i;
    EXPECT_DOUBLE_EQ(p.totalHeight, 470); // column 2: 454 + the trailing gap of 16
}

TEST(MasonryPlacement, ThreeItemsFillThreeEmptyColumnsInOrder) {
    const MasonryPlacement p = placeMasonry(squares(3), masonryGeometry(1000, 168));
    ASSERT_EQ(p.rects.size(), 3u);
    EXPECT_EQ(p.rects[0].x(), 0);
    EXPECT_EQ(p.rects[1].x(), 196);
    EXPECT_EQ(p.rects[2].x(), 392);
    EXPECT_DOUBLE_EQ(p.totalHeight, 250);
}

TEST(MasonryPlacement, EmptyListHasNoHeight) {
    const MasonryPlacement p = placeMasonry({}, masonryGeometry(1000, 168));
    EXPECT_TRUE(p.rects.empty());
    EXPECT_EQ(p.totalHeight, 0);
}

TEST(TileLayouts, DocumentRectanglesAndContentSize) {
    const std::vector<TileAspect> items = squares(12);
    const MasonryLayout masonry(items, 1000, 168);
    EXPECT_EQ(masonry.tileRect(6), QRectF(18 + 196, 18 + 250, 180, 234)); // inside the 18 padding
    EXPECT_DOUBLE_EQ(masonry.contentHeight(300, 0), 750 + 36);            // 3 rows of 250
    EXPECT_DOUBLE_EQ(masonry.contentHeight(900, 64), 900 + 36 + 64);      // never shorter than the view
    EXPECT_DOUBLE_EQ(masonry.contentWidth(), 1000);

    const GridLayout grid(12, 1000, 168); // 5 columns of 180, tiles 168 + 54 high
    EXPECT_EQ(grid.columnCount(), 5);
    EXPECT_EQ(grid.tileRect(7), QRectF(18 + 2 * 196, 18 + 238, 180, 222));
    EXPECT_DOUBLE_EQ(grid.contentHeight(0, 0), 3 * 222 + 2 * 16 + 36);
    EXPECT_DOUBLE_EQ(grid.contentHeight(0, 64), 3 * 222 + 2 * 16 + 36 + 64);
    EXPECT_DOUBLE_EQ(GridLayout(2, 1000, 168).contentHeight(0, 0), 400);

    const ListLayout list(20, 640);
    EXPECT_EQ(list.tileRect(3), QRectF(0, 6 + 150, 640, 50));
    EXPECT_DOUBLE_EQ(list.contentHeight(0, 0), 20 * 50 + 12);
    EXPECT_DOUBLE_EQ(ListLayout(3, 640).contentHeight(0, 64), 400);
}

TEST(TileLayouts, WindowIsTheVisibleBandAndOneViewportAboveAndBelow) {
    const std::vector<TileAspect> items = mixedItems(2000, 11);
    const MasonryLayout masonry(items, 1300, 150);
    const GridLayout grid(2000, 1300, 150);
    const ListLayout list(2000, 1300);
    for (const TileLayout* layout :
         {static_cast<const TileLayout*>(&masonry), static_cast<const TileLayout*>(&grid),
          static_cast<const TileLayout*>(&list)}) {
        const double end = layout->contentHeight(700, 0);
        for (double top = -40; top < end + 800; top += 137.25)
            ASSERT_EQ(layout->itemsInWindow(top, 700), windowByScan(*layout, top, 700)) << "top " << top;
        ASSERT_LT(layout->itemsInWindow(5000, 700).size(), 400u); // a bounded window, not everything
    }
}

TEST(TileLayouts, WindowBoundsAreInclusive) {
    const MasonryLayout masonry(mixedItems(300, 5), 1000, 168);
    const GridLayout grid(300, 1000, 168);
    const ListLayout list(300, 800);
    const double viewport = 600;
    for (const TileLayout* layout :
         {static_cast<const TileLayout*>(&masonry), static_cast<const TileLayout*>(&grid),
          static_cast<const TileLayout*>(&list)}) {
        const QRectF r = layout->tileRect(120);
        auto holds = [&](double top) {
            const std::vector<int> w = layout->itemsInWindow(top, viewport);
            return std::find(w.begin(), w.end(), 120) != w.end();
        };
        EXPECT_TRUE(holds(r.bottom() + viewport)); // bottom exactly at top − H
        EXPECT_FALSE(holds(r.bottom() + viewport + 0.5));
        EXPECT_TRUE(holds(r.top() - 2 * viewport)); // top exactly at top + 2H
        EXPECT_FALSE(holds(r.top() - 2 * viewport - 0.5));
    }
}

TEST(TileLayouts, HitTestingFindsTilesAndNothingInGapsOrPadding) {
    const MasonryLayout masonry(mixedItems(500, 3), 1000, 168);
    const GridLayout grid(500, 1000, 168);
    const ListLayout list(500, 800);
    std::mt19937 random(9);
    for (const TileLayout* layout :
         {static_cast<const TileLayout*>(&masonry), static_cast<const TileLayout*>(&grid),
          static_cast<const TileLayout*>(&list)}) {
        const double height = layout->contentHeight(600, 0);
        for (int n = 0; n < 3000; ++n) {
            const QPointF p(double(random() % 1100) - 20 + 0.5,
                            double(random() % int(height + 40)) - 20 + 0.25);
            ASSERT_EQ(layout->itemAt(p), hitByScan(*layout, p)) << p.x() << "," << p.y();
        }
    }
    EXPECT_EQ(masonry.itemAt({10, 10}), -1);         // padding
    EXPECT_EQ(masonry.itemAt({18 + 185, 40}), -1);   // the gap between columns 0 and 1
    EXPECT_EQ(grid.itemAt({18 + 10, 18 + 230}), -1); // the gap between rows 0 and 1
    EXPECT_EQ(GridLayout(7, 1000, 168).itemAt({18 + 2 * 196 + 10, 18 + 238 + 10}), -1); // past the last item
    EXPECT_EQ(list.itemAt({300, 6 + 50 * 4 + 1}), 4);
}

// A long list is placed as far as each query needs; whatever has been placed, every answer is the one
// of the whole placement, and the estimated height becomes the exact one once all is placed.
TEST(TileLayouts, LongMasonryPlacesOnlyWhatIsAskedAndAgreesWithTheWholePlacement) {
    const std::vector<TileAspect> items = mixedItems(40'000, 21);
    const MasonryLayout whole(items, 1300, 150);
    int reads = 0;
    const MasonryLayout lazy(
        int(items.size()),
        [&](int i) {
            ++reads;
            return items[size_t(i)];
        },
        1300, 150);
    ASSERT_FALSE(lazy.complete());
    EXPECT_EQ(lazy.itemsInWindow(0, 700), whole.itemsInWindow(0, 700));
    EXPECT_LT(lazy.placed(), 1000); // the first screens, not the list
    EXPECT_LT(reads, 1500);         // and the sample for the estimate
    const double estimate = lazy.contentHeight(700, 0);
    const double exact = whole.contentHeight(700, 0);
    EXPECT_NEAR(estimate, exact, exact * 0.05);

    std::mt19937 random(4);
    for (int n = 0; n < 200; ++n) {
        const double top = double(random() % int(exact));
        ASSERT_EQ(lazy.itemsInWindow(top, 700), whole.itemsInWindow(top, 700)) << "top " << top;
        const QPointF p(double(random() % 1300), top + 350.5);
        ASSERT_EQ(lazy.itemAt(p), whole.itemAt(p)) << p.x() << "," << p.y();
        const int index = int(random() % items.size());
        ASSERT_EQ(lazy.tileRect(index), whole.tileRect(index)) << index;
    }
    while (!lazy.placeFor(1)) {
    }
    EXPECT_DOUBLE_EQ(lazy.contentHeight(700, 0), exact);
    EXPECT_DOUBLE_EQ(lazy.contentHeight(700, 64), whole.contentHeight(700, 64));
}
