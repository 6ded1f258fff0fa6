/*
 * Drives a grid pane, laid over a small generated library, with real Qt events, and reads the
 * outcome back from the store, which is the state shared by the pane, its grid, the folder bar and
 * the menus. A fixture test first calls `open()`, which builds the library and then the pane on
 * its store; the other helpers rely on that order. Searches, imports, folder checks and thumbnails
 * finish later, so their results are polled with a time limit before they are checked. The tests
 * without the fixture call the message, folder bar and painting functions directly and need no
 * library.
 */
#include "BrowserLibrary.h"

#include "browser/AssetGridView.h"
#include "browser/AssetMenu.h"
#include "browser/AssetTilePainter.h"
#include "browser/EmptyState.h"
#include "browser/FolderActionBar.h"
#include "browser/GridPane.h"
#include "browser/HoverPlayer.h"
#include "browser/TileLayout.h"
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "store/AlertPresenter.h"
#include "platform/FileManager.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "store/StoreReveal.h"
#include "support/WaitUntil.h"
#include "ui/ThumbCache.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <future>

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Gives each test a library of its own and a pane on its store. Nothing exists until the test
// calls `open()` or `thumbnailGrid()`, so a test can choose its items and database rows first.
class GridPaneTest : public ::testing::Test {
protected:
    BrowserLibrary library;
    // Declared after the library because members are destroyed in reverse order: the pane has to
    // go before the store it was built on.
    std::unique_ptr<GridPane> pane;

    // Returns void because ASSERT_NE needs that. `extra` gets the library's connection, for rows
    // that an item cannot express, such as collections, watched folders and live folders.
    void open(const std::vector<ItemSpec>& items, const std::function<void(sql::Connection&)>& extra = {}) {
        library.open(items, extra);
        ASSERT_NE(library.store->db(), nullptr);
        pane = std::make_unique<GridPane>(*library.store);
        // Without the scroll animation a test can read `scrollTop()` or a tile's place straight
        // after a key, with no waiting.
        grid()->setScrollDuration(0);
        grid()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // a fixed viewport width for the sums
        pane->resize(1000, 800);
        pane->show();
        QApplication::processEvents();
    }
    LibraryStore& store() { return *library.store; }
    AssetGridView* grid() { return pane->gridView(); }
    // A grid of its own over 1,500 generated items, reading their thumbnails through `cache`.
    std::unique_ptr<AssetGridView> thumbnailGrid(ThumbCache& cache) {
        // This path makes no pane, so `grid()`, `idAt()`, `centreOf()` and `key()` cannot be used
        // with it. The view has no parent and belongs to the caller, who declares the cache before
        // it so that the view is destroyed first.
        library.open(generatedItems(1500));
        auto view = std::make_unique<AssetGridView>(store(), nullptr, &cache);
        view->setScrollDuration(0);
        view->resize(1000, 700);
        view->show();
        return view;
    }
    // The index is a position in display order and is not checked, so it must be below the number
    // of items shown.
    QString idAt(int index) { return grid()->items()[size_t(index)]->id; }
    // In viewport coordinates, and so good until the next change of layout, tile size or scroll
    // position; call it again after each of those.
    QPoint centreOf(int index) { return grid()->viewportRect(index).center().toPoint(); }

    // Sends the key to the grid; answers whether the grid took it.
    bool key(int keyCode, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        // The event is delivered before `sendEvent` returns, so the store can be checked at once.
        // Qt passes a key that a widget ignores on to its parents, so a false answer means that
        // neither the grid nor a widget above it took the key.
        QKeyEvent event(QEvent::KeyPress, keyCode, mods, text);
        QApplication::sendEvent(grid(), &event);
        return event.isAccepted();
    }

    // Separators come out as a dash, so one comparison of lists checks the wording, the order and
    // the grouping of a menu.
    static QStringList titles(const QMenu& menu) {
        QStringList out;
        for (QAction* action : menu.actions())
            out << (action->isSeparator() ? QStringLiteral("—") : action->text());
        return out;
    }
    // The id must be in the store, since the result of the lookup is dereferenced unchecked. The
    // menu reflects the store's selection at the time of this call, so set the selection first.
    std::unique_ptr<QMenu> menuFor(const QString& id) {
        auto menu = std::make_unique<QMenu>();
        asset_menu::populate(*menu, store(), *store().findAsset(id));
        return menu;
    }
};

// Builds items from width and height pairs with the ids I0000, I0001 and so on. The zero padding
// makes the ids sort as text in the order given. A height of 0 stands for an unknown height.
std::vector<ItemSpec> sized(std::initializer_list<std::pair<int, int>> sizes) {
    std::vector<ItemSpec> items;
    int i = 0;
    for (const auto& [w, h] : sizes) {
        ItemSpec item;
        item.id = QStringLiteral("I%1").arg(i++, 4, 10, QLatin1Char('0'));
        item.width = w;
        item.height = h;
        items.push_back(item);
    }
    return items;
}

} // namespace

// Works the three layouts out again by hand from the viewport's width and compares each tile with
// the sums, at tile sizes that give 5, 3 and 7 columns.
TEST_F(GridPaneTest, ThreeLayoutsPlaceTheStoresItemsByTheirFormulas) {
    // Widths 2, 0.1 (clamped to 0.45), unknown height (square), 3 (clamped to 2.4), 1.
    open(sized({{1000, 500}, {100, 1000}, {500, 0}, {3000, 1000}, {800, 800}, {640, 480}}));
    ASSERT_EQ(grid()->items().size(), 6u);
    ASSERT_EQ(idAt(0), QStringLiteral("I0000"));
    const double viewportWidth = grid()->viewport()->width();
    struct Case {
        double thumb;
        int count;
    };
    for (const Case c : {Case{168, 5}, Case{300, 3}, Case{110, 7}}) {
        SCOPED_TRACE(c.thumb);
        pane->setThumbSize(c.thumb);
        // The padding is 18 on each side. The lower bound keeps room for one column in a very
        // narrow view. With a width of 1000, 964 is left, and at 168 the count is (964 + 16) / 184
        // = 5.3, cut down to 5.
        const double available = std::max(viewportWidth - 36, c.thumb);
        ASSERT_EQ(int((available + 16) / (c.thumb + 16)), c.count)
            << "hand-worked count for " << viewportWidth;
        // The columns share what the gaps leave over, so they are usually wider than the size
        // asked for: with 964 available and 5 columns, (964 - 64) / 5 = 180 rather than 168.
        const double colW = (available - 16 * (c.count - 1)) / c.count;

        pane->setLayoutMode(LayoutMode::masonry);
        // Picture height is the column width over the clamped aspect, plus a fixed 54. With a
        // column of 180 the four heights are 144, 454, 234 and 129.
        const double heights[] = {colW / 2 + 54, colW / 0.45 + 54, colW + 54, colW / 2.4 + 54};
        // Covers the first row alone. With 3 columns the fourth item already lies below another
        // one, which is checked separately at the end.
        for (int i = 0; i < 4 && i < c.count; ++i) { // one per column, left to right
            const QRectF r = grid()->viewportRect(i);
            EXPECT_NEAR(r.x(), 18 + i * (colW + 16), 1e-6);
            EXPECT_NEAR(r.y(), 18, 1e-6);
            EXPECT_NEAR(r.width(), colW, 1e-6);
            EXPECT_NEAR(r.height(), heights[i], 1e-6);
        }

        pane->setLayoutMode(LayoutMode::grid);
        for (int i = 0; i < 6; ++i) {
            const QRectF r = grid()->viewportRect(i);
            // The uniform grid fills row by row, with a row step of tile size + 54 + 16. At 168
            // and 5 columns, item 5 starts the second row: x 18, y 18 + 238 = 256.
            EXPECT_NEAR(r.x(), 18 + (i % c.count) * (colW + 16), 1e-6);
            EXPECT_NEAR(r.y(), 18 + (i / c.count) * (c.thumb + 54 + 16), 1e-6);
            EXPECT_NEAR(r.height(), c.thumb + 54, 1e-6);
        }

        // List rows ignore the tile size and the side padding: they run the full width and are 50
        // high, starting 6 down, so item 5 is at y 256 for all three sizes.
        pane->setLayoutMode(LayoutMode::list);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(grid()->viewportRect(i), QRectF(0, 6 + i * 50, viewportWidth, 50));
    }
    // With 3 columns, the fourth item goes under the shortest column: the third (the 2.4 item is
    // shorter than the square, so it went to column 0 … worked by the shortest-column rule).
    pane->setThumbSize(300);
    pane->setLayoutMode(LayoutMode::masonry);
    // At a width of 1000 a column is 310.7 wide and the first three tiles are about 209, 744 and
    // 365 tall. Column 0 is the shortest, so the fourth item starts at 18 + 209.3 + 16 = 243.3.
    const double colW = (viewportWidth - 36 - 32) / 3;
    const QRectF fourth = grid()->viewportRect(3);
    EXPECT_NEAR(fourth.x(), 18, 1e-6); // column 0 (colW / 2 + 54 tall) is the shortest
    EXPECT_NEAR(fourth.y(), 18 + colW / 2 + 54 + 16, 1e-6);
}

