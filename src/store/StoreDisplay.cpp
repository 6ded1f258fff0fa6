/*
 * Works out which items are shown and keeps the selection in step with them. A source change runs
 * from setSelection to sourceChanged, which settles the filter and search text before it loads the
 * library or shows the source from the loaded records. refreshDisplayed narrows sourceHandles_ to
 * displayedHandles_ by filter and search, then rebuilds displayedAssets_ from those handles.
 * Handles are integers that stand for loaded records, so most steps here pass numbers instead of
 * records.
 */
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
    // The parent ids cost a catalog query, so they are read only when the filter asks for items
    // with variations; a failed read leaves `input.parents` as it was.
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
        // After "ca", the needle "cat" contains the last one, so its matches must be among those
        // already found. Going back to "ca", or on to "dog", searches the whole index.
        std::vector<int> found = !lastSearch_.needle.isEmpty() && folded.contains(lastSearch_.needle)
                                     ? searchIndex_.findAmong(folded, lastSearch_.found, hits)
                                     : searchIndex_.find(folded, hits);
        lastSearch_ = {folded, std::move(found)};
        std::vector<const std::vector<int>*> tagged;
        for (const Tag& tag : tags_) {
            if (!needle.matches(tag.name)) continue;
            auto it = itemsByTag_.constFind(tag.id);
            if (it != itemsByTag_.constEnd()) tagged.push_back(&*it);
        }
        // Tag matches are marked after lastSearch_ is stored, so the remembered result holds text
        // matches alone and tags are looked up afresh on each pass.
        Display::markItems(tagged, hits);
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
        // Only items that the source lists and the filter hides are dropped; an id without a
        // handle stays selected. The binary search relies on displayedHandles_ being in ascending
        // order.
        return h && sourceLists(*h) &&
               !std::binary_search(displayedHandles_.begin(), displayedHandles_.end(), *h);
    };
    itemSelection_->dropHidden(hidden);
}

int LibraryStore::displayedIndexOf(const QString& id) const {
    const std::optional<int> h = handleOf(id);
    return h ? displayedAssets_.indexOfHandle(*h) : -1;
}

std::vector<AssetPtr> LibraryStore::selectedAssets() const {
    std::vector<AssetPtr> out;
    const QSet<QString>& selected = selectedIDs();
    if (selected.isEmpty()) return out;
    for (const AssetPtr& asset : displayedAssets_)
        if (selected.contains(asset->id)) out.push_back(asset);
    return out;
}

void LibraryStore::setSelection(std::optional<Sel> source) {
    // The old source is copied before it is overwritten, because sourceChanged compares the two
    // and does nothing when they are equal.
    const std::optional<Sel> previous = selection_;
    selection_ = source;
    emit selectionChanged();
    sourceChanged(previous);
}

void LibraryStore::sourceChanged(std::optional<Sel> previous) {
    if (previous == selection_) return;
    std::optional<SmartRule> rule;
    if (selection_ && selection_->kind == Sel::Kind::smart)
        rule = smartFilterEdits().savedSmartRule(selection_->id);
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
    // A board belongs to a folder, so board view with any other source, or none, keeps no item
    // selection.
    if (viewMode() == ViewMode::board && (!selection_ || selection_->kind != Sel::Kind::folder))
        itemSelection().clearItemSelection();
}

} // namespace ostrel
