#include "app/Panes.h"

#include "app/WindowOverlays.h"
#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "canvas/BoardInspector.h"
#include "canvas/CanvasHost.h"
#include "duplicates/Duplicates.h"
#include "duplicates/views/DuplicatesView.h"
#include "filters/FilterBar.h"
#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "folders/views/HotFolderSettingsView.h"
#include "filters/FilterPopovers.h" // completes the popover types FilterBar holds
#include "inspector/InspectorView.h"
#include "platform/StartupTrace.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "sidebar/SidebarView.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "ui/CommandIds.h"

#include <QUrl>

namespace ostrel {

Panes placePanes(MainWindow& window, LibraryStore& store, ThemeController& theme) {
    Panes panes;
    panes.sidebar = new sidebar::SidebarView(store, &window);
    traceStartup("sidebar");
    panes.grid = new GridPane(store, &window);
    traceStartup("grid");
    panes.filterBar = new FilterBar(store, panes.grid);
    panes.inspector = new InspectorView(store, &window);
    panes.duplicates = new DuplicatesView(store, Duplicates::install(store), &window);
    panes.duplicates->setAlertPresenter(&window.alertPresenter());
    traceStartup("filter bar, inspector");
    panes.grid->setFilterBar(panes.filterBar);
    window.setSidebar(panes.sidebar);
    window.setBrowser(panes.grid);
    window.setInspector(panes.inspector);
    // While the library is view-only the inspector shows but edits nothing; its help stays usable.
    const auto inspectorAccess = [&store, inspector = panes.inspector] {
        inspector->setEditable(!store.viewOnlyReason());
    };
    inspectorAccess();
    QObject::connect(&store, &LibraryStore::viewOnlyReasonChanged, panes.inspector, inspectorAccess);
    panes.board = new CanvasHost(store, &window);
    window.setBoard(panes.board);
    // Made after the board, so Tab reaches its controls after the canvas.
    panes.boardInspector = new BoardInspector(store, &window);
    window.setBoardInspector(panes.boardInspector);
    window.setDuplicatesScreen(panes.duplicates);
    // A hot folder's settings take the grid's place while it is selected; one panel per folder.
    window.setHotFolderPanelMaker([&store, &theme](const QString& id) -> QWidget* {
        auto* panel = new HotFolderSettingsView(store, HotFolderManagement::install(store), SourceFolders::install(store), id);
        panel->setThemePalette(theme.contentPalette());
        QObject::connect(&theme, &ThemeController::changed, panel,
                         [panel, &theme] { panel->setThemePalette(theme.contentPalette()); });
        return panel;
    });
    auto recolour = [&theme, panes] {
        const Palette content = theme.contentPalette();
        panes.sidebar->setThemePalette(theme.windowPalette());
        panes.grid->setThemePalette(content);
        panes.filterBar->setThemePalette(content);
        panes.inspector->setThemePalette(content); // a content pane, like the grid
        panes.board->setThemePalette(content);
        panes.boardInspector->setThemePalette(content);
        panes.duplicates->setThemePalette(content);
    };
    recolour();
    QObject::connect(&theme, &ThemeController::changed, panes.grid, recolour);
    // The grid starts with the window's presentation state, so the top bar and the tiles agree.
    panes.grid->setThumbSize(window.thumbSize());
    panes.grid->setLayoutMode(window.layoutMode());
    QObject::connect(&window, &MainWindow::thumbSizeChanged, panes.grid, &GridPane::setThumbSize);
    QObject::connect(&window, &MainWindow::layoutModeChanged, panes.grid, &GridPane::setLayoutMode);
    // Space, Return, a double-click and the menu's "Preview" ask for a preview only once something
    // presents it.
    auto previewAvailable = [&window, grid = panes.grid] {
        grid->gridView()->setPreviewAvailable(window.commands().isInstalled(CommandId::previewSelected));
    };
    previewAvailable();
    QObject::connect(&window.commands(), &CommandRegistry::installed, panes.grid, previewAvailable);
    panes.overlays = new WindowOverlays(window, store, theme);
    QObject::connect(panes.grid, &GridPane::filesDropped, &store, [&store](const QList<QUrl>& urls) {
        QStringList paths;
        for (const QUrl& url : urls)
            if (url.isLocalFile()) paths.append(url.toLocalFile());
        if (!paths.isEmpty()) store.imports().importURLs(paths);
    });
    QObject::connect(panes.grid, &GridPane::importFilesRequested, &store,
                     [&store] { store.imports().chooseAndImport(); });
    QObject::connect(panes.grid, &GridPane::addWatchFolderRequested, &store, [&store] {
        if (WatchedFolders* watched = WatchedFolders::of(store)) watched->addWatchFolder();
    });
    traceStartup("panes placed");
    return panes;
}

} // namespace ostrel
