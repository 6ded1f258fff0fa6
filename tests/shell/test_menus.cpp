// The menu bar against a store on a fresh library: titles, check marks and enabled states follow the
// store and the preferences; items whose command no subsystem provides are disabled; Ctrl+Backspace in
// a text field edits the text instead of deleting items.
#include "ShellFixture.h"

#include "previews/PreviewController.h"
#include "shell/AppDelegate.h"
#include "shell/BoardToolsHost.h"
#include "shell/MainMenus.h"
#include "shell/ShellPreferences.h"
#include "shell/TopBar.h"
#include "shell/WindowCommands.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "ui/ButtonStyles.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::ShellFixture;

namespace {

// Drives the menu bar through its real actions and reads the results back from the store, the
// window and the registry. State flows one way: a test changes the store, a preference or a
// command's handler, and MainMenus turns that into titles, check marks and enabled states.
// Triggering runs the other way, from an action or key press through the window's CommandRegistry
// to a handler, which here is often a lambda that counts or records. Actions are found by title or
// command id. MainMenus refers to the window and store that ShellFixture owns, so it is built
// after them and released first.
struct MenuFixture : ShellFixture {
    std::unique_ptr<MainMenus> menus;
    // The third argument is the AppDelegate. These tests run without one; the capture toggle test
    // builds its own MainMenus with a delegate because the refusal it checks needs one.
    MenuFixture() { menus = std::make_unique<MainMenus>(*window, *store, nullptr); }
    ~MenuFixture() { menus.reset(); }
    // A title that matches no action records a failure and then returns false. Without that
    // record, an EXPECT_FALSE on a misspelt or renamed title would pass although nothing was
    // tested.
    bool enabled(const QString& title) {
        QAction* item = menus->action(title);
        EXPECT_NE(item, nullptr) << title.toStdString();
        return item && item->isEnabled();
    }
};

// Installs a counting handler for every command another subsystem provides.
void installEveryCommand(CommandRegistry& registry, int* calls) {
    using namespace CommandId;
    // Each install must succeed, so an id that is undeclared or already has a handler fails here.
    // The lambdas keep the raw pointer and share it, so the caller's counter must be alive
    // whenever one of these commands runs.
    for (const QString& id :
         {QString(chooseAndImport), QString(chooseAndImportFolder), QString(captureScreenshot),
          QString(addWatchFolder), QString(newLibrary), QString(openLibrary), QString(rebuildIndexFromFiles),
          QString(writeAllBoardSidecars), QString(makeLibraryPortable), QString(showPromptLibrary),
          QString(retrySyncWait), QString(openRecentLibrary), QString(sendBoardCommand)})
        EXPECT_TRUE(registry.install(id, [calls] { ++*calls; })) << id.toStdString();
}

} // namespace

TEST(Menus, ItemsWithoutTheirSubsystemAreDisabledAndEnabledOnceProvided) {
    MenuFixture f;
    const QStringList provided = {QStringLiteral("Import Files…"),
                                  QStringLiteral("Import Folder…"),
                                  QStringLiteral("Capture Screenshot…"),
                                  QStringLiteral("Add Watched Folder…"),
                                  QStringLiteral("New Library…"),
                                  QStringLiteral("Open Library…"),
                                  QStringLiteral("Rebuild Library from Files"),
                                  QStringLiteral("Back Up Boards to Library Folder"),
                                  QStringLiteral("Make Library Portable…"),
                                  QStringLiteral("Prompt Library")};
    // Checked before anything is installed, which also proves that neither the window nor
    // MainMenus brings a handler of its own for these commands.
    for (const QString& title : provided)
        EXPECT_FALSE(f.enabled(title)) << title.toStdString();
    int calls = 0;
    installEveryCommand(f.window->commands(), &calls);
    f.menus->refresh();
    // Ten titles, each triggered once, must leave calls at 10. Thirteen handlers are installed,
    // but openRecentLibrary, retrySyncWait and sendBoardCommand have no title in this list and so
    // add nothing to the count.
    for (const QString& title : provided) {
        EXPECT_TRUE(f.enabled(title)) << title.toStdString();
        f.menus->action(title)->trigger();
    }
    EXPECT_EQ(calls, provided.size());
    // The import button in the top bar is no menu item, yet it has to come alive with the same
    // installed commands.
    EXPECT_TRUE(f.window->topBar()->importButton()->isEnabled());

    // Shortcuts as Qt writes them.
    EXPECT_EQ(f.menus->action(QStringLiteral("Import Files…"))->shortcut().toString(),
              QStringLiteral("Ctrl+I"));
    EXPECT_EQ(f.menus->action(QStringLiteral("Capture Screenshot…"))->shortcut().toString(),
              QStringLiteral("Ctrl+Alt+4"));
    EXPECT_EQ(f.menus->action(QStringLiteral("Delete from Library…"))->shortcut().toString(),
              QStringLiteral("Ctrl+Backspace"));
    EXPECT_EQ(f.menus->action(QStringLiteral("Ostrel Help"))->shortcut().toString(), QStringLiteral("F1"));
}

