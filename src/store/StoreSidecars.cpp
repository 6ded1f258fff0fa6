#include "store/StoreInternal.h"

#include "lifecycle/LibrarySession.h"

namespace ostrel {

void LibraryStore::refreshSidecar(QString id, std::shared_ptr<LibrarySession> session) {
    if (!writesOpen()) return;
    if (!session) session = session_;
    if (!session) return;
    // The rewrite stays bound to this session's catalog even when another library is opened before it
    // runs; the queued work holds the session, never the store. A rewrite of the item still waiting
    // covers this edit too (it reads the row when it runs).
    session->queueSidecarRewrite(id);
}

} // namespace ostrel
