#pragma once
// Sharing one piece of work among a few threads: work(stripe, stripes) is called once for every stripe
// in [0, stripes), stripe 0 on the calling thread and each other on a thread of its own, and the call
// returns when all of them are done. A stripe whose thread can't be started runs on the calling thread
// instead, so the work is always done whole. The work must not throw.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel {

template <class Work>
void runStripes(size_t stripes, Work&& work) {
    std::vector<std::thread> helpers;
    if (stripes > 1) helpers.reserve(stripes - 1);
    for (size_t stripe = 1; stripe < stripes; ++stripe) {
        try {
            helpers.emplace_back([&work, stripe, stripes] { work(stripe, stripes); });
        } catch (const std::system_error&) {
            work(stripe, stripes);
        }
    }
    if (stripes > 0) work(size_t(0), stripes);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace ostrel