TEST_F(GridPaneTest, ALongListPlacesEveryItemByItsOwnSize) {
    // Long enough that the view reads the sizes on several threads: each item's tile must still come
    // from its own size, at its own place in the list, with none left out at the seams between them.
    std::vector<ItemSpec> items;
    // A fixed seed gives the same sizes on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 60'000; ++i) {
        ItemSpec item;
        // Five digits hold all 60,000 ids at equal length, so they sort in the order made. The
        // comparison below goes by index and needs the store to show the items in that order.
        item.id = QStringLiteral("L%1").arg(i, 5, 10, QLatin1Char('0'));
        item.width = 100 + int(random() % 3000);
        item.height = i % 97 == 0 ? 0 : 100 + int(random() % 3000); // some heights unknown
        item.thumbnail = false;
        items.push_back(item);
    }
    open(items);
    ASSERT_EQ(grid()->items().size(), items.size());
    pane->setLayoutMode(LayoutMode::masonry);
    std::vector<TileAspect> expected;
    for (const ItemSpec& item : items)
        expected.push_back({item.width, item.height});
    // The expected placement comes straight from the specs and a direct call, without the view's
    // own reading of the sizes. It must use the view's real width and tile size, or every
    // rectangle would differ.
    const MasonryPlacement placement =
        placeMasonry(expected, masonryGeometry(grid()->viewport()->width(), grid()->thumbSize()));
    const auto* masonry = dynamic_cast<const MasonryLayout*>(grid()->tileLayout());
    ASSERT_NE(masonry, nullptr);
    ASSERT_EQ(size_t(masonry->itemCount()), placement.rects.size());
    size_t misplaced = 0;
    // The counter goes up for each misplaced tile, because the right side of && runs only after a
    // mismatch, but a message is written for the first three alone. A fault that shifts the whole
    // list would otherwise print tens of thousands of lines.
    for (size_t i = 0; i < placement.rects.size(); ++i)
        if (masonry->innerRect(int(i)) != placement.rects[i] && misplaced++ < 3)
            ADD_FAILURE() << "item " << i << " is not placed by its own size";
    EXPECT_EQ(misplaced, 0u);
}

// Sends keys to the grid one after another. Each step starts from the selection the step before it
// left, so their order matters.
TEST_F(GridPaneTest, ArrowsSpaceDeleteSelectAllAndDigitsActOnTheStore) {
    open(sized({{500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500},
                {500, 500}}));
    pane->setLayoutMode(LayoutMode::grid);
    pane->setThumbSize(200); // 964 + 16 = 980 ÷ 216: 4 columns
    ASSERT_EQ(grid()->tileLayout()->columnCount(), 4);

    EXPECT_TRUE(key(Qt::Key_Down)); // nothing selected: −1 + 4
    EXPECT_EQ(store().selectedAssetID(), idAt(3));
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(store().selectedAssetID(), idAt(7));
    EXPECT_TRUE(key(Qt::Key_Down)); // past the end: the last item
    EXPECT_EQ(store().selectedAssetID(), idAt(9));
    EXPECT_TRUE(key(Qt::Key_Left, Qt::ShiftModifier)); // modifiers don't change the arrows
    EXPECT_EQ(store().selectedAssetID(), idAt(8));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(8)});

    pane->setLayoutMode(LayoutMode::list);
    // In the list Up steps back by one, from 8 to 7; in the grid with 4 columns it would have gone
    // to 4.
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(store().selectedAssetID(), idAt(7));

    EXPECT_TRUE(key(Qt::Key_Space));
    EXPECT_EQ(store().previewAssetID(), idAt(7));
    // Made after the Space key, so the count holds just what Return causes. The previewed id stays
    // the same here, and the signal is what shows that Return was handled.
    QSignalSpy present(&store(), &LibraryStore::previewPresentRequested);
    EXPECT_TRUE(key(Qt::Key_Return)); // the item already previewed comes forward again
    EXPECT_EQ(present.count(), 1);

    // A plain letter is left alone and must not select everything; the same key with Ctrl does.
    EXPECT_FALSE(key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    EXPECT_EQ(store().selectedIDs().size(), 1);
    EXPECT_TRUE(key(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(store().selectedIDs().size(), 10);

    // Shift does not stop a digit from rating, and the rating goes to the whole selection, here
    // all ten items, not just to the current one.
    EXPECT_TRUE(key(Qt::Key_3, Qt::ShiftModifier));
    EXPECT_EQ(store().findAsset(idAt(0))->rating, 3);
    EXPECT_EQ(store().findAsset(idAt(9))->rating, 3);
    // Ctrl and Alt with a digit are left for others: the grid does not take the key and the rating
    // stays 3.
    EXPECT_FALSE(key(Qt::Key_5, Qt::ControlModifier));
    EXPECT_FALSE(key(Qt::Key_5, Qt::AltModifier));
    EXPECT_EQ(store().findAsset(idAt(0))->rating, 3);
    EXPECT_TRUE(key(Qt::Key_0));
    EXPECT_EQ(store().findAsset(idAt(4))->rating, 0);

    // Delete removes nothing itself; it puts the ids up as a pending question in the store. That
    // is cancelled here, so the items are still there for the last check.
    EXPECT_TRUE(key(Qt::Key_Delete, Qt::ControlModifier)); // asks to delete the selection
    ASSERT_TRUE(store().pendingDelete().has_value());
    EXPECT_EQ(store().pendingDelete()->ids.size(), 10);
    store().deletion().cancelPendingDelete();

    EXPECT_FALSE(key(Qt::Key_F7)); // not the grid's: travels on to the window
}

TEST_F(GridPaneTest, MasonryArrowsPickTheGeometricNeighbour) {
    // Three equal columns of squares, then a tall item: the fourth item goes under column 0.
    open(sized({{500, 500}, {500, 500}, {500, 500}, {500, 1000}, {500, 500}}));
    pane->setThumbSize(300); // 3 columns
    ASSERT_EQ(grid()->tileLayout()->columnCount(), 3);
    store().itemSelection().selectSingle(idAt(0));
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(store().selectedAssetID(), idAt(3)); // straight down its column, not index + 3
    // The tall tile's centre is at about y 736. Item 4's centre, at 581, is 155 off and item 1's,
    // at 200, is 536 off, so item 4 costs less although both are in the next column.
    EXPECT_TRUE(key(Qt::Key_Right)); // from the tall tile: item 4 sits under column 1, nearer than 2
    EXPECT_EQ(store().selectedAssetID(), idAt(4));
    EXPECT_TRUE(key(Qt::Key_Down)); // bottom of its column: the next item in display order (the last)
    EXPECT_EQ(store().selectedAssetID(), idAt(4));
}

// Clicks go to the viewport, as a user's do. Each step builds on the selection left by the one
// before.
TEST_F(GridPaneTest, ClicksSelectToggleExtendClearAndDoubleClickPreviews) {
    open(generatedItems(12));
    pane->setLayoutMode(LayoutMode::grid);
    QWidget* viewport = grid()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(2));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(2)});
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, centreOf(5));
    EXPECT_EQ(store().selectedIDs(), (QSet<QString>{idAt(2), idAt(5)}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, centreOf(5));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(2)}); // Ctrl wins over Shift: toggled off
    // The plain click leaves item 2 as the start of the range, so the Shift click on 4 takes 2, 3
    // and 4. Without it the range would start from an earlier click.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(2));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, centreOf(4));
    EXPECT_EQ(store().selectedIDs(), (QSet<QString>{idAt(2), idAt(3), idAt(4)}));

    // The caption and the margin belong to the tile.
    const QRectF tile = grid()->viewportRect(7);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(tile.left() + 2), int(tile.bottom() - 3)));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(7)});

    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); // padding: empty space
    // A click on empty space has to clear both the set of selected ids and the single current
    // item; the keyboard and the inspector would otherwise go on from an item that no longer looks
    // selected.
    EXPECT_TRUE(store().selectedIDs().isEmpty());
    EXPECT_FALSE(store().selectedAssetID().has_value());

    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(1));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(1)});
    EXPECT_EQ(store().previewAssetID(), idAt(1));
}

