/*
 * Builds the main window as a column of top bar, view-only banner, a row of panes and status bar,
 * with a toast floating above, and decides which pane is visible. Other subsystems hand their
 * widgets to named slots; the store's view mode and selection then pick the page of the central
 * stack. State flows one way: store signals call the refresh functions, which read the store
 * again, while clicks in the bars go to the command registry or to the window's setters, which
 * update the bar and emit a signal. The window also remembers its frame between runs and turns the
 * store's pending deletions and removals into dialogs whose answers go back to the store. The
 * panes must be built before any refresh or theme function runs, since these use the widgets
 * without checking them.
 */
#include "shell/MainWindow.h"

#include "platform/FileManager.h"
#include "shell/AlertDialog.h"
#include "shell/BoardToolsHost.h"
#include "shell/RootAlerts.h"
#include "shell/ShellPreferences.h"
#include "shell/StatusBar.h"
#include "shell/ThemeController.h"
#include "shell/ToastOverlay.h"
#include "shell/TopBar.h"
#include "shell/ViewOnlyBanner.h"
#include "shell/WindowCommands.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "store/StoreDeletion.h"
#include "store/StoreMemberships.h"
#include "ui/CommandIds.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace ostrel {

namespace {

// An empty holder that the parent owns. Zero margins let the one widget placed in it fill it
// completely, and the filled background makes the palette set by applyTheme visible while it is
// still empty.
QWidget* makeSlot(QWidget* parent, const char* name) {
    auto* slot = new QWidget(parent);
    slot->setObjectName(QString::fromLatin1(name));
    slot->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

void paintSurface(QWidget* widget, const Palette& palette, bool dark) {
    widget->setPalette(ThemeController::qtPalette(palette, dark));
}

} // namespace

// The order matters: commands are declared before the panes that trigger them, and the panes exist
// before the frame is restored, because resizeEvent repositions the toast. Signals are connected
// before the first refresh calls at the end, which fill in the starting state.
MainWindow::MainWindow(LibraryStore& store, ThemeController& theme, QWidget* parent)
    : QMainWindow(parent), store_(store), theme_(theme),
      alerts_(std::make_unique<DialogAlertPresenter>(this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Ostrel"));
    setMinimumSize(minimumWidth, minimumHeight);
    // Moves, resizes and (un)maximising are kept half a second after they settle, and when the window
    // goes.
    keepFrame_ = new QTimer(this);
    // Single shot, and restarted by every move or resize: dragging the window for three seconds
    // leads to one write, half a second after the last event.
    keepFrame_->setSingleShot(true);
    keepFrame_->setInterval(500);
    connect(keepFrame_, &QTimer::timeout, this, &MainWindow::keepFrame);

    declareWindowCommands(commands_);
    // A function instead of a value, so the registry gets the store's present state each time it
    // asks.
    commands_.setWritable([this] { return !store_.viewOnlyReason(); });

    sidebarShown_ = ShellPreferences::sidebarShown(store_.prefs());
    buildPanes();
    restoreFrame();

    connect(&theme_, &ThemeController::changed, this, &MainWindow::applyTheme);
    connect(&store_, &LibraryStore::viewModeChanged, this, &MainWindow::refreshPanes);
    connect(&store_, &LibraryStore::selectionChanged, this, &MainWindow::refreshPanes);
    // The board placeholder words its text by whether any collection exists, so creating the first
    // one has to update it.
    connect(&store_, &LibraryStore::foldersChanged, this, &MainWindow::refreshPanes);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &MainWindow::refreshBanner);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &MainWindow::refreshAccess);
    connect(&store_, &LibraryStore::toastChanged, this, &MainWindow::refreshToast);
    connect(&store_, &LibraryStore::pendingDeleteChanged, this, &MainWindow::presentPendingDelete);
    connect(&store_, &LibraryStore::pendingRemoveAllChanged, this, &MainWindow::presentPendingRemoveAll);
    // Commands may be installed long after the window is made; until then the buttons that depend
    // on them have no action.
    connect(&commands_, &CommandRegistry::installed, this, &MainWindow::refreshCommands);
    // The store gets a plain pointer while the window keeps ownership, so the destructor has to
    // take it back.
    store_.setAlertPresenter(alerts_.get());

