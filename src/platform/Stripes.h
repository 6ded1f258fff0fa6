#pragma once
// Sharing one piece of work among a few threads: work(stripe, stripes) is called once for every stripe
// in [0, stripes), and the call returns when all of them are done. The calling thread runs stripe 0 and
// every stripe no helper has taken yet; helpers come from one bounded pool for the whole process (no
// thread is started per call), so a call made while the pool is busy, or from one of its own helpers,
// still finishes: the caller then does the work itself. The work must not throw.
#include <cstddef>
#include <functional>
#include <vector>

namespace ostrel {

namespace stripes_detail {
void run(size_t stripes, const std::function<void(size_t, size_t)>& work);
}

template <class Work>
void runStripes(size_t stripes, Work&& work) {
    if (stripes == 0) return;
    if (stripes == 1) {
        work(size_t(0), size_t(1));
        return;
    }
    stripes_detail::run(stripes, [&work](size_t stripe, size_t all) { work(stripe, all); });
}

// The stripes' results laid end to end, in stripe order; `parts` is left empty.
template <class T>
std::vector<T> joinStripes(std::vector<std::vector<T>>& parts) {
    if (parts.size() == 1) return std::move(parts[0]);
    size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
        part = {};
    }
    return out;
}

} // namespace ostrel