// Checks the menu's entries as whole lists, since which entries appear depends on the item's
// storage, its parent and children, the open collection and the selection.
TEST_F(GridPaneTest, ContextMenuHoldsTheEntriesOfOneItemAndOfASelection) {
    auto items = generatedItems(6);
    // The entries are compared in full, so the generated mix of kinds is made uniform to keep the
    // kind from changing them.
    for (ItemSpec& item : items)
        item.kind = QStringLiteral("image");
    // Item 1 carries three special states at once: referenced, missing and derived from item 0.
    // Item 2 is referenced only, and the others stay as generated.
    items[1].storage = QStringLiteral("referenced");
    items[1].missing = true;
    items[1].parentId = items[0].id;
    items[2].storage = QStringLiteral("referenced");
    // Five of the six items join C1, so the wait for exactly five displayed items below proves
    // that the collection has replaced the whole library on screen.
    open(items, [](sql::Connection& c) {
        addCollection(c, QStringLiteral("C1"), QStringLiteral("Shots"));
        addCollection(c, QStringLiteral("C2"), QStringLiteral("Work"));
        for (const char* id : {"I0000", "I0001", "I0002", "I0003", "I0004"})
            addMember(c, QStringLiteral("C1"), QString::fromLatin1(id));
    });

    EXPECT_EQ(titles(*menuFor(QStringLiteral("I0003"))),
              (QStringList{"Preview", "Add to Compare", "Add to Collection", "Rate", "Reveal in File Manager",
                           "—", "Remove from All Collections…", "Delete from Library…"}));
    // Referenced, missing and derived: relink and copy are shown but not built, so disabled.
    const auto referenced = menuFor(QStringLiteral("I0001"));
    EXPECT_EQ(titles(*referenced),
              (QStringList{"Preview", "Add to Compare", "Add to Collection", "Rate", "Reveal in File Manager",
                           "Relink…", "Copy into Library", "Show Variations", "Clear Derived From", "—",
                           "Remove from All Collections…", "Remove from Ostrel…"}));
    // Goes through all the actions, so a further entry that turned out disabled would fail here
    // too.
    for (QAction* action : referenced->actions())
        EXPECT_EQ(action->isEnabled(), action->text() != "Relink…" && action->text() != "Copy into Library")
            << action->text().toStdString();
    EXPECT_TRUE(titles(*menuFor(QStringLiteral("I0000"))).contains("Show Variations")); // it has a child

    // A batch inside a collection.
    store().setSelection(Sel::folder(QStringLiteral("C1")));
    ASSERT_TRUE(waitUntil([&] { return store().displayedAssets().size() == 5; }));
    // Setting the selection must follow the wait, when the collection's items are the ones
    // displayed. I0002, on which the menu is opened, is part of it, and that is what brings the
    // batch form.
    store().itemSelection().setSelectedIDs({"I0000", "I0001", "I0002", "I0003", "I0004"});
    EXPECT_EQ(
        titles(*menuFor(QStringLiteral("I0002"))),
        (QStringList{"5 items selected", "—", "Add All to Collection", "Move All to Collection", "Rate All",
                     "Reveal in File Manager", "Copy into Library", "Group as Variations", "Group by Prompt",
                     "—", "Remove from Collection", "Remove from All Collections…", "Delete from Library…"}));
    EXPECT_TRUE(
        titles(*menuFor(QStringLiteral("I0001"))).contains("Clear Derived From")); // the clicked item decides

    // With two items Compare is offered, which the batch of five did not have. As both are
    // referenced, the last entry removes them from the program instead of deleting them; the mixed
    // batch above said Delete.
    store().itemSelection().setSelectedIDs({"I0001", "I0002"}); // referenced only
    const auto pair = menuFor(QStringLiteral("I0002"));
    EXPECT_EQ(titles(*pair).mid(0, 3), (QStringList{"2 items selected", "Compare", "—"}));
    EXPECT_EQ(titles(*pair).last(), "Remove from Ostrel…");
    // Action 0 is the heading with the count, so Compare is action 1.
    pair->actions()[1]->trigger(); // Compare replaces the tray with the selection
    EXPECT_EQ(store().compareSelection(), (QSet<QString>{"I0001", "I0002"}));
    EXPECT_TRUE(store().showCompare());

    // The collection submenu by picker order, and rating a batch.
    QMenu* add = pair->actions()[3]->menu();
    // Follows the heading, Compare and the separator at 0 to 2, so 3 is the collection submenu.
    // The place is right for this two-item menu; in the batch of five it would be 2.
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(titles(*add), (QStringList{"Shots", "Work"}));
    // Looked up by its text, as its position shifts with the entries shown before it.
    QMenu* rate = nullptr;
    for (QAction* action : pair->actions())
        if (action->text() == "Rate All") rate = action->menu();
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(titles(*rate), (QStringList{"No Rating", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    // Entry 0 is No Rating, so an entry's position equals the rating it gives: entry 4 is four
    // stars.
    rate->actions()[4]->trigger();
    EXPECT_EQ(store().findAsset("I0001")->rating, 4);
    EXPECT_EQ(store().findAsset("I0002")->rating, 4);
    EXPECT_NE(store().findAsset("I0003")->rating, 4 * 0 + 99); // untouched items keep theirs
    EXPECT_EQ(store().findAsset("I0003")->rating, items[3].rating);

    // Opened on an item outside the selection: the single form, and the selection stays.
    EXPECT_EQ(titles(*menuFor(QStringLiteral("I0004"))).first(), "Preview");
    // Building a menu for an item outside the selection must not change the selection, or a right
    // click would lose it.
    EXPECT_EQ(store().selectedIDs(), (QSet<QString>{"I0001", "I0002"}));
}

TEST_F(GridPaneTest, DroppedFilesComeOutForTheImportExceptOnWatchedSources) {
    const QString watched = library.dir.filePath(QStringLiteral("Inbox"));
    QDir().mkpath(watched);
    open(generatedItems(3), [&](sql::Connection& c) { addWatchFolder(c, QStringLiteral("W1"), watched); });
    QSignalSpy dropped(pane.get(), &GridPane::filesDropped);
    const QList<QUrl> urls{QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b c.jpg")};
    // Qt sends a drop to the widget that accepted the drag entering before it, so the enter event
    // has to come first. Where the enter is refused, the drop reaches nobody and stays unaccepted.
    // Both are delivered inside this lambda while the mime data on its stack is still alive.
    const auto drop = [&](QWidget* target) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop(grid()->viewport()));
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped[0][0].value<QList<QUrl>>(), urls);

    // The watched folder holds no items, so the empty state covers the grid. Both widgets have to
    // refuse the drop, since either could be under the pointer, and the signal count must stay at
    // 1.
    store().setSelection(Sel::watched(QStringLiteral("W1")));
    ASSERT_TRUE(waitUntil([&] { return store().displayedAssets().empty(); }));
    ASSERT_TRUE(grid()->emptyState()->isVisible());
    EXPECT_EQ(grid()->emptyState()->titleLabel()->text(), "No files here yet");
    EXPECT_FALSE(drop(grid()->emptyState()));
    EXPECT_FALSE(drop(grid()->viewport()));
    EXPECT_EQ(dropped.count(), 1);

    // Waits for the new title rather than for an empty grid, because the watched folder's grid was
    // already empty and that condition would hold too early.
    store().setSelection(Sel::unsorted()); // empty too, but takes drops
    ASSERT_TRUE(waitUntil([&] { return grid()->emptyState()->titleLabel()->text() == "Nothing unsorted"; }));
    EXPECT_TRUE(drop(grid()->emptyState()));
    EXPECT_EQ(dropped.count(), 2);
}

TEST_F(GridPaneTest, TilesAreAccessibleByNameRatingAndSelection) {
    auto items = generatedItems(4);
    // One rated and one unrated item: the rated one reads as a value, while a rating of 0 gives an
    // empty text and not a rating of none.
    items[0].rating = 3;
    items[1].rating = 0;
    open(items);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 4);
    QAccessibleInterface* first = list->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(QAccessible::Name), items[0].name);
    EXPECT_EQ(first->text(QAccessible::Value), "Rated 3 of 5");
    EXPECT_EQ(list->child(1)->text(QAccessible::Value), "");
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_FALSE(first->state().selected);
    store().itemSelection().selectSingle(items[0].id);
    // The interface obtained before the selection changed must report the new state, so the state
    // has to be read when asked for and not kept from creation.
    EXPECT_TRUE(first->state().selected);
    EXPECT_EQ(list->child(0), first); // the same element while the items stay
    EXPECT_EQ(first->parent(), list);
    // Accessible rectangles are in screen coordinates, and `childAt` takes the same, so the centre
    // of a tile must lead back to that tile.
    const QRect r = first->rect();
    EXPECT_EQ(list->childAt(r.center().x(), r.center().y()), first);
}

