// The lineage tree's layout (widget-free, with plain lookups) and the overlay on a real library.
#include "InspectorFixture.h"

#include "inspector/LineageOverlay.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A lineage of plain records: parent links only; children in insertion order.
struct Family {
    // One shared record for an id. add() puts the same pointer into childrenOf, so both lookups
    // hand the layout the same objects.
    std::map<QString, AssetPtr> items;
    std::map<QString, std::vector<AssetPtr>> childrenOf;
    // The parent need not exist: the child is filed under whatever id it names, which is how the
    // tests make missing parents and cycles. Add an id once only, since a second call would
    // replace the item but leave the first record in its parent's child list.
    void add(const QString& id, const QString& parent = {}) {
        Asset a = makeAsset(id);
        a.parentId = parent;
        items[id] = std::make_shared<const Asset>(a);
        if (!parent.isEmpty()) childrenOf[parent].push_back(items[id]);
    }
    // Gives the layout two lookups over this family: one id to its item, null when unknown, and a
    // list of ids to the children of them all in one call. Ids without children are left out of
    // that answer.
    LineageLayout::Tree build(const QString& start) const {
        return LineageLayout::build(
            start,
            [this](const QString& id) {
                auto it = items.find(id);
                return it == items.end() ? nullptr : it->second;
            },
            [this](const QStringList& ids) {
                QHash<QString, std::vector<AssetPtr>> found;
                for (const QString& id : ids) {
                    auto it = childrenOf.find(id);
                    if (it != childrenOf.end()) found.insert(id, it->second);
                }
                return found;
            });
    }
};

// A position is the middle of a node. Siblings stand 254 - 96 = 158 apart and a generation 296 -
// 100 = 196 below its parent, whose x is the middle of its children: (96 + 254) / 2 = 175. The
// size repeats the margin on the far side: 254 + 96 = 350 and 296 + 100 = 396.
TEST(LineageLayout, PlacesTreesAsDrawn) {
    Family single;
    single.add("a");
    auto tree = single.build("a");
    EXPECT_EQ(tree.positions.value("a"), QPointF(96, 100));
    EXPECT_EQ(tree.size, QSizeF(192, 200));

    Family two;
    two.add("p");
    two.add("c1", "p");
    two.add("c2", "p");
    tree = two.build("c2"); // opened on a child: the tree from the top
    EXPECT_EQ(tree.positions.value("c1"), QPointF(96, 296));
    EXPECT_EQ(tree.positions.value("c2"), QPointF(254, 296));
    EXPECT_EQ(tree.positions.value("p"), QPointF(175, 100));
    EXPECT_EQ(tree.size, QSizeF(350, 396));
    // A curve leaves 50 below the parent's position (100 + 50 = 150) and arrives 70 above the
    // child's (296 - 70 = 226). The ends are gathered in a set, so the order of the curves does
    // not matter here.
    const auto curves = LineageLayout::curves(tree);
    ASSERT_EQ(curves.size(), 2u);
    std::set<std::pair<qreal, qreal>> ends;
    for (const auto& c : curves) {
        EXPECT_EQ(c.start, QPointF(175, 150));
        ends.insert({c.end.x(), c.end.y()});
    }
    EXPECT_EQ(ends, (std::set<std::pair<qreal, qreal>>{{96, 226}, {254, 226}}));

    Family three;
    three.add("p");
    for (const char* c : {"x", "y", "z"})
        three.add(c, "p");
    // With an odd number of children the parent stands right above the middle one.
    tree = three.build("p");
    EXPECT_EQ(tree.positions.value("p").x(), tree.positions.value("y").x());
    EXPECT_LT(tree.positions.value("x").x(), tree.positions.value("z").x()); // oldest first, left to right
}

TEST(LineageLayout, BadLineagesFinish) {
    Family dangling;
    dangling.add("a", "missing");
    dangling.add("b", "a");
    auto tree = dangling.build("b");
    EXPECT_EQ(tree.positions.size(), 2);
    EXPECT_EQ(tree.positions.value("a").y(), 100); // the item naming a missing parent is the root

    // Each names the other as its parent, so following the links never reaches a top. Both must
    // still get one place, on different rows.
    Family cycle;
    cycle.add("a", "b");
    cycle.add("b", "a");
    tree = cycle.build("a");
    EXPECT_EQ(tree.positions.size(), 2);
    EXPECT_NE(tree.positions.value("a").y(), tree.positions.value("b").y());

    Family gone;
    tree = gone.build("nobody");
    EXPECT_TRUE(tree.positions.isEmpty());
    EXPECT_EQ(tree.size, QSizeF(0, 0));

    // 10,000 deep and 10,000 wide: no recursion to overflow.
    Family deep;
    deep.add("n0");
    for (int i = 1; i < 10000; ++i)
        deep.add(QString("n%1").arg(i), QString("n%1").arg(i - 1));
    tree = deep.build("n9999");
    EXPECT_EQ(tree.positions.size(), 10000);
    // A chain never branches, so its last node keeps the x of a single node.
    EXPECT_EQ(tree.positions.value("n9999").x(), 96);

    Family wide;
    wide.add("root");
    for (int i = 0; i < 10000; ++i)
        wide.add(QString("c%1").arg(i), "root");
    tree = wide.build("root");
    EXPECT_EQ(tree.positions.size(), 10001);
    EXPECT_EQ(tree.positions.value("root").x(),
              (tree.positions.value("c0").x() + tree.positions.value("c9999").x()) / 2);
}

