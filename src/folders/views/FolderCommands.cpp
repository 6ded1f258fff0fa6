/*
 * Binds the add-watch-folder command to the store's WatchedFolders, looked up on each invocation;
 * when the lookup gives null the command does nothing.
 */
#include "folders/views/FolderCommands.h"

#include "folders/WatchedFolders.h"
#include "store/LibraryStore.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

namespace ostrel {

void installFolderCommands(CommandRegistry& registry, LibraryStore& store) {
    registry.install(CommandId::addWatchFolder, [&store] {
        if (WatchedFolders* watched = WatchedFolders::of(store))
            watched->addWatchFolder();
    });
}

} // namespace ostrel
