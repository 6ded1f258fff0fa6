/*
 * Tests the wrapping of items into rows, first as plain arithmetic and then through a Qt layout.
 * FlowRows breaks a list of sizes into rows, measures them and finds each item's corner;
 * FlowLayout is expected to give the same numbers for real widgets. The sizes 40x10, 50x20 and
 * 30x12 with a spacing of 6 recur, so the results can be compared between the tests.
 */
#include "ui/FlowLayout.h"
#include "ui/FlowRows.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

std::vector<std::vector<int>> indicesOf(const std::vector<FlowRows::Row>& rows) {
    std::vector<std::vector<int>> out;
    for (const auto& row : rows)
        out.push_back(row.indices);
    return out;
}

} // namespace

TEST(FlowRows, BreaksRowsByWidth) {
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        qreal maxWidth;
        std::vector<std::vector<int>> rows;
        std::vector<qreal> widths;
    };
    // Spacing counts between neighbours only: 40 + 6 + 50 = 96 fits a limit of 96 and breaks at
    // 95, leaving 50 + 6 + 30 = 86 for the second row. An item wider than the limit gets a row to
    // itself, and when it comes first no empty row precedes it.
    const std::vector<Case> cases = {
        {"empty", {}, 100, {}, {}},
        {"exact fit keeps the child", {{40, 10}, {50, 10}, {30, 10}}, 96, {{0, 1}, {2}}, {96, 30}},
        {"one short of fitting breaks", {{40, 10}, {50, 10}, {30, 10}}, 95, {{0}, {1, 2}}, {40, 86}},
        {"wider child alone on its row",
         {{20, 10}, {300, 10}, {20, 10}},
         100,
         {{0}, {1}, {2}},
         {20, 300, 20}},
        {"first child wider than the limit", {{300, 10}, {20, 10}, {20, 10}}, 100, {{0}, {1, 2}}, {300, 46}},
        {"unbounded is one row", {{40, 10}, {50, 10}, {30, 10}}, FlowRows::unbounded, {{0, 1, 2}}, {132}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = FlowRows::rows(c.sizes, 6, c.maxWidth);
        EXPECT_EQ(indicesOf(rows), c.rows);
        std::vector<qreal> widths;
        for (const auto& row : rows)
            widths.push_back(row.width);
        EXPECT_EQ(widths, c.widths);
    }
}

TEST(FlowRows, SizeThatFits) {
    EXPECT_EQ(FlowRows::sizeThatFits({}, 6, FlowRows::unbounded), QSizeF(0, 0));
    // With a bounded width the proposal is returned as the width, even when there are no items;
    // only an unbounded one reports the width of the content.
    EXPECT_EQ(FlowRows::sizeThatFits({}, 6, 80), QSizeF(80, 0));
    // Two rows of heights 20 and 12: one spacing between them.
    EXPECT_EQ(FlowRows::sizeThatFits({{40, 10}, {50, 20}, {30, 12}}, 6, 96), QSizeF(96, 38));
    // A child wider than the proposal: the reported width stays the proposal.
    EXPECT_EQ(FlowRows::sizeThatFits({{300, 10}}, 6, 100), QSizeF(100, 10));
    EXPECT_EQ(FlowRows::sizeThatFits({{40, 10}, {50, 20}}, 6, FlowRows::unbounded), QSizeF(96, 20));
}

TEST(FlowRows, PlacesCentredInRowsAndStacksRows) {
    // At width 96 the first two items share a row 20 high and the third wraps. The origin (5, 7)
    // is added to each corner.
    const std::vector<QSizeF> sizes = {{40, 10}, {50, 20}, {30, 12}};
    const auto corners = FlowRows::place(sizes, 6, QPointF(5, 7), 96);
    ASSERT_EQ(corners.size(), 3u);
    EXPECT_EQ(corners[0], QPointF(5, 7 + 5)); // (20 - 10) / 2 below the row's top
    EXPECT_EQ(corners[1], QPointF(5 + 46, 7));
    EXPECT_EQ(corners[2], QPointF(5, 7 + 20 + 6)); // below the tallest plus spacing
}

namespace {

// Reports a chosen size hint, so the layout's results do not depend on fonts or style.
class FixedWidget : public QWidget {
public:
    FixedWidget(QSize size, QWidget* parent) : QWidget(parent), size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

} // namespace

TEST(FlowLayout, LaysOutWidgetsWithHeightForWidth) {
    QWidget host;
    auto* flow = new FlowLayout(6, &host);
    std::vector<QWidget*> children;
    for (QSize size : {QSize(40, 10), QSize(50, 20), QSize(30, 12)}) {
        children.push_back(new FixedWidget(size, &host));
        flow->addWidget(children.back());
    }
    EXPECT_TRUE(flow->hasHeightForWidth());
    // Two rows and one gap: 20 + 6 + 12 = 38. At 200 the full 132 fits on a single row, whose
    // height is its tallest child's, 20.
    EXPECT_EQ(flow->heightForWidth(96), 38);
    EXPECT_EQ(flow->heightForWidth(200), 20);
    EXPECT_EQ(flow->sizeHint(), QSize(132, 20));

    // Setting the geometry by hand places the children at once, without showing the host.
    flow->setGeometry(QRect(0, 0, 96, 38));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 5, 40, 10));
    EXPECT_EQ(children[1]->geometry(), QRect(46, 0, 50, 20));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 26, 30, 12));

    // Hidden children take no room.
    children[1]->hide();
    // The spacing of the hidden child goes too: 40 + 6 + 30 = 76 fits in 96, leaving one row of
    // height 12.
    EXPECT_EQ(flow->heightForWidth(96), 12);

    flow->clear();
    EXPECT_EQ(flow->count(), 0);
    EXPECT_EQ(flow->heightForWidth(96), 0);
}
