// The prompt library: adding, copying, deleting and inserting snippets, and the window's own palette.
#include "InspectorFixture.h"

#include "inspector/PromptLibrary.h"
#include "store/StoreAppearance.h"
#include "store/StoreItemEdits.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

TEST(PromptLibraryRules, AddEnabledUnlessOnlySpaces) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // Spaces and tabs alone count as nothing, but a lone newline counts as text. The rule looks
    // past blanks only to decide; trimming what is saved is a separate step, checked in the
    // popover test below.
    for (const Case& c : std::vector<Case>{{"", false}, {"  \t ", false}, {"\n", true}, {" a ", true}}) {
        EXPECT_EQ(PromptLibraryRules::canAdd(c.text), c.enabled) << c.text;
    }
}

class PromptLibraryTest : public InspectorTest {
protected:
    // Reads the snippets from the settings themselves and not from the store's memory; sync()
    // comes first so that pending changes are included. A missing value parses to a null document
    // and so gives an empty array, the same as a saved empty list.
    QJsonArray stored() {
        store->prefs().sync();
        return QJsonDocument::fromJson(store->prefs().value("promptSnippets").toByteArray()).array();
    }
};

TEST_F(PromptLibraryTest, AddCopyDeleteAndInsert) {
    QStringList inserted;
    PromptLibraryPopover popover(*store, Palette::light(), false, [&](const QString& s) { inserted << s; });
    popover.show();
    EXPECT_TRUE(popover.showsEmptyHint());
    EXPECT_EQ(popover.width(), 322);

    QTest::keyClicks(popover.addField(), "  cinematic lighting  ");
    EXPECT_TRUE(popover.addButton()->isEnabled());
    // Return saves the text without its outer spaces and empties the field, which turns the button
    // off again because an empty text can't be added.
    QTest::keyClick(popover.addField(), Qt::Key_Return);
    EXPECT_EQ(popover.addField()->text(), "");
    EXPECT_FALSE(popover.addButton()->isEnabled());
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].toObject()["text"].toString(), "cinematic lighting");
    EXPECT_EQ(toast(), "Saved to Prompt Library");

    // The same text again adds nothing; another case is another snippet, shown first.
    popover.addField()->setText("cinematic lighting");
    QTest::mouseClick(popover.addButton(), Qt::LeftButton);
    popover.addField()->setText("Cinematic lighting");
    QTest::mouseClick(popover.addButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(popover.rowCount(), 2);
    EXPECT_EQ(stored()[0].toObject()["text"].toString(), "Cinematic lighting");

    const QString longText = "one\ntwo\nthree\nfour\nfive";
    // This one is added through the store and not the popover, so the open list has to follow a
    // change made elsewhere. As the newest it becomes row 0.
    store->itemEdits().addSnippet(longText);
    settle();
    QTest::mouseClick(popover.rowButton(0, "Insert"), Qt::LeftButton);
    EXPECT_EQ(inserted, QStringList{longText}); // the whole text, also when the row shows three lines
    QTest::mouseClick(popover.rowButton(0, "Copy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), longText);
    EXPECT_EQ(toast(), "Snippet copied");

    // Three snippets are left: the two spellings and the long text. Deleting moves the others up,
    // so the button of row 0 is looked up anew in every round.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(popover.rowButton(0, "Delete"), Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(popover.rowCount(), 0);
    EXPECT_TRUE(popover.showsEmptyHint());
    EXPECT_EQ(stored().size(), 0);
}

TEST_F(PromptLibraryTest, WindowHasNoInsertAndItsOwnPalette) {
    // The window builds its palette from the user's colours, stored as hex without the leading #.
    // The accent holds for light and dark alike. Without a field to insert into, a row offers Copy
    // but has no Insert button, and rowButton() answers null for it.
    store->itemEdits().addSnippet("film grain");
    store->appearance().setAccentHex(QString("FF8800"));
    store->appearance().setLightBackgroundHex(QString("F0E0D0"));
    PromptLibraryWindowContent light(*store, false);
    EXPECT_EQ(light.themePalette().accent, QColor("#FF8800"));
    EXPECT_EQ(light.themePalette().ground, QColor("#F0E0D0"));
    EXPECT_EQ(light.list()->rowButton(0, "Insert"), nullptr);
    EXPECT_NE(light.list()->rowButton(0, "Copy"), nullptr);
    PromptLibraryWindowContent dark(*store, true);
    EXPECT_EQ(dark.themePalette().ground, Palette::dark().ground); // the light background is light-only
    EXPECT_EQ(dark.themePalette().accent, QColor("#FF8800"));
}

} // namespace
