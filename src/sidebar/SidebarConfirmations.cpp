/*
 * Decides for each delete or update request whether to call the store at once or to keep the
 * request as a pending value with the current library path. confirm takes that value out, signals,
 * and calls the store only if the path still matches; dismiss and dismissAll drop it without
 * acting.
 */
#include "sidebar/SidebarConfirmations.h"

#include "sidebar/SidebarTexts.h"
#include "store/LibraryStore.h"
#include "store/SmartFilterTexts.h"
#include "store/StoreCollections.h"
#include "store/StoreSmartFilters.h"
#include "store/StoreTags.h"

namespace ostrel::sidebar {

SidebarConfirmations::SidebarConfirmations(LibraryStore& store, QObject* parent)
    : QObject(parent), store_(store) {
    connect(&store, &LibraryStore::currentLibraryPathChanged, this, &SidebarConfirmations::dismissAll);
}

bool SidebarConfirmations::sameLibrary(const QString& library) const {
    return store_.currentLibraryPath() == library;
}

void SidebarConfirmations::requestDeleteFolder(const Folder& folder) {
    // The count includes the collection itself: one nested collection makes it 2, which asks
    // first.
    const qsizetype n = store_.descendantFolderIds(folder.id).size();
    // folderHasContent answers true when it can't count, so an unreadable catalog asks first.
    if (n < 2 && !store_.collections().folderHasContent(folder.id)) {
        store_.collections().deleteFolder(folder.id);
        return;
    }
    // The record is copied, and a later request replaces one still pending.
    folderDelete_ = FolderDelete{folder, n, store_.currentLibraryPath()};
    emit changed();
}

void SidebarConfirmations::requestUpdateSmartFilter(const QString& id) {
    if (!SmartFilterTexts::liveFilterIsEmpty(store_.activeFilter(), store_.searchText())) {
        store_.smartFilterEdits().updateSmartFilter(id);
        return;
    }
    emptyUpdate_ = EmptyUpdate{id, store_.currentLibraryPath()};
    emit changed();
}

void SidebarConfirmations::requestDeleteTag(const Tag& tag) {
    // A tag absent from the counts reads as 0 and is deleted without asking.
    const int n = store_.tagCounts().value(tag.id, 0);
    if (n < 1) {
        store_.tagEdits().deleteTag(tag.id);
        return;
    }
    tagDelete_ = TagDelete{tag, n, store_.currentLibraryPath()};
    emit changed();
}

void SidebarConfirmations::confirm(Kind kind) {
    switch (kind) {
    case Kind::folderDelete:
        // The value is taken out before the signal and the store call, so listeners already see
        // the confirmation closed and a second confirm finds nothing to do.
        if (auto pending = std::exchange(folderDelete_, std::nullopt)) {
            emit changed();
            // The path is compared after the signal, so a library change made by a listener is
            // noticed too.
            if (sameLibrary(pending->library)) store_.collections().deleteFolder(pending->folder.id);
        }
        break;
    case Kind::emptyUpdate:
        if (auto pending = std::exchange(emptyUpdate_, std::nullopt)) {
            emit changed();
            if (sameLibrary(pending->library)) store_.smartFilterEdits().updateSmartFilter(pending->id);
        }
        break;
    case Kind::tagDelete:
        if (auto pending = std::exchange(tagDelete_, std::nullopt)) {
            emit changed();
            if (sameLibrary(pending->library)) store_.tagEdits().deleteTag(pending->tag.id);
        }
        break;
    }
}

void SidebarConfirmations::dismiss(Kind kind) {
    // Remembers whether something was open, so closing a closed confirmation sends no signal.
    bool was = false;
    switch (kind) {
    case Kind::folderDelete:
        was = std::exchange(folderDelete_, std::nullopt).has_value();
        break;
    case Kind::emptyUpdate:
        was = std::exchange(emptyUpdate_, std::nullopt).has_value();
        break;
    case Kind::tagDelete:
        was = std::exchange(tagDelete_, std::nullopt).has_value();
        break;
    }
    if (was) emit changed();
}

void SidebarConfirmations::dismissAll() {
    // Noted before the resets, so that several closings share one signal.
    const bool any = folderDelete_ || emptyUpdate_ || tagDelete_;
    folderDelete_.reset();
    emptyUpdate_.reset();
    tagDelete_.reset();
    if (any) emit changed();
}

} // namespace ostrel::sidebar
