/*
 * Holds the items picked for comparison and the one item in the preview. Both are kept as ids and
 * resolved to loaded assets when asked, so an id that no longer resolves yields nothing. Toggling
 * and adding respect compareLimit.
 */
#include "store/StoreInternal.h"

namespace ostrel {

void LibraryStore::setCompareSelection(QSet<QString> ids) {
    compareSelection_ = ids;
    emit compareChanged();
}

void LibraryStore::setShowCompare(bool show) {
    showCompare_ = show;
    emit compareChanged();
}

// Removing works even at the limit; adding to a full set changes nothing and sends no signal.
void LibraryStore::toggleCompare(QString id) {
    if (compareSelection_.contains(id)) {
        compareSelection_.remove(id);
    } else if (compareSelection_.size() < compareLimit) {
        compareSelection_.insert(id);
    } else {
        return;
    }
    emit compareChanged();
}

void LibraryStore::addSelectionToCompare() {
    for (const QString& id : selectedIDs_) {
        if (compareSelection_.size() >= compareLimit) break;
        compareSelection_.insert(id);
    }
    emit compareChanged();
}

std::vector<AssetPtr> LibraryStore::compareAssets() const {
    QHash<QString, qsizetype> position;
    for (size_t i = 0; i < displayedAssets_.size(); ++i)
        position.insert(displayedAssets_[i]->id, qsizetype(i));
    std::vector<std::pair<qsizetype, AssetPtr>> resolved;
    for (const QString& id : compareSelection_) {
        // Picked items outside the current display get the largest position and so come after the
        // displayed ones, which keep their display order. Ids without an asset are dropped.
        if (AssetPtr asset = findAsset(id))
            resolved.emplace_back(position.value(id, std::numeric_limits<qsizetype>::max()),
                                  std::move(asset));
    }
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AssetPtr> out;
    for (auto& entry : resolved)
        out.push_back(std::move(entry.second));
    return out;
}

void LibraryStore::setPreviewAssetID(std::optional<QString> id) {
    previewAssetID_ = id;
    emit previewAssetIDChanged();
}

AssetPtr LibraryStore::previewAsset() const {
    if (!previewAssetID_) return nullptr;
    for (const AssetPtr& asset : displayedAssets_)
        if (asset->id == *previewAssetID_) return asset;
    return findAsset(*previewAssetID_);
}

void LibraryStore::previewSelected() {
    std::optional<QString> id = selectedAssetID_;
    if (!id) {
        if (viewMode_ == ViewMode::board || displayedAssets_.empty()) return;
        id = displayedAssets_.front()->id;
    }
    // Set before either signal below, so a handler that runs at once already sees it. When the
    // item is already in the preview, its id would not change, so a separate signal asks for the
    // preview to be presented.
    previewShouldRaise_ = true;
    if (previewAssetID_ == id) {
        emit previewPresentRequested();
        return;
    }
    setPreviewAssetID(id);
}

} // namespace ostrel