TEST(EmptyMessage, FirstRuleThatAppliesWins) {
    using A = EmptyMessage::Actions;
    // The rebuild progress comes last with a default, so that rows without a rebuild can leave it
    // out.
    struct Case {
        QString search;
        bool filter;
        std::optional<Sel> source;
        bool firstRun;
        QString title;
        A actions;
        std::optional<RebuildProgress> rebuild = std::nullopt;
    };
    // The rows pair conditions that compete. A rebuild wins over a search and over the first run,
    // a search or filter wins over the source, and a source with wording of its own wins over the
    // first run, as the tag row shows. A single space already counts as a search. Import is
    // offered for the whole library alone; duplicates share the title but get no buttons.
    const Case cases[] = {
        // A rebuild adding the items back says so, never that the library is new or empty.
        {"", false, Sel::all(), true, "Updating library…", A::none, RebuildProgress{}},
        {"cat", true, Sel::folder("C"), false, "Updating library…", A::none, RebuildProgress{5, 40}},
        {" ", false, Sel::all(), false, "No matches", A::clearFilters},
        {"cat", true, Sel::watched("W"), false, "No matches", A::clearFilters},
        {"", true, Sel::folder("C"), false, "No matches", A::clearFilters},
        {"", false, Sel::folder("C"), false, "This collection is empty", A::none},
        {"", false, Sel::tag("T"), true, "No items with this tag", A::none},
        {"", false, Sel::smart("S"), false, "No matches yet", A::none},
        {"", false, Sel::live("L"), false, "No files here yet", A::none},
        {"", false, Sel::unsorted(), false, "Nothing unsorted", A::none},
        {"", false, Sel::all(), true, "Welcome to Ostrel", A::importAndHelp},
        {"", false, Sel::all(), false, "Your library is empty", A::importAndHelp},
        {"", false, Sel::duplicates(), true, "Welcome to Ostrel", A::none},
        {"", false, Sel::hotFolder("H"), false, "Your library is empty", A::none},
        {"", false, std::nullopt, false, "Your library is empty", A::none},
    };
    for (const Case& c : cases) {
        const EmptyMessage m = emptyMessage(c.search, c.filter, c.source, c.firstRun, c.rebuild);
        EXPECT_EQ(m.title, c.title) << c.title.toStdString();
        EXPECT_EQ(m.actions, c.actions) << c.title.toStdString();
    }
    // The text quotes the search as typed, so a lone space stays visible between the quotation
    // marks. A rebuild without a total yet names the step instead of saying 0 of 0.
    EXPECT_EQ(emptyMessage(" ", false, Sel::all(), false).text, "Nothing matches “ ”.");
    EXPECT_EQ(emptyMessage("", false, Sel::all(), true, RebuildProgress{}).text,
              "Rebuilding the library from its files: reading the library folder.");
    EXPECT_EQ(emptyMessage("", false, Sel::all(), true, RebuildProgress{120, 400}).text,
              "Rebuilding the library from its files: 120 of 400 item folders read.");
    EXPECT_EQ(emptyMessage("", false, Sel::all(), false).text,
              "Drag files from your file manager to import them, or press Ctrl+I.");
}

TEST_F(GridPaneTest, EmptyStateOffersClearingAndImportingWhereTheyApply) {
    open({});
    EmptyStateView* empty = grid()->emptyState();
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), "Welcome to Ostrel");
    QList<QPushButton*> buttons = empty->actionButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "Import Files…");
    EXPECT_EQ(buttons[2]->text(), "New to Ostrel? Open Ostrel Help");
    EXPECT_FALSE(buttons[0]->isEnabled()); // nobody imports yet
    // The spy is also what enables the button: it connects to the signal, and the import button is
    // live only while somebody listens. The button follows a moment later, hence the wait, which
    // fetches the buttons again on each try.
    QSignalSpy importAsked(pane.get(), &GridPane::importFilesRequested);
    ASSERT_TRUE(
        waitUntil([&] { return empty->actionButtons().value(0) && empty->actionButtons()[0]->isEnabled(); }));
    empty->actionButtons()[0]->click();
    EXPECT_EQ(importAsked.count(), 1);

    store().setSearchText(QStringLiteral("cat"));
    ASSERT_TRUE(waitUntil([&] { return empty->titleLabel()->text() == "No matches"; }));
    EXPECT_EQ(empty->textLabel()->text(), "Nothing matches “cat”.");
    // Fetched again, because the change of message replaced the three welcome buttons with one and
    // the earlier pointers may no longer be valid.
    buttons = empty->actionButtons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Clear filters");
    buttons[0]->click();
    EXPECT_TRUE(store().searchText().isEmpty());

    // While a rebuild adds the library's items back, the grid tells its progress and offers nothing.
    store().imports().setRebuildProgress(RebuildProgress{3, 9});
    EXPECT_EQ(empty->titleLabel()->text(), "Updating library…");
    EXPECT_EQ(empty->textLabel()->text(), "Rebuilding the library from its files: 3 of 9 item folders read.");
    EXPECT_TRUE(empty->actionButtons().isEmpty());
    // The library is still empty and the search was cleared above, so ending the rebuild must
    // bring the first-run welcome back.
    store().imports().setRebuildProgress(std::nullopt);
    EXPECT_EQ(empty->titleLabel()->text(), "Welcome to Ostrel");
}

// While items show, the empty state waits to be rebuilt until it shows; it then says what the search
// that emptied the grid was, not one typed before.
TEST_F(GridPaneTest, TheEmptyStateShownAfterSearchesThatFoundItemsNamesTheLastOne) {
    open(generatedItems(12));
    EmptyStateView* empty = grid()->emptyState();
    for (const char* found : {"Harbour", "Light"}) {
        store().setSearchText(QString::fromUtf8(found));
        // Applies the search at once, so each word has really been searched before the next is
        // set. The empty state stays hidden through both, and these are the searches it must not
        // name later.
        store().refreshDisplayed();
        EXPECT_FALSE(empty->isVisible()) << found;
    }
    store().setSearchText(QStringLiteral("cat"));
    store().refreshDisplayed();
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->titleLabel()->text(), "No matches");
    EXPECT_EQ(empty->textLabel()->text(), "Nothing matches “cat”.");
    ASSERT_EQ(empty->actionButtons().size(), 1);
    EXPECT_EQ(empty->actionButtons()[0]->text(), "Clear filters");
}

TEST_F(GridPaneTest, FolderBarFollowsTheWatchedOrLiveSource) {
    // The trailing slash is deliberate: the bar must still find the name Raw, while the path
    // handed to the file manager keeps the form in which it was stored.
    const QString watched = library.dir.filePath(QStringLiteral("Shots/Raw/"));
    QDir().mkpath(watched);
    open(generatedItems(2), [&](sql::Connection& c) {
        addWatchFolder(c, QStringLiteral("W1"), watched, true);
        addLiveFolder(c, QStringLiteral("L1"), library.dir.filePath(QStringLiteral("Gone")));
    });
    // Which folders are missing comes from the folders' own check (off the GUI thread), as in the
    // program: the pane is made once that domain exists.
    SourceFolders::install(*library.store);
    // Replaces the pane made by `open()`. The scroll and scroll bar settings made there do not
    // carry over, which is harmless as no tile positions are checked here.
    pane = std::make_unique<GridPane>(*library.store);
    pane->resize(1000, 800);
    pane->show();
    // Collects the paths it is asked to show, so that the test opens no window of the desktop's
    // file manager.
    struct RecordingFileManager : FileManager {
        QStringList shown;
        void showItems(const QStringList& paths) override { shown += paths; }
    };
    // Shared, because the pane keeps the file manager while the test goes on reading the recorded
    // paths.
    auto files = std::make_shared<RecordingFileManager>();
    pane->setFileManager(files);
    FolderActionBar* bar = pane->folderBar();
    EXPECT_FALSE(bar->isVisible());

    store().setSelection(Sel::watched(QStringLiteral("W1")));
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->model().name, "Raw");
    EXPECT_TRUE(bar->model().status.isEmpty());
    ASSERT_NE(bar->mirrorCheckBox(), nullptr);
    EXPECT_TRUE(bar->mirrorCheckBox()->isChecked());
    QPushButton* reveal = bar->button(FolderBarModel::Control::reveal);
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    EXPECT_EQ(files->shown, QStringList{watched});
    ASSERT_NE(bar->button(FolderBarModel::Control::stopWatching), nullptr);

    // The bar shows at once, but that the folder is missing is found out on another thread, so its
    // status has to be waited for. Reveal then gives way to Relocate, as there is nothing to show.
    store().setSelection(Sel::live(QStringLiteral("L1"))); // its folder is not on disk
    ASSERT_TRUE(test::waitUntil(
        [&] { return bar->model().status == "Folder not found — Relocate to reconnect its files"; }, 5000))
        << bar->model().status.toStdString();
    EXPECT_EQ(bar->button(FolderBarModel::Control::reveal), nullptr);
    EXPECT_NE(bar->button(FolderBarModel::Control::relocate), nullptr);

    // An id with no folder behind it hides the bar rather than leaving the last folder's name up.
    store().setSelection(Sel::watched(QStringLiteral("nope")));
    EXPECT_FALSE(bar->isVisible());
    store().setSelection(Sel::all());
    EXPECT_FALSE(bar->isVisible());
}

