#include "store/StoreInternal.h"

#include <QDateTime>

namespace ostrel {

void LibraryStore::refreshDisplayed() {
    Display::PassInput input;
    input.searchText = searchText_;
    input.filter = activeFilter_;
    input.tagsByAsset = &tagsByAsset_;
    input.allTags = &tags_;
    input.keyCache = &keyCache_;
    input.nowMSecs = QDateTime::currentMSecsSinceEpoch();
    if (input.filter.hasVariations.value_or(false)) {
        auto parents = readCatalog([](sql::Connection& c) {
            QSet<QString> ids;
            sql::Statement statement =
                c.prepare(QStringLiteral("SELECT DISTINCT parentId FROM asset WHERE parentId <> ''"));
            while (statement.step())
                ids.insert(statement.text(0));
            return ids;
        });
        if (parents) input.parents = std::move(*parents);
    }
    displayedAssets_ = Display::filterAssets(assets_, input, &shownMask_);
    emit displayedAssetsChanged();
    pruneSelectionHiddenByFilter();
}

void LibraryStore::pruneSelectionHiddenByFilter() {
    if (viewMode_ != ViewMode::file) return;
    if (displayedAssets_.size() == assets_.size()) return; // nothing hidden
    if (shownMask_.size() != assets_.size()) return;       // no pass has run over this list yet
    auto hidden = [this](const QString& id) {
        auto it = assetIndexById_.constFind(id);
        return it != assetIndexById_.constEnd() && !shownMask_[size_t(*it)];
    };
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
        for (const AssetPtr& asset : displayedAssets_) {
            if (selectedIDs_.contains(asset->id)) {
                next = asset->id;
                break;
            }
        }
        if (!next && !selectedIDs_.isEmpty()) next = *selectedIDs_.cbegin();
        selectedAssetID_ = next;
        emit selectedAssetIDChanged();
        focusChanged();
    }
    if (selectionAnchorID_ && hidden(*selectionAnchorID_)) selectionAnchorID_.reset();
}

std::vector<AssetPtr> LibraryStore::selectedAssets() const {
    std::vector<AssetPtr> out;
    if (selectedIDs_.isEmpty()) return out;
    for (const AssetPtr& asset : displayedAssets_)
        if (selectedIDs_.contains(asset->id)) out.push_back(asset);
    return out;
}

} // namespace ostrel
