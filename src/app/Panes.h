#pragma once

namespace ostrel {

class BoardInspector;
class CanvasHost;
class DuplicatesView;
class FilterBar;
class GridPane;
class InspectorView;
class LibraryStore;
class MainWindow;
class ThemeController;
class WindowOverlays;
namespace sidebar {
class SidebarView;
}

// The panes of the main window, owned by it.
struct Panes {
    sidebar::SidebarView* sidebar = nullptr;
    GridPane* grid = nullptr;
    FilterBar* filterBar = nullptr;
    InspectorView* inspector = nullptr;
    WindowOverlays* overlays = nullptr;
    CanvasHost* board = nullptr;
    BoardInspector* boardInspector = nullptr;
    DuplicatesView* duplicates = nullptr;
};

// Makes the sidebar, the grid with its filter bar, the inspector, the board with its tools panel and the
// duplicates screen on
// `store`, places them into the window with the compare tray and the compare and lineage overlays, keeps
// them coloured by the theme and ties the top bar's tile size and layout, the grid's preview keys (while
// "Preview" is provided) and its imports (dropped files, its Import button) to the store. The program and its screenshot gallery
// compose the window through this one function. Main thread; `theme` outlives the window.
Panes placePanes(MainWindow& window, LibraryStore& store, ThemeController& theme);

} // namespace ostrel
