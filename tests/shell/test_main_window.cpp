// The main window against a store on a fresh library: its layout and presentation state, the top
// bar's title and controls, the view-only banner, the toast, the confirmations and the store's
// questions as dialogs.
#include "ShellFixture.h"

#include "shell/AlertDialog.h"
#include "shell/Chrome.h"
#include "shell/MainWindowTitle.h"
#include "shell/RootAlerts.h"
#include "shell/StatusBar.h"
#include "shell/ToastOverlay.h"
#include "shell/TopBar.h"
#include "shell/ViewOnlyBanner.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "store/StoreMemberships.h"
#include "store/StoreSmartFilters.h"
#include "ui/ButtonStyles.h"
#include "ui/CommandIds.h"

#include "catalog/LibraryDatabase.h"
#include "support/TestLibrary.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::ShellFixture;
using ostrel::test::waitFor;
using Reason = LibraryStore::ViewOnlyReason;

TEST(MainWindow, IsNamedMainWithItsSizesAndEmptyPlaces) {
    ShellFixture f;
    MainWindow& w = *f.window;
    EXPECT_EQ(w.objectName(), QStringLiteral("main"));
    EXPECT_EQ(w.minimumSize(), QSize(940, 620));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The native window behind a widget exists only once it has been created, so this name is read
    // after show().
    EXPECT_EQ(w.windowHandle()->objectName(), QStringLiteral("main"));
    EXPECT_EQ(w.topBar()->height(), 52);
    EXPECT_EQ(w.statusStrip()->height(), 26);
    EXPECT_FALSE(w.banner()->isVisible()); // writable: no banner and no empty strip
    EXPECT_EQ(w.layoutMode(), LayoutMode::grid);
    EXPECT_EQ(w.thumbSize(), 168);

    // Panes given later take the places of the empty surfaces. The inspector is not disabled whole
    // while view-only: it disables its own item views and keeps its help (the composition's test).
    auto* sidebar = new QWidget;
    // The test does not delete the two panes: each has a parent widget after the calls below, and
    // a Qt parent deletes its children.
    auto* inspector = new QWidget;
    w.setSidebar(sidebar);
    w.setInspector(inspector);
    // The width is measured on the parent, because the place that holds the pane sets it, not the
    // pane, which is a bare QWidget here.
    EXPECT_EQ(sidebar->parentWidget()->width(), MainWindow::sidebarWidth);
    EXPECT_EQ(inspector->parentWidget()->width(), MainWindow::inspectorWidth);
    f.store->setViewOnlyReason(Reason::readOnly);
    EXPECT_TRUE(inspector->isEnabled());
    f.store->setViewOnlyReason(std::nullopt);
}

TEST(MainWindow, SidebarVisibilitySurvivesARestartWhileLayoutAndSizeStartAfresh) {
    ShellFixture first;
    first.window->show();
    first.window->setLayoutMode(LayoutMode::list);
    first.window->setThumbSize(250);
    first.window->topBar()->sidebarToggle()->click();
    EXPECT_FALSE(first.window->sidebarShown());
    // The tooltip names what the next click will do, so a hidden sidebar reads "Show Sidebar".
    EXPECT_EQ(first.window->topBar()->sidebarToggle()->toolTip(),
              QStringLiteral("Show Sidebar (Ctrl+Alt+S)"));

    // The two fixtures use separate settings, so the restart is imitated by reading the value from
    // the first one's file and setting it in the second one's preferences.
    ShellFixture second([&](QSettings& prefs) {
        QSettings earlier(first.settingsPath(), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("ostrel.sidebarShown"),
                       earlier.value(QStringLiteral("ostrel.sidebarShown")));
    });
    EXPECT_FALSE(second.window->sidebarShown());
    EXPECT_EQ(second.window->layoutMode(), LayoutMode::grid);
    EXPECT_EQ(second.window->thumbSize(), 168);
}

TEST(MainWindow, WrongTypedPreferencesReadAsTheirDefaults) {
    ShellFixture f([](QSettings& prefs) {
        prefs.setValue(QStringLiteral("ostrel.sidebarShown"), QStringList{QStringLiteral("no")});
        prefs.setValue(QStringLiteral("ostrel.captureShortcutAnywhere"), 7);
        // QVariant turns a string list with one element into that string, so a plain toString()
        // would accept F59E0B here. The default 6366F1 expected below shows that the stored type
        // is checked as well.
        prefs.setValue(QStringLiteral("accentHex"), QStringList{QStringLiteral("F59E0B")});
        prefs.setValue(QStringLiteral("lightBackgroundHex"), QVariantList{1, 2});
        prefs.setValue(QStringLiteral("forcedScheme"), 3);
    });
    EXPECT_TRUE(f.window->sidebarShown());
    EXPECT_EQ(f.store->accentHex(), QStringLiteral("6366F1"));
    EXPECT_EQ(f.store->lightBackgroundHex(), QStringLiteral("F4F6F9"));
    EXPECT_FALSE(f.theme->dark());
    // The palette must show the same default as the store, so the wrong value has not reached the
    // window by another way.
    EXPECT_EQ(f.window->windowPalette().accent, colorFromHex(u"6366F1"));
}

