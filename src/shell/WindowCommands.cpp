/*
 * Lists the main window's commands and gives the shell's own ones their behaviour. This happens in
 * two stages: declaring registers each spec, and installing attaches an action and, for some
 * commands, an enabled test, a toggle state or a changing title. The installed callbacks keep no
 * copy of the view mode or selection; they ask the store, window and registry each time they run.
 * Several commands split on the view mode: outside board view they call a domain of the store, and
 * in board view they send a BoardCommand through the registry's sendBoardCommand entry, which has
 * an effect once a canvas has installed it.
 */
#include "shell/WindowCommands.h"

#include "platform/Notifications.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/ShellPreferences.h"
#include "store/LibraryStore.h"
#include "store/BoardCommand.h"
#include "store/StoreBoards.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "store/StoreMemberships.h"
#include "store/StoreSmartFilters.h"
#include "ui/CommandIds.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace ostrel {

namespace {

// The order of a QSet is unspecified, so the list does not follow the order on screen or the order
// of selecting.
QStringList idList(const QSet<QString>& ids) {
    return QStringList(ids.begin(), ids.end());
}

// Sends a board command through the bridge the open board canvas installs; false when there is none.
bool sendToBoard(CommandRegistry& registry, BoardCommand command) {
    // Callers pass one concrete command such as BoardCommands::Undo{}. It converts to BoardCommand
    // at the call, so the QVariant holds the common type and the receiver can unpack every command
    // the same way.
    return registry.invoke(CommandId::sendBoardCommand, QVariant::fromValue(std::move(command)));
}

} // namespace

const std::vector<CommandSpec>& windowCommandSpecs() {
    using namespace CommandId;
    // Gives the positional flag in the rows below a readable name. Rows that stop before it keep
    // the default of CommandSpec.
    const bool writable = true;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Rows using a QKeySequence standard key take the platform's own binding, while the
    // others spell out a fixed combination.
    static const std::vector<CommandSpec> specs = {
        {chooseAndImport, QStringLiteral("Import Files…"), Qt::CTRL | Qt::Key_I, writable},
        {chooseAndImportFolder, QStringLiteral("Import Folder…"), Qt::CTRL | Qt::SHIFT | Qt::Key_I, writable},
        {captureScreenshot, QStringLiteral("Capture Screenshot…"), Qt::CTRL | Qt::ALT | Qt::Key_4, writable},
        {captureAnywhere, QStringLiteral("Capture Shortcut Works in Any App"), {}, false, true},
        {addWatchFolder, QStringLiteral("Add Watched Folder…"), {}, writable},
        {promptSaveSmartFilter, QStringLiteral("Save as Smart Filter…"), {}, writable},
        {newLibrary, QStringLiteral("New Library…"), Qt::CTRL | Qt::SHIFT | Qt::Key_N},
        {openLibrary, QStringLiteral("Open Library…"), Qt::CTRL | Qt::SHIFT | Qt::Key_O},
        {openRecentLibrary, QStringLiteral("Open Recent"), {}},
        {rebuildIndexFromFiles, QStringLiteral("Rebuild Library from Files"), {}, writable},
        {writeAllBoardSidecars, QStringLiteral("Back Up Boards to Library Folder"), {}, writable},
        {makeLibraryPortable, QStringLiteral("Make Library Portable…"), {}, writable},
        {showPromptLibrary, QStringLiteral("Prompt Library"), Qt::CTRL | Qt::SHIFT | Qt::Key_L},
        {closeWindow, QStringLiteral("Close Window"), QKeySequence::Close},
        {quit, QStringLiteral("Quit"), QKeySequence::Quit},
        {undo, QStringLiteral("Undo"), QKeySequence::Undo},
        {redo, QStringLiteral("Redo"), Qt::CTRL | Qt::SHIFT | Qt::Key_Z},
        {find, QStringLiteral("Find"), QKeySequence::Find},
        {previewSelected, QStringLiteral("Preview"), Qt::CTRL | Qt::Key_Y},
        {selectAll, QStringLiteral("Select All Items"), {}},
        {addSelectionToCompare, QStringLiteral("Add to Compare"), Qt::CTRL | Qt::SHIFT | Qt::Key_C},
        {rateSelection, QStringLiteral("Rate"), {}, writable},
        {removeSelection, QStringLiteral("Remove from Collection"), {}, writable},
        {deleteSelection, QStringLiteral("Delete from Library…"), Qt::CTRL | Qt::Key_Backspace, writable},
        {fileView, QStringLiteral("File View"), Qt::CTRL | Qt::Key_1},
        {boardView, QStringLiteral("Board View"), Qt::CTRL | Qt::Key_2},
        {toggleSidebar, QStringLiteral("Hide Sidebar"), Qt::CTRL | Qt::ALT | Qt::Key_S},
        {toggleBoardTools, QStringLiteral("Hide Board Tools"), {}},
        {arrange, QStringLiteral("Arrange"), {}, writable},
        {showHelp, QStringLiteral("Ostrel Help"), QKeySequence::HelpContents},
        {retrySyncWait, QStringLiteral("Try Again"), {}},
        {sendBoardCommand, QStringLiteral("Board Command"), {}},
    };
    return specs;
}

