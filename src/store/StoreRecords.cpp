/*
 * Patches the loaded library in memory after other work has written to the catalog, so that a few
 * added, changed or deleted items need no full read. Additions and changes go through
 * `integrateRecords`, which reads the items again; `recordsRemoved` first takes deleted items out,
 * then passes what still exists to the same method. A handle is an item's position in `records_`,
 * and the lists of handles and the arrays indexed by handle have to move together with it. Counts
 * are corrected by differences, so the old state is measured before it is overwritten. Where a
 * patch cannot be worked out, `reloadAll` takes over.
 */
#include "store/StoreInternal.h"

#include "store/BackgroundRelease.h"

#include <QHashSeed>
#include <QSettings>

#include <algorithm>
#include <iterator>
#include <limits>

namespace ostrel {

namespace {

// What the catalog holds now for the items other work wrote.
struct WrittenItems {
    // Only rows that decoded, in the order the query returned them, which need not be the order of
    // the ids asked for.
    std::vector<AssetPtr> records;
    // Anything above zero makes `integrateRecords` give up the patch and read everything.
    int undecodable = 0;
    QHash<QString, QStringList> collectionsOf; // item id → collections holding it
    QHash<QString, QStringList> tagsOf;        // item id → tag ids
};

// Brings a list of handles (ascending) into step with `wanted` (ascending by handle): true keeps or
// adds that handle, false drops it. A few changes are made in place; many in one merging pass.
void mergeList(HandleList& list, const std::vector<std::pair<int, bool>>& wanted) {
    if (wanted.empty()) return;
    std::vector<int>& handles = list.edit();
    // In place, each change costs a binary search plus moving the tail of the vector, which is
    // cheap for up to 16 changes. Beyond that one pass over both inputs avoids moving the tail
    // again and again.
    if (wanted.size() <= 16) {
        for (const auto& [handle, keep] : wanted) {
            const auto at = std::lower_bound(handles.begin(), handles.end(), handle);
            const bool present = at != handles.end() && *at == handle;
            if (present && !keep)
                handles.erase(at);
            else if (!present && keep)
                handles.insert(at, handle);
        }
        return;
    }
    // Both inputs ascend, so one index into the old list is enough. With {2, 5, 9} and wanted (5,
    // false), (7, true): 2 is copied, 5 is skipped and not put back, 7 is added, and the last call
    // copies 9, giving {2, 7, 9}.
    std::vector<int> out;
    out.reserve(handles.size() + wanted.size());
    size_t i = 0;
    auto keepUpTo = [&](int handle) {
        for (; i < handles.size() && handles[i] < handle; ++i)
            out.push_back(handles[i]);
    };
    for (const auto& [handle, keep] : wanted) {
        keepUpTo(handle);
        // The old entry is stepped over even when it is kept, because the next line writes it;
        // otherwise a kept handle would appear twice.
        if (i < handles.size() && handles[i] == handle) ++i;
        if (keep) out.push_back(handle);
    }
    keepUpTo(std::numeric_limits<int>::max());
    handles = std::move(out);
}

// Widens an array indexed by handle so that each new item gets a slot holding `fill`.
// `shift.before` must ascend and names old positions: with values a, b, c and before {1, 2} the
// result is a, fill, b, fill, c. The loop runs one step past the last value so that items added at
// the end get their slot too.
template <class T> void insertAtShift(std::vector<T>& values, const HandleShift& shift, const T& fill) {
    std::vector<T> out;
    out.reserve(values.size() + shift.count());
    size_t next = 0;
    for (size_t h = 0; h <= values.size(); ++h) {
        while (next < shift.count() && size_t(shift.before[next]) == h) {
            out.push_back(fill);
            ++next;
        }
        if (h < values.size()) out.push_back(std::move(values[h]));
    }
    values = std::move(out);
}

// The collection and every loaded collection above it, each once even on a parent cycle: the
// collections whose cumulative counts a membership of `collection` feeds.
class CollectionChains {
public:
    // Copies the ids and parent links, so it has to be built after any `loadFolders` call whose
    // collections the counts should include.
    explicit CollectionChains(const std::vector<Folder>& folders) {
        for (const Folder& folder : folders) {
            loaded_.insert(folder.id);
            if (folder.parentId) parentOf_.insert(folder.id, *folder.parentId);
        }
    }
    QStringList operator()(const QString& collection) const {
        QStringList chain;
        // Stops at a collection without a known parent or at one already in the chain: if A's
        // parent is B and B's parent is A, starting from A gives A, B and ends.
        for (std::optional<QString> at = collection; at && !chain.contains(*at);) {
            chain.append(*at);
            auto it = parentOf_.constFind(*at);
            at = it == parentOf_.constEnd() ? std::nullopt : std::optional<QString>(*it);
        }
        // A parent link may name a collection that is not loaded. Dropping such ids keeps callers,
        // which index the count tables with `[]`, from creating entries for them.
        chain.removeIf([this](const QString& id) { return !loaded_.contains(id); });
        return chain;
    }

private:
    QHash<QString, QString> parentOf_;
    QSet<QString> loaded_;
};

// The ids once each, in their first order, without empty ones.
QStringList distinctIds(const QStringList& requested) {
    // The set answers whether an id was seen, while the list keeps the order; later steps rely on
    // each item being handled once, since a repeat would change the counts twice.
    QStringList ids;
    QSet<QString> seen;
    for (const QString& id : requested)
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    return ids;
}

} // namespace

// Takes the same path as `recordsChanged`: `integrateRecords` decides what is new by whether the
// id already has a handle, not by which of the two was called.
void LibraryStore::recordsAdded(const QStringList& ids) {
    integrateRecords(ids);
}

void LibraryStore::recordsChanged(const QStringList& ids) {
    integrateRecords(ids);
}

// Takes deleted items out of the loaded state without reading the rest. Ids that still have a row,
// together with `changedIds`, are read again at the end through `integrateRecords`. With nothing
// loaded yet, or when the check of the catalog fails, everything is read instead.
void LibraryStore::recordsRemoved(const QStringList& requested, const QStringList& changedIds) {
    if (!db_) return;
    const QStringList ids = distinctIds(requested);
    if (!loadedSelection_) {
        reloadAll();
        return;
    }
    // What the caller believes gone but the catalog still holds is read again like a changed item.
    auto kept = readCatalog([&](sql::Connection& c) {
        QSet<QString> found;
        sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
            sql::Statement rows = sql::prepareIn(c, QStringLiteral("SELECT id FROM asset WHERE id IN ("), chunk);
            while (rows.step())
                found.insert(rows.text(0));
        });
        return found;
    });
    if (!kept) {
        reloadAll();
        return;
    }
    QStringList changed = changedIds;
    QSet<QString> gone;
    HandleDrop drop;
    bool strayGone = false;
    for (const QString& id : ids) {
        if (kept->contains(id)) {
            changed.append(id);
            continue;
        }
        gone.insert(id);
        if (const std::optional<int> h = handleOf(id)) {
            drop.removed.push_back(*h);
        } else {
            // Without a handle the item has no place in the lists by handle, so only what the tag
            // index holds under its id can be dropped here.
            itemTags_.dropOther(id);
            strayGone = true;
        }
    }
    changed.removeIf([&](const QString& id) { return gone.contains(id); });
    // Ascending order is required by `std::set_intersection` below.
    std::sort(drop.removed.begin(), drop.removed.end());
    drop.removed.erase(std::unique(drop.removed.begin(), drop.removed.end()), drop.removed.end());

    // ---- Counts that depend on the removed records, worked out before they go. ----
    int unsortedDelta = 0;
    // `unsortedAt` must be asked while the handles still point at the old items; after the erasure
    // the same number would mean another item or none.
    for (int h : drop.removed)
        if (unsortedAt(h)) unsortedDelta -= 1;

    // Memberships: direct counts and marks per collection, then each collection above a removed item's
    // collections (each once, even on a parent cycle) loses it from its cumulative count.
    const CollectionChains holders(folders_);
    // A set per item, because several of its collections may share a parent. An item in both B and
    // C under A takes one off A's cumulative count, not two, while B and C lose one each.
    QHash<int, QSet<QString>> holdersOf; // removed handle → every collection whose subtree held it
    bool membershipsChanged = false;
    if (!drop.removed.empty()) {
        std::vector<int> hits;
        for (auto it = membersByCollection_.begin(); it != membersByCollection_.end(); ++it) {
            std::vector<int>& members = it.value();
            hits.clear();
            std::set_intersection(members.begin(), members.end(), drop.removed.begin(), drop.removed.end(),
                                  std::back_inserter(hits));
            for (int h : hits) {
                folderCounts_[it.key()] -= 1;
                // The mark is a sum of id hashes, so members can leave in any order by subtracting
                // what they once added. It needs the same seed as the addition in
                // `integrateRecords`, and the record must still be in place to give its id.
                folderMemberMarks_[it.key()] -= qHash(records_[size_t(h)]->id, QHashSeed::globalSeed());
                QSet<QString>& held = holdersOf[h];
                for (const QString& holder : holders(it.key()))
                    held.insert(holder);
            }
            membershipsChanged = membershipsChanged || !hits.empty();
            // Comes after the intersection, which needs the member list in the old handles.
            drop.apply(members);
        }
    }
    for (const QSet<QString>& held : std::as_const(holdersOf))
        for (const QString& holder : held)
            cumulativeFolderCounts_[holder] -= 1;

    // Taggings: each removed item's tags lose one.
    bool taggingsChanged = false;
    for (int h : drop.removed)
        for (int rank : itemTags_.ranks(h)) {
            const QString& tagId = tags_[size_t(rank)].id;
            // A tag whose count reaches zero loses its entry instead of keeping a zero.
            if (--tagCounts_[tagId] <= 0) tagCounts_.remove(tagId);
            taggingsChanged = true;
        }
    if (!drop.removed.empty())
        for (auto& tagged : itemsByTag_)
            drop.apply(tagged);

    // ---- The records and every list by handle. ----
    std::vector<AssetPtr> released;
    // `apply` is used on lists whose values are handles, `eraseFrom` on arrays whose index is a
    // handle. All of them change in this block, since one left behind would pair handles with the
    // wrong items.
    if (!drop.removed.empty()) {
        released.reserve(drop.count());
        // Runs before the records are moved out below, because it is given the list and moving
        // leaves null pointers in the removed slots.
        recordIndex_.remove(drop, records_);
        std::vector<AssetPtr>& records = records_.reshape();
        // The removed records are kept alive past the erasure: `formatsLeft` still needs their
        // format, model and tool.
        for (int h : drop.removed)
            released.push_back(std::move(records[size_t(h)]));
        drop.eraseFrom(records);
        searchIndex_.remove(drop);
        itemTags_.removeHandles(drop);
        keyCache_.remove(drop.removed);
        drop.eraseFrom(membershipCount_);
        drop.eraseFrom(inDiskFolder_);
        unsortedStale_ = true;
        drop.apply(sourceHandles_.edit());
        drop.apply(displayedHandles_.edit());
        publishLists();
        // The remembered search belongs to the old numbering.
        lastSearch_ = {};
        allCount_ -= int(drop.count());
        unsortedCount_ += unsortedDelta;
    }
    // A removed item that was not loaded (a row that could not be read) may have been counted in its
    // collections: they are counted again.
    if (strayGone) loadFolderCounts();

    // ---- Nothing selected, compared or previewed points at a removed item. ----
    if (!gone.isEmpty()) {
        // The selection is reduced first, so that the replacement for the single selected item
        // further down is picked from ids that remain. That pick is the first in the set's
        // iteration order, not a neighbour in the list.
        if (selectedIDs().intersects(gone)) {
            QSet<QString> selected = selectedIDs();
            selected.subtract(gone);
            itemSelection().setSelectedIDs(selected);
        }
        if (compareSelection().intersects(gone)) {
            QSet<QString> compare = compareSelection();
            compare.subtract(gone);
            display().setCompareSelection(compare);
        }
        // Comparing is switched off once no compared item is left.
        if (compareSelection().isEmpty() && showCompare()) display().setShowCompare(false);
        if (selectedAssetID() && gone.contains(*selectedAssetID()))
            itemSelection().setSelectedAssetID(
                selectedIDs().isEmpty() ? std::nullopt : std::optional<QString>(*selectedIDs().cbegin()));
        if (previewAssetID() && gone.contains(*previewAssetID())) display().setPreviewAssetID(std::nullopt);
    }

    // ---- Told once each. ----
    if (!drop.removed.empty()) {
        emit allCountChanged();
        if (unsortedDelta != 0) emit unsortedCountChanged();
        if (membershipsChanged) {
            emit folderMemberMarksChanged();
            emit folderCountsChanged();
        }
        if (taggingsChanged) emit tagsChanged();
        formatsLeft(released);
        emit assetsChanged();
        emit displayedAssetsChanged();
    }
    // `integrateRecords` ends by sending `contentsChanged` itself, so it is given the deletion as
    // the reason and the signal is sent directly only when there is nothing to read again.
    if (!changed.isEmpty())
        integrateRecords(changed, ContentChange::itemsDeleted);
    else
        emit contentsChanged(ContentChange::itemsDeleted);
}