TEST(MainWindow, TopBarFollowsTheSourceAndTheViewMode) {
    ShellFixture f;
    TopBar& bar = *f.window->topBar();
    f.window->show();
    EXPECT_EQ(bar.titleText(), QStringLiteral("All Items"));
    EXPECT_EQ(bar.countText(), QStringLiteral("0 items"));
    EXPECT_TRUE(bar.searchField()->isVisible());
    EXPECT_TRUE(bar.sizeGroup()->isVisible());

    f.window->setLayoutMode(LayoutMode::list); // the slider hides, the switch stays
    EXPECT_FALSE(bar.sizeGroup()->isVisible());
    EXPECT_TRUE(bar.layoutSwitch()->isVisible());
    EXPECT_TRUE(bar.segment(LayoutMode::list)->selected());

    // Duplicates has its own wording for an empty result, where All Items above says "0 items",
    // and it has no search field.
    f.store->setSelection(Sel::duplicates());
    EXPECT_EQ(bar.titleText(), QStringLiteral("Duplicates"));
    EXPECT_EQ(bar.countText(), QStringLiteral("No duplicates"));
    EXPECT_FALSE(bar.searchField()->isVisible());

    // No folder has this id, so the title falls back to a general word instead of being empty.
    f.store->setSelection(Sel::folder(QStringLiteral("gone")));
    EXPECT_EQ(bar.titleText(), QStringLiteral("Collection"));

    // The board's title wins over that of the selected source: a tag is selected, yet both title
    // and count read "Board".
    f.store->setSelection(Sel::tag(QStringLiteral("t")));
    f.store->display().setViewMode(ViewMode::board);
    EXPECT_EQ(bar.titleText(), QStringLiteral("Board"));
    EXPECT_EQ(bar.countText(), QStringLiteral("Board"));
    EXPECT_FALSE(bar.layoutSwitch()->isVisible());
    EXPECT_TRUE(bar.importButton()->isVisible());
    // The placeholder depends on whether any collection exists. Adding one changes the text at
    // once, with no change of selection or view mode.
    EXPECT_EQ(f.window->boardPlaceholderTitle(), QStringLiteral("No collections yet"));
    f.store->collections().addFolder(QStringLiteral("Moodboard"), std::nullopt);
    EXPECT_EQ(f.window->boardPlaceholderTitle(), QStringLiteral("Select a collection to open its board"));
}

TEST(MainWindow, SearchFieldWritesTheStoreAndTakesFocusOnRequest) {
    ShellFixture f;
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    SearchField& field = *f.window->topBar()->searchField();
    EXPECT_FALSE(field.lineEdit()->hasFocus()); // no field holds the keyboard at first
    // The clear button exists only while there is text: null here, present after "fox" is typed.
    // Ask for it again after a change instead of keeping the pointer.
    EXPECT_EQ(field.clearButton(), nullptr);
    QTest::keyClicks(field.lineEdit(), QStringLiteral("fox"));
    EXPECT_EQ(f.store->searchText(), QStringLiteral("fox"));
    ASSERT_NE(field.clearButton(), nullptr);
    // The accessor's type has no click() of its own, hence the cast. It is unchecked, so the clear
    // button must remain a QAbstractButton.
    static_cast<QAbstractButton*>(field.clearButton())->click();
    // One click empties both sides, the store's search text and the field, which must not drift
    // apart.
    EXPECT_EQ(f.store->searchText(), QString());
    EXPECT_EQ(field.lineEdit()->text(), QString());

    f.window->activateWindow();
    // The request starts at the store and reaches the field through the window. Focus needs an
    // active window and may arrive later, so it is waited for.
    f.store->requestSearchFocus();
    EXPECT_TRUE(waitFor([&] { return field.lineEdit()->hasFocus(); }));
}