// The check box's own click reloads the folder list, which refreshes the bar from inside the box's
// signal: the box must outlive it and show the stored value after every click, with the alert that
// asks first (already missing items) answered either way.
TEST_F(GridPaneTest, MirrorDeletionsToggledFromTheFolderBarKeepsItsCheckBox) {
    // Resolves links in the temporary folder's path, so that it matches paths the program resolves
    // itself. The subfolder is appended afterwards because a canonical path is empty for a folder
    // that does not exist yet.
    const QString watched = QFileInfo(library.dir.path()).canonicalFilePath() + QStringLiteral("/Shots");
    QDir().mkpath(watched);
    open(generatedItems(1), [&](sql::Connection& c) {
        addWatchFolder(c, QStringLiteral("W1"), watched, false);
    });
    // Answers inside the call itself, so the choice has taken effect by the time the mouse click
    // returns. The choice is the number of the button: 1 cancels and 0 goes ahead.
    struct Alerts : AlertPresenter {
        int choice = 1; // "Cancel"
        int asked = 0;
        void ask(const Question&, Answered answered) override {
            ++asked;
            answered({choice, {}});
        }
    } alerts;
    SourceFolders::install(store());
    WatchedFolders::install(store()).setAlertPresenter(&alerts);
    pane = std::make_unique<GridPane>(store());
    pane->resize(1000, 800);
    pane->show();
    store().setSelection(Sel::watched(QStringLiteral("W1")));
    FolderActionBar* bar = pane->folderBar();
    // This pointer turns null if the box is deleted, so the checks after each click notice a bar
    // that rebuilt its box instead of updating it.
    const QPointer<QCheckBox> box = bar->mirrorCheckBox();
    ASSERT_TRUE(box);
    QAccessible::setActive(true); // as with a screen reader: the box reports its new state after the signal
    // Reads the store's own list, not the box, so that the display and the stored value are
    // checked apart. One watched folder exists, so the front is the right one.
    auto mirrorStored = [&] { return store().watchFolders().front().mirror; };
    // The folder starts with mirroring off, so odd clicks turn it on and even ones off. Ten clicks
    // end with it off again, which the part with the alert needs.
    for (int click = 1; click <= 10; ++click) {
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(box) << "click " << click;
        EXPECT_EQ(bar->mirrorCheckBox(), box.data());
        EXPECT_EQ(box->isChecked(), click % 2 == 1) << click;
        EXPECT_EQ(mirrorStored(), click % 2 == 1) << click;
    }
    EXPECT_EQ(alerts.asked, 0);

    // An item of the folder already missing: turning on asks, and the answer decides.
    store().session()->db().dbQueue().write([&](sql::Connection& c) {
        // Needs no WHERE, as the library holds a single item. It becomes a missing copy that came
        // from the watched folder, which is the state that makes turning on ask first.
        c.execute(QStringLiteral("UPDATE asset SET storage = 'copied', missing = 1, sourcePath = ?, "
                                 "watchFolderId = 'W1'"),
                  {watched + QStringLiteral("/gone.png")});
    });
    // Cancel goes first because it leaves the box off, so the second click is again one that turns
    // mirroring on and asks. The other way round, the second click would turn it off.
    for (const int choice : {1, 0}) {
        alerts.choice = choice;
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isChecked(), choice == 0);
        EXPECT_EQ(mirrorStored(), choice == 0);
    }
    EXPECT_EQ(alerts.asked, 2);
    // This switch is global to the program and would otherwise stay on for the tests that follow.
    QAccessible::setActive(false);
    // Work begun by the watched folder may still be running on the store; it has to end before the
    // fixture takes the library down.
    ASSERT_TRUE(test::waitUntil([&] { return !store().imports().isImporting(); }, 10000));
}

// The instruction of a paused folder wraps in a narrow window instead of being cut off mid-word.
TEST_F(GridPaneTest, TheFolderBarWrapsItsInstructionWhenNarrow) {
    open(generatedItems(1), [&](sql::Connection& c) {
        addWatchFolder(c, QStringLiteral("W1"), library.dir.filePath(QStringLiteral("Shots")));
    });
    SourceFolders::install(store());
    // In the window the pane gets the width left beside the sidebar and the inspector, whatever it would
    // like: a host without a layout gives it exactly that.
    QWidget host;
    host.resize(1400, 700);
    // The host is the pane's Qt parent while the unique pointer owns it as well. Whichever goes
    // first decides who deletes it, so the pointer must be emptied before the host is destroyed.
    pane = std::make_unique<GridPane>(store(), &host);
    host.show();
    // Set up on another computer: paused here.
    store().prefs().remove(QStringLiteral("sourceFoldersUsedOnThisMac"));
    // Removing the setting changes nothing by itself; the paused folders are worked out here, and
    // it must happen before the selection fills the bar.
    SourceFolders::of(store())->refreshPausedSourceFolders();
    store().setSelection(Sel::watched(QStringLiteral("W1")));
    FolderActionBar* bar = pane->folderBar();
    ASSERT_TRUE(bar->statusLabel());
    ASSERT_TRUE(bar->model().status.endsWith(QStringLiteral("Turn On for This Computer.")))
        << bar->model().status.toStdString();
    // From wide to narrow, so that the label has to take on more lines while it is already
    // showing, and not just when it is first laid out.
    for (const int width : {1400, 760, 560}) {
        pane->setGeometry(0, 0, width, 700);
        QApplication::processEvents();
        QLabel* status = bar->statusLabel();
        EXPECT_EQ(status->text(), bar->model().status);
        // The whole text fits in the label at its width, in as many lines as it takes, and the label
        // lies inside the bar.
        const QRect room = status->contentsRect();
        // Measures the text wrapped at the label's real width with practically no limit on height,
        // which gives the height it needs. A single word wider than the label would show as a
        // width above the room.
        const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap,
                                                                status->text());
        EXPECT_LE(needed.width(), room.width()) << width;
        EXPECT_LE(needed.height(), room.height()) << width;
        EXPECT_LE(status->geometry().right(), bar->width()) << width;
        // Mapped to the bar, since the label's own coordinates would be relative to whichever
        // widget it sits in.
        EXPECT_LE(status->mapTo(bar, QPoint(0, status->height())).y(), bar->height()) << width;
        for (QPushButton* button : bar->findChildren<QPushButton*>())
            if (button->isVisible())
                EXPECT_LE(button->mapTo(bar, QPoint(button->width(), 0)).x(), bar->width()) << width;
    }
    pane.reset(); // before its host goes
}

TEST(FolderBarModel, ControlsByState) {
    using C = FolderBarModel::Control;
    using K = FolderBarModel::Kind;
    struct Case {
        K kind;
        FolderBarModel::State state;
        std::vector<C> controls;
    };
    // In these rows the second flag leads to Relocate and leaves nothing else but the last
    // control, even with the third and fourth set. The fourth takes Reveal away. The third adds
    // Use This Drive for a watched folder, but for a live folder just when the first is unset.
    const Case cases[] = {
        {K::watched, {}, {C::mirrorDeletions, C::reveal, C::stopWatching}},
        {K::watched, {false, true, true, true}, {C::relocate, C::stopWatching}},
        {K::watched, {true, false, false, true}, {C::mirrorDeletions, C::stopWatching}},
        {K::watched,
         {true, false, true, false},
         {C::useThisDrive, C::mirrorDeletions, C::reveal, C::stopWatching}},
        {K::live, {}, {C::reveal, C::removeLiveFolder}},
        {K::live, {true, false, true, false}, {C::reveal, C::removeLiveFolder}},
        {K::live, {false, false, true, false}, {C::useThisDrive, C::reveal, C::removeLiveFolder}},
        {K::live, {false, true, false, true}, {C::relocate, C::removeLiveFolder}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderBarModel(c.kind, "/Volumes/Shots/Raw/", c.state).controls, c.controls);
    const FolderBarModel drive =
        folderBarModel(K::watched, "/Volumes/Shots/Raw/", {false, false, true, false});
    EXPECT_EQ(drive.name, "Raw");
    EXPECT_EQ(drive.status,
              "“Raw” is now on a different drive, so it’s paused — choose Use This Drive to resume");
    FolderBarModel::State gone{false, false, true, false};
    // Changes the wording alone: the status asks to connect the drive, while the controls stay
    // those of a folder on a different drive.
    gone.notConnected = true;
    const FolderBarModel share = folderBarModel(K::watched, "/Volumes/Shots/Raw/", gone);
    EXPECT_EQ(share.status, "“Raw” is on a drive that isn’t connected, so it’s paused — connect it, or choose Use "
                            "This Drive to resume");
    EXPECT_EQ(share.controls, drive.controls);
}

TEST_F(GridPaneTest, DraggingATileCarriesItsIdAndItsOriginal) {
    auto items = generatedItems(2);
    items[1].storage = QStringLiteral("referenced"); // no source path recorded: nothing to hand over
    open(items);
    // The caller owns the returned data, hence the unique pointer.
    std::unique_ptr<QMimeData> copied(grid()->dragData(0));
    EXPECT_EQ(copied->text(), items[0].id);
    // The address is built from the item's id and its format in lower case, so a PNG is handed
    // over as original.png from its own folder in the library.
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(library.root() + "/assets/" + items[0].id +
                                                              "/original." + items[0].format.toLower())});
    std::unique_ptr<QMimeData> referenced(grid()->dragData(1));
    EXPECT_EQ(referenced->text(), items[1].id);
    EXPECT_TRUE(referenced->urls().isEmpty());
}

