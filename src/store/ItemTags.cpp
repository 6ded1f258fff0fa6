#include "store/ItemTags.h"

#include <algorithm>

namespace ostrel {

void ItemTags::assign(size_t handles, const std::vector<std::pair<int, int>>& pairs,
                      QHash<QString, std::vector<int>> others) {
    start_.assign(handles + 1, 0);
    ranks_.clear();
    ranks_.reserve(pairs.size());
    for (const auto& [handle, rank] : pairs) {
        start_[size_t(handle) + 1] += 1;
        ranks_.push_back(rank);
    }
    for (size_t h = 0; h < handles; ++h)
        start_[h + 1] += start_[h];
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

size_t ItemTags::bytes() const {
    size_t total = start_.capacity() * sizeof(uint32_t) + ranks_.capacity() * sizeof(int);
    for (auto it = others_.cbegin(); it != others_.cend(); ++it)
        total += size_t(it.key().capacity()) * 2 + it.value().capacity() * sizeof(int) + 64;
    return total;
}

} // namespace ostrel
