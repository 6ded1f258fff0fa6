/*
 * Keeps tag ranks in one flat array, with an offset array one entry longer than the handle count,
 * so an item's ranks are the stretch between two neighbouring offsets. Items known only by id sit
 * in a separate hash. Bulk assignment builds both; later edits either shift offsets alone or
 * rebuild the two arrays in one ascending pass. Lookups return spans into this storage, so a span
 * must not be kept across a call that changes the tags.
 */
#include "store/ItemTags.h"

#include <algorithm>

namespace ostrel {

void ItemTags::assign(size_t handles, const std::vector<std::pair<int, int>>& pairs,
                      QHash<QString, std::vector<int>> others) {
    // A counting sort by handle, then each item's few ranks sorted and made distinct in place.
    std::vector<uint32_t> fill(handles + 1, 0);
    for (const auto& [handle, rank] : pairs)
        fill[size_t(handle) + 1] += 1;
    // Running sums turn the counts into offsets: counts of 2, 0 and 1 give 0, 2, 2, 3.
    for (size_t h = 0; h < handles; ++h)
        fill[h + 1] += fill[h];
    std::vector<int> placed(pairs.size());
    {
        // The write positions advance in a copy, because the loop below still needs the untouched
        // bounds in `fill`.
        std::vector<uint32_t> next(fill.begin(), fill.end() - 1);
        for (const auto& [handle, rank] : pairs)
            placed[next[size_t(handle)]++] = rank;
    }
    start_.assign(handles + 1, 0);
    size_t out = 0;
    // Compacting in place is sound because `out` never passes the entry being read.
    for (size_t h = 0; h < handles; ++h) {
        const auto first = placed.begin() + fill[h], last = placed.begin() + fill[h + 1];
        std::sort(first, last);
        start_[h] = uint32_t(out);
        for (auto it = first; it != last; ++it)
            if (it == first || *it != *(it - 1)) placed[out++] = *it;
    }
    start_[handles] = uint32_t(out);
    placed.resize(out);
    ranks_ = std::move(placed);
    others_ = std::move(others);
}

// The last offset only marks the end, so a handle needs an entry after its own; an unknown handle
// or an empty table gives an empty span.
std::span<const int> ItemTags::ranks(int handle) const {
    if (handle < 0 || size_t(handle) + 1 >= start_.size()) return {};
    return {ranks_.data() + start_[size_t(handle)], ranks_.data() + start_[size_t(handle) + 1]};
}

std::span<const int> ItemTags::ranksOfOther(const QString& id) const {
    auto it = others_.constFind(id);
    if (it == others_.constEnd()) return {};
    return *it;
}

void ItemTags::insertHandles(const HandleShift& shift) {
    if (shift.count() == 0) return;
    if (start_.empty()) start_.push_back(0);
    const size_t oldHandles = start_.size() - 1;
    std::vector<uint32_t> start;
    start.reserve(start_.size() + shift.count());
    size_t next = 0; // the next new record
    // Running up to and including the old count also places records added at the end. Offsets 0,
    // 2, 3 with `before` {1, 2} become 0, 2, 2, 3, 3: new handles 1 and 3 are empty, and old
    // handle 1 is now 2.
    for (size_t h = 0; h <= oldHandles; ++h) {
        // New records placed in front of old handle h begin (and end) where h begins.
        while (next < shift.count() && size_t(shift.before[next]) == h) {
            start.push_back(start_[h]);
            ++next;
        }
        start.push_back(start_[h]);
    }
    start_ = std::move(start);
}

void ItemTags::removeHandles(const HandleDrop& drop) {
    if (drop.count() == 0 || start_.empty()) return;
    std::vector<uint32_t> start;
    std::vector<int> ranks;
    start.reserve(start_.size());
    ranks.reserve(ranks_.size());
    size_t next = 0;
    // One cursor is enough because the removed handles are ascending and distinct.
    for (size_t h = 0; h + 1 < start_.size(); ++h) {
        if (next < drop.removed.size() && size_t(drop.removed[next]) == h) {
            ++next;
            continue;
        }
        start.push_back(uint32_t(ranks.size()));
        ranks.insert(ranks.end(), ranks_.begin() + start_[h], ranks_.begin() + start_[h + 1]);
    }
    start.push_back(uint32_t(ranks.size()));
    start_ = std::move(start);
    ranks_ = std::move(ranks);
}

void ItemTags::setRanks(const std::vector<std::pair<int, std::vector<int>>>& byHandle) {
    if (byHandle.empty()) return;
    std::vector<std::pair<int, const std::vector<int>*>> sorted;
    sorted.reserve(byHandle.size());
    // Handles out of range are skipped; the pointers avoid copying the lists while sorting.
    for (const auto& [handle, ranks] : byHandle)
        if (handle >= 0 && size_t(handle) < handleCount()) sorted.emplace_back(handle, &ranks);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> ranks;
    ranks.reserve(ranks_.size());
    std::vector<uint32_t> start(start_.size(), 0);
    size_t next = 0;
    for (size_t h = 0; h + 1 < start_.size(); ++h) {
        start[h] = uint32_t(ranks.size());
        // The last entry for a handle given twice wins.
        const std::vector<int>* replaced = nullptr;
        while (next < sorted.size() && size_t(sorted[next].first) == h)
            replaced = sorted[next++].second;
        if (replaced)
            ranks.insert(ranks.end(), replaced->begin(), replaced->end());
        else
            ranks.insert(ranks.end(), ranks_.begin() + start_[h], ranks_.begin() + start_[h + 1]);
    }
    start.back() = uint32_t(ranks.size());
    ranks_ = std::move(ranks);
    start_ = std::move(start);
}

// `newRank` needs an entry for every rank in use. With {2, 0, 1}, an item's ranks 0, 1 become 2,
// 0, so each stretch is sorted again.
void ItemTags::remapRanks(const std::vector<int>& newRank) {
    for (int& rank : ranks_)
        rank = newRank[size_t(rank)];
    for (size_t h = 0; h + 1 < start_.size(); ++h)
        std::sort(ranks_.begin() + start_[h], ranks_.begin() + start_[h + 1]);
    for (auto it = others_.begin(); it != others_.end(); ++it) {
        for (int& rank : it.value())
            rank = newRank[size_t(rank)];
        std::sort(it.value().begin(), it.value().end());
    }
}

} // namespace ostrel
