/*
 * Emits each notice from one shared object, built on first use; listeners connect to instance().
 */
#include "platform/Notifications.h"

namespace ostrel {

Notifications& Notifications::instance() {
    static Notifications notifications;
    return notifications;
}

void Notifications::postCommitPendingEdits() { emit instance().commitPendingEdits(); }

void Notifications::postHelpFind() { emit instance().helpFind(); }

} // namespace ostrel
