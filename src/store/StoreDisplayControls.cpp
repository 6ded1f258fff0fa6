/*
 * Holds the view mode, the compare set and the previewed item, and announces changes through the
 * store's signals. The setters write the state first and emit afterwards, so a slot that reads the
 * store's getters sees the new value. The compare set and the preview keep ids, which are resolved
 * to loaded records only when asked for.
 */
#include "store/StoreDisplayControls.h"

#include "store/StoreInternal.h"

namespace ostrel {

void DisplayControls::setCompareSelection(QSet<QString> ids) {
    compareSelection_ = ids;
    emit s_.compareChanged();
}

void DisplayControls::setShowCompare(bool show) {
    showCompare_ = show;
    emit s_.compareChanged();
}

void DisplayControls::toggleCompare(QString id) {
    if (compareSelection_.contains(id)) {
        compareSelection_.remove(id);
    } else if (compareSelection_.size() < compareLimit) {
        // With four ids in the set a fifth is refused without a signal, while an id already in it
        // can still be taken out.
        compareSelection_.insert(id);
    } else {
        return;
    }
    emit s_.compareChanged();
}

void DisplayControls::addSelectionToCompare() {
    for (const QString& id : s_.selectedIDs()) {
        if (compareSelection_.size() >= compareLimit) break;
        compareSelection_.insert(id);
    }
    emit s_.compareChanged();
}

std::vector<AssetPtr> DisplayControls::compareAssets() const {
    // In the order shown (those not shown last): the few records are found by id, then their places by
    // comparing pointers along the shown list, which may hold a million items.
    std::vector<std::pair<qsizetype, AssetPtr>> resolved;
    for (const QString& id : compareSelection_) {
        if (AssetPtr asset = s_.findAsset(id))
            resolved.emplace_back(std::numeric_limits<qsizetype>::max(), std::move(asset));
    }
    // The walk ends once every record has its place. With a at 7, b at 2 and c not shown, it runs
    // through the whole list, and the sort gives b, a, c because c keeps the largest position.
    size_t placed = 0;
    const ItemList& shown = s_.displayedAssets();
    for (size_t i = 0; i < shown.size() && placed < resolved.size(); ++i) {
        for (auto& [position, asset] : resolved) {
            if (shown[i] != asset) continue;
            position = qsizetype(i);
            ++placed;
        }
    }
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AssetPtr> out;
    for (auto& entry : resolved)
        out.push_back(std::move(entry.second));
    return out;
}

void DisplayControls::setPreviewShouldRaise(bool raise) {
    previewShouldRaise_ = raise;
}

void DisplayControls::setPreviewAssetID(std::optional<QString> id) {
    previewAssetID_ = id;
    emit s_.previewAssetIDChanged();
}

AssetPtr DisplayControls::previewAsset() const {
    // The shown lists name the loaded records, so the loaded record is the one shown.
    return previewAssetID_ ? s_.findAsset(*previewAssetID_) : nullptr;
}

void DisplayControls::previewSelected() {
    std::optional<QString> id = s_.selectedAssetID();
    if (!id) {
        if (viewMode_ == ViewMode::board || s_.displayedAssets().empty()) return;
        id = s_.displayedAssets().front()->id;
    }
    // Set before the id changes, so that slots of the signal already read it as true.
    previewShouldRaise_ = true;
    // Setting the same id again would announce a change that did not happen, so a separate signal
    // asks for the preview to be presented.
    if (previewAssetID_ == id) {
        emit s_.previewPresentRequested();
        return;
    }
    setPreviewAssetID(id);
}

void DisplayControls::setViewMode(ViewMode mode) {
    const ViewMode previous = viewMode_;
    viewMode_ = mode;
    emit s_.viewModeChanged();
    if (mode == previous) return;
    if (mode == ViewMode::file) {
        // Pruning does nothing in board view, so hidden items may still be selected on the way
        // back. It checks the mode itself, which is why viewMode_ is set first.
        s_.pruneSelectionHiddenByFilter();
    } else if (!s_.selection() || s_.selection()->kind != Sel::Kind::folder) {
        s_.itemSelection().clearItemSelection();
    }
}

ViewMode LibraryStore::viewMode() const {
    return display_->viewMode();
}

const QSet<QString>& LibraryStore::compareSelection() const {
    return display_->compareSelection();
}

bool LibraryStore::showCompare() const {
    return display_->showCompare();
}

const std::optional<QString>& LibraryStore::previewAssetID() const {
    return display_->previewAssetID();
}

bool LibraryStore::previewShouldRaise() const {
    return display_->previewShouldRaise();
}

bool DisplayControls::boardIsOpen() const {
    return viewMode_ == ViewMode::board && s_.selection() && s_.selection()->kind == Sel::Kind::folder;
}

} // namespace ostrel
