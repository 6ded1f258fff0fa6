// The bounded pools background work runs on: striped work shares a fixed set of helpers (no thread per
// call), nested calls finish, a worker group never runs more jobs at once than its bound, and a thread
// that lowers its priority lowers only its own.
#include "platform/Stripes.h"
#include "platform/ThreadPriority.h"
#include "platform/WorkerGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace ostrel;

TEST(WorkerPools, StripedWorkRunsEveryStripeOnAFixedSetOfThreads) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (int call = 0; call < 200; ++call) {
        std::vector<int> done(6, 0);
        runStripes(done.size(), [&](size_t stripe, size_t stripes) {
            EXPECT_EQ(stripes, done.size());
            ++done[stripe];
            // Nested striped work from a stripe (a helper among them) finishes too.
            std::atomic<int> inner{0};
            runStripes(3, [&](size_t, size_t) { ++inner; });
            EXPECT_EQ(inner.load(), 3);
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        ASSERT_EQ(done, std::vector<int>(6, 1)) << call;
    }
    // 200 calls of six stripes ran on the caller and the shared helpers, not on a thread per stripe.
    EXPECT_LE(threads.size(), size_t(std::clamp(std::thread::hardware_concurrency(), 2u, 16u)));
}

TEST(WorkerPools, AWorkerGroupRunsAtMostItsBoundAtOnceAndDrains) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    {
        WorkerGroup group(QStringLiteral("test.group"), 3);
        for (int i = 0; i < 30; ++i)
            group.post([&] {
                const int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
                ++ran;
            });
        EXPECT_TRUE(group.drainFor(std::chrono::seconds(30)));
        EXPECT_EQ(ran.load(), 30);
        group.post([&] { ++ran; }); // still queued or running at destruction: it runs before the join
    }
    EXPECT_EQ(ran.load(), 31);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 1);
}

TEST(WorkerPools, LoweringAThreadsPriorityLeavesTheOtherThreadsAsTheyWere) {
    const int before = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    int once = before, twice = before;
    std::thread worker([&] {
        lowerThisThreadsPriority();
        once = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        lowerThisThreadsPriority(); // no further step down
        twice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    });
    worker.join();
    EXPECT_GT(once, before);
    EXPECT_EQ(twice, once);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(::gettid())), before) << "the calling thread keeps its share";
}
