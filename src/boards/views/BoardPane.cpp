/*
 * Registers two commands whose handlers hold a reference to the store, which therefore has to
 * outlive their use in the registry.
 */
#include "boards/views/BoardPane.h"

#include "store/BoardCommand.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "store/StoreItemSelection.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QVariant>

namespace ostrel {

void installBoardCommands(CommandRegistry& registry, LibraryStore& store) {
    registry.install(CommandId::sendBoardCommand, {[&store](const QVariant& command) {
                                                       // A command that comes while no board is open, or a
                                                       // variant that does not convert to a BoardCommand,
                                                       // is dropped silently, so callers get no sign that
                                                       // nothing was posted.
                                                       if (store.boards().boardIsOpen() && command.canConvert<BoardCommand>())
                                                           store.boards().bridge().post(command.value<BoardCommand>());
                                                   },
                                                   {},
                                                   {},
                                                   {}});
    registry.install(CommandId::writeAllBoardSidecars, [&store] { store.boards().writeAllBoardSidecars(); });
}

} // namespace ostrel