// No preview window yet: "Preview" stays disabled however much is focused, and lights up once the
// command is provided.
TEST(Menus, PreviewIsDisabledUntilSomethingPresentsIt) {
    MenuFixture f;
    // An item is both selected and focused before the first check, so the missing handler is the
    // one reason left for Preview to be disabled.
    f.store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    f.store->itemSelection().setSelectedAssetID(QStringLiteral("a"));
    f.menus->refresh();
    EXPECT_FALSE(f.enabled(QStringLiteral("Preview")));
    installPreviewCommands(f.window->commands(), *f.store);
    f.menus->refresh();
    EXPECT_TRUE(f.enabled(QStringLiteral("Preview")));
}

TEST(Menus, ViewOnlyDisablesEveryEditingItemAndLeavesTheOthers) {
    MenuFixture f;
    int calls = 0;
    installEveryCommand(f.window->commands(), &calls);
    installPreviewCommands(f.window->commands(), *f.store);
    // Each editing item first gets what it needs by itself: a folder as the source for Remove from
    // Collection, a search text for Save as Smart Filter, a selected item for Rate and Delete. The
    // view-only reason is then the single difference between the two loops below.
    f.store->setSelection(Sel::folder(QStringLiteral("f")));
    f.store->setSearchText(QStringLiteral("cat"));
    f.store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    f.store->itemSelection().setSelectedAssetID(QStringLiteral("a"));
    f.menus->refresh();
    const QStringList editing = {QStringLiteral("Import Files…"),
                                 QStringLiteral("Import Folder…"),
                                 QStringLiteral("Capture Screenshot…"),
                                 QStringLiteral("Add Watched Folder…"),
                                 QStringLiteral("Save as Smart Filter…"),
                                 QStringLiteral("Rebuild Library from Files"),
                                 QStringLiteral("Back Up Boards to Library Folder"),
                                 QStringLiteral("Make Library Portable…"),
                                 QStringLiteral("Rate"),
                                 QStringLiteral("Remove from Collection"),
                                 QStringLiteral("Delete from Library…")};
    for (const QString& title : editing)
        EXPECT_TRUE(f.enabled(title)) << title.toStdString();
    // No refresh() follows: setting the reason must reach the menus without help. The first loop
    // is the baseline, since an item that was disabled all along would pass the second one for the
    // wrong reason.
    f.store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openInOtherCopy);
    for (const QString& title : editing)
        EXPECT_FALSE(f.enabled(title)) << title.toStdString();
    // View-only must not spread to searching, comparing, switching views, changing libraries or
    // the capture preference. "Hide Sidebar" is looked up under that title because the sidebar is
    // shown at the start.
    for (const QString& title :
         {QStringLiteral("New Library…"), QStringLiteral("Open Library…"), QStringLiteral("Prompt Library"),
          QStringLiteral("Find"), QStringLiteral("Add to Compare"),
          QStringLiteral("File View"), QStringLiteral("Board View"), QStringLiteral("Hide Sidebar"),
          QStringLiteral("Ostrel Help"), QStringLiteral("Capture Shortcut Works in Any App")})
        EXPECT_TRUE(f.enabled(title)) << title.toStdString();
}

