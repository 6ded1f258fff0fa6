#include "browser/ArrowNavigation.h"
#include "browser/TileLayout.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::arrow_navigation;

namespace {

constexpr double colW = 100;
QRectF tile(int column, double y, double height) {
    return {column * (colW + 16), y, colW, height};
}

struct Arrow {
    const char* name;
    int dx, dy;
};
constexpr Arrow left{"left", -1, 0}, right{"right", 1, 0}, up{"up", 0, -1}, down{"down", 0, 1};

} // namespace

TEST(ArrowNavigation, IndexStepsInGridAndList) {
    struct Case {
        LayoutMode layout;
        int count, current;
        Arrow arrow;
        int target;
    };
    const Case cases[] = {
        {LayoutMode::grid, 10, -1, down, 3}, // no selection: −1 + 4 columns
        {LayoutMode::grid, 10, -1, up, 0},
        {LayoutMode::grid, 10, -1, left, 0},
        {LayoutMode::grid, 10, -1, right, 0},
        {LayoutMode::grid, 10, 1, down, 5},
        {LayoutMode::grid, 10, 5, up, 1},
        {LayoutMode::grid, 10, 8, down, 9}, // last row: down goes to the last item
        {LayoutMode::grid, 10, 9, right, 9},
        {LayoutMode::grid, 10, 4, left, 3}, // left wraps to the previous row by display order
        {LayoutMode::list, 10, -1, down, 0},
        {LayoutMode::list, 10, -1, right, 0},
        {LayoutMode::list, 10, -1, up, 0},
        {LayoutMode::list, 10, -1, left, 0},
        {LayoutMode::list, 10, 4, down, 5}, // one row, whatever the column count says
        {LayoutMode::list, 10, 0, up, 0},
        {LayoutMode::grid, 0, -1, down, -1}, // nothing shown: nothing happens
        {LayoutMode::list, 0, -1, up, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arrowTarget(c.layout, c.count, c.current, c.arrow.dx, c.arrow.dy, 4, {}), c.target)
            << rawValue(c.layout).toStdString() << " " << c.count << " items, from " << c.current << " "
            << c.arrow.name;
}

TEST(ArrowNavigation, MasonryPicksTheGeometricNeighbour) {
    // Three columns; display order as a shortest-column placement would give them.
    const std::vector<QRectF> rects = {
        tile(0, 0, 150),   // 0: centre (50, 75)
        tile(1, 10, 150),  // 1: centre (166, 85): 10 lower than 0
        tile(2, 0, 150),   // 2: centre (282, 75): level with 0
        tile(0, 166, 100), // 3: below 0
        tile(1, 176, 300), // 4: below 1
        tile(2, 166, 60),  // 5: below 2, centre (282, 196)
        tile(2, 242, 60),  // 6: below 5
    };
    struct Case {
        int current;
        Arrow arrow;
        int target;
    };
    const Case cases[] = {
        {0, right, 1}, // column 1 ten lower (cost 116 + 5) beats column 2 level (cost 232)
        {1, left, 0},
        {0, down, 3}, // down stays in the column
        {3, up, 0},
        {3, down, 4},  // the column's last tile: the next item in display order, not a column step
        {2, right, 3}, // rightmost column: no candidate, the next item in display order
        {4, right, 6}, // 4's centre y 326: 5 (y 196) is 130 off, 6 (y 272) is 54 off
        {6, left, 5},  // 4 lies 54 off, more than 0.8 × 60: the previous item in display order
        {0, left, 0},  // first item, nothing to the left: stays, kept within the list
        {6, down, 6},  // last item, nothing below: stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            arrowTarget(LayoutMode::masonry, int(rects.size()), c.current, c.arrow.dx, c.arrow.dy, 3, rects),
            c.target)
            << "from " << c.current << " " << c.arrow.name;
}

TEST(ArrowNavigation, MasonryCandidateLimitsAndTies) {
    // A tile whose centre is more than 0.8 × the current height off to the side is never chosen.
    const std::vector<QRectF> far = {tile(0, 0, 100), tile(1, 81, 100), tile(1, 300, 100)};
    EXPECT_EQ(masonryNeighbour(far, 0, 1, 0), -1); // 81 > 80
    const std::vector<QRectF> near = {tile(0, 0, 100), tile(1, 80, 100)};
    EXPECT_EQ(masonryNeighbour(near, 0, 1, 0), 1); // exactly 0.8 × height still qualifies

    // Exactly midway between two tiles of the next column: equal costs, the earlier one wins.
    const std::vector<QRectF> midway = {tile(0, 50, 100), tile(1, 100, 100), tile(1, 0, 100)};
    EXPECT_EQ(masonryNeighbour(midway, 0, 1, 0), 1);
    const std::vector<QRectF> midwaySwapped = {tile(0, 50, 100), tile(1, 0, 100), tile(1, 100, 100)};
    EXPECT_EQ(masonryNeighbour(midwaySwapped, 0, 1, 0), 1);

    // Up and down never leave the column: the next column's centre is colW + 16 to the side.
    const std::vector<QRectF> columns = {tile(0, 0, 100), tile(1, 200, 100)};
    EXPECT_EQ(masonryNeighbour(columns, 0, 0, 1), -1);
    // Within 1 along the move's direction is not ahead.
    const std::vector<QRectF> level = {tile(0, 0, 100), QRectF(0.5, 10, 100, 100)};
    EXPECT_EQ(masonryNeighbour(level, 0, 1, 0), -1);
}

TEST(ArrowNavigation, MasonryFallsBackToColumnStepsWithoutSelectionOrPlacement) {
    const std::vector<TileAspect> items(12, TileAspect{400, 300});
    const MasonryLayout layout(items, 1000, 168); // 5 columns
    std::vector<QRectF> placed;
    for (int i = 0; i < layout.itemCount(); ++i)
        placed.push_back(layout.innerRect(i));
    const std::span<const QRectF> rects = placed;
    // The selected item is not displayed: an index step from −1 with the column count.
    EXPECT_EQ(arrowTarget(LayoutMode::masonry, 12, -1, 0, 1, layout.columnCount(), rects), 4);
    EXPECT_EQ(arrowTarget(LayoutMode::masonry, 12, -1, 1, 0, layout.columnCount(), rects), 0);
    // A stale placement (not one rectangle per item) is not searched.
    EXPECT_EQ(arrowTarget(LayoutMode::masonry, 13, 0, 0, 1, 5, rects), 5);
    // With a current placement down moves within the column.
    EXPECT_EQ(arrowTarget(LayoutMode::masonry, 12, 0, 0, 1, 5, rects), 5);
    EXPECT_EQ(arrowTarget(LayoutMode::masonry, 12, 9, 1, 0, 5, rects), 10); // rightmost: next in order
}

// The view asks only the tiles within the current one's height above and below; every arrow from every
// tile lands where the whole placement sends it.
TEST(ArrowNavigation, MasonryTargetFromNearbyTilesEqualsTheWholePlacement) {
    std::vector<TileAspect> items;
    for (int i = 0; i < 600; ++i)
        items.push_back({400 + (i * 97) % 3000, 300 + (i * 53) % 2500});
    const MasonryLayout layout(items, 1000, 168);
    std::vector<QRectF> all;
    for (int i = 0; i < layout.itemCount(); ++i)
        all.push_back(layout.innerRect(i));
    for (int current = 0; current < layout.itemCount(); ++current) {
        const QRectF from = all[size_t(current)];
        const std::vector<int> near = layout.itemsBetween(from.top() - from.height(), from.bottom() + from.height());
        std::vector<QRectF> rects;
        for (int i : near)
            rects.push_back(all[size_t(i)]);
        for (const Arrow& arrow : {left, right, up, down})
            ASSERT_EQ(masonryTarget(near, rects, layout.itemCount(), current, arrow.dx, arrow.dy),
                      arrowTarget(LayoutMode::masonry, layout.itemCount(), current, arrow.dx, arrow.dy,
                                  layout.columnCount(), all))
                << arrow.name << " from " << current;
    }
}
