#include "store/StoreInternal.h"

namespace ostrel {

// The duplicates screen, its count and the visual scan come with the duplicates subsystem; until then
// there is no screen to refresh, no count to bring up to date and no scan to start.
void LibraryStore::duplicatesViewNeedsRefresh() {}
void LibraryStore::loadDuplicateCount() {}
void LibraryStore::refreshVisualBacklog() {}
void LibraryStore::autoFingerprintIfEnabled() {}

} // namespace ostrel
