// The bounded pools background work runs on: striped work shares a fixed set of helpers (no thread per
// call), nested calls finish, a worker group never runs more jobs at once than its bound, the readers'
// pool never lets a stuck job hold up the next one or its owner's end, and a thread that lowers its
// priority lowers only its own.
#include "platform/ReaderPool.h"
#include "platform/Stripes.h"
#include "platform/ThreadPriority.h"
#include "platform/WorkerGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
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

namespace {

// A job that stays inside until the test lets it go, as a reader stuck in a hostile file would.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> inside{0};
    void wait() {
        ++inside;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        --inside;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(ReaderPool, AnAbandonedJobNeverHoldsUpTheNextOneNorTheOwnersEnd) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        ReaderPool pool(QStringLiteral("test.readers"), 1, 2);
        auto stuck = std::make_shared<std::atomic<bool>>(false);
        pool.post(stuck, [gate] { gate->wait(); });
        ASSERT_TRUE(eventually([&] { return gate->inside == 1; }));
        // One place, taken by a job that still counts: the next waits.
        pool.post(nullptr, [ran] { ++*ran; });
        auto skipped = std::make_shared<std::atomic<bool>>(false);
        pool.post(skipped, [ran] { *ran += 100; });
        skipped->store(true); // given up before it started: never runs
        EXPECT_FALSE(pool.waitIdle(std::chrono::milliseconds(100)));
        EXPECT_EQ(ran->load(), 0);
        // Abandoned, the stuck job no longer counts; the next starts beside it.
        stuck->store(true);
        pool.reconsider();
        ASSERT_TRUE(pool.waitIdle(std::chrono::seconds(10)));
        EXPECT_EQ(ran->load(), 1);
        EXPECT_EQ(pool.abandonedRunning(), 1);

        // No more than two abandoned jobs run at once: with a second one stuck, the queue waits.
        auto second = std::make_shared<std::atomic<bool>>(false);
        pool.post(second, [gate] { gate->wait(); });
        ASSERT_TRUE(eventually([&] { return gate->inside == 2; }));
        second->store(true);
        pool.post(nullptr, [ran] { ++*ran; });
        EXPECT_FALSE(pool.waitIdle(std::chrono::milliseconds(100)));
        EXPECT_EQ(gate->inside.load(), 2);
        EXPECT_EQ(ran->load(), 1);
    } // the pool goes while its jobs are stuck: it waits a moment for them, then leaves them behind
    EXPECT_EQ(gate->inside.load(), 2);
    gate->release();
    ASSERT_TRUE(eventually([&] { return gate->inside == 0; }));
    EXPECT_EQ(ran->load(), 1); // dropped with the pool, never run
}

TEST(ReaderPool, RunGivesTheResultOrNothingOnceItsDeadlinePassed) {
    auto gate = std::make_shared<Gate>();
    ReaderPool pool(QStringLiteral("test.readers"), 1, 2);
    EXPECT_EQ(pool.run<int>([](const std::atomic<bool>&) { return 7; }, std::chrono::seconds(10)), 7);
    EXPECT_EQ(pool.run<int>([](const std::atomic<bool>&) -> int { throw std::runtime_error("bad file"); },
                            std::chrono::seconds(10)),
              std::nullopt);

    // An overrun: nothing comes back, the job sees it was abandoned, and the next run is not held up.
    auto sawAbandoned = std::make_shared<std::promise<bool>>();
    std::future<bool> saw = sawAbandoned->get_future();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.run<int>(
                  [gate, sawAbandoned](const std::atomic<bool>& abandoned) {
                      gate->wait();
                      sawAbandoned->set_value(abandoned.load());
                      return 1;
                  },
                  std::chrono::milliseconds(50)),
              std::nullopt);
    EXPECT_EQ(pool.run<int>([](const std::atomic<bool>&) { return 2; }, std::chrono::seconds(10)), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
    gate->release();
    ASSERT_EQ(saw.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(saw.get());

    // Once the pool is stopped (the program is ending), a run gives nothing at once instead of waiting
    // out its deadline for a job that never starts.
    pool.stop(std::chrono::seconds(1));
    const auto afterStop = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.run<int>([](const std::atomic<bool>&) { return 3; }, std::chrono::seconds(30)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - afterStop, std::chrono::seconds(10));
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
