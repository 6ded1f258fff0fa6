#pragma once

namespace ostrel::LibraryPrefs {

// Whether this run of the program took the snapshot of remembered libraries that per-computer folder
// adoption starts from (LibraryPrefs::takeAdoptionSnapshotIfNeeded, at the store's start). The
// adoption prompt words itself differently for a library last used here whose preferences are new.
bool adoptionSnapshotTakenThisLaunch();

} // namespace ostrel::LibraryPrefs
