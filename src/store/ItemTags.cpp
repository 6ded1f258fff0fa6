#include "store/ItemTags.h"

#include <algorithm>

namespace ostrel {

void ItemTags::assign(size_t handles, const std::vector<std::pair<int, int>>& pairs,
                      QHash<QString, std::vector<int>> others) {
    // A counting sort by handle, then each item's few ranks sorted and made distinct in place.
    std::vector<uint32_t> fill(handles + 1, 0);
    for (const auto& [handle, rank] : pairs)
        fill[size_t(handle) + 1] += 1;
    for (size_t h = 0; h < handles; ++h)
        fill[h + 1] += fill[h];
    std::vector<int> placed(pairs.size());
    {
        std::vector<uint32_t> next(fill.begin(), fill.end() - 1);
        for (const auto& [handle, rank] : pairs)
            placed[next[size_t(handle)]++] = rank;
    }
    start_.assign(handles + 1, 0);
    size_t out = 0;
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

std::span<const int> ItemTags::ranks(int handle) const {
    if (handle < 0 || size_t(handle) + 1 >= start_.size()) return {};
    return {ranks_.data() + start_[size_t(handle)], ranks_.data() + start_[size_t(handle) + 1]};
}

std::span<const int> ItemTags::ranksOfOther(const QString& id) const {
    auto it = others_.constFind(id);
    if (it == others_.constEnd()) return {};
    return *it;
}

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
