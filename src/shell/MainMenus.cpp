#include "shell/MainMenus.h"

#include "platform/Notifications.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/ShellPreferences.h"
#include "store/LibraryStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

namespace ostrel {

namespace {

QStringList idList(const QSet<QString>& ids) {
    return QStringList(ids.begin(), ids.end());
}

const QKeySequence deleteKeys(Qt::CTRL | Qt::Key_Backspace);

} // namespace

MainMenus::MainMenus(MainWindow& window, LibraryStore& store, AppDelegate* delegate)
    : QObject(&window), window_(window), store_(store), delegate_(delegate) {
    buildFile();
    buildEdit();
    buildView();
    buildArrange();
    buildHelp();
    for (QMenu* menu : menus_)
        connect(menu, &QMenu::aboutToShow, this, &MainMenus::refresh);
    for (auto signal : {&LibraryStore::viewOnlyReasonChanged, &LibraryStore::activeFilterChanged,
                        &LibraryStore::searchTextChanged, &LibraryStore::selectedAssetIDChanged,
                        &LibraryStore::selectedIDsChanged, &LibraryStore::displayedAssetsChanged,
                        &LibraryStore::viewModeChanged, &LibraryStore::selectionChanged,
                        &LibraryStore::boardSelectionChanged, &LibraryStore::currentLibraryPathChanged})
        connect(&store_, signal, this, &MainMenus::refresh);
    connect(&window_, &MainWindow::sidebarShownChanged, this, &MainMenus::refresh);
    qApp->installEventFilter(this);
    refresh();
}

void MainMenus::buildFile() {
    QMenu* file = window_.menuBar()->addMenu(QStringLiteral("&File"));
    menus_ << file;
    auto command = [this](std::function<void()> ShellCommands::*member) {
        return [this, member] {
            if (const auto& run = window_.commands().*member) run();
        };
    };
    importFiles_ = file->addAction(QStringLiteral("Import Files…"), command(&ShellCommands::chooseAndImport));
    importFiles_->setShortcut(Qt::CTRL | Qt::Key_I);
    importFolder_ =
        file->addAction(QStringLiteral("Import Folder…"), command(&ShellCommands::chooseAndImportFolder));
    importFolder_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
    capture_ =
        file->addAction(QStringLiteral("Capture Screenshot…"), command(&ShellCommands::captureScreenshot));
    capture_->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_4);
    captureAnywhere_ = file->addAction(QStringLiteral("Capture Shortcut Works in Any App"));
    captureAnywhere_->setCheckable(true);
    connect(captureAnywhere_, &QAction::triggered, this, [this](bool on) {
        if (delegate_)
            delegate_->setCaptureAnywhere(on);
        else
            ShellPreferences::setCaptureAnywhere(store_.prefs(), on);
        refresh();
    });
    addWatched_ =
        file->addAction(QStringLiteral("Add Watched Folder…"), command(&ShellCommands::addWatchFolder));
    saveSmart_ = file->addAction(QStringLiteral("Save as Smart Filter…"), this,
                                 [this] { store_.smartFilterEdits().promptSaveSmartFilter(); });
    file->addSeparator();
    newLibrary_ = file->addAction(QStringLiteral("New Library…"), command(&ShellCommands::newLibrary));
    newLibrary_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    openLibrary_ = file->addAction(QStringLiteral("Open Library…"), command(&ShellCommands::openLibrary));
    openLibrary_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    recent_ = file->addMenu(QStringLiteral("Open Recent"));
    rebuild_ = file->addAction(QStringLiteral("Rebuild Library from Files"),
                               command(&ShellCommands::rebuildIndexFromFiles));
    backUpBoards_ = file->addAction(QStringLiteral("Back Up Boards to Library Folder"),
                                    command(&ShellCommands::writeAllBoardSidecars));
    portable_ = file->addAction(QStringLiteral("Make Library Portable…"),
                                command(&ShellCommands::makeLibraryPortable));
    file->addSeparator();
    promptLibrary_ =
        file->addAction(QStringLiteral("Prompt Library"), command(&ShellCommands::showPromptLibrary));
    promptLibrary_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("Close Window"), this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    });
    close->setShortcut(QKeySequence::Close);
    QAction* quit = file->addAction(QStringLiteral("Quit"), this, [this] {
        if (delegate_)
            delegate_->requestQuit();
        else
            QCoreApplication::exit(0);
    });
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenus::buildEdit() {
    QMenu* edit = window_.menuBar()->addMenu(QStringLiteral("&Edit"));
    menus_ << edit;
    QAction* find = edit->addAction(QStringLiteral("Find"), this, &MainMenus::find);
    find->setShortcut(QKeySequence::Find);
    edit->addSeparator();
    preview_ = edit->addAction(QStringLiteral("Preview"), this, [this] { store_.display().previewSelected(); });
    preview_->setShortcut(Qt::CTRL | Qt::Key_Y);
    selectAll_ = edit->addAction(QStringLiteral("Select All Items"), this, [this] { store_.itemSelection().selectAll(); });
    compare_ =
        edit->addAction(QStringLiteral("Add to Compare"), this, [this] { store_.display().addSelectionToCompare(); });
    compare_->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    rate_ = edit->addMenu(QStringLiteral("Rate"));
    const QStringList stars = {QStringLiteral("No Rating"), QStringLiteral("★"),    QStringLiteral("★★"),
                               QStringLiteral("★★★"),       QStringLiteral("★★★★"), QStringLiteral("★★★★★")};
    for (int rating = 0; rating < stars.size(); ++rating)
        rate_->addAction(stars[rating], this, [this, rating] { store_.itemEdits().rateSelection(rating); });
    edit->addSeparator();
    remove_ = edit->addAction(QStringLiteral("Remove from Collection"), this, &MainMenus::removeSelection);
    delete_ = edit->addAction(QStringLiteral("Delete from Library…"), this, &MainMenus::deleteSelection);
    delete_->setShortcut(deleteKeys);
}

