#pragma once

#include <functional>

#include "catalog/Enums.h"
#include "ui/CommandRegistry.h"
#include "ui/Palette.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QLabel;
class QStackedWidget;
class QTimer;

namespace ostrel {

class AlertDialog;
class BoardToolsHost;
class DialogAlertPresenter;
class LibraryStore;
class StatusBar;
class ThemeController;
class ToastOverlay;
class TopBar;
class ViewOnlyBanner;

// The one main window (object name "main", at least 940 × 620, 1440 × 900 at first): the top bar, the
// view-only banner while the library is view-only, the row of panes (sidebar, browser or board,
// inspector) and the status bar, with the toast over them. It holds the presentation state that is not
// a preference (thumbnail size 168, grid layout), keeps the sidebar's visibility under
// "ostrel.sidebarShown", presents the store's questions and its pending delete and remove-from-all
// requests as window-modal alerts, and recolours itself whenever the theme changes.
//
// The panes of other subsystems are placed through setSidebar, setBrowser and setInspector (the window
// takes ownership); until then their place is an empty surface. Main thread.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(LibraryStore& store, ThemeController& theme, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setSidebar(QWidget* sidebar);
    void setBrowser(QWidget* browser);
    void setInspector(QWidget* inspector);
    // The board of the selected collection, shown in board view.
    void setBoard(QWidget* board);
    QWidget* board() const { return board_; }
    // The board tools panel, shown 300 wide at the board's trailing side while the board-tools switch
    // is on (see BoardToolsHost).
    void setBoardInspector(QWidget* panel);
    QWidget* boardInspector() const;
    bool boardToolsShown() const;
    // Flips the switch as the toggle over the board does: sliding unless the desktop reduces motion.
    void setBoardToolsShown(bool shown);
    BoardToolsHost& boardTools() const { return *boardTools_; }
    // The duplicates screen, shown in place of the browser while the Duplicates source is selected.
    void setDuplicatesScreen(QWidget* screen);
    QWidget* duplicatesScreen() const { return duplicates_; }
    // Makes the settings panel of the hot folder with that id. While a hot folder is selected in file
    // view its panel is shown in place of the grid; selecting another hot folder makes a fresh panel,
    // selecting anything else hides (so it commits typed text) and drops it.
    using HotFolderPanelMaker = std::function<QWidget*(const QString& folderId)>;
    void setHotFolderPanelMaker(HotFolderPanelMaker maker);
    QWidget* hotFolderPanel() const { return hotPanel_; }
    QWidget* sidebar() const { return sidebar_; }
    // The middle member of the panes (the grid, the board, a hot folder's settings or the duplicates
    // screen), where a floating tray is laid over the content.
    QWidget* detailArea() const;
    // Whether the middle member is the grid or the board, the panes that carry the compare tray.
    bool detailTakesTray() const;
    QWidget* browser() const { return browser_; }
    QWidget* inspector() const { return inspector_; }

    // The window's commands: every command of its menus and bars is declared here when the window is
    // made; the subsystems that provide them install their handlers (the bars follow as they do).
    CommandRegistry& commands() { return commands_; }
    const CommandRegistry& commands() const { return commands_; }

    bool sidebarShown() const { return sidebarShown_; }
    void setSidebarShown(bool shown);
    LayoutMode layoutMode() const { return layout_; }
    void setLayoutMode(LayoutMode layout);
    double thumbSize() const { return thumbSize_; }
    void setThumbSize(double size);
    // True in file view unless the source is a hot folder or the duplicates screen.
    bool showGridControls() const;
    // Whether the wait for a synced catalog has run out: the view-only banner then offers "Try Again".
    // The library's lock watch says so; the application passes it on.
    void setSyncWaitExpired(bool expired);
    bool syncWaitExpired() const { return syncWaitExpired_; }

    TopBar* topBar() const { return topBar_; }
    StatusBar* statusStrip() const { return statusBar_; }
    ViewOnlyBanner* banner() const { return banner_; }
    ToastOverlay* toast() const { return toast_; }
    DialogAlertPresenter& alertPresenter() const { return *alerts_; }
    // The board placeholder's title while it is shown, else empty.
    QString boardPlaceholderTitle() const;
    // The open confirmation of a pending delete or remove-from-all, if any.
    AlertDialog* openConfirmation() const;

    Palette windowPalette() const { return windowPalette_; }

    static constexpr int minimumWidth = 940;
    static constexpr int minimumHeight = 620;
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;
    static constexpr int sidebarWidth = 240;
    static constexpr int inspectorWidth = 290;

signals:
    void sidebarShownChanged(bool shown);
    void boardToolsShownChanged(bool shown);
    void layoutModeChanged(LayoutMode layout);
    void thumbSizeChanged(double size);
    void helpRequested();
    // The panes were rebuilt for a new view mode, source or sidebar visibility.
    void panesRefreshed();
    // Closing the window: the application decides (the quit sequence holds the first close).
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildPanes();
    void applyTheme();
    void refreshPanes();
    void refreshBanner();
    void refreshAccess();
    void refreshToast();
    void refreshCommands();
    void presentPendingDelete();
    void presentPendingRemoveAll();
    QWidget* place(QWidget* slot, QWidget* current, QWidget* next);
    // The frame kept from the last run, else the default size within the screen's available area,
    // centred there.
    void restoreFrame();
    // Once, just after the first show: shrinks and moves a window whose frame (title bar included)
    // overhangs the available area; a remembered frame is left as it was kept.
    void fitFrameToScreen();
    void keepFrame();

    LibraryStore& store_;
    ThemeController& theme_;
    CommandRegistry commands_;
    std::unique_ptr<DialogAlertPresenter> alerts_;
    Palette windowPalette_;
    Palette contentPalette_;

    bool sidebarShown_ = true;
    LayoutMode layout_ = LayoutMode::grid;
    double thumbSize_ = 168;
    bool syncWaitExpired_ = false;

    TopBar* topBar_ = nullptr;
    ViewOnlyBanner* banner_ = nullptr;
    QWidget* panes_ = nullptr;
    QWidget* sidebarSlot_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QWidget* browserSlot_ = nullptr;
    QWidget* boardPlaceholder_ = nullptr;
    QLabel* boardIcon_ = nullptr;
    QLabel* boardTitle_ = nullptr;
    QLabel* boardText_ = nullptr;
    QWidget* blankDetail_ = nullptr;
    QWidget* boardSlot_ = nullptr;
    QWidget* board_ = nullptr;
    QWidget* duplicatesSlot_ = nullptr;
    QWidget* duplicates_ = nullptr;
    QWidget* hotSlot_ = nullptr;
    QWidget* hotPanel_ = nullptr;
    QString hotPanelId_;
    HotFolderPanelMaker hotPanelMaker_;
    QWidget* inspectorSlot_ = nullptr;
    QWidget* boardToolsSlot_ = nullptr;
    BoardToolsHost* boardTools_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* browser_ = nullptr;
    QWidget* inspector_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    ToastOverlay* toast_ = nullptr;
    QTimer* keepFrame_ = nullptr;
    bool frameRestored_ = false;
    bool frameFitted_ = false;
    QPointer<AlertDialog> deleteAlert_;
    QPointer<AlertDialog> removeAllAlert_;
};

} // namespace ostrel