// Dragging one of several selected items moves them all (a drop on a collection files the
// selection): the picture under the pointer counts them.
TEST_F(GridPaneTest, DraggingFromASelectionCountsItOnThePicture) {
    auto items = generatedItems(4);
    open(items);
    store().itemSelection().setSelectedIDs({items[0].id, items[1].id, items[2].id});
    // All three cases depend on the dragged item: 0 is in the selection of three and takes it
    // along, 3 is outside it, and a selection of one counts like no selection.
    EXPECT_EQ(grid()->dragCount(0), 3);
    EXPECT_EQ(grid()->dragCount(3), 1) << "an item outside the selection drags alone";
    store().itemSelection().setSelectedIDs({items[0].id});
    EXPECT_EQ(grid()->dragCount(0), 1);

    // The badge is found by this accent colour. The thumbnail is plain dark green, so no pixel of
    // the picture itself can be taken for it.
    const Palette palette = Palette::light().withAccent(QStringLiteral("F43F5E"));
    QImage thumbnail(120, 80, QImage::Format_ARGB32);
    thumbnail.fill(Qt::darkGreen);
    // Counts exact matches only. The softened edge of the badge is a blend and does not count,
    // which is why the checks use a threshold and not an exact number.
    const auto accentPixels = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)) == palette.accent) ++n;
        return n;
    };
    struct Case {
        const char* name;
        QImage thumbnail;
        int count;
        bool badge;
    };
    const Case cases[] = {
        {"one item", thumbnail, 1, false},
        {"three items", thumbnail, 3, true},
        {"three items, no thumbnail yet", QImage(), 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = AssetGridView::dragPicture(c.thumbnail, c.count, palette, 2).toImage();
        EXPECT_EQ(accentPixels(picture) > 40, c.badge);
        // The badge stands over the top trailing corner; the picture keeps its proportions.
        if (!c.thumbnail.isNull() && !c.badge) {
            // 120 by 80 becomes 192 by 128, which is 1.6 times both ways. Checked without a badge
            // alone, as the badge stands over the corner and can make the picture larger.
            EXPECT_EQ(picture.size(), QSize(192, 128));
        }
    }
}

TEST_F(GridPaneTest, OnlyTheWindowAsksForThumbnailsAndScrollingBackReadsNoFile) {
    // A cache of its own starts empty, so each decode it counts was caused by this view and none
    // was saved by an earlier test.
    ThumbCache cache;
    const std::unique_ptr<AssetGridView> view = thumbnailGrid(cache);
    // Thumbnails are asked for while painting, so a grab is needed to start them. Then the reads
    // must end, and the events must be processed for the results to reach the view.
    view->viewport()->grab();
    ASSERT_TRUE(cache.waitForIdle(20000));
    QApplication::processEvents();
    const int firstWindow = cache.decodesStarted();
    EXPECT_GT(firstWindow, 0);
    EXPECT_LT(firstWindow, 120); // a few rows of tiles, not 1,500
    EXPECT_EQ(view->pendingThumbnails(), 0);

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->viewport()->grab();
    ASSERT_TRUE(cache.waitForIdle(20000));
    QApplication::processEvents();
    const int afterBottom = cache.decodesStarted();
    EXPECT_GT(afterBottom, firstWindow);

    view->verticalScrollBar()->setValue(0);
    view->viewport()->grab();
    // Checked right after the grab with no waiting in between: a thumbnail that had to be read
    // again would still be pending here.
    EXPECT_EQ(view->pendingThumbnails(), 0); // the top's thumbnails answer from the cache
    EXPECT_EQ(cache.decodesStarted(), afterBottom);
    EXPECT_LE(cache.count(), cache.limits().maxCount);
}

TEST_F(GridPaneTest, EveryTileOfTheWindowGetsItsScaledPictureAfterEachJump) {
    ThumbCache cache;
    const std::unique_ptr<AssetGridView> view = thumbnailGrid(cache);
    // Follows a thumbnail through its stages in order: asked for, read, delivered, and scaled for
    // its tile. Leaving out the second grab would leave the thumbnails loaded but never sent for
    // scaling.
    auto settle = [&] {
        view->viewport()->grab(); // the window asks for its thumbnails
        ASSERT_TRUE(cache.waitForIdle(20000));
        QApplication::processEvents(); // they land
        view->viewport()->grab();      // and are sent to be scaled for their tiles
        ASSERT_TRUE(view->waitForFitting(20000));
    };
    settle();
    EXPECT_GT(view->fittedThumbnails(), 20); // a few rows of tiles, several fitting jobs
    EXPECT_EQ(view->unfittedThumbnails(), 0);
    QScrollBar& bar = *view->verticalScrollBar();
    // Bottom, then back to the top, then the middle: tiles not seen before, tiles seen before, and
    // new ones again.
    for (const int value : {bar.maximum(), 0, bar.maximum() / 2}) {
        bar.setValue(value);
        settle();
        EXPECT_GT(view->fittedThumbnails(), 20) << value;
        EXPECT_EQ(view->unfittedThumbnails(), 0) << value;
        // The captions too, those of the rows above and below the viewport (never painted) included.
        EXPECT_EQ(view->madeCaptions(), view->fittedThumbnails()) << value;
    }
}

TEST_F(GridPaneTest, HoverPlaysAnimatedItemsInOneReusedPlayer) {
    auto items = generatedItems(4);
    for (ItemSpec& item : items) {
        item.kind = QStringLiteral("image");
        item.format = QStringLiteral("PNG");
        // Squares of one size give three even columns, so that items 0, 1 and 2 lie side by side.
        item.width = item.height = 500;
    }
    open(items, [](sql::Connection& c) {
        c.execute(QStringLiteral("UPDATE asset SET animated = 1 WHERE id IN ('I0000', 'I0001')"));
    });
    // The player opens an item's original, so each item's thumbnail is copied to serve as one. The
    // name ends in .png because of the format set above.
    for (const ItemSpec& item : items) // the originals the player opens
        QFile::copy(library.root() + "/assets/" + item.id + "/thumbnail.png",
                    library.root() + "/assets/" + item.id + "/original.png");
    pane->setThumbSize(300); // three columns: items 0, 1 and 2 side by side
    QWidget* viewport = grid()->viewport();
    // Aims 60 below the top of the tile, well inside the picture. The centre of the whole tile
    // would be drawn down by the caption.
    const auto pictureCentre = [&](int index) {
        const QRectF tile = grid()->viewportRect(index);
        return QPoint(int(tile.center().x()), int(tile.top() + 60));
    };
    // The program hands over the preview window's players; here stand-ins that say what they were asked.
    struct Made {
        QString path;
        int maxPixel;
        bool cover;
    };
    std::vector<Made> made;
    // This setting is shared by all hover players and keeps a reference to the local list, so it
    // must be cleared before the test ends, as is done further down.
    HoverPlayer::setMedia({nullptr, [&made](const QString& path, int maxPixel, bool cover, QWidget* parent) {
                               made.push_back({path, maxPixel, cover});
                               return new QWidget(parent);
                           }});
    QTest::mouseMove(viewport, pictureCentre(0));
    ASSERT_NE(grid()->hoverPlayer(), nullptr);
    HoverPlayer* player = grid()->hoverPlayer();
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(player->path().endsWith("I0000/original.png"));
    EXPECT_TRUE(grid()->viewportRect(0).contains(QRectF(player->geometry())));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].path.endsWith("I0000/original.png"));
    EXPECT_EQ(made[0].maxPixel, 900);
    // Watches the first tile's media without owning it, so that its deletion can be seen once the
    // pointer moves on.
    QPointer<QWidget> first = player->content();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), player->size());

    QTest::mouseMove(viewport, pictureCentre(1));
    EXPECT_EQ(grid()->hoverPlayer(), player); // the same player, moved
    EXPECT_TRUE(player->path().endsWith("I0001/original.png"));
    // Each tile's media is its own: the first tile's is gone.
    EXPECT_FALSE(first);
    EXPECT_EQ(made.size(), 2u);

    QTest::mouseMove(viewport, pictureCentre(2)); // a still image keeps its thumbnail
    EXPECT_FALSE(player->isVisible());
    // Hiding is not enough: the media must be gone as well, or an animation would go on playing
    // unseen.
    EXPECT_EQ(player->content(), nullptr);
    HoverPlayer::setMedia({});
    QTest::mouseMove(viewport, QPoint(int(grid()->viewportRect(0).center().x()),
                                      int(grid()->viewportRect(0).bottom() - 10))); // the caption
    // The caption belongs to the tile for clicks but not for hovering, so no tile counts as
    // hovered here.
    EXPECT_EQ(grid()->hoveredIndex(), -1);
    EXPECT_FALSE(player->isVisible());
}

