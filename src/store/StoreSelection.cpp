/*
 * Keeps two selections of the store: the source being browsed, and the items picked in it. A
 * change of source sets the filter and search text first and then shows the records, from memory
 * when they are loaded. Item picking works on the set of selected ids, the focused item, the
 * anchor from which a range is measured and the first item picked; these live in the store, and
 * ranges and focus follow the order of the displayed items.
 */
#include "store/StoreItemSelection.h"

#include "store/StoreInternal.h"

namespace ostrel {

// The signal goes out even when the same source is set again; sourceChanged then stops at its
// first line. It compares with selection_, so the new value must be stored before the call.
void LibraryStore::setSelection(std::optional<Sel> source) {
    const std::optional<Sel> previous = selection_;
    selection_ = source;
    emit selectionChanged();
    sourceChanged(previous);
}

void LibraryStore::sourceChanged(std::optional<Sel> previous) {
    if (previous == selection_) return;
    std::optional<SmartRule> rule;
    // A smart filter that is unknown or whose rule can't be read gives no rule, and the switch
    // then clears filter and search as for other sources.
    if (selection_ && selection_->kind == Sel::Kind::smart)
        rule = smartFilterEdits().savedSmartRule(selection_->id);
    if (rule) {
        setActiveFilter(rule->filter);
        setSearchText(rule->search);
    } else {
        // The setters emit even for an equal value, so they are called only when there is
        // something to clear.
        if (activeFilter_.isActive()) setActiveFilter(AssetFilter{});
        if (!searchText_.isEmpty()) setSearchText(QString());
    }
    // The loaded records answer a switch; only a library never read, or whose last read failed, is
    // read again.
    if (!db_ || libraryReadFailed_ || !loadedSelection_)
        loadAssets();
    else
        showSource(selectedInShownList());
    if (viewMode() == ViewMode::board && (!selection_ || selection_->kind != Sel::Kind::folder))
        itemSelection().clearItemSelection();
}

// Replaces the set and nothing else: callers keep focus, anchor and first item in step themselves.
void ItemSelection::setSelectedIDs(QSet<QString> ids) {
    s_.selectedIDs_ = ids;
    emit s_.selectedIDsChanged();
}

void ItemSelection::setSelectedAssetID(std::optional<QString> id) {
    s_.selectedAssetID_ = id;
    emit s_.selectedAssetIDChanged();
    s_.focusChanged();
}

// An open preview follows the focused item without coming to the front.
void LibraryStore::focusChanged() {
    // Losing the focus leaves an open preview on the item it shows, and a closed preview is not
    // opened from here.
    if (!selectedAssetID_ || !previewAssetID() || *previewAssetID() == *selectedAssetID_) return;
    display().setPreviewShouldRaise(false);
    display().setPreviewAssetID(selectedAssetID_);
}

void ItemSelection::clearItemSelection() {
    setSelectedIDs({});
    setSelectedAssetID(std::nullopt);
    s_.selectionAnchorID_.reset();
    s_.selectionFirstID_.reset();
}

// Both signals go out before the anchor and first item are set, so a slot called directly by them
// still sees the old two.
void ItemSelection::selectSingle(QString id) {
    setSelectedIDs({id});
    setSelectedAssetID(id);
    s_.selectionAnchorID_ = id;
    s_.selectionFirstID_ = id;
}

void ItemSelection::toggleSelect(QString id) {
    if (s_.selectedIDs_.contains(id)) {
        QSet<QString> ids = s_.selectedIDs_;
        ids.remove(id);
        // The id leaves the set before the search below, which therefore meets only items that
        // stay selected.
        setSelectedIDs(ids);
        if (s_.selectedAssetID_ == id) {
            // The nearest displayed item that stays selected, so focus does not jump across the grid.
            std::optional<QString> next;
            if (!s_.selectedIDs_.isEmpty()) {
                qsizetype from = -1;
                for (size_t i = 0; i < s_.displayedAssets_.size(); ++i)
                    if (s_.displayedAssets_[i]->id == id) from = qsizetype(i);
                qsizetype best = -1;
                for (size_t i = 0; i < s_.displayedAssets_.size(); ++i) {
                    if (!s_.selectedIDs_.contains(s_.displayedAssets_[i]->id)) continue;
                    // The strict comparison gives a tie to the earlier item. With the item at 2
                    // dropped and 1 and 3 still selected, 1 gets the focus; with 0 and 3, it is 3.
                    // If the dropped item isn't displayed, the first displayed one that is
                    // selected wins.
                    if (best < 0 || (from >= 0 && std::abs(qsizetype(i) - from) < std::abs(best - from)))
                        best = qsizetype(i);
                }
                // When no selected item is displayed, the focus goes to an arbitrary one of the
                // set.
                next = best >= 0 ? s_.displayedAssets_[size_t(best)]->id : *s_.selectedIDs_.cbegin();
            }
            setSelectedAssetID(next);
        }
        if (s_.selectionFirstID_ == id) s_.selectionFirstID_.reset();
    } else {
        if (s_.selectedIDs_.isEmpty()) s_.selectionFirstID_ = id;
        QSet<QString> ids = s_.selectedIDs_;
        ids.insert(id);
        setSelectedIDs(ids);
        setSelectedAssetID(id);
    }
    // A deselected item becomes the anchor too, so the next range starts at the last item toggled.
    s_.selectionAnchorID_ = id;
}

void ItemSelection::selectRange(QString to) {
    // The anchor itself isn't moved here, so repeated ranges pivot on the same item. If either end
    // is not displayed, the target is selected alone.
    std::optional<QString> anchor = s_.selectionAnchorID_ ? s_.selectionAnchorID_ : s_.selectedAssetID_;
    if (!anchor) {
        selectSingle(to);
        return;
    }
    qsizetype anchorAt = -1;
    qsizetype toAt = -1;
    for (size_t i = 0; i < s_.displayedAssets_.size() && (anchorAt < 0 || toAt < 0); ++i) {
        const QString& id = s_.displayedAssets_[i]->id;
        if (anchorAt < 0 && id == *anchor) anchorAt = qsizetype(i);
        if (toAt < 0 && id == to) toAt = qsizetype(i);
    }
    if (anchorAt < 0 || toAt < 0) {
        selectSingle(to);
        return;
    }
    QSet<QString> ids;
    // Works in both directions: anchor 5 and target 2 select 2 to 5. The range replaces what was
    // selected before.
    for (qsizetype i = std::min(anchorAt, toAt); i <= std::max(anchorAt, toAt); ++i)
        ids.insert(s_.displayedAssets_[size_t(i)]->id);
    setSelectedIDs(ids);
    setSelectedAssetID(to);
    if (!s_.selectionFirstID_ || !s_.selectedIDs_.contains(*s_.selectionFirstID_))
        s_.selectionFirstID_ = anchor;
}

void ItemSelection::selectAll() {
    // In board view the selected ids stay untouched; the request is only counted and announced,
    // and only while a board is open.
    if (s_.viewMode() == ViewMode::board) {
        if (s_.display().boardIsOpen()) {
            ++s_.boardSelectAllRequest_;
            emit s_.boardSelectAllRequested();
        }
        return;
    }
    QSet<QString> ids;
    ids.reserve(qsizetype(s_.displayedAssets_.size()));
    for (const AssetPtr& asset : s_.displayedAssets_)
        ids.insert(asset->id);
    setSelectedIDs(ids);
    std::optional<QString> first =
        s_.displayedAssets_.empty() ? std::nullopt : std::optional<QString>(s_.displayedAssets_.front()->id);
    setSelectedAssetID(first);
    s_.selectionAnchorID_ = first;
    s_.selectionFirstID_.reset();
}

void ItemSelection::deleteKeyPressed(Qt::KeyboardModifiers held) {
    const QStringList ids(s_.selectedIDs_.begin(), s_.selectedIDs_.end());
    if (held & Qt::ControlModifier) {
        s_.deletion().requestDeleteFromLibrary(ids);
        return;
    }
    // Without Control, the key acts only in a folder, where it takes the items out of that
    // collection; in other sources nothing happens.
    if (s_.selection_ && s_.selection_->kind == Sel::Kind::folder)
        s_.memberships().removeFromCurrentCollection(ids, false);
}

void ItemSelection::setBoardSelection(bool hasSelection, int cards, int elements) {
    s_.boardHasSelection_ = hasSelection;
    s_.boardSelectedCardCount_ = cards;
    s_.boardSelectedElementCount_ = elements;
    emit s_.boardSelectionChanged();
}

} // namespace ostrel
