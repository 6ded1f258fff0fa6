/*
 * Turns a static description of the menu bar into Qt menus and keeps each placed item in step with
 * the command behind it. The constructor installs the shell's commands first, then walks the
 * description, and every placed action is remembered with its command id in placed_. From then on
 * control runs two ways: a triggered action passes its id and argument to the registry, while
 * signals from the store, the window and the registry lead to refresh, which reads enabled state,
 * text and check marks back. The recent libraries are rebuilt on each refresh instead of being
 * tracked. An application-wide event filter takes Ctrl+Backspace away from the menu shortcuts
 * while a text field of the main window is being edited.
 */
#include "shell/MainMenus.h"

#include "shell/MainWindow.h"
#include "shell/MainWindowTitle.h"
#include "shell/WindowCommands.h"
#include "store/LibraryStore.h"
#include "store/BoardCommand.h"
#include "store/StoreBoards.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>

namespace ostrel {

// One place in the menu bar: an item running a command (with an argument and a title of its own when
// several items share the command), a separator, a sub-menu whose state follows a command, or the
// recent libraries.
struct MenuEntry {
    enum class Kind { command, separator, submenu, recentLibraries };
    Kind kind = Kind::command;
    // Registry id of the command. Separators leave it empty; for a sub-menu it only drives the
    // enabled state, since opening the sub-menu triggers nothing.
    QString command;
    // Handed unchanged to the command when the item is chosen; an invalid QVariant means the
    // command takes none.
    QVariant argument;
    // Empty means that the item shows the command's own text and follows it when that changes.
    QString title;
    // Filled only for a sub-menu; place descends into it, so nesting may go deeper than one level.
    std::vector<MenuEntry> entries;
};

namespace {

using Kind = MenuEntry::Kind;

// The title stays empty on purpose: place and refresh read that as "use the registry's text".
MenuEntry item(const QString& command) {
    return {Kind::command, command, {}, {}, {}};
}

// For commands that appear more than once, where the registry's single text could not tell the
// items apart.
MenuEntry titled(const QString& title, const QString& command, QVariant argument) {
    return {Kind::command, command, std::move(argument), title, {}};
}

MenuEntry separator() {
    return {Kind::separator, {}, {}, {}, {}};
}

MenuEntry submenu(const QString& title, const QString& command, std::vector<MenuEntry> entries) {
    return {Kind::submenu, command, {}, title, std::move(entries)};
}

// Board items all run the one arrange command and differ only in the BoardCommand wrapped in the
// argument. The title is read as UTF-8 because some of them contain an ellipsis character.
MenuEntry board(const char* title, BoardCommand command) {
    return titled(QString::fromUtf8(title), CommandId::arrange, QVariant::fromValue(std::move(command)));
}

struct Menu {
    QString title;
    std::vector<MenuEntry> entries;
};

// The menu bar in order. Titles come from the registry (WindowCommands.cpp) unless an item has its own.
const std::vector<Menu>& menuBar() {
    using namespace CommandId;
    namespace B = BoardCommands;
    using K = CanvasElementKind;
    using A = AlignKind;
    // Built on the first call and shared afterwards, so callers may hold references into it. The
    // data is constant; whatever changes at run time lives in the actions, not here.
    static const std::vector<Menu> menus = [] {
        std::vector<MenuEntry> stars;
        const QStringList titles = {QStringLiteral("No Rating"), QStringLiteral("★"),
                                    QStringLiteral("★★"),        QStringLiteral("★★★"),
                                    QStringLiteral("★★★★"),      QStringLiteral("★★★★★")};
        // The index into the titles is the rating itself: index 0 gives "No Rating" with argument
        // 0, index 3 gives three stars with argument 3. Reordering the titles would therefore
        // change what each item sets.
        for (int rating = 0; rating < titles.size(); ++rating)
            stars.push_back(titled(titles[rating], rateSelection, rating));
        return std::vector<Menu>{
            {QStringLiteral("&File"),
             {item(chooseAndImport),
              item(chooseAndImportFolder),
              item(captureScreenshot),
              item(captureAnywhere),
              item(addWatchFolder),
              item(promptSaveSmartFilter),
              separator(),
              item(newLibrary),
              item(openLibrary),
              {Kind::recentLibraries, openRecentLibrary, {}, QStringLiteral("Open Recent"), {}},
              item(rebuildIndexFromFiles),
              item(writeAllBoardSidecars),
              item(makeLibraryPortable),
              separator(),
              item(showPromptLibrary),
              separator(),
              item(closeWindow),
              item(quit)}},
            {QStringLiteral("&Edit"),
             {item(undo), item(redo), separator(), item(find), separator(), item(previewSelected),
              item(selectAll), item(addSelectionToCompare),
              submenu(QStringLiteral("Rate"), rateSelection, stars), separator(), item(removeSelection),
              item(deleteSelection)}},
            {QStringLiteral("&View"),
             {item(fileView), item(boardView), separator(), item(toggleSidebar), item(toggleBoardTools)}},
            {QStringLiteral("&Arrange"),
             {submenu(QStringLiteral("Insert"), arrange,
                      {board("Text Note", B::Add{K::note}), board("Color Swatch", B::Add{K::swatch}),
                       board("Link", B::Add{K::link}), board("To-Do", B::Add{K::todo}),
                       board("Group Frame", B::Add{K::frame}), board("Connector", B::Add{K::connector}),
                       board("Sub-Board", B::Add{K::subboard})}),
              submenu(QStringLiteral("Template"), arrange,
                      {board("Brand", B::ApplyTemplate{QStringLiteral("brand")}),
                       board("Compare", B::ApplyTemplate{QStringLiteral("compare")}),
                       board("Moodboard", B::ApplyTemplate{QStringLiteral("moodboard")})}),
              separator(),
              submenu(QStringLiteral("Align"), arrange,
                      {board("Left", B::Align{A::left}), board("Center", B::Align{A::hCenter}),
                       board("Right", B::Align{A::right}), board("Top", B::Align{A::top}),
                       board("Middle", B::Align{A::vCenter}), board("Bottom", B::Align{A::bottom})}),
              board("Distribute Horizontally", B::Distribute{true}),
              board("Distribute Vertically", B::Distribute{false}), separator(),
              board("Bring to Front", B::BringToFront{}), board("Send to Back", B::SendToBack{}),
              board("Duplicate", B::Duplicate{}), board("Arrange to Grid", B::Arrange{}),
              board("Fit to View", B::Fit{}), separator(),
              board("Palette from Colors", B::PaletteFromAsset{}),
              board("Remove Background", B::RemoveBackground{}), board("Pen", B::ToggleDraw{}), separator(),
              board("Export Board as PNG…", B::ExportPNG{}), board("Export Board as PDF…", B::ExportPDF{})}},
            {QStringLiteral("&Help"), {item(showHelp)}},
        };
    }();
    return menus;
}

const QKeySequence deleteKeys(Qt::CTRL | Qt::Key_Backspace);

} // namespace

MainMenus::MainMenus(MainWindow& window, LibraryStore& store, AppDelegate* delegate)
    : QObject(&window), window_(window), store_(store), commands_(window.commands()) {
    // Must come before the first refresh, which asks the registry for the state of these commands.
    // The installed signal is connected only further down, so this step causes no refresh on
    // half-built menus.
    installShellCommands(commands_, window_, store_, delegate);
    for (const Menu& spec : menuBar()) {
        QMenu* menu = window_.menuBar()->addMenu(spec.title);
        menus_ << menu;
        for (const MenuEntry& entry : spec.entries)
            place(menu, entry);
    }
    // Only the top-level menus are watched. One refresh covers every placed item at any depth, so
    // sub-menus are already up to date when they open.
    for (QMenu* menu : menus_)
        connect(menu, &QMenu::aboutToShow, this, &MainMenus::refresh);
    // The loop works because all these signals share one member-pointer type; a signal with a
    // different signature has to be connected on its own.
    for (auto signal : {&LibraryStore::viewOnlyReasonChanged, &LibraryStore::activeFilterChanged,
                        &LibraryStore::searchTextChanged, &LibraryStore::selectedAssetIDChanged,
                        &LibraryStore::selectedIDsChanged, &LibraryStore::displayedAssetsChanged,
                        &LibraryStore::viewModeChanged, &LibraryStore::selectionChanged,
                        &LibraryStore::boardSelectionChanged, &LibraryStore::currentLibraryPathChanged})
        connect(&store_, signal, this, &MainMenus::refresh);
    // State that menu items show but that the store itself does not announce: board history, the
    // two panes' visibility and commands installed later.
    connect(&store_.boards().bridge(), &BoardBridge::historyChanged, this, &MainMenus::refresh);
    connect(&window_, &MainWindow::sidebarShownChanged, this, &MainMenus::refresh);
    connect(&window_, &MainWindow::boardToolsShownChanged, this, &MainMenus::refresh);
    connect(&commands_, &CommandRegistry::installed, this, &MainMenus::refresh);
    // Installed on the application because the key events go to whichever field has the focus, not
    // to this object. Qt drops the filter by itself when this object is destroyed.
    qApp->installEventFilter(this);
    // The signals report changes only, so the starting state has to be read once here. It also
    // needs recent_, which place has set by now.
    refresh();
}

// Adds one entry to the menu and calls itself for the contents of a sub-menu. Separators and the
// recent libraries are not recorded in placed_, so the loop in refresh passes them by.
void MainMenus::place(QMenu* menu, const MenuEntry& entry) {
    switch (entry.kind) {
    case Kind::separator:
        menu->addSeparator();
        return;
    case Kind::recentLibraries:
        recent_ = menu->addMenu(entry.title);
        return;
    case Kind::submenu: {
        QMenu* sub = menu->addMenu(entry.title);
        // Recorded as titled so that refresh keeps "Insert" or "Align" instead of writing the
        // shared command's text over it. It goes in ahead of its children, which is why
        // commandAction has to skip actions that own a menu.
        placed_.push_back({sub->menuAction(), entry.command, true});
        for (const MenuEntry& inner : entry.entries)
            place(sub, inner);
        return;
    }
    case Kind::command:
        break;
    }
    const CommandSpec* spec = commands_.spec(entry.command);
    if (!spec) return; // the layout and the declarations are one table apart; a test keeps them in step
    QAction* action = menu->addAction(entry.title.isEmpty() ? spec->text : entry.title);
    action->setShortcut(spec->shortcut);
    action->setCheckable(spec->checkable);
    if (entry.command == CommandId::quit) {
        action->setMenuRole(QAction::QuitRole);
        // Ctrl+Q ends the program from any of its windows, the preview window (which has no menus) too.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // A command may change what the menus show without a store signal (the capture toggle's
    // preference), so the menus read their state again after each.
    connect(action, &QAction::triggered, this,
            [this, self = QPointer<MainMenus>(this), id = entry.command, argument = entry.argument] {
                commands_.trigger(id, argument);
                if (self) refresh();
            });
    // The flag records where the text came from: a star item keeps its stars, an untitled one is
    // given the command's current text on every refresh.
    placed_.push_back({action, entry.command, !entry.title.isEmpty()});
}

// Starts from an empty menu each time, so removed or reordered paths need no comparison with the
// old items. Needs recent_, hence the layout must contain a recent-libraries entry before refresh
// runs.
void MainMenus::rebuildRecent() {
    recent_->clear();
    // Asked once for the whole list, as all entries run the same command.
    const bool enabled = commands_.isEnabled(CommandId::openRecentLibrary);
    for (const QString& path : store_.prefs().value(QStringLiteral("recentLibraryPaths")).toStringList()) {
        // Only the last path component is shown, so two libraries in folders of the same name read
        // alike; the captured full path decides which one opens.
        QAction* item = recent_->addAction(MainWindowTitle::lastComponent(path), this, [this, path] {
            commands_.trigger(CommandId::openRecentLibrary, path);
        });
        item->setToolTip(path);
        item->setEnabled(enabled);
    }
}

// Pulls the state of every placed item from the registry. It may run any number of times in a row,
// since it only writes what the registry answers now. setChecked does not emit triggered, so
// updating a check mark cannot run the command again.
void MainMenus::refresh() {
    for (const Placed& item : placed_) {
        item.action->setEnabled(commands_.isEnabled(item.command));
        if (!item.titled) item.action->setText(commands_.text(item.command));
        if (item.action->isCheckable()) item.action->setChecked(commands_.isChecked(item.command));
    }
    rebuildRecent();
}

QString MainMenus::removeTitle() const {
    return commands_.text(CommandId::removeSelection);
}

// Searches depth first in menu order and compares the exact text, ampersand included: "&File"
// finds the File menu, "File" does not. When two items share a title, the earlier one wins.
QAction* MainMenus::action(const QString& title) const {
    // A std::function rather than a plain lambda, because the search has to call itself for
    // sub-menus.
    std::function<QAction*(const QList<QAction*>&)> search = [&](const QList<QAction*>& actions) -> QAction* {
        for (QAction* item : actions) {
            if (item->text() == title) return item;
            if (QMenu* sub = item->menu())
                if (QAction* found = search(sub->actions())) return found;
        }
        return nullptr;
    };
    return search(window_.menuBar()->actions());
}

// For a shared command this is the first item in menu order, so rateSelection gives "No Rating"
// and not the "Rate" sub-menu that was placed before it. Entries of Open Recent are not in placed_
// and are not found here.
QAction* MainMenus::commandAction(const QString& id) const {
    for (const Placed& item : placed_)
        if (item.command == id && !item.action->menu()) return item.action;
    return nullptr;
}

// Null both when no item has the title and when the item found is an ordinary one without a
// sub-menu.
QMenu* MainMenus::menu(const QString& title) const {
    QAction* item = action(title);
    return item ? item->menu() : nullptr;
}

bool MainMenus::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+Backspace in a text field of the main window (one line or many: the search, the notes, the
    // prompt) deletes the text before the insertion point on its line instead of deleting items: the
    // field claims the key from the menu's shortcut, and its key press does only that.
    const QEvent::Type type = event->type();
    // Has to come before the cast below, which is valid only for key events; the filter sees every
    // kind of event.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The window test leaves fields in dialogs and other windows to their usual behaviour. The key
    // test is exact, so Ctrl+Shift+Backspace passes through.
    if (!widget || widget->window() != &window_ || QKeySequence(key->keyCombination()) != deleteKeys ||
        !isTextField(widget))
        return QObject::eventFilter(watched, event);
    // One key stroke arrives as two events. Accepting ShortcutOverride makes Qt deliver a key
    // press instead of firing the shortcut, and only that second event edits the text. Editing on
    // both would delete twice.
    if (type == QEvent::KeyPress) deleteToLineStart(widget);
    key->accept();
    // Stops the event here, also for a read-only field, so the key neither reaches the field's own
    // handling nor falls back to deleting items.
    return true;
}

bool MainMenus::isTextField(QWidget* widget) {
    // QPlainTextEdit and QTextEdit are unrelated classes, neither deriving from the other, so each
    // needs its own test.
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
           qobject_cast<QTextEdit*>(widget);
}

void MainMenus::deleteToLineStart(QWidget* field) {
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        if (!edit->isReadOnly()) {
            edit->home(true);
            edit->del();
        }
        return;
    }
    // Works on a copy of the field's cursor and returns it, since only setTextCursor moves the
    // visible one. Dropping the selection first keeps selected text after the insertion point.
    // With the cursor at position 8 of "buy red paint", "buy red " goes and "paint" stays; at the
    // start of a line the range is empty and nothing is removed.
    auto removeBefore = [](QTextCursor cursor) {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::StartOfLine, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return cursor;
    };
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
        if (!edit->isReadOnly()) edit->setTextCursor(removeBefore(edit->textCursor()));
    } else if (auto* edit = qobject_cast<QTextEdit*>(field)) {
        if (!edit->isReadOnly()) edit->setTextCursor(removeBefore(edit->textCursor()));
    }
}

} // namespace ostrel