TEST(Menus, StatesFollowTheStore) {
    MenuFixture f;
    EXPECT_FALSE(f.enabled(QStringLiteral("Save as Smart Filter…")));
    f.store->setSearchText(QStringLiteral("x"));
    EXPECT_TRUE(f.enabled(QStringLiteral("Save as Smart Filter…")));
    // The search text is cleared before the filter is set, so the rating filter has to enable the
    // item alone and not with the help of the text.
    f.store->setSearchText(QString());
    AssetFilter filter;
    filter.minRating = 3;
    f.store->setActiveFilter(filter);
    EXPECT_TRUE(f.enabled(QStringLiteral("Save as Smart Filter…")));

    // Nothing displayed, nothing focused: no preview, no select-all, no compare, no rating.
    installPreviewCommands(f.window->commands(), *f.store);
    EXPECT_FALSE(f.enabled(QStringLiteral("Preview")));
    EXPECT_FALSE(f.enabled(QStringLiteral("Select All Items")));
    EXPECT_FALSE(f.enabled(QStringLiteral("Add to Compare")));
    EXPECT_FALSE(f.enabled(QStringLiteral("Rate")));
    // Only the selected ids are set and no asset is focused, so compare and rating have to work
    // from the selection by itself.
    f.store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_TRUE(f.enabled(QStringLiteral("Add to Compare")));
    EXPECT_TRUE(f.enabled(QStringLiteral("Rate")));
    // The remove item needs a collection as the source.
    EXPECT_FALSE(f.enabled(QStringLiteral("Remove from Collection")));
    f.store->setSelection(Sel::folder(QStringLiteral("c")));
    // The ids are set again after the source changes, so the check does not depend on whether a
    // new source keeps the old selection.
    f.store->itemSelection().setSelectedIDs({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_TRUE(f.enabled(QStringLiteral("Remove from Collection")));

    // Delete asks through the store's pending request, which the window confirms.
    f.menus->action(QStringLiteral("Delete from Library…"))->trigger();
    // Triggering the item only files a request holding the two selected ids, a and b. The assert
    // guards the access to the optional on the next line, and cancelling afterwards drops the
    // request before the rest of the test goes on.
    ASSERT_TRUE(f.store->pendingDelete().has_value());
    EXPECT_EQ(f.store->pendingDelete()->ids.size(), 2);
    f.store->deletion().cancelPendingDelete();

    // Open Recent names the library folder.
    QMenu* recent = f.menus->menu(QStringLiteral("Open Recent"));
    ASSERT_NE(recent, nullptr);
    f.menus->refresh();
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("Library"));
    EXPECT_FALSE(recent->actions()[0]->isEnabled()); // switching libraries is not built here
}

TEST(Menus, BoardViewTitlesAndArrangeFollowTheBoardSelection) {
    MenuFixture f;
    int calls = 0;
    installEveryCommand(f.window->commands(), &calls);
    // The board needs a collection that really exists, so this test uses the id addFolder returns
    // where others use a made-up one. The assert on boardIsOpen() ends the test early, because the
    // titles below depend on an open board.
    const QString id = f.store->collections().addFolder(QStringLiteral("Board"), std::nullopt);
    f.store->display().setViewMode(ViewMode::board);
    f.store->setSelection(Sel::folder(id));
    f.menus->refresh();
    ASSERT_TRUE(f.store->display().boardIsOpen());
    struct Case {
        bool any;
        int cards, elements;
        QString title;
        bool deleteEnabled;
    };
    // The counts are cards, then elements. With 0 and 2 the title speaks of the board and library
    // deletion is off, since no card is selected; with 2 and 0 it speaks of the collection; with 1
    // and 1 it is the neutral title, and the single card is enough to keep deletion enabled.
    for (const Case& c : {Case{true, 0, 2, QStringLiteral("Remove from Board"), false},
                          Case{true, 2, 0, QStringLiteral("Remove from Collection"), true},
                          Case{true, 1, 1, QStringLiteral("Remove Selection"), true}}) {
        f.store->itemSelection().setBoardSelection(c.any, c.cards, c.elements);
        EXPECT_EQ(f.menus->removeTitle(), c.title);
        // Looking the action up under the expected title shows that the item itself was renamed,
        // not just that removeTitle() answers correctly.
        EXPECT_TRUE(f.enabled(c.title));
        EXPECT_EQ(f.enabled(QStringLiteral("Delete from Library…")), c.deleteEnabled);
    }
    EXPECT_TRUE(f.enabled(QStringLiteral("Bring to Front")));
    EXPECT_TRUE(f.enabled(QStringLiteral("Text Note")));
    f.menus->action(QStringLiteral("Fit to View"))->trigger();
    // Fit to View is the one item triggered in this test. It reaches the board through a command
    // with a counting handler, so the count is exactly 1.
    EXPECT_EQ(calls, 1);
    f.store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_FALSE(f.enabled(QStringLiteral("Bring to Front")));
    EXPECT_FALSE(f.enabled(QStringLiteral("Text Note")));
}

// The Edit menu carries the open board's Undo and Redo, enabled as its history allows, and sends them
// to the board as Ctrl+Z and Ctrl+Shift+Z do on the canvas.
TEST(Menus, UndoAndRedoFollowTheBoardsHistory) {
    MenuFixture f;
    QList<BoardCommand> sent;
    // This form of install takes a handler that receives the command's argument as a QVariant,
    // with the remaining parts left empty. Each BoardCommand is copied into the list in the order
    // it was sent, which the last check compares.
    ASSERT_TRUE(f.window->commands().install(
        CommandId::sendBoardCommand,
        {[&sent](const QVariant& command) { sent << command.value<BoardCommand>(); }, {}, {}, {}}));
    BoardBridge& history = f.store->boards().bridge();
    QAction* undo = f.menus->action(QStringLiteral("Undo"));
    QAction* redo = f.menus->action(QStringLiteral("Redo"));
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_EQ(undo->shortcut().toString(), QStringLiteral("Ctrl+Z"));
    EXPECT_EQ(redo->shortcut().toString(), QStringLiteral("Ctrl+Shift+Z"));
    // value(0) yields a null pointer for an empty menu, so that case fails the comparison instead
    // of reading past the end of the list.
    EXPECT_EQ(f.menus->menu(QStringLiteral("&Edit"))->actions().value(0), undo);

    history.setHistory(true, true);
    EXPECT_FALSE(undo->isEnabled()) << "file view: the board's history is not what Ctrl+Z edits";
    const QString id = f.store->collections().addFolder(QStringLiteral("Board"), std::nullopt);
    f.store->display().setViewMode(ViewMode::board);
    f.store->setSelection(Sel::folder(id));
    ASSERT_TRUE(f.store->display().boardIsOpen());
    struct Case {
        bool canUndo, canRedo;
    };
    // The mixed cases show that the two items do not share one state: {true, false} must enable
    // Undo and leave Redo off, and {false, true} the reverse. The last case leaves both enabled,
    // as the triggers after the loop require.
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        history.setHistory(c.canUndo, c.canRedo); // the menu follows without being opened
        EXPECT_EQ(undo->isEnabled(), c.canUndo);
        EXPECT_EQ(redo->isEnabled(), c.canRedo);
    }
    undo->trigger();
    redo->trigger();
    EXPECT_EQ(sent, (QList<BoardCommand>{BoardCommands::Undo{}, BoardCommands::Redo{}}));
}