// Must run after the removed records have left `records_`; otherwise the scan would find their own
// values in use and nothing would leave the lists.
void LibraryStore::formatsLeft(const std::vector<AssetPtr>& removed) {
    // The values the removed records used that no other record uses leave the lists: a few values,
    // and a scan of the records that ends once each of them is seen in use.
    std::vector<QString> formats, models, tools;
    auto note = [](std::vector<QString>& values, const QString& value) {
        if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    };
    for (const AssetPtr& record : removed) {
        note(formats, record->format);
        if (!record->genModel.isEmpty()) note(models, record->genModel);
        if (!record->genTool.isEmpty()) note(tools, record->genTool);
    }
    auto seen = [](std::vector<QString>& values, const QString& value) {
        if (values.empty()) return;
        const auto at = std::find(values.begin(), values.end(), value);
        if (at != values.end()) values.erase(at);
    };
    for (const AssetPtr& record : records_) {
        // Usually the values are common and are struck off early, so the scan seldom has to reach
        // the end. What remains afterwards is used by no loaded record.
        if (formats.empty() && models.empty() && tools.empty()) break;
        seen(formats, record->format);
        seen(models, record->genModel);
        seen(tools, record->genTool);
    }
    if (formats.empty() && models.empty() && tools.empty()) return;
    for (const QString& value : formats)
        formatsAvailable_.removeAll(value);
    for (const QString& value : models)
        modelsAvailable_.removeAll(value);
    for (const QString& value : tools)
        toolsAvailable_.removeAll(value);
    emit formatsChanged();
}