void declareWindowCommands(CommandRegistry& registry) {
    for (const CommandSpec& spec : windowCommandSpecs())
        registry.declare(spec);
}

void installShellCommands(CommandRegistry& registry, MainWindow& window, LibraryStore& store,
                          AppDelegate* delegate) {
    using namespace CommandId;
    // A QPointer turns null when the delegate is destroyed, so one test in each callback covers
    // both a delegate that was never given and one that has gone. The window, store and registry
    // are captured by reference and must outlive the installed commands.
    const QPointer<AppDelegate> app(delegate);
    // These three tests are copied into the callbacks below and evaluated when those run, not at
    // install time. The bridge test lets a command stay disabled until a canvas has installed its
    // receiver.
    auto board = [&store] { return store.viewMode() == ViewMode::board; };
    auto hasSelected = [&store] { return !store.selectedIDs().isEmpty(); };
    auto bridge = [&registry] { return registry.isInstalled(CommandId::sendBoardCommand); };

    // The braces hold, in order, the action, the enabled test, the toggle state and the changing
    // title; an empty pair leaves that slot unset.
    registry.install(captureAnywhere, {[&store, app](const QVariant&) {
                                           // The new value is the opposite of the stored
                                           // preference at the moment of the click, so it agrees
                                           // with the state callback below, which reads the same
                                           // preference.
                                           const bool on = !ShellPreferences::captureAnywhere(store.prefs());
                                           if (app)
                                               app->setCaptureAnywhere(on);
                                           else
                                               ShellPreferences::setCaptureAnywhere(store.prefs(), on);
                                       },
                                       {},
                                       [&store] { return ShellPreferences::captureAnywhere(store.prefs()); },
                                       {}});
    // Enabled when there is something to save: an active filter, a search text or both.
    registry.install(
        promptSaveSmartFilter, [&store] { store.smartFilterEdits().promptSaveSmartFilter(); },
        [&store] { return store.activeFilter().isActive() || !store.searchText().isEmpty(); });
    registry.install(closeWindow, [] {
        // Closes whichever window of the application is active, which need not be the main one.
        // The pointer is null while no window of the application is active, and the command then
        // does nothing.
        if (QWidget* active = QApplication::activeWindow()) active->close();
    });
    registry.install(quit, [app] {
        if (app)
            app->requestQuit();
        else
            QCoreApplication::exit(0);
    });

    // Find: the help window's own search while it is the key window, else the search field.
    registry.install(find, [app, &store] {
        if (app && app->auxWindowIsKey()) {
            Notifications::postHelpFind();
            return;
        }
        store.requestSearchFocus();
    });
    // Undo and redo in board view: the open board's history, through the bridge. The canvas takes the
    // same keys itself while it has the focus; text fields keep theirs for their own text.
    const auto boardHistory = [&store, board, bridge](bool undoing) {
        // Both commands share this test and differ in the last condition. With a board open, the
        // bridge installed, one step to undo and none to redo, Undo is enabled and Redo is not.
        const BoardBridge& history = store.boards().bridge();
        return board() && bridge() && store.display().boardIsOpen() &&
               (undoing ? history.canUndo() : history.canRedo());
    };
    registry.install(
        undo, [&registry] { sendToBoard(registry, BoardCommands::Undo{}); },
        [boardHistory] { return boardHistory(true); });
    registry.install(
        redo, [&registry] { sendToBoard(registry, BoardCommands::Redo{}); },
        [boardHistory] { return boardHistory(false); });
    registry.install(
        selectAll, [&store] { store.itemSelection().selectAll(); },
        [&store, board] {
            // An open board is enough in board view, whatever is on it; otherwise at least one
            // asset must be displayed.
            return board() ? store.display().boardIsOpen() : !store.displayedAssets().empty();
        });
    registry.install(
        addSelectionToCompare, [&store] { store.display().addSelectionToCompare(); }, hasSelected);
    registry.install(rateSelection,
                     {[&store](const QVariant& rating) { store.itemEdits().rateSelection(rating.toInt()); },
                      hasSelected,
                      {},
                      {}});
    // In board view the remove and delete items act on the board's selection through the bridge.
    registry.install(
        removeSelection,
        {[&store, &registry, board](const QVariant&) {
             // The mode is read again when the command runs, so the action follows the view
             // showing at that moment.
             if (board()) {
                 sendToBoard(registry, BoardCommands::RemoveFromBoard{});
                 return;
             }
             store.memberships().removeFromCurrentCollection(idList(store.selectedIDs()), false);
         },
         [&store, board, bridge, hasSelected] {
             // The sidebar selection must be a folder in both views. Beyond that, board view needs
             // a board selection and an installed bridge, and otherwise an item must be selected.
             // Five selected items with no folder chosen still leave the command disabled.
             const bool inCollection = store.selection() && store.selection()->kind == Sel::Kind::folder;
             return inCollection && (board() ? store.boardHasSelection() && bridge() : hasSelected());
         },
         {},
         [&store, board] {
             if (!board()) return QStringLiteral("Remove from Collection");
             // The order of the tests decides the title. No cards and 3 elements give "Remove from
             // Board", 2 cards and no elements give "Remove from Collection", and 2 cards with 3
             // elements give "Remove Selection". With nothing selected the first test wins.
             if (store.boardSelectedCardCount() <= 0) return QStringLiteral("Remove from Board");
             if (store.boardSelectedElementCount() <= 0) return QStringLiteral("Remove from Collection");
             return QStringLiteral("Remove Selection");
         }});
    registry.install(
        deleteSelection,
        [&store, &registry, board] {
            if (board()) {
                sendToBoard(registry, BoardCommands::DeleteFromLibrary{});
                return;
            }
            store.deletion().requestDeleteFromLibrary(idList(store.selectedIDs()));
        },
        [&store, board, bridge, hasSelected] {
            // On a board at least one card must be selected. A selection made up of elements alone
            // can be removed from the board but leaves this command disabled.
            return board() ? store.boardSelectedCardCount() >= 1 && bridge() : hasSelected();
        });

    registry.install(fileView, [&store] { store.display().setViewMode(ViewMode::file); });
    registry.install(boardView, [&store] { store.display().setViewMode(ViewMode::board); });
    // The action and the title both ask the window for its current state, so the title stays right
    // when the sidebar is shown or hidden by another route.
    registry.install(toggleSidebar,
                     {[&window](const QVariant&) { window.setSidebarShown(!window.sidebarShown()); },
                      {},
                      {},
                      [&window] {
                          return window.sidebarShown() ? QStringLiteral("Hide Sidebar")
                                                       : QStringLiteral("Show Sidebar");
                      }});
    // The board tools panel exists only beside the board.
    registry.install(toggleBoardTools,
                     {[&window](const QVariant&) { window.setBoardToolsShown(!window.boardToolsShown()); },
                      board,
                      {},
                      [&window] {
                          return window.boardToolsShown() ? QStringLiteral("Hide Board Tools")
                                                          : QStringLiteral("Show Board Tools");
                      }});

    // Every Arrange item sends its board command to the open board.
    registry.install(arrange, {[&store, &registry](const QVariant& command) {
                                   // Checked here as well as in the enabled test, so a command
                                   // invoked with no board open is dropped. The argument is
                                   // forwarded as it came, so the caller must already have wrapped
                                   // a BoardCommand in it, as sendToBoard does.
                                   if (store.display().boardIsOpen())
                                       registry.invoke(CommandId::sendBoardCommand, command);
                               },
                               [&store, bridge] { return store.display().boardIsOpen() && bridge(); },
                               {},
                               {}});

    registry.install(showHelp, [app] {
        if (app) app->showHelp();
    });
}

} // namespace ostrel