TEST(TileToolTip, MarksAndTheMissingBadgeExplainThemselves) {
    Asset asset;
    asset.missing = true;
    asset.storage = QStringLiteral("referenced");
    asset.parentId = QStringLiteral("P");
    const QFont font = TileFonts::make().captionName;
    const QRectF tile(0, 0, 200, 300); // masonry: picture 6…194 × 6…252, caption from 259
    // Asks for the tip at a point of a fixed tile. The asset is captured by reference, so the
    // change to its storage below shows in the next call.
    const auto tip = [&](QPointF p) {
        return tile_paint::tileToolTip(tile, asset, true, 168, font, p).toStdString();
    };
    EXPECT_EQ(tip({20, 240}),
              "Original file not found — choose Relink… to find it"); // badge: 12…31 × 227…246
    // The marks stand in a row before the name: x 10 hits the first and x 23 the second. Once the
    // item is a copy the first mark falls away and the second moves up, so x 10 then answers for
    // it.
    EXPECT_EQ(tip({10, 265}), "In a Live Folder — stays in its folder, not copied");
    EXPECT_EQ(tip({23, 265}), "Derived from another image");
    EXPECT_EQ(tip({100, 100}), "");
    asset.storage = QStringLiteral("copied"); // the derived mark moves to the front
    EXPECT_EQ(tip({10, 265}), "Derived from another image");
}

// A masonry tile whose picture is not fitted yet (scaled while painting) keeps the rounded corners its
// fitted copy has: what lies outside them shows the ground, or the selection's tint over it.
TEST(TilePaint, UnfittedMasonryPictureHasTheFittedCopysRoundedCorners) {
    const Palette pal = Palette::light();
    const TileFonts fonts = TileFonts::make();
    const QRectF tile(0, 0, 200, 300);
    const QRectF frame = tile_paint::thumbnailFrame(tile, LayoutMode::masonry, 168);
    // One flat colour, so a difference between the two renderings can come just from the corners
    // and not from two ways of scaling the content.
    QImage picture(600, 900, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 40));
    const QImage fitted = tile_paint::fitImage(picture, frame.size(), 1.0, ThumbContentMode::fill,
                                               tile_paint::thumbnailCornerRadius(LayoutMode::masonry));
    Asset asset;
    asset.name = QStringLiteral("a.png");
    for (const bool selected : {false, true}) {
        // Paints the same tile either with its fitted copy or, without one, by fast scaling while
        // painting. Both start from the ground colour, which shows wherever the picture is cut
        // away.
        const auto render = [&](bool useFitted) {
            QImage out(tile.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            out.fill(pal.ground);
            QPainter painter(&out);
            TileState state;
            state.selected = selected;
            state.image = &picture;
            state.fitted = useFitted ? &fitted : nullptr;
            state.fastScaling = !useFitted;
            tile_paint::paintTile(painter, tile, asset, state, pal, fonts, true, 168);
            return out;
        };
        const QImage withFitted = render(true), unfitted = render(false);
        // The corner squares of the picture, 12 pixels a side, and its middle.
        int worst = 0;
        const QRect picRect = frame.toAlignedRect();
        // The right and bottom of a QRect are its last pixels, so subtracting 11 starts a square
        // of 12 that ends exactly on the edge.
        for (const QPoint corner : {picRect.topLeft(), QPoint(picRect.right() - 11, picRect.top()),
                                    QPoint(picRect.left(), picRect.bottom() - 11),
                                    QPoint(picRect.right() - 11, picRect.bottom() - 11)})
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) {
                    const QColor a = withFitted.pixelColor(corner + QPoint(x, y));
                    const QColor b = unfitted.pixelColor(corner + QPoint(x, y));
                    worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                      std::abs(a.blue() - b.blue())});
                }
        // The two ways soften the curve differently, so small differences are allowed. A square
        // corner would show the full step from the picture's red to the ground and go far beyond
        // 16.
        EXPECT_LE(worst, 16) << "selected " << selected;
        // The picture's very corner is outside the curve; its middle is the picture.
        const QColor outside = unfitted.pixelColor(picRect.topLeft() + QPoint(1, 1));
        EXPECT_LT(std::abs(outside.red() - withFitted.pixelColor(picRect.topLeft() + QPoint(1, 1)).red()), 8);
        EXPECT_NE(outside.red(), 200);
        EXPECT_EQ(unfitted.pixelColor(picRect.center()), QColor(200, 30, 40));
    }
}

// A caption shortened on another thread, in faces of its own, paints exactly as one laid out while
// painting: long names in several scripts, the marks, stars and durations that take room, no format.
TEST(TilePaint, CaptionMadeOnAnotherThreadPaintsAsOneLaidOutWhilePainting) {
    const Palette pal = Palette::dark();
    const TileFonts fonts = TileFonts::make();
    const char* const names[] = {"A very long name of a harbour at dusk seen from the old pier.png",
                                 "東京の夜景と雨に濡れた交差点のスナップショット.jpg",
                                 "مدينة في الليل مع أضواء الشارع.webp", "Straße im Regen — Spiegelungen.heic",
                                 "x"};
    std::vector<Asset> assets;
    // The remainders run out of step on purpose, so ten assets mix the cases: every rating from 0
    // to 5, no format at 3, marks at 1, 2, 4, 6 and 7, and videos with a duration at 4 and 9. Item
    // 4 has the one-letter name along with a mark, stars and a duration.
    for (int i = 0; i < 10; ++i) {
        Asset asset;
        asset.name = QString::fromUtf8(names[i % 5]);
        asset.format = i % 7 == 3 ? QString() : QStringLiteral("JPEG");
        asset.width = 100 * (i + 1);
        asset.height = 12345;
        asset.rating = i % 6;
        asset.storage = i % 3 == 1 ? QStringLiteral("referenced") : QStringLiteral("copied");
        asset.parentId = i % 4 == 2 ? QStringLiteral("P") : QString();
        asset.duration = i % 5 == 4 ? 3725 : 0;
        asset.kind = i % 5 == 4 ? QStringLiteral("video") : QStringLiteral("image");
        assets.push_back(asset);
    }
    for (const double width : {110.0, 168.0, 260.0}) {
        const QRectF tile(0, 0, width, width * 1.2 + tile_metrics::captionBand);
        std::vector<CaptionInput> inputs;
        for (const Asset& asset : assets)
            inputs.push_back(tile_paint::captionInput(tile, asset, true, width));
        // Forced onto a thread of its own; without that policy the work could run on this thread
        // when the result is fetched. The inputs are copied in and the fonts made inside, so the
        // threads share neither. Fetching the result waits for it.
        const std::vector<CaptionLines> lines = std::async(std::launch::async, [inputs] {
                                                    const TileFonts own = TileFonts::make();
                                                    std::vector<CaptionLines> out;
                                                    for (const CaptionInput& input : inputs)
                                                        out.push_back(tile_paint::elideCaption(input, own));
                                                    return out;
                                                }).get();
        for (size_t i = 0; i < assets.size(); ++i) {
            TileCaption made;
            tile_paint::setCaption(made, inputs[i], lines[i], fonts);
            // With null the painter lays the caption out itself, which is the reference the
            // prepared caption is compared with.
            const auto render = [&](TileCaption* caption) {
                QImage out(tile.size().toSize(), QImage::Format_ARGB32_Premultiplied);
                out.fill(pal.ground);
                QPainter painter(&out);
                TileState state;
                state.caption = caption;
                tile_paint::paintTile(painter, tile, assets[i], state, pal, fonts, true, width);
                return out;
            };
            // Compares the images pixel by pixel with no tolerance, so a name cut one letter
            // earlier would fail.
            EXPECT_EQ(render(&made), render(nullptr)) << "width " << width << ", item " << i;
        }
    }
}