TEST(Menus, SidebarItemAlternatesAndTheCaptureToggleFollowsItsPreference) {
    MenuFixture f;
    // The pointer is kept for the whole test because the title it was found under changes with
    // each trigger.
    QAction* sidebar = f.menus->action(QStringLiteral("Hide Sidebar"));
    ASSERT_NE(sidebar, nullptr);
    sidebar->trigger();
    EXPECT_FALSE(f.window->sidebarShown());
    EXPECT_EQ(sidebar->text(), QStringLiteral("Show Sidebar"));
    sidebar->trigger();
    EXPECT_EQ(sidebar->text(), QStringLiteral("Hide Sidebar"));

    QAction* capture = f.menus->action(QStringLiteral("Capture Shortcut Works in Any App"));
    EXPECT_TRUE(capture->isChecked());

    // Offscreen there is no global shortcut: turning it on again is refused with the toast.
    ShellFixture g;
    AppDelegate delegate;
    delegate.setStore(g.store.get());
    MainMenus withDelegate(*g.window, *g.store, &delegate);
    QAction* toggle = withDelegate.action(QStringLiteral("Capture Shortcut Works in Any App"));
    toggle->trigger(); // off
    EXPECT_FALSE(ShellPreferences::captureAnywhere(g.store->prefs()));
    // A checkable QAction flips its mark before its handler runs, so a refusal has to put the mark
    // back. The mark, the stored preference and the toast are checked one by one, as any of them
    // could be left behind.
    toggle->trigger(); // on: refused here
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(ShellPreferences::captureAnywhere(g.store->prefs()));
    ASSERT_TRUE(g.store->toast().has_value());
    EXPECT_TRUE(g.store->toast()->contains(QStringLiteral("Ctrl+Alt+4")));
}

