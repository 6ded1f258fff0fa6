#pragma once

namespace ostrel {

class CommandRegistry;
class LibraryLifecycle;
class LibraryStore;

// The install steps of the subsystems below the views, which cannot see the registry themselves: the
// import commands (the store's import domain), the library flows (the lifecycle) and the preview, each installing
// the handlers of its own commands into the window's registry. The composition makes this one call; a
// subsystem that arrives later adds its install step in AppCommands.cpp and calls it from here.
void installSubsystemCommands(CommandRegistry& registry, LibraryStore& store, LibraryLifecycle& lifecycle);

} // namespace ostrel