TEST(MainWindow, SliderStaysWithinItsRange) {
    ShellFixture f;
    QSlider& slider = *f.window->topBar()->sizeSlider();
    // QSlider itself limits a value to its range, so these two calls prove the range, 110 to 300.
    slider.setValue(slider.maximum() + 500);
    EXPECT_EQ(f.window->thumbSize(), 300);
    slider.setValue(slider.minimum() - 500);
    EXPECT_EQ(f.window->thumbSize(), 110);
    // This call does not go through the slider, so the window must apply the limit itself: 40
    // becomes 110.
    f.window->setThumbSize(40);
    EXPECT_EQ(f.window->thumbSize(), 110);
}

// The table tests the choice of text as a plain function, with no window or store. The next test
// covers the banner widget.
TEST(ViewOnlyBanner, SaysWhyForEveryReason) {
    struct Case {
        std::optional<Reason> reason;
        // Changes the result for waitingForSync: the text stays the same, but once this is true a
        // "Try Again" button is offered.
        bool expired;
        // Empty means no banner. Within the content, the second value is the button's label, and
        // an empty one means a banner without a button.
        std::optional<BannerContent> content;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt},
        {Reason::readOnly, false, BannerContent{QStringLiteral("This library is read-only"), std::nullopt}},
        {Reason::openInOtherCopy, false,
         BannerContent{QStringLiteral("This library is open in another copy of Ostrel"), std::nullopt}},
        {Reason::openOnOtherMac, false,
         BannerContent{QStringLiteral("This library is open on another computer"), std::nullopt}},
        {Reason::waitingForSync, false,
         BannerContent{QStringLiteral("Waiting for this library to finish syncing from the other computer"),
                       std::nullopt}},
        {Reason::waitingForSync, true,
         BannerContent{QStringLiteral("Waiting for this library to finish syncing from the other computer"),
                       QStringLiteral("Try Again")}},
        {Reason::checkingOtherMac, false,
         BannerContent{QStringLiteral("Another computer may still be using this library — checking…"),
                       std::nullopt}},
        {Reason::moved, false,
         BannerContent{QStringLiteral("This library was moved or renamed while open"),
                       QStringLiteral("Reopen…")}},
    };
    // A failure prints the reason as its number, or -1 for no reason, since the enum has no text
    // form here.
    for (const Case& c : cases)
        EXPECT_EQ(bannerContent(c.reason, c.expired), c.content) << (c.reason ? int(*c.reason) : -1);
}

TEST(ViewOnlyBanner, ComesAndGoesWithTheReasonAndOffersReopenOnlyWithACommand) {
    ShellFixture f;
    f.window->show();
    f.store->setViewOnlyReason(Reason::moved);
    EXPECT_TRUE(f.window->banner()->isVisible());
    EXPECT_EQ(f.window->banner()->actionButton(), nullptr); // no open-library command yet: no button
    // Importing would write to the library, so its button is disabled while the view-only reason
    // is set.
    EXPECT_FALSE(f.window->topBar()->importButton()->isEnabled());

    int opened = 0;
    // Installing the command while the banner is up must add the button at once, without a new
    // reason being set.
    f.window->commands().install(CommandId::openLibrary, [&] { ++opened; });
    ASSERT_NE(f.window->banner()->actionButton(), nullptr);
    EXPECT_EQ(f.window->banner()->actionButton()->text(), QStringLiteral("Reopen…"));
    f.window->banner()->actionButton()->click();
    EXPECT_EQ(opened, 1);

    f.store->setViewOnlyReason(std::nullopt);
    EXPECT_FALSE(f.window->banner()->isVisible());
}

