#pragma once

namespace ostrel {

class CommandRegistry;
class LibraryLifecycle;
class LibraryStore;

// The install steps of the subsystems below the views, which cannot see the registry themselves: the
// import commands (the store's import domain) and the library flows (the lifecycle). Each installs the
// handlers of its own commands into the window's registry; a subsystem that arrives later adds its own
// function here (or in its view library) and one call where the application composes the window.
void installImportCommands(CommandRegistry& registry, LibraryStore& store);
void installLibraryCommands(CommandRegistry& registry, LibraryLifecycle& lifecycle);

} // namespace ostrel