// An opaque fitted copy is drawn without the backdrop under it; the tile looks the same but for a
// faint edge (the cut corners, and the part of a pixel the copy leaves at a fractional place). A copy
// with see-through pixels keeps its backdrop.
TEST(TilePaint, OpaqueFittedCopyNeedsNoBackdrop) {
    const Palette pal = Palette::dark(); // the surface differs from the ground
    const TileFonts fonts = TileFonts::make();
    // The fractional place and width leave pixels at the rim that the copy covers in part, which
    // is where a missing backdrop could show.
    const QRectF tile(0.5, 0.25, 168.4, 240);
    const QRectF frame = tile_paint::thumbnailFrame(tile, LayoutMode::masonry, 168);
    Asset asset;
    asset.name = QStringLiteral("a.png");
    struct Case {
        QImage::Format format;
        QColor fill;
        bool opaque;
    };
    for (const Case& c : {Case{QImage::Format_RGB32, QColor(200, 30, 40), true},
                          Case{QImage::Format_ARGB32, QColor(200, 30, 40, 90), false}}) {
        QImage picture(600, 900, c.format);
        picture.fill(c.fill);
        // Starts as the opposite of the expected answer, so the check passes only if `fitImage`
        // really writes it.
        bool opaque = !c.opaque;
        const QImage fitted =
            tile_paint::fitImage(picture, frame.size(), 1.0, ThumbContentMode::fill,
                                 tile_paint::thumbnailCornerRadius(LayoutMode::masonry), &opaque);
        EXPECT_EQ(opaque, c.opaque);
        const auto render = [&](bool fittedOpaque) {
            QImage out(QSize(170, 241), QImage::Format_ARGB32_Premultiplied);
            out.fill(pal.ground);
            QPainter painter(&out);
            TileState state;
            state.image = &picture;
            state.fitted = &fitted;
            state.fittedOpaque = fittedOpaque;
            tile_paint::paintTile(painter, tile, asset, state, pal, fonts, true, 168);
            return out;
        };
        // The first is always painted with the backdrop, the second as `fitImage` reported. For
        // the see-through copy the report is false, so both take the same path and must match
        // exactly.
        const QImage with = render(false), without = render(opaque);
        // Leaves out a rim of 10 pixels, enough for the rounded corners and the partly covered
        // edge. Inside it no difference at all is accepted.
        const QRect inner = frame.toAlignedRect().adjusted(10, 10, -10, -10);
        int worst = 0, differing = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
                const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                        std::abs(a.blue() - b.blue())});
                if (d == 0) continue;
                ++differing;
                worst = std::max(worst, d);
                EXPECT_FALSE(inner.contains(x, y)) << x << "," << y; // only at the edge
            }
        EXPECT_LE(worst, 8) << c.opaque;
        if (!c.opaque) {
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(GridPaneTest, FilterBarSitsAboveAHairlineAndCanBeReplaced) {
    open(generatedItems(3));
    EXPECT_EQ(grid()->geometry().top(), 1); // the hairline at the pane's top edge
    // The second round replaces the first bar. The grid must be at 1 + 40 = 41 both times; a bar
    // left in the layout would push it to 81.
    for (int round = 0; round < 2; ++round) {
        auto* filterBar = new QWidget;
        filterBar->setFixedHeight(40);
        pane->setFilterBar(filterBar);
        QApplication::processEvents();
        EXPECT_EQ(filterBar->parentWidget(), pane.get());
        EXPECT_EQ(grid()->geometry().top(), 41) << round;
    }
}

TEST_F(GridPaneTest, ChangingTheSourceGivesTheGridTheKeyboard) {
    open(generatedItems(3),
         [](sql::Connection& c) { addCollection(c, QStringLiteral("C1"), QStringLiteral("Shots")); });
    auto* other = new QLineEdit(pane.get());
    other->show();
    // Keyboard focus exists in the active window alone, so the pane has to be made active before
    // the line edit can take it. The focus is first put elsewhere to show that the grid really
    // takes it back.
    QApplication::setActiveWindow(pane.get());
    other->setFocus();
    ASSERT_TRUE(waitUntil([&] { return other->hasFocus(); }, 2000));
    store().setSelection(Sel::folder(QStringLiteral("C1")));
    EXPECT_TRUE(grid()->hasFocus());
}

// Dragging one tile of a selection carries the whole selection: the press keeps it, and only a release
// without a drag makes the pressed tile the whole selection, as file managers do.
TEST_F(GridPaneTest, PressingATileOfASelectionKeepsItUntilTheReleaseWithoutADrag) {
    open(generatedItems(12));
    pane->setLayoutMode(LayoutMode::grid);
    QWidget* viewport = grid()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(2));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, centreOf(4));
    const QSet<QString> three{idAt(2), idAt(3), idAt(4)};
    ASSERT_EQ(store().selectedIDs(), three);

    // Press and release are sent apart, so the selection can be seen in between, at the moment
    // when a drag would start.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(3));
    EXPECT_EQ(store().selectedIDs(), three); // what a drag starting now would file
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(3));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(3)});

    // A tile outside the selection, and a tile of a one-item selection, are selected on the press.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(6));
    // Selected on the press already, so that a drag from an unselected tile carries that tile and
    // not the earlier selection.
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(6)});
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centreOf(6));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(6)});
}

TEST_F(GridPaneTest, WithoutAPreviewNeitherKeysNorClicksNorTheMenuAskForOne) {
    open(generatedItems(6));
    grid()->setPreviewAvailable(false);
    // The double click still selects its item; just the preview is left out.
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(1));
    EXPECT_EQ(store().selectedIDs(), QSet<QString>{idAt(1)});
    EXPECT_FALSE(key(Qt::Key_Space));
    EXPECT_FALSE(key(Qt::Key_Return));
    EXPECT_FALSE(store().previewAssetID().has_value());
    QMenu menu;
    // The last argument tells the menu that there is no preview. The entry keeps its place and is
    // disabled, so the menu's layout does not change.
    asset_menu::populate(menu, store(), *store().findAsset(idAt(1)), false);
    ASSERT_EQ(menu.actions().first()->text(), QStringLiteral("Preview"));
    EXPECT_FALSE(menu.actions().first()->isEnabled());
}

TEST_F(GridPaneTest, ANewSourceOrSearchStartsAtTheTop) {
    const std::vector<ItemSpec> items = generatedItems(300);
    open(items, [&items](sql::Connection& c) {
        addCollection(c, QStringLiteral("C1"), QStringLiteral("Shots"));
        // 200 of the 300 items join the collection, so the number of items shown tells which list
        // the grid holds: 300 for the library, 200 for the collection, fewer during the search.
        for (size_t i = 0; i < 200; ++i)
            addMember(c, QStringLiteral("C1"), items[i].id);
    });
    pane->setLayoutMode(LayoutMode::grid);
    QScrollBar* bar = grid()->verticalScrollBar();
    // Checks that the grid really moved; with too few items it would stay at 0 and the checks for
    // the top would prove nothing.
    auto scrollDown = [&] {
        bar->setValue(bar->maximum());
        ASSERT_GT(grid()->scrollTop(), 0);
    };
    scrollDown();
    store().setSelection(Sel::folder(QStringLiteral("C1")));
    ASSERT_TRUE(waitUntil([&] { return grid()->items().size() == 200; }));
    EXPECT_EQ(grid()->scrollTop(), 0);

    scrollDown();
    // The first word of a real item's name, so the search finds something and the grid is filled
    // with fewer items instead of turning to the empty state.
    const QString word = items[0].name.section(QLatin1Char(' '), 0, 0);
    store().setSearchText(word);
    ASSERT_TRUE(waitUntil([&] { return grid()->items().size() < 200; }));
    EXPECT_EQ(grid()->scrollTop(), 0);

    // Arrow keys scroll on from there.
    scrollDown();
    store().setSearchText(QString());
    ASSERT_TRUE(waitUntil([&] { return grid()->items().size() == 200; }));
    EXPECT_EQ(grid()->scrollTop(), 0);
    // Twelve rows down is more than the view shows, so the selection can stay in sight only if the
    // keys scroll on from the new top.
    for (int i = 0; i < 12; ++i)
        key(Qt::Key_Down);
    EXPECT_GT(grid()->scrollTop(), 0);
}
