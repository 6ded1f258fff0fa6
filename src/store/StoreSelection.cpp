#include "store/StoreInternal.h"

namespace ostrel {

void LibraryStore::setSelection(std::optional<Sel> source) {
    const std::optional<Sel> previous = selection_;
    selection_ = source;
    emit selectionChanged();
    sourceChanged(previous);
}

void LibraryStore::sourceChanged(std::optional<Sel> previous) {
    if (previous == selection_) return;
    std::optional<SmartRule> rule;
    if (selection_ && selection_->kind == Sel::Kind::smart) rule = savedSmartRule(selection_->id);
    if (rule) {
        setActiveFilter(rule->filter);
        setSearchText(rule->search);
    } else {
        if (activeFilter_.isActive()) setActiveFilter(AssetFilter{});
        if (!searchText_.isEmpty()) setSearchText(QString());
    }
    // The loaded records answer a switch; only a library never read, or whose last read failed, is
    // read again.
    if (!db_ || libraryReadFailed_ || !loadedSelection_)
        loadAssets();
    else
        showSource(selectedInShownList());
    if (viewMode_ == ViewMode::board && (!selection_ || selection_->kind != Sel::Kind::folder))
        clearItemSelection();
}

void LibraryStore::setSelectedIDs(QSet<QString> ids) {
    selectedIDs_ = ids;
    emit selectedIDsChanged();
}

void LibraryStore::setSelectedAssetID(std::optional<QString> id) {
    selectedAssetID_ = id;
    emit selectedAssetIDChanged();
    focusChanged();
}

// An open preview follows the focused item without coming to the front.
void LibraryStore::focusChanged() {
    if (!selectedAssetID_ || !previewAssetID_ || *previewAssetID_ == *selectedAssetID_) return;
    previewShouldRaise_ = false;
    setPreviewAssetID(selectedAssetID_);
}

void LibraryStore::clearItemSelection() {
    setSelectedIDs({});
    setSelectedAssetID(std::nullopt);
    selectionAnchorID_.reset();
    selectionFirstID_.reset();
}

void LibraryStore::selectSingle(QString id) {
    setSelectedIDs({id});
    setSelectedAssetID(id);
    selectionAnchorID_ = id;
    selectionFirstID_ = id;
}

void LibraryStore::toggleSelect(QString id) {
    if (selectedIDs_.contains(id)) {
        QSet<QString> ids = selectedIDs_;
        ids.remove(id);
        setSelectedIDs(ids);
        if (selectedAssetID_ == id) {
            // The nearest displayed item that stays selected, so focus does not jump across the grid.
            std::optional<QString> next;
            if (!selectedIDs_.isEmpty()) {
                qsizetype from = -1;
                for (size_t i = 0; i < displayedAssets_.size(); ++i)
                    if (displayedAssets_[i]->id == id) from = qsizetype(i);
                qsizetype best = -1;
                for (size_t i = 0; i < displayedAssets_.size(); ++i) {
                    if (!selectedIDs_.contains(displayedAssets_[i]->id)) continue;
                    if (best < 0 || (from >= 0 && std::abs(qsizetype(i) - from) < std::abs(best - from)))
                        best = qsizetype(i);
                }
                next = best >= 0 ? displayedAssets_[size_t(best)]->id : *selectedIDs_.cbegin();
            }
            setSelectedAssetID(next);
        }
        if (selectionFirstID_ == id) selectionFirstID_.reset();
    } else {
        if (selectedIDs_.isEmpty()) selectionFirstID_ = id;
        QSet<QString> ids = selectedIDs_;
        ids.insert(id);
        setSelectedIDs(ids);
        setSelectedAssetID(id);
    }
    selectionAnchorID_ = id;
}

void LibraryStore::selectRange(QString to) {
    std::optional<QString> anchor = selectionAnchorID_ ? selectionAnchorID_ : selectedAssetID_;
    if (!anchor) {
        selectSingle(to);
        return;
    }
    qsizetype anchorAt = -1;
    qsizetype toAt = -1;
    for (size_t i = 0; i < displayedAssets_.size() && (anchorAt < 0 || toAt < 0); ++i) {
        const QString& id = displayedAssets_[i]->id;
        if (anchorAt < 0 && id == *anchor) anchorAt = qsizetype(i);
        if (toAt < 0 && id == to) toAt = qsizetype(i);
    }
    if (anchorAt < 0 || toAt < 0) {
        selectSingle(to);
        return;
    }
    QSet<QString> ids;
    for (qsizetype i = std::min(anchorAt, toAt); i <= std::max(anchorAt, toAt); ++i)
        ids.insert(displayedAssets_[size_t(i)]->id);
    setSelectedIDs(ids);
    setSelectedAssetID(to);
    if (!selectionFirstID_ || !selectedIDs_.contains(*selectionFirstID_)) selectionFirstID_ = anchor;
}

void LibraryStore::selectAll() {
    if (viewMode_ == ViewMode::board) {
        if (boardIsOpen()) {
            ++boardSelectAllRequest_;
            emit boardSelectAllRequested();
        }
        return;
    }
    QSet<QString> ids;
    ids.reserve(qsizetype(displayedAssets_.size()));
    for (const AssetPtr& asset : displayedAssets_)
        ids.insert(asset->id);
    setSelectedIDs(ids);
    std::optional<QString> first =
        displayedAssets_.empty() ? std::nullopt : std::optional<QString>(displayedAssets_.front()->id);
    setSelectedAssetID(first);
    selectionAnchorID_ = first;
    selectionFirstID_.reset();
}

void LibraryStore::deleteKeyPressed(Qt::KeyboardModifiers held) {
    const QStringList ids(selectedIDs_.begin(), selectedIDs_.end());
    if (held & Qt::ControlModifier) {
        requestDeleteFromLibrary(ids);
        return;
    }
    if (selection_ && selection_->kind == Sel::Kind::folder) removeFromCurrentCollection(ids, false);
}

void LibraryStore::setBoardSelection(bool hasSelection, int cards, int elements) {
    boardHasSelection_ = hasSelection;
    boardSelectedCardCount_ = cards;
    boardSelectedElementCount_ = elements;
    emit boardSelectionChanged();
}

} // namespace ostrel
