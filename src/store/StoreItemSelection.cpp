/*
 * Keeps the set of selected items together with the focus, the range anchor and the first selected
 * item, and changes them in answer to clicks, keys and reloads. The two setters change one value
 * each and emit its signal, and a focus change also moves an open preview; keeping the set, focus,
 * anchor and first item in step is up to the methods that call them. Where a new focus is needed,
 * the set is updated first, because the replacement is picked from what is still selected.
 */
#include "store/StoreItemSelection.h"

#include "store/StoreInternal.h"

namespace ostrel {

void ItemSelection::setSelectedIDs(QSet<QString> ids) {
    selectedIDs_ = std::move(ids);
    emit selectedIDsChanged();
}

void ItemSelection::setSelectedAssetID(std::optional<QString> id) {
    selectedAssetID_ = std::move(id);
    emit selectedAssetIDChanged();
    previewFollowsFocus();
}

// A closed preview stays closed, and clearing the focus leaves an open one on its item. The raise
// flag is lowered before the id changes, so that whoever reacts to the new id already finds it
// lowered.
void ItemSelection::previewFollowsFocus() {
    DisplayControls& display = s_.display();
    if (!selectedAssetID_ || !display.previewAssetID() || *display.previewAssetID() == *selectedAssetID_)
        return;
    display.setPreviewShouldRaise(false);
    display.setPreviewAssetID(selectedAssetID_);
}

void ItemSelection::clearItemSelection() {
    setSelectedIDs({});
    setSelectedAssetID(std::nullopt);
    anchorID_.reset();
    firstID_.reset();
}

void ItemSelection::selectSingle(QString id) {
    setSelectedIDs({id});
    setSelectedAssetID(id);
    anchorID_ = id;
    firstID_ = id;
}

// Focus moves only when the focused item itself is toggled off. The anchor becomes the clicked
// item in both directions, even when the click deselected it.
void ItemSelection::toggleSelect(QString id) {
    const ItemList& displayed = s_.displayedAssets();
    if (selectedIDs_.contains(id)) {
        QSet<QString> ids = selectedIDs_;
        ids.remove(id);
        setSelectedIDs(ids);
        if (selectedAssetID_ == id) {
            // The nearest displayed item that stays selected, so focus does not jump across the grid.
            std::optional<QString> next;
            if (!selectedIDs_.isEmpty()) {
                qsizetype from = -1;
                for (size_t i = 0; i < displayed.size(); ++i)
                    if (displayed[i]->id == id) from = qsizetype(i);
                qsizetype best = -1;
                for (size_t i = 0; i < displayed.size(); ++i) {
                    if (!selectedIDs_.contains(displayed[i]->id)) continue;
                    // The strict comparison lets the earlier item win a tie: with A B C D shown
                    // and B, C, D selected, toggling C off focuses B, not D. If the item is not
                    // displayed, `from` is -1 and the first displayed selected item is taken.
                    if (best < 0 || (from >= 0 && std::abs(qsizetype(i) - from) < std::abs(best - from)))
                        best = qsizetype(i);
                }
                // None of the selected items is displayed, so any one of them takes the focus.
                next = best >= 0 ? displayed[size_t(best)]->id : *selectedIDs_.cbegin();
            }
            setSelectedAssetID(next);
        }
        if (firstID_ == id) firstID_.reset();
    } else {
        // Has to be tested before the id is inserted, while the set can still be empty.
        if (selectedIDs_.isEmpty()) firstID_ = id;
        QSet<QString> ids = selectedIDs_;
        ids.insert(id);
        setSelectedIDs(ids);
        setSelectedAssetID(id);
    }
    anchorID_ = id;
}

// Replaces the selection with the displayed items between anchor and target, both included, in
// either direction. A set anchor is not moved, so with the anchor at position 2, a range to 5
// selects 2 to 5 and a following one to 0 selects 0 to 2.
void ItemSelection::selectRange(QString to) {
    std::optional<QString> anchor = anchorID_ ? anchorID_ : selectedAssetID_;
    if (!anchor) {
        selectSingle(to);
        return;
    }
    const ItemList& displayed = s_.displayedAssets();
    qsizetype anchorAt = -1;
    qsizetype toAt = -1;
    for (size_t i = 0; i < displayed.size() && (anchorAt < 0 || toAt < 0); ++i) {
        const QString& id = displayed[i]->id;
        if (anchorAt < 0 && id == *anchor) anchorAt = qsizetype(i);
        if (toAt < 0 && id == to) toAt = qsizetype(i);
    }
    // An end that is not displayed has no position to span from, so the click counts as a plain
    // one.
    if (anchorAt < 0 || toAt < 0) {
        selectSingle(to);
        return;
    }
    QSet<QString> ids;
    for (qsizetype i = std::min(anchorAt, toAt); i <= std::max(anchorAt, toAt); ++i)
        ids.insert(displayed[size_t(i)]->id);
    setSelectedIDs(ids);
    setSelectedAssetID(to);
    // The first item survives if the new range still holds it; otherwise the range's start takes
    // its place.
    if (!firstID_ || !selectedIDs_.contains(*firstID_)) firstID_ = anchor;
}

// On an open board only a request goes out, with a counter raised before the signal, and the item
// selection stays untouched. Elsewhere the displayed items replace the selection, and the first of
// them becomes focus and anchor.
void ItemSelection::selectAll() {
    if (s_.viewMode() == ViewMode::board) {
        if (s_.display().boardIsOpen()) {
            ++boardSelectAllRequest_;
            emit boardSelectAllRequested();
        }
        return;
    }
    const ItemList& displayed = s_.displayedAssets();
    QSet<QString> ids;
    ids.reserve(qsizetype(displayed.size()));
    for (const AssetPtr& asset : displayed)
        ids.insert(asset->id);
    setSelectedIDs(ids);
    std::optional<QString> first =
        displayed.empty() ? std::nullopt : std::optional<QString>(displayed.front()->id);
    setSelectedAssetID(first);
    anchorID_ = first;
    firstID_.reset();
}

void ItemSelection::deleteKeyPressed(Qt::KeyboardModifiers held) {
    const QStringList ids(selectedIDs_.begin(), selectedIDs_.end());
    if (held & Qt::ControlModifier) {
        s_.deletion().requestDeleteFromLibrary(ids);
        return;
    }
    // Outside a collection a plain Delete does nothing.
    if (s_.selection() && s_.selection()->kind == Sel::Kind::folder)
        s_.memberships().removeFromCurrentCollection(ids, false);
}

void ItemSelection::setBoardSelection(bool hasSelection, int cards, int elements) {
    boardHasSelection_ = hasSelection;
    boardSelectedCardCount_ = cards;
    boardSelectedElementCount_ = elements;
    emit boardSelectionChanged();
}

// Erases in place instead of calling setSelectedIDs, so that no signal goes out when nothing was
// hidden.
void ItemSelection::dropHidden(const std::function<bool(const QString&)>& hidden) {
    bool changed = false;
    for (auto it = selectedIDs_.begin(); it != selectedIDs_.end();) {
        if (hidden(*it)) {
            it = selectedIDs_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) emit selectedIDsChanged();
    if (selectedAssetID_ && hidden(*selectedAssetID_)) {
        std::optional<QString> next;
        for (const AssetPtr& asset : s_.displayedAssets()) {
            if (selectedIDs_.contains(asset->id)) {
                next = asset->id;
                break;
            }
        }
        // Reached when items are still selected but none is displayed.
        if (!next && !selectedIDs_.isEmpty()) next = *selectedIDs_.cbegin();
        setSelectedAssetID(next);
    }
    if (anchorID_ && hidden(*anchorID_)) anchorID_.reset();
}

void ItemSelection::keepAfterLoad(const std::function<bool(const QString&)>& keep) {
    QSet<QString> kept;
    for (const QString& id : selectedIDs_)
        if (keep(id)) kept.insert(id);
    // Must come before the focus check, which picks its replacement from the reduced set.
    setSelectedIDs(std::move(kept));
    if (selectedAssetID_ && !keep(*selectedAssetID_))
        setSelectedAssetID(selectedIDs_.isEmpty() ? std::nullopt
                                                  : std::optional<QString>(*selectedIDs_.cbegin()));
}

} // namespace ostrel
