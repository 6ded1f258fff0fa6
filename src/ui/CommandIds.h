#pragma once

#include <QLatin1String>

// The ids of the application's commands: the window declares them (their texts, shortcuts and places in
// the menus), and the subsystem that provides each one installs its handler under the same id. Named
// after the operation each calls.
namespace ostrel::CommandId {

// File menu.
inline constexpr QLatin1String chooseAndImport{"chooseAndImport"};
inline constexpr QLatin1String chooseAndImportFolder{"chooseAndImportFolder"};
inline constexpr QLatin1String captureScreenshot{"captureScreenshot"};
inline constexpr QLatin1String captureAnywhere{"captureAnywhere"};
inline constexpr QLatin1String addWatchFolder{"addWatchFolder"};
inline constexpr QLatin1String promptSaveSmartFilter{"promptSaveSmartFilter"};
inline constexpr QLatin1String newLibrary{"newLibrary"};
inline constexpr QLatin1String openLibrary{"openLibrary"};
// Its argument is the library's path.
inline constexpr QLatin1String openRecentLibrary{"openRecentLibrary"};
inline constexpr QLatin1String rebuildIndexFromFiles{"rebuildIndexFromFiles"};
inline constexpr QLatin1String writeAllBoardSidecars{"writeAllBoardSidecars"};
inline constexpr QLatin1String makeLibraryPortable{"makeLibraryPortable"};
inline constexpr QLatin1String showPromptLibrary{"showPromptLibrary"};
inline constexpr QLatin1String closeWindow{"closeWindow"};
inline constexpr QLatin1String quit{"quit"};

// Edit menu. Undo and redo act on the open board's history (text fields keep their own).
inline constexpr QLatin1String undo{"undo"};
inline constexpr QLatin1String redo{"redo"};
inline constexpr QLatin1String find{"find"};
inline constexpr QLatin1String previewSelected{"previewSelected"};
inline constexpr QLatin1String selectAll{"selectAll"};
inline constexpr QLatin1String addSelectionToCompare{"addSelectionToCompare"};
// Its argument is the rating, 0 … 5.
inline constexpr QLatin1String rateSelection{"rateSelection"};
inline constexpr QLatin1String removeSelection{"removeSelection"};
inline constexpr QLatin1String deleteSelection{"deleteSelection"};

// View menu.
inline constexpr QLatin1String fileView{"fileView"};
inline constexpr QLatin1String boardView{"boardView"};
inline constexpr QLatin1String toggleSidebar{"toggleSidebar"};
// The board tools panel beside an open board.
inline constexpr QLatin1String toggleBoardTools{"toggleBoardTools"};

// Arrange menu: every item sends its BoardCommand (the argument) to the open board.
inline constexpr QLatin1String arrange{"arrange"};

// Help menu.
inline constexpr QLatin1String showHelp{"showHelp"};

// Outside the menus: the view-only banner's retry while the library waits for a sync, and the board
// bridge the open board canvas provides (argument: a BoardCommand).
inline constexpr QLatin1String retrySyncWait{"retrySyncWait"};
inline constexpr QLatin1String sendBoardCommand{"sendBoardCommand"};

} // namespace ostrel::CommandId