TEST(Menus, BoardToolsItemAndToggleShowTheToolsBesideTheBoardOnly) {
    MenuFixture f;
    // A bare widget takes the place of the tools, so the widths measured below come from the
    // window's layout and not from any content.
    auto* panel = new QWidget;
    f.window->setBoardInspector(panel);
    f.window->resize(1200, 800);
    f.window->show();
    QAction* item = f.menus->action(QStringLiteral("Hide Board Tools"));
    ASSERT_NE(item, nullptr);
    QWidget* column = f.window->boardTools().column();
    QToolButton* toggle = f.window->boardTools().toggle();

    // File view: no column, no toggle, nothing to flip.
    EXPECT_FALSE(item->isEnabled());
    // isVisibleTo asks whether the widget would show whenever the window does, so the answer rests
    // on the widget's own hidden state and that of its parents up to the window.
    EXPECT_FALSE(column->isVisibleTo(f.window.get()));
    EXPECT_FALSE(toggle->isVisibleTo(f.window.get()));

    // Board view (with or without a collection): the tools 300 wide beside the board, shown at first.
    f.store->display().setViewMode(ViewMode::board);
    f.menus->refresh();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(f.window->boardToolsShown());
    EXPECT_TRUE(column->isVisibleTo(f.window.get()));
    EXPECT_EQ(column->width(), 300);
    EXPECT_EQ(panel->width(), 300);
    EXPECT_TRUE(toggle->isVisibleTo(f.window.get()));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Hide Board Tools"));
    // Layout changes are posted as events, so they are processed before any geometry is read.
    QApplication::processEvents();
    // The toggle sits 10 in from the board's top-trailing corner.
    const QRect board = f.window->detailArea()->geometry();
    // Both sides use QRect's inclusive edges, so no correction by one is needed. For a board
    // covering x 0 to 899 with its top at 0, the toggle's top right pixel is at (889, 10).
    EXPECT_EQ(toggle->geometry().topRight(), QPoint(board.right() - 10, board.top() + 10));

    item->trigger();
    EXPECT_FALSE(f.window->boardToolsShown());
    EXPECT_FALSE(column->isVisibleTo(f.window.get())); // reduced motion: at once
    EXPECT_EQ(item->text(), QStringLiteral("Show Board Tools"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show Board Tools"));

    // The button and the menu item work one switch: a click here has to rename the item as well,
    // just as triggering the item changed the button's tooltip above.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(f.window->boardToolsShown());
    EXPECT_TRUE(column->isVisibleTo(f.window.get()));
    EXPECT_EQ(item->text(), QStringLiteral("Hide Board Tools"));

    // Hidden in board view stays hidden across file view and back, as one switch for the window.
    item->trigger();
    f.store->display().setViewMode(ViewMode::file);
    f.store->display().setViewMode(ViewMode::board);
    EXPECT_FALSE(column->isVisibleTo(f.window.get()));

    // With motion, the panel slides: the column narrows over 0.2 seconds, then goes.
    f.system.setReduceMotion(false);
    item->trigger();
    EXPECT_TRUE(column->isVisibleTo(f.window.get()));
    // The tools were hidden, so this trigger opens them: the column is visible at once but still
    // narrower than its full 300.
    EXPECT_LT(column->width(), 300);
    EXPECT_TRUE(waitFor([&] { return column->width() == 300; }));
    item->trigger();
    // On the way out the column stays visible until the slide has ended, so visibility and not
    // width marks the finish.
    EXPECT_TRUE(waitFor([&] { return !column->isVisibleTo(f.window.get()); }));
    EXPECT_EQ(panel->width(), 300); // carried out whole, never squeezed
}

// Ctrl+Q quits from any of the program's windows: the preview window, for one, has no menus of its own.
TEST(Menus, QuitAnswersInEveryWindowOfTheProgram) {
    MenuFixture f;
    f.window->show();
    // A window without a parent lies outside the main window's widget tree, so a shortcut limited
    // to the main window would not answer here. It must be the active window when the key arrives,
    // hence the assert below.
    QWidget preview(nullptr, Qt::Window);
    preview.show();
    preview.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
    QAction* quit = f.menus->action(QStringLiteral("Quit"));
    ASSERT_TRUE(quit);
    // The platform's quit keys (the offscreen test platform has none); the action keeps its reach.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy triggered(quit, &QAction::triggered);
    QTest::keyClick(&preview, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1);
}

TEST(Menus, CtrlBackspaceInTheSearchFieldEditsTextAndLeavesItemsAlone) {
    MenuFixture f;
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->activateWindow();
    f.store->setSelection(Sel::folder(QStringLiteral("c")));
    // With an item selected in a collection the delete item has something to act on, so a key that
    // slipped past the field would leave a pending request.
    f.store->itemSelection().setSelectedIDs({QStringLiteral("a")});
    QLineEdit* edit = f.window->topBar()->searchField()->lineEdit();
    edit->setFocus();
    edit->setText(QStringLiteral("red fox"));
    // Position 4 in "red fox" lies just before the f, so the key removes "red " and leaves "fox".
    edit->setCursorPosition(4);
    QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("fox"));
    EXPECT_FALSE(f.store->pendingDelete().has_value());
}

// The notes and the prompt are many-line editors; each kind of text field keeps the key for its own
// editing: the text before the insertion point on its line goes, the items stay.
TEST(Menus, CtrlBackspaceInEveryKindOfTextFieldEditsTheLineAndLeavesItemsAlone) {
    enum class Kind { plain, rich, readOnly };
    struct Case {
        Kind kind;
        QString expected;
    };
    // The cursor stands after "red " on the second line, so an editable field keeps "first line"
    // whole and ends with "fox". The read-only field keeps its text, and the key still must not
    // fall through to the items.
    const Case cases[] = {{Kind::plain, QStringLiteral("first line\nfox")},
                          {Kind::rich, QStringLiteral("first line\nfox")},
                          {Kind::readOnly, QStringLiteral("first line\nred fox")}};
    for (const Case& c : cases) {
        // Each kind gets a fresh window and store, so a request left by one case cannot show up in
        // the next.
        MenuFixture f;
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        QWidget* field = nullptr;
        if (c.kind == Kind::rich) {
            auto* edit = new QTextEdit(holder);
            edit->setPlainText(QStringLiteral("first line\nred fox"));
            // Block numbers start at 0, so 1 is the second line. The cursor begins at the start of
            // that block and moves 4 characters right, to just before "fox".
            QTextCursor cursor(edit->document()->findBlockByNumber(1));
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
            edit->setTextCursor(cursor);
            field = edit;
        } else {
            auto* edit = new QPlainTextEdit(holder);
            edit->setPlainText(QStringLiteral("first line\nred fox"));
            edit->setReadOnly(c.kind == Kind::readOnly);
            QTextCursor cursor(edit->document()->findBlockByNumber(1));
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
            edit->setTextCursor(cursor);
            field = edit;
        }
        layout->addWidget(field);
        f.window->setInspector(holder);
        f.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
        f.window->activateWindow();
        f.store->setSelection(Sel::folder(QStringLiteral("c")));
        f.store->itemSelection().setSelectedIDs({QStringLiteral("a")});
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
        // The cast must match the class created above for this kind: QTextEdit and QPlainTextEdit
        // have no common base that offers toPlainText().
        const QString text = c.kind == Kind::rich ? static_cast<QTextEdit*>(field)->toPlainText()
                                                  : static_cast<QPlainTextEdit*>(field)->toPlainText();
        EXPECT_EQ(text, c.expected) << int(c.kind);
        EXPECT_FALSE(f.store->pendingDelete().has_value()) << int(c.kind);
    }
}

TEST(Menus, AnInstalledCommandShowsInItsMenuWithItsShortcutAndFollowsItsEnabledState) {
    MenuFixture f;
    CommandRegistry& registry = f.window->commands();
    QAction* prompts = f.menus->commandAction(CommandId::showPromptLibrary);
    ASSERT_NE(prompts, nullptr);
    EXPECT_TRUE(f.menus->menu(QStringLiteral("&File"))->actions().contains(prompts));
    EXPECT_EQ(prompts->text(), QStringLiteral("Prompt Library"));
    EXPECT_EQ(prompts->shortcut().toString(), QStringLiteral("Ctrl+Shift+L"));
    EXPECT_FALSE(prompts->isEnabled()); // declared, not provided

    bool ready = false;
    int shown = 0;
    // The second lambda is the command's own enabled test. It reads ready by reference, but
    // changing that variable notifies nobody, so the item follows only when the menus next
    // evaluate it.
    ASSERT_TRUE(registry.install(
        CommandId::showPromptLibrary, [&] { ++shown; }, [&] { return ready; }));
    EXPECT_FALSE(prompts->isEnabled());
    ready = true;
    f.store->setSearchText(QStringLiteral("x")); // any change the menus read
    EXPECT_TRUE(prompts->isEnabled());

    // The shortcut runs it while enabled, and not once it is disabled again.
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->activateWindow();
    QTest::keyClick(f.window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown, 1);
    ready = false;
    // Clearing the text is once more a change that makes the menus ask again. After it both routes
    // are closed: the key press does nothing and trigger() returns false, so shown stays at 1.
    f.store->setSearchText(QString());
    EXPECT_FALSE(prompts->isEnabled());
    QTest::keyClick(f.window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(registry.trigger(CommandId::showPromptLibrary));
    EXPECT_EQ(shown, 1);

    // A command that needs a writable library follows the view-only state on top of its own.
    ASSERT_TRUE(registry.install(CommandId::addWatchFolder, [] {}));
    EXPECT_TRUE(f.menus->commandAction(CommandId::addWatchFolder)->isEnabled());
    f.store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_FALSE(f.menus->commandAction(CommandId::addWatchFolder)->isEnabled());
}

TEST(Menus, UnknownAndSecondInstallsAreRefused) {
    MenuFixture f;
    CommandRegistry& registry = f.window->commands();
    int calls = 0;
    // An id outside the declared set is turned away by install, trigger and invoke alike through a
    // false result, so a caller can learn of a wrong id from the return value.
    EXPECT_FALSE(registry.install(QStringLiteral("noSuchCommand"), [&] { ++calls; }));
    EXPECT_FALSE(registry.isDeclared(QStringLiteral("noSuchCommand")));
    EXPECT_FALSE(registry.trigger(QStringLiteral("noSuchCommand")));
    EXPECT_FALSE(registry.invoke(QStringLiteral("noSuchCommand")));
    // The shell installed its own commands with the menus; a second handler does not replace one.
    EXPECT_FALSE(registry.install(CommandId::toggleSidebar, [&] { ++calls; }));
    // The sidebar hides and calls stays 0, which shows that the first handler still runs and the
    // refused one was not kept beside it.
    f.menus->commandAction(CommandId::toggleSidebar)->trigger();
    EXPECT_FALSE(f.window->sidebarShown());
    EXPECT_EQ(calls, 0);
}

TEST(Menus, EveryDeclaredMenuCommandHasItsItem) {
    MenuFixture f;
    // These commands are declared but reached from elsewhere than a menu, so commandAction() has
    // to return null for them.
    const QStringList outsideMenus = {CommandId::openRecentLibrary, CommandId::retrySyncWait,
                                      CommandId::sendBoardCommand};
    for (const CommandSpec& spec : windowCommandSpecs()) {
        QAction* item = f.menus->commandAction(spec.id);
        // The comparison works in both directions: a menu command without an item fails, and so
        // does one of the listed ids that has gained an item.
        EXPECT_EQ(item == nullptr, outsideMenus.contains(spec.id)) << spec.id.toStdString();
    }
    // For these two commands commandAction() must give a particular entry; for rating that is "No
    // Rating", not the "Rate" item whose enabled state other tests read.
    EXPECT_EQ(f.menus->commandAction(CommandId::rateSelection)->text(), QStringLiteral("No Rating"));
    EXPECT_EQ(f.menus->commandAction(CommandId::arrange)->text(), QStringLiteral("Text Note"));
}
