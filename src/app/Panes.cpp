#include "app/Panes.h"

#include "browser/GridPane.h"
#include "duplicates/Duplicates.h"
#include "duplicates/views/DuplicatesView.h"
#include "filters/FilterBar.h"
#include "filters/FilterPopovers.h" // completes the popover types FilterBar holds
#include "inspector/InspectorView.h"
#include "platform/StartupTrace.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "sidebar/SidebarView.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"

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
    window.setDuplicatesScreen(panes.duplicates);
    auto recolour = [&theme, panes] {
        const Palette content = theme.contentPalette();
        panes.sidebar->setThemePalette(theme.windowPalette());
        panes.grid->setThemePalette(content);
        panes.filterBar->setThemePalette(content);
        panes.inspector->setThemePalette(theme.windowPalette());
        panes.duplicates->setThemePalette(content);
    };
    recolour();
    QObject::connect(&theme, &ThemeController::changed, panes.grid, recolour);
    panes.grid->setThumbSize(168);
    QObject::connect(&window, &MainWindow::thumbSizeChanged, panes.grid, &GridPane::setThumbSize);
    QObject::connect(&window, &MainWindow::layoutModeChanged, panes.grid, &GridPane::setLayoutMode);
    QObject::connect(panes.grid, &GridPane::filesDropped, &store, [&store](const QList<QUrl>& urls) {
        QStringList paths;
        for (const QUrl& url : urls)
            if (url.isLocalFile()) paths.append(url.toLocalFile());
        if (!paths.isEmpty()) store.imports().importURLs(paths);
    });
    QObject::connect(panes.grid, &GridPane::importFilesRequested, &store,
                     [&store] { store.imports().chooseAndImport(); });
    traceStartup("panes placed");
    return panes;
}

} // namespace ostrel