class LineageOverlayTest : public InspectorTest {};

TEST_F(LineageOverlayTest, OpensOnTheItemAndPicksANode) {
    // The SQL changes rows behind the store's back, so reloadAll() has to follow before the links
    // count. They make i1 the parent of i2 and i3, and i2 the parent of i4: four items in one
    // tree.
    exec("UPDATE asset SET parentId = 'i1' WHERE id IN ('i2', 'i3')");
    exec("UPDATE asset SET parentId = 'i2' WHERE id = 'i4'");
    store->reloadAll();
    QWidget window;
    window.resize(1000, 700);
    window.show();
    // The overlay is a child widget of window and both live on the stack. Declared second, it is
    // destroyed first and leaves its parent; in the other order the window would delete it as
    // well.
    LineageOverlay overlay(*store, Palette::dark(), &window);
    EXPECT_TRUE(overlay.isHidden());

    store->lineage().setLineageAssetID(QString("i4"));
    ASSERT_FALSE(overlay.isHidden());
    EXPECT_EQ(overlay.countLabel()->text(), "4 images");
    EXPECT_EQ(overlay.tree().positions.value("i1").y(), 100); // drawn from the top ancestor
    ASSERT_NE(overlay.nodeButton("i3"), nullptr);

    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_EQ(store->lineageAssetID(), std::nullopt);
    EXPECT_TRUE(overlay.isHidden());

    // With i1 selected beforehand, the click on i3 has a different selection to replace. Picking a
    // node also closes the overlay by clearing the lineage id.
    store->itemSelection().selectSingle("i1");
    store->lineage().setLineageAssetID(QString("i4"));
    QTest::mouseClick(overlay.nodeButton("i3"), Qt::LeftButton);
    EXPECT_EQ(store->selectedAssetID(), QString("i3"));
    EXPECT_EQ(store->lineageAssetID(), std::nullopt);
    settle();

    // An id without an item still sets the overlay up, with a count of zero and the empty label in
    // place of the tree shown before.
    store->lineage().setLineageAssetID(QString("gone"));
    EXPECT_EQ(overlay.countLabel()->text(), "0 images");
    EXPECT_FALSE(overlay.emptyLabel()->isHidden());
}

// A tree wider than the window opens scrolled so that the chosen item's node is in the middle, with
// scroll bars that show on the dark backdrop; a narrow tree stands in the middle of the window.
TEST_F(LineageOverlayTest, OpensCentredOnTheChosenItem) {
    QStringList children;
    // Twelve siblings at a step of 158 need 192 + 11 * 158 = 1930, about twice the window's width
    // of 900, so the tree has to scroll.
    for (int i = 0; i < 12; ++i)
        children << QString("c%1").arg(i);
    addItems(children, 1'700'000'100'000);
    exec("UPDATE asset SET parentId = 'i1' WHERE id LIKE 'c%'");
    store->reloadAll();
    QWidget window;
    window.resize(900, 600);
    window.show();
    LineageOverlay overlay(*store, Palette::dark(), &window);

    store->lineage().setLineageAssetID(QString("c9"));
    QScrollArea* scroll = overlay.scrollArea();
    QScrollBar* across = scroll->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    EXPECT_TRUE(across->isVisible());
    // The geometry is relative to the scrolled widget, and mapTo() takes the scroll offset off,
    // giving the place in the visible part. Two pixels are allowed for rounding to whole pixels.
    const QPoint node = overlay.nodeButton("c9")->geometry().center();
    const QPoint shown = scroll->widget()->mapTo(scroll->viewport(), node);
    EXPECT_LE(std::abs(shown.x() - scroll->viewport()->width() / 2), 2);
    // The handle is drawn in the text colour: light on the dark backdrop.
    EXPECT_GT(across->palette().color(QPalette::WindowText).lightness(), 200);

    // Closing first makes the next id a fresh opening, which must not keep the scroll position of
    // the wide tree.
    store->lineage().setLineageAssetID(std::nullopt);
    store->lineage().setLineageAssetID(QString("i2")); // alone: a one-node tree
    settle();
    const QRect lone = overlay.nodeButton("i2")->geometry();
    const QPoint middle = scroll->widget()->mapTo(scroll->viewport(), lone.center());
    EXPECT_LE(std::abs(middle.x() - scroll->viewport()->width() / 2), 2);
}

} // namespace
