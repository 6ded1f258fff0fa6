#include "store/StoreInternal.h"

#include "store/BackgroundRelease.h"

#include <QDateTime>

#include <algorithm>

namespace ostrel {

Display::PassInput LibraryStore::displayPassInput() {
    Display::PassInput input;
    input.searchText = searchText_;
    input.filter = activeFilter_;
    input.tagsOf = [this](const QString& id) { return tagsOf(id); };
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
    return input;
}

void LibraryStore::refreshDisplayed() {
    const Display::PassInput input = displayPassInput();

    // The search reads the folded texts of the index and the tag index; a text that extends the last
    // one is looked for only among the items the last one found.
    const Display::SearchNeedle needle(searchText_);
    std::vector<char> hits;
    const bool byIndex = !needle.isEmpty() && SearchIndex::searchable(needle.folded());
    if (byIndex) {
        hits.assign(records_.size(), 0);
        const QString& folded = needle.folded();
        std::vector<int> found = !lastSearch_.needle.isEmpty() && folded.contains(lastSearch_.needle)
                                     ? searchIndex_.findAmong(folded, lastSearch_.found, hits)
                                     : searchIndex_.find(folded, hits);
        lastSearch_ = {folded, std::move(found)};
        for (const Tag& tag : tags_) {
            if (!needle.matches(tag.name)) continue;
            auto it = itemsByTag_.constFind(tag.id);
            if (it == itemsByTag_.constEnd()) continue;
            for (int h : *it)
                hits[size_t(h)] = 1;
        }
    }
    displayedHandles_ = Display::filterHandles(records_, sourceHandles_, input, byIndex ? &hits : nullptr);
    // The list replaced may hold the last reference to records read before: dropped off the main thread.
    auto replaced = std::make_shared<ItemList>(std::move(displayedAssets_));
    displayedAssets_ = ItemList(records_.share(), displayedHandles_);
    emit displayedAssetsChanged();
    if (replaced->size() > 10000) releaseInBackground(std::move(replaced));
    pruneSelectionHiddenByFilter();
}

void LibraryStore::pruneSelectionHiddenByFilter() {
    if (viewMode() != ViewMode::file) return;
    if (displayedHandles_.size() == sourceHandles_.size()) return; // nothing hidden
    auto hidden = [this](const QString& id) {
        const std::optional<int> h = handleOf(id);
        return h && sourceLists(*h) &&
               !std::binary_search(displayedHandles_.begin(), displayedHandles_.end(), *h);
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