TEST(Toast, ShowsTheStoreToastAndGoesWhenItClears) {
    ShellFixture f;
    f.window->show();
    f.store->showToast(QStringLiteral("Saved"));
    EXPECT_TRUE(f.window->toast()->showing());
    EXPECT_EQ(f.window->toast()->text(), QStringLiteral("Saved"));
    // Mouse events pass through the toast, so it does not block the content beneath it.
    EXPECT_TRUE(f.window->toast()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The rectangle is in the coordinates of the toast's parent. Its lower edge must lie below the
    // line that is bottomGap above the bottom of the central widget.
    const QRect capsule = f.window->toast()->geometry();
    EXPECT_GT(capsule.bottom(), f.window->centralWidget()->height() - ToastOverlay::bottomGap);
    // Nothing in the test clears the toast: it must go by itself within the wait.
    EXPECT_TRUE(waitFor([&] { return !f.window->toast()->isVisible(); }));
}

TEST(RootAlerts, DeleteTextsCoverEveryCase) {
    using P = Deletion::PendingDelete;
    // Sets just the two counts that the texts are built from: referenced for items whose files
    // stay in a Live Folder, copied for files that leave the library.
    auto pending = [](int referenced, int copied) {
        P p;
        p.referenced = referenced;
        p.copied = copied;
        return std::optional<P>(p);
    };
    struct Case {
        std::optional<P> pending;
        bool trash;
        QString title, button, message;
    };
    // One copied file is enough for "Delete"; with none the question says "Remove". When both
    // kinds are present the message has a sentence for each, and copied ones are called files
    // instead of items. For pending(2, 1) without a Trash that gives "1 file will be permanently
    // deleted" and then "2 Live Folder items", each with its own singular or plural. An empty
    // request reads like zero referenced items.
    const Case cases[] = {
        {pending(1, 0), true, QStringLiteral("Remove from Ostrel?"), QStringLiteral("Remove"),
         QStringLiteral("1 item will be removed from Ostrel. The files stay in their Live Folder.")},
        {pending(0, 2), true, QStringLiteral("Delete from Library?"), QStringLiteral("Delete"),
         QStringLiteral("2 items will be moved to the Trash.")},
        {pending(0, 1), false, QStringLiteral("Delete from Library?"), QStringLiteral("Delete"),
         QStringLiteral("This library’s location has no Trash: 1 item will be permanently deleted.")},
        {pending(1, 3), true, QStringLiteral("Delete from Library?"), QStringLiteral("Delete"),
         QStringLiteral(
             "3 files will be moved to the Trash. 1 Live Folder item will be removed from Ostrel; its "
             "file stays where it is.")},
        {pending(2, 1), false, QStringLiteral("Delete from Library?"), QStringLiteral("Delete"),
         QStringLiteral(
             "This library’s location has no Trash: 1 file will be permanently deleted. 2 Live Folder "
             "items will be removed from Ostrel; their files stay where they are.")},
        {std::nullopt, true, QStringLiteral("Remove from Ostrel?"), QStringLiteral("Remove"),
         QStringLiteral("0 items will be removed from Ostrel. The files stay in their Live Folder.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RootAlerts::deleteTitle(c.pending), c.title);
        EXPECT_EQ(RootAlerts::deleteButton(c.pending), c.button);
        EXPECT_EQ(RootAlerts::deleteMessage(c.pending, c.trash), c.message);
    }
    Memberships::PendingRemoveAll all;
    // The number in the text comes from this list: one id gives "1 item".
    all.ids = {QStringLiteral("a")};
    EXPECT_EQ(
        RootAlerts::removeAllMessage(all),
        QStringLiteral("Remove 1 item from every collection and its board? They stay in your library. This "
                       "can’t be undone."));
}

TEST(RootAlerts, EveryWayOutOfTheDeleteQuestionWithdrawsTheRequest) {
    ShellFixture f;
    f.window->show();
    // The first round presses Cancel. The second calls reject(), which is what QDialog does on
    // Escape. Both must clear the store's pending request, or the store would still hold a
    // deletion that the user declined.
    for (const bool escape : {false, true}) {
        f.store->deletion().requestDeleteFromLibrary({QStringLiteral("X1"), QStringLiteral("X2")});
        ASSERT_TRUE(f.store->pendingDelete().has_value());
        AlertDialog* alert = f.window->openConfirmation();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->message(), QStringLiteral("Delete from Library?"));
        // The order matters to the code that presses buttons by index: the action is first and
        // Cancel second.
        ASSERT_EQ(alert->buttons().size(), 2);
        EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("Delete"));
        EXPECT_EQ(alert->buttons()[1]->text(), QStringLiteral("Cancel"));
        if (escape)
            alert->reject();
        else
            alert->buttons()[1]->click();
        EXPECT_FALSE(f.store->pendingDelete().has_value());
    }
    // The store withdrawing the request takes the question away.
    f.store->deletion().requestDeleteFromLibrary({QStringLiteral("X3")});
    // A QPointer becomes null when the dialog is deleted, which may happen during the wait below.
    // A plain pointer would dangle there. Deleted and merely hidden both count as gone.
    QPointer<AlertDialog> alert = f.window->openConfirmation();
    ASSERT_TRUE(alert);
    f.store->deletion().cancelPendingDelete();
    EXPECT_TRUE(waitFor([&] { return !alert || !alert->isVisible(); }));
}

TEST(Alerts, ReturnPressesTheFirstButtonUnlessTheQuestionDestroysSomething) {
    ShellFixture f;
    f.window->show();
    DialogAlertPresenter alerts(f.window.get());
    // The value is the index of the button that destroys something, or -1 for none. With -1,
    // Return answers 0, "Remove"; with 0 it answers 1, "Cancel", so a hasty Return destroys
    // nothing.
    for (const int destructive : {-1, 0}) {
        AlertPresenter::Question question;
        question.message = QStringLiteral("Remove Copies?");
        question.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
        question.destructive = destructive;
        // -2 is no button's index, so a question that was never answered cannot look like either
        // expected result.
        int answered = -2;
        alerts.ask(question, [&](const AlertPresenter::Answer& answer) { answered = answer.button; });
        const auto dialogs = f.window->findChildren<AlertDialog*>();
        ASSERT_FALSE(dialogs.isEmpty());
        // The first round's dialog may still be a child of the window, so the newest is taken,
        // which comes last among the children.
        AlertDialog* dialog = dialogs.last();
        QTest::keyClick(dialog, Qt::Key_Return);
        EXPECT_EQ(answered, destructive < 0 ? 0 : 1) << destructive;
    }
}

TEST(Alerts, TheStoreAsksForASmartFilterNameInAWindowModalDialog) {
    ShellFixture f;
    f.window->show();
    f.store->setSearchText(QStringLiteral("sunset"));
    // The call returns while the question is still open, so the test can find the dialog and press
    // its buttons. The answer reaches the store later, through the click.
    f.store->smartFilterEdits().promptSaveSmartFilter();
    auto* dialog = f.window->findChild<AlertDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->message(), QStringLiteral("Save as Smart Filter"));
    ASSERT_NE(dialog->field(), nullptr);
    EXPECT_EQ(dialog->field()->placeholderText(), QStringLiteral("Name"));
    EXPECT_TRUE(f.store->alertPending());
    // The spaces around the name are there to be trimmed: "  Sunsets " is saved as "Sunsets".
    dialog->field()->setText(QStringLiteral("  Sunsets "));
    dialog->buttons()[0]->click();
    EXPECT_FALSE(f.store->alertPending());
    ASSERT_EQ(f.store->smartFilters().size(), 1u);
    EXPECT_EQ(f.store->smartFilters()[0].name, QStringLiteral("Sunsets"));

    // Dismissed: nothing saved.
    f.store->smartFilterEdits().promptSaveSmartFilter();
    // Gives the event loop a turn, so that work queued by the first dialog's closing can run
    // before the next one is looked up.
    QTest::qWait(0);
    auto dialogs = f.window->findChildren<AlertDialog*>();
    ASSERT_FALSE(dialogs.isEmpty());
    dialogs.last()->reject();
    // Still the one filter from the first half; a dismissed prompt that saved would make it two.
    EXPECT_EQ(f.store->smartFilters().size(), 1u);
}