void MainMenus::buildView() {
    QMenu* view = window_.menuBar()->addMenu(QStringLiteral("&View"));
    menus_ << view;
    QAction* fileView =
        view->addAction(QStringLiteral("File View"), this, [this] { store_.display().setViewMode(ViewMode::file); });
    fileView->setShortcut(Qt::CTRL | Qt::Key_1);
    QAction* boardView =
        view->addAction(QStringLiteral("Board View"), this, [this] { store_.display().setViewMode(ViewMode::board); });
    boardView->setShortcut(Qt::CTRL | Qt::Key_2);
    view->addSeparator();
    sidebar_ = view->addAction(QStringLiteral("Hide Sidebar"), this,
                               [this] { window_.setSidebarShown(!window_.sidebarShown()); });
    sidebar_->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_S);
}

void MainMenus::buildArrange() {
    arrange_ = window_.menuBar()->addMenu(QStringLiteral("&Arrange"));
    menus_ << arrange_;
    using K = BoardCommand::Kind;
    auto send = [this](K kind, QString argument = {}) {
        return [this, kind, argument] {
            if (!store_.display().boardIsOpen()) return;
            if (const auto& run = window_.commands().sendBoardCommand) run(BoardCommand{kind, argument});
        };
    };
    QMenu* insert = arrange_->addMenu(QStringLiteral("Insert"));
    const std::pair<const char*, const char*> elements[] = {
        {"Text Note", "note"},    {"Color Swatch", "swatch"}, {"Link", "link"},         {"To-Do", "todo"},
        {"Group Frame", "frame"}, {"Connector", "connector"}, {"Sub-Board", "subboard"}};
    for (const auto& [title, kind] : elements)
        insert->addAction(QString::fromUtf8(title), this, send(K::add, QString::fromLatin1(kind)));
    arrange_->addSeparator();
    QMenu* align = arrange_->addMenu(QStringLiteral("Align"));
    const std::pair<const char*, const char*> edges[] = {{"Left", "left"},      {"Center", "hCenter"},
                                                         {"Right", "right"},    {"Top", "top"},
                                                         {"Middle", "vCenter"}, {"Bottom", "bottom"}};
    for (const auto& [title, edge] : edges)
        align->addAction(QString::fromUtf8(title), this, send(K::align, QString::fromLatin1(edge)));
    arrange_->addAction(QStringLiteral("Distribute Horizontally"), this,
                        send(K::distribute, QStringLiteral("horizontal")));
    arrange_->addAction(QStringLiteral("Distribute Vertically"), this,
                        send(K::distribute, QStringLiteral("vertical")));
    arrange_->addSeparator();
    arrange_->addAction(QStringLiteral("Bring to Front"), this, send(K::bringToFront));
    arrange_->addAction(QStringLiteral("Send to Back"), this, send(K::sendToBack));
    arrange_->addAction(QStringLiteral("Duplicate"), this, send(K::duplicate));
    arrange_->addAction(QStringLiteral("Arrange to Grid"), this, send(K::arrange));
    arrange_->addAction(QStringLiteral("Fit to View"), this, send(K::fit));
}

void MainMenus::buildHelp() {
    QMenu* help = window_.menuBar()->addMenu(QStringLiteral("&Help"));
    menus_ << help;
    QAction* guide = help->addAction(QStringLiteral("Ostrel Help"), this, [this] {
        if (delegate_) delegate_->showHelp();
    });
    guide->setShortcut(QKeySequence::HelpContents);
}

