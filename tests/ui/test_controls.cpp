/*
 * Tests the star rating and the section label. StarValues holds the rating arithmetic and wording,
 * checked first without a widget; StarRating is then driven by mouse, keyboard and accessibility
 * actions, each of which only asks for a new value through the callback.
 */
#include "ui/SectionLabel.h"
#include "ui/StarRating.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(StarValues, TapsKeysAndAccessibleText) {
    struct Case {
        int value, n, tapped;
    };
    // Tapping the current rating clears it, so 3 tapped at 3 gives 0; any other star sets its own
    // number.
    for (const Case& c :
         std::vector<Case>{{3, 3, 0}, {3, 5, 5}, {3, 1, 1}, {0, 1, 1}, {1, 1, 0}, {5, 5, 0}}) {
        EXPECT_EQ(StarValues::tapped(c.value, c.n), c.tapped) << c.value << " tap " << c.n;
    }
    // Steps stop at the ends of the range, 0 and 5.
    EXPECT_EQ(StarValues::incremented(5), 5);
    EXPECT_EQ(StarValues::incremented(2), 3);
    EXPECT_EQ(StarValues::decremented(0), 0);
    EXPECT_EQ(StarValues::decremented(2), 1);
    EXPECT_EQ(StarValues::accessibleValue(0), "No rating");
    // The noun follows the rating, not the total of five.
    EXPECT_EQ(StarValues::accessibleValue(1), "1 of 5 star");
    EXPECT_EQ(StarValues::accessibleValue(3), "3 of 5 stars");
}

TEST(StarRating, ClicksKeysAndAccessibilityCallBack) {
    std::vector<int> asked;
    StarRating stars(3, [&](int v) { asked.push_back(v); });
    stars.resize(stars.sizeHint());
    stars.show();
    const auto centreOf = [](int n) { return QPoint((n - 1) * StarRating::cellSize + 9, 9); };
    QTest::mouseClick(&stars, Qt::LeftButton, {}, centreOf(3));
    QTest::mouseClick(&stars, Qt::LeftButton, {}, centreOf(5));
    QTest::keyClick(&stars, Qt::Key_Right);
    QTest::keyClick(&stars, Qt::Key_Left);
    // Each request is worked out from the unchanged 3: star 3 clears to 0, star 5 gives 5, right
    // gives 4 and left gives 2.
    EXPECT_EQ(asked, (std::vector<int>{0, 5, 4, 2}));
    // The control keeps no state: the rating only changes when the caller sets it.
    EXPECT_EQ(stars.value(), 3);

    asked.clear();
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&stars);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Name), "Rating");
    EXPECT_EQ(access->text(QAccessible::Value), "3 of 5 stars");
    EXPECT_EQ(access->childCount(), 0);
    QAccessibleValueInterface* value = access->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 3);
    value->setCurrentValue(5); // one step at a time
    value->setCurrentValue(0);
    stars.setValue(5);
    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    stars.setValue(0);
    EXPECT_EQ(access->text(QAccessible::Value), "No rating");
    access->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    // From 3, asking for 5 yields 4 and asking for 0 yields 2. At 5 and at 0 the step is held at
    // the limit but still reported. The setValue calls add no entries.
    EXPECT_EQ(asked, (std::vector<int>{4, 2, 5, 0}));
}

TEST(SectionLabel, UpperCasedPlainMutedText) {
    SectionLabel label(QStringLiteral("Notes <i>x</i>"));
    // The tags are upper-cased with the rest and shown as typed, since the label never reads its
    // text as markup.
    EXPECT_EQ(label.text(), "NOTES <I>X</I>");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    label.setThemePalette(Palette::dark());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Palette::dark().muted);
}
