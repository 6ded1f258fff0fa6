// Compare mode: the tray's texts and visibility and the overlay's columns, on a real library.
#include "InspectorFixture.h"

#include "inspector/CompareViews.h"
#include "store/StoreDisplayControls.h"
#include "ui/ButtonStyles.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

TEST(CompareTexts, TrayAndHeader) {
    struct Case {
        qsizetype n;
        const char* line;
        const char* tooltip;
    };
    // One image is still short of a comparison, so both texts ask for more. From two on, the line
    // counts towards the limit of 4 and the tooltip names the number.
    for (const Case& c : std::vector<Case>{{1, "1 image — add 1 more", "Add at least 2 images to compare"},
                                           {2, "2 of 4 images", "Compare the 2 images side by side"},
                                           {4, "4 of 4 images", "Compare the 4 images side by side"}}) {
        EXPECT_EQ(CompareTexts::trayLine(c.n), c.line);
        EXPECT_EQ(CompareTexts::openTooltip(c.n), c.tooltip);
    }
    EXPECT_EQ(CompareTexts::trayAccessible(2), "Compare tray, 2 of 4 images");
    EXPECT_EQ(CompareTexts::itemCount(1), "1 item");
    EXPECT_EQ(CompareTexts::itemCount(0), "0 items");
    Asset a;
    a.genTool = QStringLiteral("Forge");
    // With no model set, the tool stands alone, without the separating dot.
    EXPECT_EQ(CompareTexts::toolAndModel(a), "Forge");
    a.genModel = QStringLiteral("m2");
    EXPECT_EQ(CompareTexts::toolAndModel(a), "Forge · m2");
    // The pairs are joined in the order given, with one space inside a pair and three between
    // pairs.
    EXPECT_EQ(CompareTexts::parameters({{"Steps", "30"}, {"Seed", "7"}}), "Steps 30   Seed 7");
}

class CompareTest : public InspectorTest {
protected:
    // Parent of the tray and the overlay. Each test makes those as locals, so they are destroyed
    // before this member and the window never deletes an object on the stack.
    QWidget window;
    void SetUp() override {
        InspectorTest::SetUp();
        window.resize(900, 600);
        window.show();
    }
};

TEST_F(CompareTest, TrayShowsWhileChosenAndClosedOverlayClosesWithEscape) {
    // Only i2 gets generation data, so its column can be told apart from the others later.
    exec("UPDATE asset SET genTool = 'Forge', prompt = 'a harbour at dusk', "
         "genParams = '{\"Seed\":\"7\",\"Steps\":\"30\"}' WHERE id = 'i2'");
    store->reloadAll();
    CompareTray tray(*store, Palette::light(), &window);
    // The checks below read the tray's visibility straight after each change, without waiting, so
    // no animation may be under way.
    tray.setReduceMotion(true);
    CompareOverlay overlay(*store, Palette::dark(), &window);
    EXPECT_TRUE(tray.isHidden());

    store->display().toggleCompare("i1");
    EXPECT_FALSE(tray.isHidden());
    EXPECT_EQ(tray.countLine()->text(), "1 image — add 1 more");
    // Comparing needs at least two items, so the button stays disabled with one.
    EXPECT_FALSE(tray.openButton()->isEnabled());

    store->display().toggleCompare("i2");
    store->display().toggleCompare("i3");
    EXPECT_TRUE(tray.openButton()->isEnabled());
    EXPECT_EQ(tray.accessibleName(), "Compare tray, 3 of 4 images");
    QTest::mouseClick(tray.openButton(), Qt::LeftButton);
    EXPECT_TRUE(store->showCompare());
    EXPECT_TRUE(tray.isHidden());
    ASSERT_FALSE(overlay.isHidden());
    EXPECT_EQ(overlay.geometry(), window.rect());
    EXPECT_EQ(overlay.columnCount(), 3);
    EXPECT_EQ(overlay.countLabel()->text(), "3 items");
    // The chosen ids are in a QSet, which has no fixed order, so the column is found by its text
    // and not by its position.
    int aiColumn = -1;
    for (int i = 0; i < 3; ++i)
        if (overlay.columnTexts(i).contains("Forge")) aiColumn = i;
    ASSERT_GE(aiColumn, 0);
    const QStringList texts = overlay.columnTexts(aiColumn);
    // The stored JSON has Seed before Steps, but the column shows Steps first, so the display
    // order does not follow the stored text.
    EXPECT_TRUE(texts.contains("Steps 30   Seed 7"));
    EXPECT_TRUE(texts.contains("a harbour at dusk"));

    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_FALSE(store->showCompare());
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_FALSE(tray.isHidden());
    EXPECT_EQ(store->compareSelection().size(), 3); // closing keeps the chosen items

    // A fifth item is not added; removing columns keeps the overlay open, down to none.
    store->display().toggleCompare("i4");
    store->display().toggleCompare("i5");
    EXPECT_EQ(store->compareSelection().size(), 4);
    store->display().setShowCompare(true);
    for (int left = 4; left > 0; --left) {
        // The first column is removed each time, since the remaining ones move up. Settling after
        // each click lets the overlay catch up before its buttons are asked for again.
        ASSERT_NE(overlay.removeButton(0), nullptr);
        QTest::mouseClick(overlay.removeButton(0), Qt::LeftButton);
        settle();
    }
    EXPECT_FALSE(overlay.isHidden());
    EXPECT_EQ(overlay.countLabel()->text(), "0 items");
    // The window is 900 by 600, so this point lies by its lower left corner, clear of the columns.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(5, 590)); // the backdrop
    EXPECT_FALSE(store->showCompare());
    EXPECT_TRUE(tray.isHidden()); // nothing chosen any more

    // Clear in the overlay empties the set and closes.
    store->display().toggleCompare("i1");
    // The overlay can be opened with a single item through the store, although the tray's button
    // would be disabled. Unlike removing columns one by one, Clear also closes it.
    store->display().setShowCompare(true);
    QTest::mouseClick(overlay.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(store->compareSelection().isEmpty());
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_TRUE(tray.isHidden());
}

} // namespace
