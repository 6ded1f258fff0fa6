#pragma once

#include "store/HandleShift.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel {

// Every item's tags as ranks into the name-ordered tag list: the loaded items' by handle, packed one
// after another (a few bytes per tagging, built without a hash of any item id), and the taggings of
// items that are not loaded by id. Each item's ranks are ascending, so its tags come in name order.
class ItemTags {
public:
    // `pairs`: (handle, rank) in any order, every handle below `handles`; a pair given twice counts once.
    void assign(size_t handles, const std::vector<std::pair<int, int>>& pairs,
                QHash<QString, std::vector<int>> others);

    std::span<const int> ranks(int handle) const;
    // The ranks of an item that is not loaded; empty when it has no tags.
    std::span<const int> ranksOfOther(const QString& id) const;
    size_t handleCount() const { return start_.empty() ? 0 : start_.size() - 1; }

    // After new records were placed among the loaded ones: the old handles move as `shift` says; the
    // new handles have no tags yet.
    void insertHandles(const HandleShift& shift);
    // After records were taken out of the loaded ones: their taggings go, the kept handles move as
    // `drop` says.
    void removeHandles(const HandleDrop& drop);
    // Sets the ranks of some loaded items (each list ascending and distinct), in one pass.
    void setRanks(const std::vector<std::pair<int, std::vector<int>>>& byHandle);
    // Forgets the taggings kept by id for an item that is loaded now.
    void dropOther(const QString& id) { others_.remove(id); }

    // After the tag list was sorted again: rank r becomes newRank[r], each item's ranks kept ascending.
    void remapRanks(const std::vector<int>& newRank);

    // After the records were read again: the item at old handle h (id `oldId(h)`) is `handleOf(id)` now,
    // or not loaded any more; items tagged by id that are loaded now move to their handle.
    template <class OldId, class HandleOf> void rehandle(OldId&& oldId, size_t handles, HandleOf&& handleOf);

private:
    std::vector<uint32_t> start_; // handle h's ranks are ranks_[start_[h], start_[h + 1])
    std::vector<int> ranks_;
    QHash<QString, std::vector<int>> others_;
};

template <class OldId, class HandleOf>
void ItemTags::rehandle(OldId&& oldId, size_t handles, HandleOf&& handleOf) {
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(ranks_.size());
    QHash<QString, std::vector<int>> others;
    auto place = [&](const QString& id, std::span<const int> ranks) {
        if (ranks.empty() || id.isEmpty()) return;
        if (const std::optional<int> h = handleOf(id)) {
            for (int rank : ranks)
                pairs.emplace_back(*h, rank);
        } else {
            others.insert(id, std::vector<int>(ranks.begin(), ranks.end()));
        }
    };
    for (size_t h = 0; h + 1 < start_.size(); ++h)
        if (start_[h] != start_[h + 1]) place(oldId(h), ranks(int(h)));
    for (auto it = others_.cbegin(); it != others_.cend(); ++it)
        place(it.key(), it.value());
    assign(handles, pairs, std::move(others));
}

} // namespace ostrel
