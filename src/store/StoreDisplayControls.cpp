#include "store/StoreDisplayControls.h"

#include "store/StoreInternal.h"

namespace ostrel {

void DisplayControls::setCompareSelection(QSet<QString> ids) {
    s_.compareSelection_ = ids;
    emit s_.compareChanged();
}

void DisplayControls::setShowCompare(bool show) {
    s_.showCompare_ = show;
    emit s_.compareChanged();
}

void DisplayControls::toggleCompare(QString id) {
    if (s_.compareSelection_.contains(id)) {
        s_.compareSelection_.remove(id);
    } else if (s_.compareSelection_.size() < compareLimit) {
        s_.compareSelection_.insert(id);
    } else {
        return;
    }
    emit s_.compareChanged();
}

void DisplayControls::addSelectionToCompare() {
    for (const QString& id : s_.selectedIDs_) {
        if (s_.compareSelection_.size() >= compareLimit) break;
        s_.compareSelection_.insert(id);
    }
    emit s_.compareChanged();
}

std::vector<AssetPtr> DisplayControls::compareAssets() const {
    QHash<QString, qsizetype> position;
    for (size_t i = 0; i < s_.displayedAssets_.size(); ++i)
        position.insert(s_.displayedAssets_[i]->id, qsizetype(i));
    std::vector<std::pair<qsizetype, AssetPtr>> resolved;
    for (const QString& id : s_.compareSelection_) {
        if (AssetPtr asset = s_.findAsset(id))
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

void DisplayControls::setPreviewShouldRaise(bool raise) {
    s_.previewShouldRaise_ = raise;
}

void DisplayControls::setPreviewAssetID(std::optional<QString> id) {
    s_.previewAssetID_ = id;
    emit s_.previewAssetIDChanged();
}

AssetPtr DisplayControls::previewAsset() const {
    if (!s_.previewAssetID_) return nullptr;
    for (const AssetPtr& asset : s_.displayedAssets_)
        if (asset->id == *s_.previewAssetID_) return asset;
    return s_.findAsset(*s_.previewAssetID_);
}

void DisplayControls::previewSelected() {
    std::optional<QString> id = s_.selectedAssetID_;
    if (!id) {
        if (s_.viewMode_ == ViewMode::board || s_.displayedAssets_.empty()) return;
        id = s_.displayedAssets_.front()->id;
    }
    s_.previewShouldRaise_ = true;
    if (s_.previewAssetID_ == id) {
        emit s_.previewPresentRequested();
        return;
    }
    setPreviewAssetID(id);
}

void DisplayControls::setViewMode(ViewMode mode) {
    const ViewMode previous = s_.viewMode_;
    s_.viewMode_ = mode;
    emit s_.viewModeChanged();
    if (mode == previous) return;
    if (mode == ViewMode::file) {
        s_.pruneSelectionHiddenByFilter();
    } else if (!s_.selection_ || s_.selection_->kind != Sel::Kind::folder) {
        s_.itemSelection().clearItemSelection();
    }
}

bool DisplayControls::boardIsOpen() const {
    return s_.viewMode_ == ViewMode::board && s_.selection_ && s_.selection_->kind == Sel::Kind::folder;
}

} // namespace ostrel