// Reads the given items again and works the differences into the loaded state, in this order:
// collections, record positions, record contents, memberships, tags, counts, then the shown lists.
// Each stage uses the ones before it. The early returns through `reloadAll` come before the first
// change to the records, so no half-made patch is left behind. `told` is passed on with
// `contentsChanged`.
void LibraryStore::integrateRecords(const QStringList& requested, ContentChange told) {
    if (!db_) return;
    const QStringList ids = distinctIds(requested);
    if (ids.isEmpty()) return;
    // Nothing loaded to patch yet (the opening read failed or has not run): read everything.
    if (!loadedSelection_) {
        reloadAll();
        return;
    }

    auto read = readCatalog([&](sql::Connection& c) {
        WrittenItems out;
        sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
            sql::Statement rows =
                sql::prepareIn(c, QStringLiteral("SELECT * FROM asset WHERE id IN ("), chunk);
            while (rows.step()) {
                try {
                    out.records.push_back(std::make_shared<const Asset>(Asset::fromRow(rows)));
                } catch (const sql::DatabaseError&) {
                    // A database error must end the whole read, so it is caught ahead of the
                    // general handler, which would count it as one bad row.
                    throw;
                } catch (const std::exception&) {
                    ++out.undecodable;
                }
            }
            sql::Statement members = sql::prepareIn(
                c, QStringLiteral("SELECT assetId, collectionId FROM collectionItem WHERE assetId IN ("),
                chunk);
            while (members.step())
                out.collectionsOf[members.text(0)].append(members.text(1));
            sql::Statement tagged = sql::prepareIn(
                c, QStringLiteral("SELECT assetId, tagId FROM assetTag WHERE assetId IN ("), chunk);
            while (tagged.step())
                out.tagsOf[tagged.text(0)].append(tagged.text(1));
        });
        return out;
    });
    // A failed read, a row that cannot be decoded, or a loaded item deleted meanwhile: the full read
    // says so or takes it out.
    if (!read || read->undecodable > 0) {
        reloadAll();
        return;
    }
    {
        QSet<QString> found;
        for (const AssetPtr& record : read->records)
            found.insert(record->id);
        // An id with neither a row nor a handle is passed over: it was not loaded and there is
        // nothing to take out.
        for (const QString& id : ids)
            if (!found.contains(id) && handleOf(id)) {
                reloadAll();
                return;
            }
    }

    // Changed items keep their handle unless the import date moved them: then everything is read again.
    std::vector<std::pair<int, AssetPtr>> changed; // old handle, record now
    std::vector<AssetPtr> added;
    for (const AssetPtr& record : read->records) {
        const std::optional<int> h = handleOf(record->id);
        if (!h) {
            added.push_back(record);
            continue;
        }
        // The list runs from the latest import to the earliest, so the record must not be later
        // than the one before it nor earlier than the one after it. With import times 90, 60, 30,
        // the middle item may become 70, but at 20 the following 30 is later and the list is read
        // again.
        const bool inOrder =
            (*h == 0 || !importedAfter(*record, *records_[size_t(*h - 1)])) &&
            (size_t(*h) + 1 >= records_.size() || !importedAfter(*records_[size_t(*h + 1)], *record));
        if (!inOrder) {
            reloadAll();
            return;
        }
        changed.emplace_back(*h, record);
    }

    // Collections made by the same work (a folder import) are listed first: the counts below walk the
    // collection tree.
    {
        QSet<QString> known;
        for (const Folder& folder : folders_)
            known.insert(folder.id);
        const bool unknown = std::any_of(
            read->collectionsOf.cbegin(), read->collectionsOf.cend(), [&](const QStringList& list) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const QString& c) { return !known.contains(c); });
            });
        if (unknown) loadFolders();
    }

    int unsortedDelta = 0;
    bool formatsStale = false;
    for (const auto& [h, record] : changed) {
        // Subtracts the item's old unsorted state; its new state is added near the end. An
        // unsorted item that gets its first collection gives -1 + 0, one that stays unsorted gives
        // -1 + 1. Added items have only the second half.
        if (unsortedAt(h)) unsortedDelta -= 1;
        const Asset& before = *records_[size_t(h)];
        if (before.format != record->format || before.genModel != record->genModel ||
            before.genTool != record->genTool)
            formatsStale = true;
    }

    // ---- New records take their place in import order; every handle index moves with them. ----
    std::sort(added.begin(), added.end(),
              [](const AssetPtr& a, const AssetPtr& b) { return importedAfter(*a, *b); });
    HandleShift shift;
    for (const AssetPtr& record : added) {
        // The position is counted in the old list. With import times 90, 60, 30 loaded and 70 and
        // 40 added, `before` is {1, 2}: the new items get handles 1 and 3, and the old handles 1
        // and 2 become 2 and 4.
        const auto at = std::partition_point(records_.begin(), records_.end(),
                                             [&](const AssetPtr& r) { return importedAfter(*r, *record); });
        shift.before.push_back(int(at - records_.begin()));
    }
    // Import dates out of order among the loaded records would give positions out of order.
    if (!std::is_sorted(shift.before.begin(), shift.before.end())) {
        reloadAll();
        return;
    }
    if (!added.empty()) {
        // A vector of their own, built in one pass: the lists handed out keep naming the old one.
        std::vector<AssetPtr> records;
        records.reserve(records_.size() + added.size());
        size_t next = 0;
        for (size_t h = 0; h <= records_.size(); ++h) {
            while (next < added.size() && size_t(shift.before[next]) == h)
                records.push_back(added[next++]);
            if (h < records_.size()) records.push_back(records_[h]);
        }
        releaseInBackground(records_.take());
        // The indexes below are given the new list, so it has to be in place before they are
        // updated.
        records_ = RecordList(std::move(records));
        recordIndex_.insert(shift, records_);
        searchIndex_.insert(shift, records_);
        itemTags_.insertHandles(shift);
        keyCache_.insert(shift.before);
        // New items start with no memberships and outside any disk folder; the stages below set
        // the real values.
        insertAtShift(membershipCount_, shift, quint16(0));
        insertAtShift(inDiskFolder_, shift, quint8(0));
        unsortedStale_ = true;
        // Shifting keeps the order of the old handles, so these lists stay ascending and the
        // binary searches further down still work.
        for (auto& list : membersByCollection_)
            for (int& h : list)
                h = shift(h);
        for (auto& list : itemsByTag_)
            for (int& h : list)
                h = shift(h);
        for (int& h : sourceHandles_.edit())
            h = shift(h);
        for (int& h : displayedHandles_.edit())
            h = shift(h);
        // From here on `changed` speaks of new handles, like everything else.
        for (auto& [h, record] : changed)
            h = shift(h);
        // The item has a handle now, so what the tag index held under its bare id is dropped.
        for (const AssetPtr& record : added)
            itemTags_.dropOther(record->id);
        lastSearch_ = {};
    }

    // Every item read, by handle now.
    std::vector<std::pair<int, AssetPtr>> affected = changed;
    for (size_t i = 0; i < added.size(); ++i)
        affected.emplace_back(shift.added(i), added[i]);
    // Ascending handles are what `mergeList` and the binary search in `passing` rely on later.
    std::sort(affected.begin(), affected.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // ---- Records and their search text. ----
    for (const auto& [h, record] : changed) {
        // The old record is compared before it is replaced; the search text is rebuilt only when
        // one of the three texts differs, which spares both the index and the remembered search.
        const AssetPtr& slot = records_[size_t(h)];
        if (record->name != slot->name || record->prompt != slot->prompt ||
            record->negPrompt != slot->negPrompt) {
            searchIndex_.update(h, *record);
            lastSearch_ = {};
        }
        records_.replace(size_t(h), record);
    }
    // Their paths as they are now place them in or out of the watched and live folders.
    for (const auto& [h, record] : affected)
        inDiskFolder_[size_t(h)] = underDiskFolder(*record);
    unsortedStale_ = unsortedStale_ || !affected.empty();

    // ---- Memberships: direct and cumulative counts, member marks, the per-item count. ----
    const CollectionChains holders(folders_);
    const QHash<QString, QStringList> children = childrenByParent();
    auto inSubtree = [&](const QString& root, int handle) { return subtreeHolds(children, root, handle); };
    bool membershipsChanged = false;
    for (const auto& [h, record] : affected) {
        QStringList now = read->collectionsOf.value(record->id);
        now.removeDuplicates();
        // The old memberships are found by looking through the member lists, which the per-item
        // count lets items without any skip, newly added ones among them.
        QStringList before;
        if (membershipCount_[size_t(h)] > 0)
            for (auto it = membersByCollection_.cbegin(); it != membersByCollection_.cend(); ++it)
                if (std::binary_search(it->begin(), it->end(), h)) before.append(it.key());
        const size_t idHash = qHash(record->id, QHashSeed::globalSeed());
        for (const QString& collection : before) {
            if (now.contains(collection)) continue;
            std::vector<int>& members = membersByCollection_[collection];
            const auto at = std::lower_bound(members.begin(), members.end(), h);
            // The item leaves the member list before the cumulative counts are settled, so that
            // `inSubtree` sees what remains. If it was in A and in A's child B and now leaves B, B
            // loses one but A still holds it directly and keeps its count.
            if (at != members.end() && *at == h) members.erase(at);
            folderCounts_[collection] -= 1;
            folderMemberMarks_[collection] -= idHash;
            membershipCount_[size_t(h)] -= 1;
            unsortedStale_ = true;
            for (const QString& holder : holders(collection))
                if (!inSubtree(holder, h)) cumulativeFolderCounts_[holder] -= 1;
            membershipsChanged = true;
        }
        for (const QString& collection : now) {
            if (before.contains(collection)) continue;
            // Here the question comes before the insertion, or the item would be found through the
            // very membership being added. An item already in A that joins A's child B adds one to
            // B and nothing to A.
            for (const QString& holder : holders(collection))
                if (!inSubtree(holder, h)) cumulativeFolderCounts_[holder] += 1;
            std::vector<int>& members = membersByCollection_[collection];
            members.insert(std::lower_bound(members.begin(), members.end(), h), h);
            folderCounts_[collection] += 1;
            folderMemberMarks_[collection] += idHash;
            membershipCount_[size_t(h)] += 1;
            unsortedStale_ = true;
            membershipsChanged = true;
        }
    }

    // ---- Taggings. ----
    QHash<QString, int> rankOf;
    for (size_t r = 0; r < tags_.size(); ++r)
        rankOf.insert(tags_[r].id, int(r));
    bool unknownTag = false;
    bool taggingsChanged = false;
    std::vector<std::pair<int, std::vector<int>>> newRanks;
    for (const auto& [h, record] : affected) {
        std::vector<int> now;
        for (const QString& tagId : read->tagsOf.value(record->id)) {
            auto it = rankOf.constFind(tagId);
            // A tag missing from `tags_` has no rank yet; the item's other tags are still worked
            // in, and the tag list is loaded again at the end.
            if (it == rankOf.constEnd())
                unknownTag = true;
            else
                now.push_back(*it);
        }
        std::sort(now.begin(), now.end());
        now.erase(std::unique(now.begin(), now.end()), now.end());
        const std::span<const int> old = itemTags_.ranks(h);
        if (std::equal(old.begin(), old.end(), now.begin(), now.end())) continue;
        for (int rank : old) {
            if (std::binary_search(now.begin(), now.end(), rank)) continue;
            const QString& tagId = tags_[size_t(rank)].id;
            std::vector<int>& tagged = itemsByTag_[tagId];
            const auto at = std::lower_bound(tagged.begin(), tagged.end(), h);
            if (at != tagged.end() && *at == h) tagged.erase(at);
            if (--tagCounts_[tagId] <= 0) tagCounts_.remove(tagId);
        }
        for (int rank : now) {
            if (std::find(old.begin(), old.end(), rank) != old.end()) continue;
            const QString& tagId = tags_[size_t(rank)].id;
            std::vector<int>& tagged = itemsByTag_[tagId];
            tagged.insert(std::lower_bound(tagged.begin(), tagged.end(), h), h);
            tagCounts_[tagId] += 1;
        }
        // The new ranks are gathered and set together after the loop, since `old` is a view into
        // the tag index while the items are being compared.
        newRanks.emplace_back(h, std::move(now));
        taggingsChanged = true;
    }
    itemTags_.setRanks(newRanks);

    // ---- Counts and formats. ----
    for (const auto& [h, record] : affected)
        if (unsortedAt(h)) unsortedDelta += 1;
    if (!added.empty()) {
        allCount_ += int(added.size());
        const QString hadContent = QStringLiteral("ostrelLibraryHadContent");
        // The preference is written only while it does not yet read as true, so later additions
        // leave the settings untouched.
        if (prefs_->value(hadContent).toString() != QLatin1String("true")) prefs_->setValue(hadContent, true);
        for (const AssetPtr& record : added)
            if (!formatsAvailable_.contains(record->format) ||
                (!record->genModel.isEmpty() && !modelsAvailable_.contains(record->genModel)) ||
                (!record->genTool.isEmpty() && !toolsAvailable_.contains(record->genTool)))
                formatsStale = true;
    }
    unsortedCount_ += unsortedDelta;

    // ---- The shown list: the current source, then the search and filter. ----
    const Sel source = selection_.value_or(Sel::all());
    QStringList subtree;
    QString folderRoot;
    if (source.kind == Sel::Kind::folder) subtree = descendantFolderIds(source.id);
    if (source.kind == Sel::Kind::watched)
        for (const WatchFolder& folder : watchFolders_)
            if (folder.id == source.id) folderRoot = sourceRootForRows(folder.path);
    if (source.kind == Sel::Kind::live)
        for (const LiveFolder& folder : liveFolders_)
            if (folder.id == source.id) folderRoot = sourceRootForRows(folder.path);
    // The closing slash keeps a root such as /pics/cat from also matching files in /pics/cats.
    if (!folderRoot.isEmpty() && !folderRoot.endsWith(u'/')) folderRoot += u'/';
    const QByteArray rootUtf8 = folderRoot.toUtf8();
    // A view into `rootUtf8`, which therefore has to live as long as `sourceLists` is used.
    const std::string_view rootPrefix(rootUtf8.constData(), size_t(rootUtf8.size()));
    // Answers from the member, tag and record data as corrected above, so it can be asked only
    // after those stages. A watched or live source whose folder was not found lists nothing.
    auto sourceLists = [&](int h) {
        switch (source.kind) {
        case Sel::Kind::all:
        case Sel::Kind::smart:
            return true;
        case Sel::Kind::folder:
            return std::any_of(subtree.begin(), subtree.end(), [&](const QString& id) {
                auto members = membersByCollection_.constFind(id);
                return members != membersByCollection_.constEnd() &&
                       std::binary_search(members->begin(), members->end(), h);
            });
        case Sel::Kind::tag: {
            auto tagged = itemsByTag_.constFind(source.id);
            return tagged != itemsByTag_.constEnd() && std::binary_search(tagged->begin(), tagged->end(), h);
        }
        case Sel::Kind::watched:
        case Sel::Kind::live:
            return !folderRoot.isEmpty() && records_[size_t(h)]->sourcePath.startsWith(rootPrefix);
        case Sel::Kind::unsorted:
            return unsortedAt(h);
        case Sel::Kind::hotFolder:
        case Sel::Kind::duplicates:
            return false;
        }
        return false;
    };
    std::vector<std::pair<int, bool>> listedNow;
    std::vector<int> candidates;
    bool listChanged = false;
    for (const auto& [h, record] : affected) {
        const bool lists = sourceLists(h);
        const bool listedBefore = std::binary_search(sourceHandles_.begin(), sourceHandles_.end(), h);
        // An item that stays listed counts as a change too, because its name or other contents may
        // be different.
        listChanged = listChanged || lists || listedBefore;
        listedNow.emplace_back(h, lists);
        if (lists) candidates.push_back(h);
    }
    mergeList(sourceHandles_, listedNow);
    // Only the items just read go through the search and filter; the others keep their place in
    // the shown list. An item that left the source is no candidate, so it fails to pass and is
    // taken out below.
    const HandleList passing = Display::filterHandles(records_, candidates, displayPassInput(), nullptr);
    std::vector<std::pair<int, bool>> shownNow;
    for (const auto& [h, record] : affected)
        shownNow.emplace_back(h, std::binary_search(passing.begin(), passing.end(), h));
    const size_t shownBefore = displayedHandles_.size();
    mergeList(displayedHandles_, shownNow);
    publishLists();

    // ---- Told once each. ----
    if (!added.empty()) emit allCountChanged();
    if (unsortedDelta != 0) emit unsortedCountChanged();
    if (membershipsChanged) {
        emit folderMemberMarksChanged();
        emit folderCountsChanged();
    }
    if (formatsStale) loadFormats();
    // Loading the tags again replaces the plain signal, which would announce a list that lacks the
    // new tag.
    if (unknownTag)
        loadTags();
    else if (taggingsChanged)
        emit tagsChanged();
    emit assetsChanged();
    if (listChanged || !passing.empty() || shownBefore != displayedHandles_.size())
        emit displayedAssetsChanged();
    emit contentsChanged(told);
}

} // namespace ostrel
