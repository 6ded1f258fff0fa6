// The filter bar driven offscreen on a real temporary library: chips narrow the grid through the
// store's filter, smart filters are saved and updated, popovers write one field at a time.
#include "SidebarFixture.h"

#include "filters/FilterBar.h"
#include "filters/FilterPopovers.h"
#include "platform/Notifications.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;

namespace {

// Runs the real bar on a store with two assets, p1 and j1, chosen so that one filter field is
// enough to tell them apart. The tests act as a user would, by menu entries, chip clicks and
// keystrokes, and then compare three things: the filter in the store, the ids that remain
// displayed, and what the chips show. Changes made directly in the store are used the other way
// round, to see that the bar follows. Popovers and alerts can finish closing in the event loop, so
// the tests process events before they check that one is gone.
class FilterBarTest : public test::SidebarFixture {
protected:
    std::unique_ptr<FilterBar> bar;

    // p1 is 3000 × 1000 with a model, and j1 is a JPEG of 500 × 900 with four stars. No asset gets
    // a tool, which the test of hidden chips relies on.
    void SetUp() override {
        SidebarFixture::SetUp();
        write([](sql::Connection& c) {
            Asset png = test::makeAsset(QStringLiteral("p1"), QStringLiteral("wide"));
            png.width = 3000;
            png.height = 1000;
            png.genModel = QStringLiteral("sdxl");
            png.insert(c);
            Asset jpg = test::makeAsset(QStringLiteral("j1"), QStringLiteral("tall"));
            jpg.format = QStringLiteral("JPEG");
            jpg.width = 500;
            jpg.height = 900;
            jpg.rating = 4;
            jpg.insert(c);
        });
        // The rows were written past the store, so it loads them before the bar is built on it.
        store->reloadAll();
        store->refreshDisplayed();
        bar = std::make_unique<FilterBar>(*store);
        bar->resize(900, 60);
        bar->show();
        // The window has to be shown, because isVisible() is false for every child of a hidden
        // parent and the chip checks would mean nothing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }
    void TearDown() override {
        // The bar was built on the store, so it goes first, before the fixture takes down what
        // lies under it.
        bar.reset();
        SidebarFixture::TearDown();
    }
    ChipButton* chip(FilterBar::Chip which) { return bar->chip(which); }
    // Triggers the entry without opening the menu. A failed assertion here ends only this helper,
    // and the calling test goes on.
    void choose(FilterBar::Chip which, const QString& title) {
        QMenu* menu = bar->menu(which);
        ASSERT_NE(menu, nullptr);
        // Qt writes a literal ampersand in an action's text as "&&", so it is undone before
        // comparing; otherwise "★★★ & up" would not be found. text() returns a copy, so the action
        // keeps its own text.
        for (QAction* a : menu->actions())
            if (a->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == title) {
                a->trigger();
                return;
            }
        FAIL() << "no entry " << title.toStdString();
    }
    // Sorted so that the expected lists do not depend on the order of the grid.
    QStringList displayedIds() {
        store->refreshDisplayed();
        QStringList ids;
        for (const AssetPtr& a : store->displayedAssets())
            ids.append(a->id);
        ids.sort();
        return ids;
    }
};

} // namespace

TEST_F(FilterBarTest, ChipsNarrowTheGridOneFieldAtATime) {
    EXPECT_EQ(displayedIds(), (QStringList{"j1", "p1"}));
    EXPECT_FALSE(chip(FilterBar::Chip::clear)->isVisible());
    EXPECT_FALSE(chip(FilterBar::Chip::smart)->isVisible());
    EXPECT_FALSE(chip(FilterBar::Chip::missing)->isVisible());
    EXPECT_TRUE(chip(FilterBar::Chip::model)->isVisible());
    EXPECT_FALSE(chip(FilterBar::Chip::tool)->isVisible()); // no tools in the library

    choose(FilterBar::Chip::format, QStringLiteral("JPEG"));
    EXPECT_EQ(chip(FilterBar::Chip::format)->chipText(), QStringLiteral("JPEG"));
    EXPECT_TRUE(chip(FilterBar::Chip::format)->active());
    // Only j1 is a JPEG.
    EXPECT_EQ(displayedIds(), QStringList{"j1"});
    EXPECT_TRUE(chip(FilterBar::Chip::clear)->isVisible());
    EXPECT_TRUE(chip(FilterBar::Chip::smart)->isVisible());
    EXPECT_EQ(chip(FilterBar::Chip::smart)->chipText(), QStringLiteral("Save as Smart Filter"));

    choose(FilterBar::Chip::rating, QStringLiteral("★★★ & up"));
    EXPECT_EQ(store->activeFilter().minRating, 3);
    EXPECT_EQ(store->activeFilter().formats, QSet<QString>{"JPEG"}); // the other field survives
    EXPECT_EQ(chip(FilterBar::Chip::rating)->chipText(), QStringLiteral("3★+"));

    // Choosing the current shape again writes back an equal filter.
    const AssetFilter before = store->activeFilter();
    // The filter must come out equal, with no trace of the choice, and the chip must not light up.
    choose(FilterBar::Chip::shape, QStringLiteral("Any Shape"));
    EXPECT_EQ(store->activeFilter(), before);
    EXPECT_EQ(chip(FilterBar::Chip::shape)->chipText(), QStringLiteral("Shape"));
    EXPECT_FALSE(chip(FilterBar::Chip::shape)->active());

    // Model entries work as switches: the first choice adds the value and the second takes it out
    // again.
    choose(FilterBar::Chip::model, QStringLiteral("sdxl"));
    EXPECT_EQ(store->activeFilter().models, (QSet<QString>{"sdxl"}));
    choose(FilterBar::Chip::model, QStringLiteral("sdxl"));
    EXPECT_EQ(store->activeFilter().models, std::nullopt); // never an empty set
    EXPECT_EQ(chip(FilterBar::Chip::model)->chipText(), QStringLiteral("Model"));

    // Clear has to empty both the filter and the search text, so the search is set first.
    store->setSearchText(QStringLiteral("tall"));
    chip(FilterBar::Chip::clear)->click();
    EXPECT_EQ(store->activeFilter(), AssetFilter{});
    EXPECT_EQ(store->searchText(), QString());
    EXPECT_FALSE(chip(FilterBar::Chip::clear)->isVisible());

    // Set through the store, because this chip is hidden until the filter asks for missing files.
    // Clicking it removes that condition, and the chip disappears again.
    AssetFilter missing;
    missing.missingOnly = true;
    store->setActiveFilter(missing);
    EXPECT_TRUE(chip(FilterBar::Chip::missing)->isVisible());
    chip(FilterBar::Chip::missing)->click();
    EXPECT_EQ(store->activeFilter().missingOnly, std::nullopt);
    EXPECT_FALSE(chip(FilterBar::Chip::missing)->isVisible());
}

TEST_F(FilterBarTest, FormatsNoLongerInTheLibraryStayListedAndNoFormatsSaysSo) {
    AssetFilter f;
    f.formats = {QStringLiteral("TIFF")};
    store->setActiveFilter(f);
    QStringList entries;
    // A star marks a checked entry, so one comparison covers the entries, their order and their
    // check marks.
    for (QAction* a : bar->menu(FilterBar::Chip::format)->actions())
        entries.append(a->text() + (a->isChecked() ? QStringLiteral("*") : QString()));
    EXPECT_EQ(entries, (QStringList{"JPEG", "PNG", "TIFF*"}));
    // formats is a plain set, so taking out its last value leaves it empty, whereas models goes
    // back to nullopt.
    choose(FilterBar::Chip::format, QStringLiteral("TIFF"));
    EXPECT_TRUE(store->activeFilter().formats.isEmpty());

    exec(QStringLiteral("DELETE FROM asset"));
    store->reloadAll();
    // The menu is asked for again because its entries follow the library, which is now empty.
    QMenu* menu = bar->menu(FilterBar::Chip::format);
    // Fatal on failure, since the next lines index the first entry.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("No formats yet"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
}

TEST_F(FilterBarTest, SavesASmartFilterAndPicksIt) {
    choose(FilterBar::Chip::rating, QStringLiteral("★★★★ & up"));
    chip(FilterBar::Chip::smart)->click();
    ASSERT_NE(bar->saveAlert(), nullptr);
    // The blanks around the name are trimmed before saving, as the query below shows.
    bar->saveAlert()->setTextValue(QStringLiteral("  Best  "));
    bar->saveAlert()->accept();
    // Lets whatever accept() set off, queued work included, finish before the database is read.
    QApplication::processEvents();
    EXPECT_EQ(texts(QStringLiteral("SELECT name FROM smartFolder")), QStringList{"Best"});
    const QString id = text(QStringLiteral("SELECT id FROM smartFolder"));
    EXPECT_EQ(store->selection(), Sel::all()); // saving selects nothing

    store->clearFilter();
    // Selecting the smart filter loads its rule into the active filter: at least four stars, which
    // leaves j1.
    store->setSelection(Sel::smart(id));
    EXPECT_EQ(store->activeFilter().minRating, 4);
    EXPECT_EQ(displayedIds(), QStringList{"j1"});
    EXPECT_EQ(chip(FilterBar::Chip::smart)->chipText(), QStringLiteral("Update Smart Filter"));
    // The source and the filter still agree, so there is nothing to highlight yet.
    EXPECT_FALSE(chip(FilterBar::Chip::smart)->active());

    // A non-empty filter updates at once; an empty one asks first, and Cancel keeps the rule.
    choose(FilterBar::Chip::rating, QStringLiteral("★★ & up"));
    chip(FilterBar::Chip::smart)->click();
    EXPECT_EQ(bar->updateConfirmation(), nullptr);
    // Looks at the stored JSON itself, so it proves that the rule was written and not just held in
    // memory.
    EXPECT_TRUE(
        text(QStringLiteral("SELECT rule FROM smartFolder")).contains(QStringLiteral("\"minRating\":2")));
    store->clearFilter();
    // With a smart filter as the source, this chip stays even for an empty filter, since emptying
    // the rule is a valid update. Clear has nothing left to clear and goes.
    EXPECT_TRUE(chip(FilterBar::Chip::smart)->isVisible());
    EXPECT_FALSE(chip(FilterBar::Chip::clear)->isVisible());
    chip(FilterBar::Chip::smart)->click();
    ASSERT_NE(bar->updateConfirmation(), nullptr);
    EXPECT_EQ(bar->updateConfirmation()->text(), QStringLiteral("Update “Best” to match everything?"));
    bar->updateConfirmation()->reject();
    QApplication::processEvents();
    EXPECT_TRUE(
        text(QStringLiteral("SELECT rule FROM smartFolder")).contains(QStringLiteral("\"minRating\":2")));

    // The commit notice drops a half-typed name: nothing is saved.
    store->setSelection(Sel::all());
    // A search text without any filter field is enough for the bar to offer saving.
    store->setSearchText(QStringLiteral("x"));
    chip(FilterBar::Chip::smart)->click();
    ASSERT_NE(bar->saveAlert(), nullptr);
    bar->saveAlert()->setTextValue(QStringLiteral("Half"));
    Notifications::postCommitPendingEdits();
    QApplication::processEvents();
    EXPECT_EQ(bar->saveAlert(), nullptr);
    // The one row is "Best" from the start of the test.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM smartFolder")), 1);
}

TEST_F(FilterBarTest, PromptAndDimensionsPopovers) {
    chip(FilterBar::Chip::prompt)->click();
    ASSERT_NE(bar->promptPopover(), nullptr);
    bar->promptPopover()->hasPrompt()->click();
    EXPECT_EQ(store->activeFilter().aiOnly, true);
    EXPECT_TRUE(chip(FilterBar::Chip::prompt)->active());
    bar->promptPopover()->hasPrompt()->click();
    EXPECT_EQ(store->activeFilter().aiOnly, std::nullopt); // off is none, never false
    // The commit notice closes an open popover as well, just as it drops the save alert.
    Notifications::postCommitPendingEdits();
    QApplication::processEvents();
    EXPECT_EQ(bar->promptPopover(), nullptr);

    chip(FilterBar::Chip::dimensions)->click();
    DimensionsPopover* dims = bar->dimensionsPopover();
    ASSERT_NE(dims, nullptr);
    // keyClicks sends one character at a time, so the field is cleaned while typing: the comma,
    // the blank and the letters drop out, and 1920 remains.
    QTest::keyClicks(dims->minWidth(), QStringLiteral("1,920 px"));
    EXPECT_EQ(store->activeFilter().minWidth, 1920);
    EXPECT_EQ(dims->minWidth()->text(), QStringLiteral("1920"));
    // p1 is 3000 wide and passes; j1 with 500 does not.
    EXPECT_EQ(displayedIds(), QStringList{"p1"});
    // With all text selected, the first key replaces the old bound. Nineteen digits still fit into
    // a qint64, but the twentieth goes past its maximum, so the bound is removed and the field is
    // emptied.
    dims->minWidth()->selectAll();
    QTest::keyClicks(dims->minWidth(), QStringLiteral("12345678901234567890"));
    EXPECT_EQ(store->activeFilter().minWidth, std::nullopt);
    EXPECT_EQ(dims->minWidth()->text(), QString());

    QTest::keyClicks(dims->ratioWidth(), QStringLiteral("1,5"));
    QTest::keyClicks(dims->ratioHeight(), QStringLiteral("0"));
    EXPECT_EQ(dims->ratioWidth()->text(), QStringLiteral("1.5"));
    // 1.5 to 0 gives no ratio, so the filter stays without one. With 1 as the height the same call
    // stores 1.5, which the chip names 3:2 after the preset.
    dims->setCustomRatio();
    EXPECT_EQ(store->activeFilter().aspectRatio, std::nullopt);
    dims->ratioHeight()->setText(QStringLiteral("1"));
    dims->setCustomRatio();
    EXPECT_EQ(store->activeFilter().aspectRatio, 1.5);
    EXPECT_EQ(chip(FilterBar::Chip::dimensions)->chipText(), QStringLiteral("3:2"));
    // A preset also fills the two ratio boxes, so they replace the 1.5 typed before.
    dims->presetButton(4)->click(); // 16:9
    EXPECT_NEAR(*store->activeFilter().aspectRatio, 16.0 / 9.0, 1e-9);
    EXPECT_EQ(dims->ratioWidth()->text(), QStringLiteral("16"));
    dims->toleranceButton(2)->click();
    EXPECT_EQ(store->activeFilter().aspectTolerance, 0.1);
    // Clearing takes away the ratio and empties its boxes but keeps the tolerance. The chip still
    // goes inactive, because a tolerance alone narrows nothing.
    dims->clearAll();
    EXPECT_FALSE(store->activeFilter().aspectRatio);
    EXPECT_EQ(store->activeFilter().aspectTolerance, 0.1);
    EXPECT_EQ(dims->ratioWidth()->text(), QString());
    EXPECT_FALSE(chip(FilterBar::Chip::dimensions)->active());
}

TEST_F(FilterBarTest, ColourPanelSwatchesHexAndPicker) {
    chip(FilterBar::Chip::color)->click();
    ColorPanel* panel = bar->colorPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->clearButton()->isVisible());
    EXPECT_EQ(panel->hexField()->text(), QString());
    // Five digits are one too few, so Return must change neither the filter nor the text.
    QTest::keyClicks(panel->hexField(), QStringLiteral("E23B3"));
    QTest::keyClick(panel->hexField(), Qt::Key_Return);
    EXPECT_EQ(store->activeFilter().color, std::nullopt);
    EXPECT_EQ(bar->colorPanel(), panel); // stays open with the text as typed
    EXPECT_EQ(panel->hexField()->text(), QStringLiteral("E23B3"));
    // The blank and the # are stripped and the letters put in capitals. An accepted colour closes
    // the panel.
    panel->hexField()->setText(QStringLiteral("#e23b3b "));
    panel->applyHex();
    QApplication::processEvents();
    EXPECT_EQ(store->activeFilter().color, QStringLiteral("E23B3B"));
    EXPECT_EQ(bar->colorPanel(), nullptr);
    EXPECT_TRUE(chip(FilterBar::Chip::color)->active());