    applyTheme();
    refreshPanes();
    refreshBanner();
    refreshAccess();
    refreshToast();
}

// A timer still running means that the last change is not written yet, so it is written now. The
// presenter is withdrawn before alerts_ is destroyed along with the other members, which leaves
// the store no dangling pointer. The store must outlive the window.
MainWindow::~MainWindow() {
    if (keepFrame_->isActive()) keepFrame();
    store_.setAlertPresenter(nullptr);
}

void MainWindow::restoreFrame() {
    const QByteArray kept = ShellPreferences::windowFrame(store_.prefs());
    // restoreGeometry brings a frame kept on a screen that is gone, or off the edge, back inside the
    // available area.
    if (!kept.isEmpty() && restoreGeometry(kept)) {
        // Tells fitFrameToScreen to keep away: a frame the user chose is not adjusted again.
        frameRestored_ = true;
        return;
    }
    QSize size(defaultWidth, defaultHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // The minimum is applied last and therefore wins. A default width of 1200 on a screen with
        // 1000 free becomes 1000, but never less than the minimum width, even if the window then
        // overhangs.
        size = size.boundedTo(room.size()).expandedTo(QSize(minimumWidth, minimumHeight));
        QRect frame(QPoint(), size);
        frame.moveCenter(room.center());
        move(frame.topLeft());
    }
    resize(size);
}

// Corrects a first-run frame once the decorations have a known size, because restoreFrame could
// only reckon with the content.
void MainWindow::fitFrameToScreen() {
    // The exchange marks the attempt as used even when a later condition ends it, so this does its
    // work at most once. A maximised, minimised or full-screen window is left alone; the active
    // flag is masked out because it says nothing about size.
    if (frameRestored_ || std::exchange(frameFitted_, true) || !isVisible() ||
        (windowState() & ~Qt::WindowActive))
        return;
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (room.contains(frame)) return;
    // The decorations' share of the frame stays; the content gives up what overhangs.
    const QSize decorations = frame.size() - size();
    // With 1280x720 available, a 1280x720 content in a 1290x760 frame has 10x40 of decorations, so
    // the content becomes 1270x680 if the minimum allows. The last bound keeps the window from
    // growing when it is merely off the edge and not too large.
    const QSize fits = (room.size() - decorations).expandedTo(minimumSize()).boundedTo(size());
    resize(fits);
    QRect placed(QPoint(), fits + decorations);
    placed.moveCenter(room.center());
    // move places the frame's corner while resize counts only the content, hence the rectangle
    // that includes the decorations.
    move(placed.topLeft());
}

void MainWindow::keepFrame() {
    // The destructor calls this directly, so a timer that is still pending is stopped rather than
    // left to write again.
    keepFrame_->stop();
    // A hidden window keeps the frame saved while it was last visible.
    if (!isVisible()) return;
    ShellPreferences::setWindowFrame(store_.prefs(), saveGeometry());
}

