/*
 * Exercises the inspector's small building blocks as bare widgets, with no library or store behind
 * them. Each control is made directly from its values, and an optional callback decides whether it
 * can be operated or only shows something. The tests send real clicks and keys and check what the
 * callback receives, and also read tooltips, accessible names and roles. As widgets, they need a
 * running QApplication.
 */
#include "inspector/ColorDots.h"
#include "inspector/InspectorRows.h"
#include "inspector/PillTag.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(PillTag, RemoveButtonOnlyWithCallback) {
    PillTag plain(QStringLiteral("<b>sky</b>"), Qt::blue);
    EXPECT_EQ(plain.removeButton(), nullptr);
    EXPECT_TRUE(plain.findChildren<QToolButton*>().isEmpty());

    int removed = 0;
    PillTag removable(QStringLiteral("sky"), Qt::blue, [&] { ++removed; });
    ASSERT_NE(removable.removeButton(), nullptr);
    EXPECT_EQ(removable.removeButton()->accessibleName(), "Remove sky");
    EXPECT_GT(removable.sizeHint().width(), plain.sizeHint().width() - 40);
    // The pill has no layout around it here, so it is given its preferred size to make room for
    // the button before the click.
    removable.resize(removable.sizeHint());
    removable.show();
    QTest::mouseClick(removable.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed, 1);
}

TEST(ColorDots, SwatchesHelpAndTaps) {
    ColorDots none({});
    EXPECT_TRUE(none.swatches().isEmpty());

    // Equal colours are not merged: two entries give two swatches.
    ColorDots shown({"FF0000", "FF0000"});
    ASSERT_EQ(shown.swatches().size(), 2);
    EXPECT_EQ(shown.swatches()[0]->toolTip(), "#FF0000");
    EXPECT_EQ(shown.swatches()[0]->accessibleName(), "Color #FF0000");
    // Without a callback a swatch is only a display, so it takes no focus and is not announced as
    // a button.
    EXPECT_EQ(shown.swatches()[0]->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(QAccessible::queryAccessibleInterface(shown.swatches()[0])->role(), QAccessible::Button);

    QStringList tapped;
    ColorDots filter({"00FF00", "0000AA"}, [&](const QString& hex) { tapped << hex; });
    filter.show();
    const auto swatches = filter.swatches();
    EXPECT_EQ(swatches[1]->toolTip(), "Filter by #0000AA");
    EXPECT_EQ(swatches[1]->accessibleName(), "Filter by color #0000AA");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(swatches[1])->role(), QAccessible::Button);
    // Mouse and Space both reach the callback, which gets the hex digits without the "#" that the
    // tooltip adds.
    QTest::mouseClick(swatches[1], Qt::LeftButton);
    QTest::keyClick(swatches[0], Qt::Key_Space);
    EXPECT_EQ(tapped, (QStringList{"0000AA", "00FF00"}));
}

// Camera makers pad their strings; the grid shows them trimmed so every value ends flush right.
TEST(InspectorGrid, ShowsKeysAndValuesTrimmed) {
    // The grid is made without a parent, so the test owns it and must free it.
    std::unique_ptr<QWidget> grid(
        InspectorRows::grid({{QStringLiteral("Make"), QStringLiteral("Canon   ")},
                             {QStringLiteral(" Model "), QStringLiteral("\tEOS R5 ")}},
                            Palette::light()));
    QStringList texts;
    for (const QLabel* label : grid->findChildren<QLabel*>())
        texts.append(label->text());
    // Keys are trimmed as well as values, at both ends and of tabs too, while the space inside
    // "EOS R5" stays.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Make"), QStringLiteral("Canon"), QStringLiteral("Model"),
                                  QStringLiteral("EOS R5")}));
}
