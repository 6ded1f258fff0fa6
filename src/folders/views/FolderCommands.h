#pragma once

namespace ostrel {

class CommandRegistry;
class LibraryStore;

// Installs the watched and hot folder commands ("Add Watched Folder…") into the window's registry;
// called once by the application's composition, after the folder domains are installed on the store.
void installFolderCommands(CommandRegistry& registry, LibraryStore& store);

} // namespace ostrel
