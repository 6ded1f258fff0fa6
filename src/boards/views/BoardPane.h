#pragma once

namespace ostrel {

class CommandRegistry;
class LibraryStore;

// The board's commands in the window's registry: the bridge the menus post into, and the board file
// backup. Called once by the application's composition.
void installBoardCommands(CommandRegistry& registry, LibraryStore& store);

} // namespace ostrel
