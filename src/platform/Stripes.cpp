#include "platform/Stripes.h"

#include "platform/WorkerGroup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {

namespace {

// The helpers of every striped call. Never destroyed: a helper may still be waiting for work when the
// program exits, and joining it from a static destructor would only slow the exit.
WorkerGroup& stripeHelpers() {
    static WorkerGroup* group =
        new WorkerGroup(QStringLiteral("com.ostrel.stripes"),
                        int(std::clamp(std::thread::hardware_concurrency(), 2u, 16u) - 1));
    return *group;
}

// One call's stripes, shared with the helpers it asked for. A helper that starts after every stripe was
// taken does nothing, so the work (a reference into the caller's frame) is never touched after the call.
struct StripeCall {
    const std::function<void(size_t, size_t)>* work;
    size_t stripes;
    std::atomic<size_t> next{1};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0; // stripes after the first that have finished

    // Runs stripes until none is left to take.
    void takeStripes() {
        for (size_t stripe = next++; stripe < stripes; stripe = next++) {
            (*work)(stripe, stripes);
            std::lock_guard lock(mutex);
            if (++done == stripes - 1) finished.notify_all();
        }
    }
};

} // namespace

void stripes_detail::run(size_t stripes, const std::function<void(size_t, size_t)>& work) {
    auto call = std::make_shared<StripeCall>();
    call->work = &work;
    call->stripes = stripes;
    WorkerGroup& helpers = stripeHelpers();
    const size_t asked = std::min(stripes - 1, size_t(helpers.maxThreads()));
    for (size_t i = 0; i < asked; ++i)
        helpers.post([call] { call->takeStripes(); });
    work(0, stripes);
    call->takeStripes();
    std::unique_lock lock(call->mutex);
    call->finished.wait(lock, [&] { return call->done == stripes - 1; });
}

} // namespace ostrel
