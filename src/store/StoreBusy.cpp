/*
 * Counts overlapping busy spans, never below zero, and emits isImportingChanged when isImporting()
 * turns over, not on each call.
 */
#include "store/StoreInternal.h"

namespace ostrel {

void LibraryStore::beginBusy() {
    const bool was = isImporting();
    ++busyCount_;
    if (!was) emit isImportingChanged();
}

void LibraryStore::endBusy() {
    const bool was = isImporting();
    busyCount_ = std::max(0, busyCount_ - 1);
    if (was != isImporting()) emit isImportingChanged();
}

} // namespace ostrel
