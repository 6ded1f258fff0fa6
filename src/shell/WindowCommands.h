#pragma once

#include "ui/CommandRegistry.h"

#include <vector>

namespace ostrel {

class AppDelegate;
class LibraryStore;
class MainWindow;

// Every command the main window offers, in menu order: the items of the menu bar (texts and shortcuts
// as the menus show them, and whether each needs a writable library) and the bars' own (the view-only
// banner's retry, the board bridge). The window declares them all when it is made; the subsystem that
// provides each one installs it (the application composes those installs).
const std::vector<CommandSpec>& windowCommandSpecs();
void declareWindowCommands(CommandRegistry& registry);

// The shell's own install step: the commands whose action is an operation of the store's domains, of
// the window or of the delegate (find, select all, compare, rate, remove, delete, the view
// modes, the sidebar, the capture toggle, close, quit, help and the Arrange items, which forward to the
// board bridge once a canvas installs it). Their enabled states read the store as the menus refresh.
// `delegate` may be null (tests): quitting then ends the event loop and help does nothing.
void installShellCommands(CommandRegistry& registry, MainWindow& window, LibraryStore& store,
                          AppDelegate* delegate);


} // namespace ostrel
