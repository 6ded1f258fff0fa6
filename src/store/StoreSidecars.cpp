#include "store/StoreInternal.h"

#include "catalog/SidecarRefresh.h"
#include "lifecycle/LibrarySession.h"

namespace ostrel {

void LibraryStore::refreshSidecar(QString id, std::shared_ptr<LibrarySession> session) {
    if (!writesOpen()) return;
    if (!session) session = session_;
    if (!session) return;
    // The rewrite stays bound to this session's catalog even when another library is opened before it
    // runs; the job holds the session, never the store.
    session->post(LibrarySession::Queue::sidecar,
                  [session, id = std::move(id)] { SidecarRefresh::rewrite(session->db(), id); });
}

} // namespace ostrel