// Creates all fixed widgets once; later changes only swap what the slots hold or which page shows.
// Parents own everything made here, so the fields are plain references to it.
void MainWindow::buildPanes() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("root"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    topBar_ = new TopBar(store_, central);
    topBar_->setSidebarShown(sidebarShown_);
    topBar_->setLayoutMode(layout_);
    topBar_->setThumbSize(thumbSize_);
    // The bar only asks. The setter changes the state and then tells the bar, so the menus and the
    // bar share one path.
    connect(topBar_, &TopBar::sidebarToggleRequested, this, [this] { setSidebarShown(!sidebarShown_); });
    connect(topBar_, &TopBar::layoutChosen, this, &MainWindow::setLayoutMode);
    connect(topBar_, &TopBar::thumbSizeChosen, this, &MainWindow::setThumbSize);
    connect(topBar_, &TopBar::importRequested, this,
            [this] { commands_.trigger(CommandId::chooseAndImport); });
    column->addWidget(topBar_);

    banner_ = new ViewOnlyBanner(central);
    column->addWidget(banner_);

    panes_ = new QWidget(central);
    auto* row = new QHBoxLayout(panes_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebarSlot_ = makeSlot(panes_, "sidebarSlot");
    sidebarSlot_->setFixedWidth(sidebarWidth);
    row->addWidget(sidebarSlot_);

    // Shows one page at a time; refreshPanes is the place that chooses it.
    detail_ = new QStackedWidget(panes_);
    browserSlot_ = makeSlot(detail_, "browserSlot");
    detail_->addWidget(browserSlot_);
    boardPlaceholder_ = makeSlot(detail_, "boardPlaceholder");
    {
        // The cast holds because makeSlot always gives its widget a QVBoxLayout.
        auto* layout = static_cast<QVBoxLayout*>(boardPlaceholder_->layout());
        layout->setSpacing(10);
        // Together with the stretch after the text, this keeps the block centred vertically.
        layout->addStretch(1);
        boardIcon_ = new QLabel(boardPlaceholder_);
        boardIcon_->setAlignment(Qt::AlignCenter);
        layout->addWidget(boardIcon_, 0, Qt::AlignHCenter);
        boardTitle_ = new QLabel(boardPlaceholder_);
        boardTitle_->setFont(Typeface::sans(15, QFont::Medium));
        boardTitle_->setAlignment(Qt::AlignCenter);
        layout->addWidget(boardTitle_, 0, Qt::AlignHCenter);
        boardText_ = new QLabel(boardPlaceholder_);
        boardText_->setFont(Typeface::sans(12));
        boardText_->setAlignment(Qt::AlignCenter);
        boardText_->setWordWrap(true);
        // The fixed width gives the wrapped text a known measure, which refreshPanes uses to
        // reserve its height.
        boardText_->setFixedWidth(320);
        layout->addWidget(boardText_, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    detail_->addWidget(boardPlaceholder_);
    duplicatesSlot_ = makeSlot(detail_, "duplicatesSlot");
    detail_->addWidget(duplicatesSlot_);
    hotSlot_ = makeSlot(detail_, "hotFolderSlot");
    detail_->addWidget(hotSlot_);
    // The board canvas comes with its subsystem.
    blankDetail_ = makeSlot(detail_, "detailSlot");
    detail_->addWidget(blankDetail_);
    boardSlot_ = makeSlot(detail_, "boardSlot");
    detail_->addWidget(boardSlot_);
    row->addWidget(detail_, 1);

    inspectorSlot_ = makeSlot(panes_, "inspectorSlot");
    inspectorSlot_->setFixedWidth(inspectorWidth);
    row->addWidget(inspectorSlot_);
    boardToolsSlot_ = makeSlot(panes_, "boardToolsSlot");
    row->addWidget(boardToolsSlot_);
    boardTools_ = new BoardToolsHost(boardToolsSlot_, detail_, this);
    connect(boardTools_, &BoardToolsHost::toggleRequested, this, [this] { setBoardToolsShown(!boardToolsShown()); });
    // Passes the host's signal on as the window's own, so listeners such as the menus need not
    // know the host.
    connect(boardTools_, &BoardToolsHost::shownChanged, this, &MainWindow::boardToolsShownChanged);
    column->addWidget(panes_, 1);

    statusBar_ = new StatusBar(store_, central);
    connect(statusBar_, &StatusBar::helpRequested, this, &MainWindow::helpRequested);
    connect(statusBar_, &StatusBar::revealRequested, this, [this] {
        if (!store_.currentLibraryPath().isEmpty())
            FileManager::system()->showItems({store_.currentLibraryPath()});
    });
    column->addWidget(statusBar_);

    // Belongs to no layout, so it can lie over the other widgets, and is made last so that it
    // stacks above them. The price is that resizeEvent and showEvent have to position it.
    toast_ = new ToastOverlay(central);
    setCentralWidget(central);
}

// Swaps the content of a slot and returns the widget that the caller must store as the new current
// one. The slot takes ownership of next; null just empties it. Passing the widget already in place
// changes nothing, which keeps it from being deleted and reinserted. The old one goes through
// deleteLater, so a swap started from one of its own signals does not destroy it in the middle of
// a call.
QWidget* MainWindow::place(QWidget* slot, QWidget* current, QWidget* next) {
    if (current == next) return current;
    if (current) {
        slot->layout()->removeWidget(current);
        current->deleteLater();
    }
    if (next) {
        next->setParent(slot);
        slot->layout()->addWidget(next);
        next->show();
    }
    return next;
}

void MainWindow::setSidebar(QWidget* sidebar) {
    sidebar_ = place(sidebarSlot_, sidebar_, sidebar);
}

void MainWindow::setBrowser(QWidget* browser) {
    browser_ = place(browserSlot_, browser_, browser);
}

void MainWindow::setBoard(QWidget* board) {
    board_ = place(boardSlot_, board_, board);
    // The page for a selected collection depends on whether a board widget exists, so a board
    // arriving late has to replace the blank page at once.
    refreshPanes();
}

void MainWindow::setBoardInspector(QWidget* panel) {
    boardTools_->setPanel(panel);
}

QWidget* MainWindow::boardInspector() const {
    return boardTools_->panel();
}

bool MainWindow::boardToolsShown() const {
    return boardTools_->shown();
}

void MainWindow::setBoardToolsShown(bool shown) {
    // Animates only when the user has not asked for reduced motion and there is a visible window
    // to animate in.
    boardTools_->setShown(shown, !theme_.reduceMotion() && isVisible());
}

void MainWindow::setDuplicatesScreen(QWidget* screen) {
    duplicates_ = place(duplicatesSlot_, duplicates_, screen);
    refreshPanes();
}

// Takes a factory instead of a widget, because each hot folder gets a panel of its own, made when
// it is selected. A panel already showing stays until the selection changes, even if the maker is
// replaced.
void MainWindow::setHotFolderPanelMaker(HotFolderPanelMaker maker) {
    hotPanelMaker_ = std::move(maker);
    refreshPanes();
}

void MainWindow::setInspector(QWidget* inspector) {
    inspector_ = place(inspectorSlot_, inspector_, inspector);
    refreshAccess();
}

void MainWindow::refreshCommands() {
    // Stays empty while the command is not installed, and is passed on in that state as well, so
    // the status bar always learns the present situation.
    std::function<void()> rebuild;
    if (commands_.isInstalled(CommandId::rebuildIndexFromFiles))
        rebuild = [this] { commands_.trigger(CommandId::rebuildIndexFromFiles); };
    statusBar_->setRebuildAction(rebuild);
    refreshBanner();
    refreshAccess();
}

void MainWindow::setSidebarShown(bool shown) {
    // Written before the comparison, so the preference is stored even when the visible state does
    // not change.
    ShellPreferences::setSidebarShown(store_.prefs(), shown);
    if (sidebarShown_ == shown) return;
    sidebarShown_ = shown;
    topBar_->setSidebarShown(shown);
    refreshPanes();
    // Comes after the panes are updated, so listeners that read the window see the new state.
    emit sidebarShownChanged(shown);
}

void MainWindow::setLayoutMode(LayoutMode layout) {
    // Also ends the round trip in which the bar reports a choice and is then told the same value.
    if (layout_ == layout) return;
    layout_ = layout;
    topBar_->setLayoutMode(layout);
    emit layoutModeChanged(layout);
}

void MainWindow::setThumbSize(double size) {
    // Limits first, compares second: asking for more at the maximum gives the value already set,
    // and no signal is sent.
    size = std::clamp(size, TopBar::minThumbSize, TopBar::maxThumbSize);
    if (thumbSize_ == size) return;
    thumbSize_ = size;
    topBar_->setThumbSize(size);
    emit thumbSizeChanged(size);
}

void MainWindow::setSyncWaitExpired(bool expired) {
    if (syncWaitExpired_ == expired) return;
    syncWaitExpired_ = expired;
    refreshBanner();
}

bool MainWindow::showGridControls() const {
    if (store_.viewMode() != ViewMode::file) return false;
    const auto& source = store_.selection();
    // No selection counts as an ordinary list of files; only hot folders and duplicates, which
    // have screens of their own, hide the controls.
    return !source || (source->kind != Sel::Kind::hotFolder && source->kind != Sel::Kind::duplicates);
}

QWidget* MainWindow::detailArea() const {
    return detail_;
}

bool MainWindow::detailTakesTray() const {
    // In board view every page qualifies, the placeholder included; in file view only the browser
    // does.
    return detail_->currentWidget() == browserSlot_ || store_.viewMode() == ViewMode::board;
}

QString MainWindow::boardPlaceholderTitle() const {
    // The label keeps its last text after another page is shown, so the current page decides
    // whether the title counts.
    return detail_->currentWidget() == boardPlaceholder_ ? boardTitle_->text() : QString();
}

AlertDialog* MainWindow::openConfirmation() const {
    if (deleteAlert_) return deleteAlert_;
    return removeAllAlert_;
}

// Derives everything visible from the store and the widgets set so far, so it can be called after
// any change and in any order. Board view is tested first: a hot folder or the duplicates selected
// there lead to the placeholder, not to their own screens.
void MainWindow::refreshPanes() {
    const auto& source = store_.selection();
    const bool board = store_.viewMode() == ViewMode::board;
    const bool hotFolder = source && source->kind == Sel::Kind::hotFolder;
    const bool duplicates = source && source->kind == Sel::Kind::duplicates;
    sidebarSlot_->setVisible(sidebarShown_);
    if (board) {
        const bool collection = source && source->kind == Sel::Kind::folder;
        if (collection) {
            detail_->setCurrentWidget(board_ ? boardSlot_ : blankDetail_);
        } else {
            const bool none = store_.folders().empty();
            boardTitle_->setText(none ? QStringLiteral("No collections yet")
                                      : QStringLiteral("Select a collection to open its board"));
            boardText_->setText(
                none
                    ? QStringLiteral("Each collection has a board. Create a collection in the sidebar (+) to "
                                     "start one.")
                    : QStringLiteral("Boards are per-collection — pick one on the left."));
            // The two texts differ in length, so the height that this one wraps to at the label's
            // width is reserved each time.
            boardText_->setMinimumHeight(boardText_->heightForWidth(boardText_->width()));
            detail_->setCurrentWidget(boardPlaceholder_);
        }
    } else if (duplicates && duplicates_) {
        detail_->setCurrentWidget(duplicatesSlot_);
    } else if (hotFolder && hotPanelMaker_) {
        // The panel is kept while the same folder stays selected. This function also runs for
        // unrelated changes, such as a renamed collection, and a new panel each time would lose
        // what is being typed.
        if (!hotPanel_ || hotPanelId_ != source->id) {
            if (hotPanel_) hotPanel_->hide(); // the old folder's panel commits its typed tags first
            hotPanel_ = place(hotSlot_, hotPanel_, hotPanelMaker_(source->id));
            hotPanelId_ = source->id;
        }
        detail_->setCurrentWidget(hotSlot_);
    } else if (hotFolder || duplicates) {
        // A hot folder or the duplicates whose widget has not been supplied yet gets the empty
        // page instead of the browser.
        detail_->setCurrentWidget(blankDetail_);
    } else {
        detail_->setCurrentWidget(browserSlot_);
    }
    // Reached with a panel left over from a hot folder that is no longer shown. Switching to board
    // view drops it too, even with the folder still selected. Clearing the id goes with that, and
    // coming back makes a new panel.
    if (hotPanel_ && !(hotFolder && !board)) {
        hotPanel_->hide();
        hotPanel_ = place(hotSlot_, hotPanel_, nullptr);
        hotPanelId_.clear();
    }
    // Duplicates keep the inspector; only board view and hot folders do without it.
    inspectorSlot_->setVisible(!board && !hotFolder);
    boardTools_->setBoardView(board);
    topBar_->setShowGridControls(showGridControls());
    // Sent last, when every pane has its final visibility.
    emit panesRefreshed();
}

void MainWindow::refreshBanner() {
    const auto content = bannerContent(store_.viewOnlyReason(), syncWaitExpired_);
    banner_->setVisible(content.has_value());
    if (!content) return;
    // Stays empty for any reason other than the two below, and the banner then gets its text with
    // no action.
    QString command;
    if (store_.viewOnlyReason() == LibraryStore::ViewOnlyReason::moved)
        command = CommandId::openLibrary;
    else if (store_.viewOnlyReason() == LibraryStore::ViewOnlyReason::waitingForSync)
        command = CommandId::retrySyncWait;
    std::function<void()> action;
    // A command that is not installed yet leaves the action empty; refreshCommands calls this
    // function again once it is.
    if (!command.isEmpty() && commands_.isInstalled(command))
        action = [this, command] { commands_.trigger(command); };
    banner_->setContent(content->text, content->actionTitle, action);
}

void MainWindow::refreshAccess() {
    // Asks the registry rather than the store, so the button in the top bar follows the same rule
    // as the menu item.
    topBar_->setImportEnabled(commands_.isEnabled(CommandId::chooseAndImport));
}

void MainWindow::refreshToast() {
    // Set before the text, so that a change of text already finds the current motion setting.
    toast_->setReduceMotion(theme_.reduceMotion());
    toast_->setText(store_.toast());
}

// Copies both palettes first, since dialogs opened later take their colours from windowPalette_.
// The surrounding bars and the sidebar use the window palette, the detail area and the panes to
// its right the content palette.
void MainWindow::applyTheme() {
    windowPalette_ = theme_.windowPalette();
    contentPalette_ = theme_.contentPalette();
    const bool dark = theme_.dark();
    paintSurface(centralWidget(), windowPalette_, dark);
    centralWidget()->setAutoFillBackground(true);
    paintSurface(sidebarSlot_, windowPalette_, dark);
    for (QWidget* pane : {static_cast<QWidget*>(detail_), browserSlot_, boardPlaceholder_, blankDetail_,
                          duplicatesSlot_, inspectorSlot_, boardToolsSlot_})
        paintSurface(pane, contentPalette_, dark);
    boardTools_->setThemePalette(contentPalette_);
    // The colour is part of the pixmap, so the icon has to be drawn anew for each theme; a palette
    // change alone would not reach it.
    boardIcon_->setPixmap(
        Icons::pixmap(QStringLiteral("rectangle.3.group"), contentPalette_.muted, 34, devicePixelRatioF()));
    boardTitle_->setStyleSheet(QStringLiteral("color: %1;").arg(contentPalette_.muted.name()));
    boardText_->setStyleSheet(QStringLiteral("color: %1;").arg(contentPalette_.muted.name()));
    topBar_->setThemePalette(windowPalette_);
    banner_->setThemePalette(windowPalette_);
    statusBar_->setThemePalette(windowPalette_, dark);
    toast_->setThemePalette(windowPalette_);
    alerts_->setThemePalette(windowPalette_);
}

// Makes the dialog match the store's pending request: none closes an open dialog, and any present
// one gets a new dialog in place of the old. The dialog itself decides nothing; its answer goes to
// the store's deletion part.
void MainWindow::presentPendingDelete() {
    const auto& pending = store_.pendingDelete();
    if (!pending) {
        // Withdrawn by the store (another library, a dismissal elsewhere): the question goes away.
        if (deleteAlert_) {
            // Disconnected before closing, so that closing it from here cannot come back as the
            // user's answer.
            deleteAlert_->disconnect(this);
            deleteAlert_->close();
        }
        return;
    }
    if (deleteAlert_) {
        // The replaced dialog is cut off as well, otherwise it could still answer for a request
        // that it no longer stands for.
        deleteAlert_->disconnect(this);
        deleteAlert_->deleteLater();
    }
    auto* alert = new AlertDialog(RootAlerts::deleteTitle(pending),
                                  RootAlerts::deleteMessage(pending, store_.deletion().libraryHasTrash()),
                                  {{RootAlerts::deleteButton(pending), AlertDialog::Role::destructive},
                                   {QStringLiteral("Cancel"), AlertDialog::Role::cancel}},
                                  std::nullopt, windowPalette_, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Index 1 is Cancel in the button list above, which makes keeping the files the default
    // answer.
    alert->setDefaultIndex(1);
    // Copied, because pending refers to the store's own state, which may hold another request or
    // none when the answer arrives.
    const QString requestId = pending->id;
    connect(alert, &AlertDialog::answered, this, [this, requestId](int button) {
        // An answer to an older request than the one pending now is dropped.
        if (!store_.pendingDelete() || store_.pendingDelete()->id != requestId) return;
        // Only the first button confirms; any other value counts as a cancellation.
        if (button == 0)
            store_.deletion().confirmPendingDelete();
        else
            store_.deletion().cancelPendingDelete();
    });
    deleteAlert_ = alert;
    alert->open();
}

// The same pattern as presentPendingDelete for removing memberships, with a dialog field of its
// own, so both questions can be open independently. The answer goes to the memberships part of the
// store.
void MainWindow::presentPendingRemoveAll() {
    const auto& pending = store_.pendingRemoveAll();
    if (!pending) {
        if (removeAllAlert_) {
            // Without this, closing a withdrawn question could be taken for a dismissal by the
            // user.
            removeAllAlert_->disconnect(this);
            removeAllAlert_->close();
        }
        return;
    }
    if (removeAllAlert_) {
        removeAllAlert_->disconnect(this);
        removeAllAlert_->deleteLater();
    }
    auto* alert = new AlertDialog(RootAlerts::removeAllTitle, RootAlerts::removeAllMessage(pending),
                                  {{QStringLiteral("Remove"), AlertDialog::Role::destructive},
                                   {QStringLiteral("Cancel"), AlertDialog::Role::cancel}},
                                  std::nullopt, windowPalette_, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setDefaultIndex(1);
    const QString requestId = pending->id;
    connect(alert, &AlertDialog::answered, this, [this, requestId](int button) {
        // The same guard by id as for deletion: the request may have been withdrawn or replaced
        // while the dialog was open.
        if (!store_.pendingRemoveAll() || store_.pendingRemoveAll()->id != requestId) return;
        if (button == 0)
            store_.memberships().confirmPendingRemoveAll();
        else
            store_.memberships().dismissPendingRemoveAll();
    });
    removeAllAlert_ = alert;
    alert->open();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the quit sequence lets the application end; see AppDelegate.
    event->ignore();
    emit closeRequested();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    toast_->place();
    // Size changes before the window is shown come from the program, not the user, and are not
    // worth keeping.
    if (isVisible()) keepFrame_->start();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) keepFrame_->start();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Maximising and restoring are state changes of their own, so they start the timer here rather
    // than relying on a resize or move event.
    if (event->type() == QEvent::WindowStateChange && isVisible()) keepFrame_->start();
}

void MainWindow::showEvent(QShowEvent* event) {
    // The base class goes first. The native window handle used below may be missing, hence the
    // test.
    QMainWindow::showEvent(event);
    // Other parts of the program find the main window by this name (to bring it forward).
    if (QWindow* window = windowHandle()) window->setObjectName(QStringLiteral("main"));
    toast_->place();
    // The decorations are known a moment after the window manager framed the window; a user moving
    // the window later is left alone.
    if (!frameRestored_ && !frameFitted_) QTimer::singleShot(500, this, &MainWindow::fitFrameToScreen);
    // No text field holds the keyboard when the window appears (the browser takes it when it shows).
    if (QWidget* focused = QApplication::focusWidget();
        focused && focused->window() == this && qobject_cast<QLineEdit*>(focused))
        focused->clearFocus();
}

} // namespace ostrel
