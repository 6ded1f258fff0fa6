#pragma once

#include <QString>

#include <functional>

namespace ostrel {

// A one-shot command for the open board canvas (the Arrange menu, the remove and delete items in
// board view). `argument` names the element kind ("note", "swatch", "link", "todo", "frame",
// "connector", "subboard") of `add`, the edge of `align` ("left", "hCenter", "right", "top",
// "vCenter", "bottom"), or "horizontal"/"vertical" of `distribute`.
struct BoardCommand {
    enum class Kind {
        add,
        align,
        distribute,
        bringToFront,
        sendToBack,
        duplicate,
        removeFromBoard,
        deleteFromLibrary,
        arrange,
        fit
    };
    Kind kind = Kind::fit;
    QString argument;
    bool operator==(const BoardCommand&) const = default;
};

// The entry points the window's menus and bars call beyond the store's own operations: imports,
// screenshots, watched folders, library switching, rebuilding, board files and the board bridge, the
// prompt library. Each belongs to the subsystem that builds it; the application fills in those that
// exist. An empty entry keeps its menu item and button disabled — never a stand-in that pretends.
struct ShellCommands {
    std::function<void()> chooseAndImport;
    std::function<void()> chooseAndImportFolder;
    std::function<void()> captureScreenshot;
    std::function<void()> addWatchFolder;
    std::function<void()> newLibrary;
    std::function<void()> openLibrary;
    std::function<void(const QString& path)> openRecentLibrary;
    std::function<void()> rebuildIndexFromFiles;
    std::function<void()> writeAllBoardSidecars;
    std::function<void()> makeLibraryPortable;
    std::function<void()> showPromptLibrary;
    std::function<void()> retrySyncWait;
    std::function<void(const BoardCommand&)> sendBoardCommand;
};

} // namespace ostrel