void MainMenus::rebuildRecent() {
    recent_->clear();
    const auto& open = window_.commands().openRecentLibrary;
    for (const QString& path : store_.prefs().value(QStringLiteral("recentLibraryPaths")).toStringList()) {
        QAction* item = recent_->addAction(QFileInfo(path).fileName(), this, [this, path] {
            if (const auto& run = window_.commands().openRecentLibrary) run(path);
        });
        item->setToolTip(path);
        item->setEnabled(open != nullptr);
    }
}

void MainMenus::refresh() {
    const ShellCommands& commands = window_.commands();
    const bool writable = !store_.viewOnlyReason();
    const bool board = store_.viewMode() == ViewMode::board;
    const bool hasSelected = !store_.selectedIDs().isEmpty();
    const bool boardBridge = commands.sendBoardCommand != nullptr;

    importFiles_->setEnabled(writable && commands.chooseAndImport);
    importFolder_->setEnabled(writable && commands.chooseAndImportFolder);
    capture_->setEnabled(writable && commands.captureScreenshot);
    captureAnywhere_->setChecked(ShellPreferences::captureAnywhere(store_.prefs()));
    addWatched_->setEnabled(writable && commands.addWatchFolder);
    saveSmart_->setEnabled(writable && (store_.activeFilter().isActive() || !store_.searchText().isEmpty()));
    newLibrary_->setEnabled(commands.newLibrary != nullptr);
    openLibrary_->setEnabled(commands.openLibrary != nullptr);
    rebuildRecent();
    rebuild_->setEnabled(writable && commands.rebuildIndexFromFiles);
    backUpBoards_->setEnabled(writable && commands.writeAllBoardSidecars);
    portable_->setEnabled(writable && commands.makeLibraryPortable);
    promptLibrary_->setEnabled(commands.showPromptLibrary != nullptr);

    preview_->setEnabled(store_.selectedAssetID().has_value() ||
                         (!board && !store_.displayedAssets().empty()));
    selectAll_->setEnabled(board ? store_.display().boardIsOpen() : !store_.displayedAssets().empty());
    compare_->setEnabled(hasSelected);
    rate_->setEnabled(writable && hasSelected);
    rate_->menuAction()->setEnabled(writable && hasSelected);
    const bool inCollection = store_.selection() && store_.selection()->kind == Sel::Kind::folder;
    remove_->setText(removeTitle());
    remove_->setEnabled(writable && inCollection &&
                        (board ? store_.boardHasSelection() && boardBridge : hasSelected));
    delete_->setEnabled(writable &&
                        (board ? store_.boardSelectedCardCount() >= 1 && boardBridge : hasSelected));

    sidebar_->setText(window_.sidebarShown() ? QStringLiteral("Hide Sidebar")
                                             : QStringLiteral("Show Sidebar"));

    const bool arrange = writable && store_.display().boardIsOpen() && boardBridge;
    for (QAction* item : arrange_->actions()) {
        item->setEnabled(arrange);
        if (QMenu* sub = item->menu())
            for (QAction* inner : sub->actions())
                inner->setEnabled(arrange);
    }
}

QString MainMenus::removeTitle() const {
    if (store_.viewMode() != ViewMode::board) return QStringLiteral("Remove from Collection");
    if (store_.boardSelectedCardCount() <= 0) return QStringLiteral("Remove from Board");
    if (store_.boardSelectedElementCount() <= 0) return QStringLiteral("Remove from Collection");
    return QStringLiteral("Remove Selection");
}

void MainMenus::find() {
    if (delegate_ && delegate_->auxWindowIsKey()) {
        Notifications::postHelpFind();
        return;
    }
    store_.requestSearchFocus();
}

void MainMenus::removeSelection() {
    if (store_.viewMode() == ViewMode::board) {
        if (const auto& run = window_.commands().sendBoardCommand)
            run(BoardCommand{BoardCommand::Kind::removeFromBoard, {}});
        return;
    }
    store_.memberships().removeFromCurrentCollection(idList(store_.selectedIDs()), false);
}

void MainMenus::deleteSelection() {
    if (store_.viewMode() == ViewMode::board) {
        if (const auto& run = window_.commands().sendBoardCommand)
            run(BoardCommand{BoardCommand::Kind::deleteFromLibrary, {}});
        return;
    }
    store_.deletion().requestDeleteFromLibrary(idList(store_.selectedIDs()));
}

QAction* MainMenus::action(const QString& title) const {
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

QMenu* MainMenus::menu(const QString& title) const {
    QAction* item = action(title);
    return item ? item->menu() : nullptr;
}

bool MainMenus::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+Backspace in a text field of the main window deletes the text before the insertion point on
    // its line instead of deleting items.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && edit->window() == &window_ && QKeySequence(key->keyCombination()) == deleteKeys) {
            if (!edit->isReadOnly()) {
                edit->home(true);
                edit->del();
            }
            key->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
