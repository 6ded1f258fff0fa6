/*
 * Binds command ids to small handlers that forward to the store's imports or to the library
 * lifecycle, and calls the install functions of the preview, board and folder subsystems.
 * Installing runs no command: each handler looks up its target, such as imports() or lockWatch(),
 * when it is invoked. The handlers made here hold plain references, so the store and the lifecycle
 * must outlive any use of the registry's commands.
 */
#include "app/AppCommands.h"

#include "boards/views/BoardPane.h"
#include "folders/views/FolderCommands.h"
#include "lifecycle/LibraryLifecycle.h"
#include "lifecycle/LockWatch.h"
#include "previews/PreviewController.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

namespace ostrel {

namespace {

void installImportCommands(CommandRegistry& registry, LibraryStore& store) {
    registry.install(CommandId::chooseAndImport, [&store] { store.imports().chooseAndImport(); });
    registry.install(CommandId::chooseAndImportFolder, [&store] { store.imports().chooseAndImportFolder(); });
    registry.install(CommandId::captureScreenshot, [&store] { store.imports().captureScreenshot(); });
}

void installLibraryCommands(CommandRegistry& registry, LibraryLifecycle& lifecycle) {
    registry.install(CommandId::newLibrary, [&lifecycle] { lifecycle.newLibrary(); });
    registry.install(CommandId::openLibrary, [&lifecycle] { lifecycle.openLibrary(); });
    // Unlike the other handlers here, this one takes an argument. A value that QVariant cannot
    // turn into text arrives as an empty path and is passed on unchecked.
    registry.install(
        CommandId::openRecentLibrary,
        {[&lifecycle](const QVariant& path) { lifecycle.openRecentLibrary(path.toString()); }, {}, {}, {}});
    registry.install(CommandId::rebuildIndexFromFiles, [&lifecycle] { lifecycle.rebuildIndexFromFiles(); });
    registry.install(CommandId::makeLibraryPortable, [&lifecycle] { lifecycle.makeLibraryPortable(); });
    registry.install(CommandId::retrySyncWait, [&lifecycle] { lifecycle.lockWatch().retrySyncWait(); });
}

} // namespace

void installSubsystemCommands(CommandRegistry& registry, LibraryStore& store, LibraryLifecycle& lifecycle) {
    installImportCommands(registry, store);
    installLibraryCommands(registry, lifecycle);
    installPreviewCommands(registry, store);
    installBoardCommands(registry, store);
    installFolderCommands(registry, store);
}

} // namespace ostrel