TEST(MainWindowTitle, CountsItemsAndSelectionsInTheLocalesDigits) {
    ShellFixture f({}, false);
    // The rows go straight into the database, past the store. The store must reload and then
    // rebuild its displayed list before it can count them.
    f.store->db()->dbQueue().write([](sql::Connection& c) {
        for (int i = 0; i < 1234; ++i)
            test::makeAsset(QStringLiteral("ID%1").arg(i)).insert(c);
    });
    f.store->reloadAll();
    f.store->refreshDisplayed();
    // A fixed locale keeps the comma in "1,234" the same whatever the machine's own settings are.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    ASSERT_EQ(f.store->displayedAssets().size(), 1234u);
    EXPECT_EQ(MainWindowTitle::countText(*f.store, english), QStringLiteral("1,234 items"));
    // One selected item is not announced and the total stays; from two on, the text becomes "2 of
    // 1,234 selected".
    f.store->itemSelection().setSelectedIDs({QStringLiteral("ID1")});
    EXPECT_EQ(MainWindowTitle::countText(*f.store, english), QStringLiteral("1,234 items"));
    f.store->itemSelection().setSelectedIDs({QStringLiteral("ID1"), QStringLiteral("ID2")});
    EXPECT_EQ(MainWindowTitle::countText(*f.store, english), QStringLiteral("2 of 1,234 selected"));
    f.store->setSearchText(QStringLiteral("no such name anywhere"));
    f.store->refreshDisplayed();
    // The selection is emptied because two selected items would otherwise call for the selection
    // text instead of the plain count.
    f.store->itemSelection().setSelectedIDs({});
    EXPECT_EQ(MainWindowTitle::countText(*f.store, english), QStringLiteral("0 items"));
}

// Pins the constants themselves. The first test measures the same 52 and 26 on the real bars, so
// together they catch a changed constant and a bar that ignores it.
TEST(Chrome, BarHeights) {
    EXPECT_EQ(Chrome::topBarHeight, 52);
    EXPECT_EQ(Chrome::statusBarHeight, 26);
}