    // The picker changes the colour live while the panel stays open.
    chip(FilterBar::Chip::color)->click();
    // The first panel is gone, so its pointer must not be used again; the new one starts with the
    // colour of the filter.
    panel = bar->colorPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->hexField()->text(), QStringLiteral("E23B3B"));
    // setCurrentColor() emits the same change signal as a choice by the user, so it stands in for
    // moving about in the picker.
    panel->picker()->setCurrentColor(QColor::fromRgbF(1, 0, 0));
    EXPECT_EQ(store->activeFilter().color, QStringLiteral("FF0000"));
    EXPECT_EQ(bar->colorPanel(), panel);
    // Unlike the picker, a swatch is a final choice and closes the panel.
    panel->swatch(5)->click(); // Blue
    QApplication::processEvents();
    EXPECT_EQ(store->activeFilter().color, QStringLiteral("3A6EA5"));
    EXPECT_EQ(bar->colorPanel(), nullptr);

    chip(FilterBar::Chip::color)->click();
    bar->colorPanel()->clearButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(store->activeFilter().color, std::nullopt);
    EXPECT_FALSE(chip(FilterBar::Chip::color)->active());
}

TEST_F(FilterBarTest, ColourPanelClosesOnAClickOutsideButNotInItsPicker) {
    chip(FilterBar::Chip::color)->click();
    // The panel may be deleted while the test still holds it. QPointer turns null then, so the
    // checks below never touch a dead object.
    QPointer<ColorPanel> panel = bar->colorPanel();
    ASSERT_TRUE(panel);
    QColorDialog* picker = panel->picker();
    picker->show();
    // The picker is a window of its own, so this click falls outside the panel and still must not
    // close it.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(panel && panel->isVisible());
    QTest::mouseClick(panel->hexField(), Qt::LeftButton);
    EXPECT_TRUE(panel && panel->isVisible());
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, QPoint(bar->width() - 3, bar->height() - 3));
    QApplication::processEvents();
    // Hidden and already deleted both count as closed.
    EXPECT_TRUE(!panel || !panel->isVisible());
}
