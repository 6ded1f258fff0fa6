/*
 * Exercises ThumbCache, which decodes image files on worker threads, keeps the pictures under a
 * count limit and a cost limit, and delivers results through the receiver's event loop. The first
 * tests use set and image directly to pin down eviction. The later ones go through request,
 * collect answers in an Inbox and read decodesStarted to prove whether a file was read. Results
 * arrive only while events are processed, so a test waits with Inbox::waitFor, or calls
 * waitForIdle and then drainEvents when it must show that nothing arrives.
 */
#include "ui/ThumbCache.h"

#include "ThumbFixtures.h"

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// RGB32 takes four bytes per pixel, which makes the cost easy to work out: 10 by 20 pixels cost
// 800.
QImage solidImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

// Collects the results delivered to one receiver.
struct Inbox {
    QObject receiver;
    std::vector<ThumbCache::Result> results;
    // The callback captures this Inbox by address, so the Inbox must stay in place and outlive any
    // delivery still to come. The receiver lives inside it, which ties both lifetimes together.
    ThumbCache::Callback callback() {
        return [this](const ThumbCache::Result& r) { results.push_back(r); };
    }
    // Runs the event loop while it waits, which is what lets queued results arrive, and returns
    // false after ten seconds. More than n results also satisfy it, so a test that cares about a
    // surplus has to check for that itself.
    bool waitFor(size_t n) {
        return QTest::qWaitFor([&] { return results.size() >= n; }, 10000);
    }
};

// Lets queued deliveries run; used after a decode is known to be finished.
void drainEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Each test gets its own temporary directory, removed with the fixture, so equal file names in
// different tests do not meet.
class ThumbCacheTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST(ThumbCacheRules, KeyAndCost) {
    EXPECT_EQ(ThumbCache::key("/lib/assets/a/thumbnail.png", ""), "/lib/assets/a/thumbnail.png");
    EXPECT_EQ(ThumbCache::key("/lib/assets/a/thumbnail.png", "9f2c"), "/lib/assets/a/thumbnail.png|9f2c");
    // A null image still costs 1 rather than 0.
    EXPECT_EQ(ThumbCache::cost(QImage()), 1);
    EXPECT_EQ(ThumbCache::cost(solidImage(10, 20)), 800);
    const ThumbCache::Limits defaults;
    EXPECT_EQ(defaults.maxCount, 1200);
    EXPECT_EQ(defaults.maxCost, 256LL * 1024 * 1024);
}

TEST(ThumbCacheLimits, CountLimitDropsTheLeastRecentlyUsed) {
    // The cost limit is far above what these tiny images need (4 by 4 pixels cost 64), so only the
    // count of 3 can cause an eviction.
    ThumbCache cache({3, 1'000'000}, 1);
    cache.set(solidImage(4, 4), "a");
    cache.set(solidImage(4, 4), "b");
    cache.set(solidImage(4, 4), "c");
    ASSERT_TRUE(cache.image("a")); // a becomes the most recent: b is now the oldest
    cache.set(solidImage(4, 4), "d");
    EXPECT_EQ(cache.count(), 3);
    EXPECT_TRUE(cache.image("a"));
    EXPECT_FALSE(cache.image("b"));
    EXPECT_TRUE(cache.image("c"));
    EXPECT_TRUE(cache.image("d"));
    cache.set(solidImage(8, 8), "c"); // replacing keeps one entry per key
    EXPECT_EQ(cache.count(), 3);
    EXPECT_EQ(cache.image("c")->width(), 8);
}

TEST(ThumbCacheLimits, CostLimitDropsTheLeastRecentlyUsedUntilBothHold) {
    ThumbCache cache({100, 4000}, 1); // ten 10×10 images
    for (int i = 0; i < 10; ++i)
        cache.set(solidImage(10, 10), QString::number(i));
    EXPECT_EQ(cache.totalCost(), 4000);
    cache.set(solidImage(20, 10), "wide"); // 800: the two oldest go
    // The total would be 4000 + 800 = 4800. Dropping "0" and "1" frees 400 each and brings it back
    // to exactly 4000, which is allowed; 10 + 1 - 2 leaves nine entries.
    EXPECT_EQ(cache.count(), 9);
    EXPECT_EQ(cache.totalCost(), 4000);
    EXPECT_FALSE(cache.image("0"));
    EXPECT_FALSE(cache.image("1"));
    EXPECT_TRUE(cache.image("2"));

    // One image above the whole limit is not kept, and takes the stale entry of its key with it.
    cache.set(solidImage(40, 40), "2");
    // 40 by 40 pixels cost 6400 against a limit of 4000. The other eight entries must survive:
    // evicting them could not have made room anyway.
    EXPECT_FALSE(cache.image("2"));
    EXPECT_EQ(cache.count(), 8);
    EXPECT_LE(cache.totalCost(), 4000);

    cache.removeAll();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
}

TEST_F(ThumbCacheTest, RequestsOfOneKeyShareOneDecode) {
    ASSERT_TRUE(writePng(file("t.png"), 600, 400));
    ThumbCache cache({}, 2);
    Inbox first, second;
    const QString key = ThumbCache::key(file("t.png"), "v1");
    const auto a = cache.request(key, file("t.png"), &first.receiver, first.callback());
    const auto b = cache.request(key, file("t.png"), &second.receiver, second.callback());
    // Sharing a decode does not merge the requests: each keeps its own ticket, so one can be
    // cancelled without the other.
    EXPECT_NE(a, b);
    EXPECT_TRUE(first.results.empty()); // never answered inside the call
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(cache.decodesStarted(), 1);
    EXPECT_EQ(first.results[0].ticket, a);
    EXPECT_EQ(second.results[0].ticket, b);
    EXPECT_EQ(first.results[0].image.size(), QSize(600, 400));
    EXPECT_EQ(cache.count(), 1);

    // A later request finds the cached image: answered through the event loop, no file read.
    Inbox third;
    cache.request(key, file("t.png"), &third.receiver, third.callback());
    EXPECT_TRUE(third.results.empty());
    ASSERT_TRUE(third.waitFor(1));
    EXPECT_TRUE(third.results[0].ok());
    EXPECT_EQ(cache.decodesStarted(), 1);
}

// At exit the image plugins go before the shared cache: once decoding has stopped, nothing is decoded
// any more, cached images are still answered, and nothing waits on a decode.
TEST_F(ThumbCacheTest, StoppedDecodingAnswersOnlyFromTheCache) {
    ASSERT_TRUE(writePng(file("a.png"), 60, 40));
    ASSERT_TRUE(writePng(file("b.png"), 60, 40));
    ThumbCache cache({}, 2);
    Inbox warm;
    cache.request("a", file("a.png"), &warm.receiver, warm.callback());
    // The picture has to be in the cache before decoding stops, otherwise the request for "a"
    // below would have nothing to be answered from.
    ASSERT_TRUE(warm.waitFor(1));
    cache.stopDecoding();
    Inbox cached, fresh;
    cache.request("a", file("a.png"), &cached.receiver, cached.callback());
    cache.request("b", file("b.png"), &fresh.receiver, fresh.callback());
    ASSERT_TRUE(cached.waitFor(1));
    EXPECT_TRUE(cached.results[0].ok());
    // A timeout of 0 leaves no time to finish anything, so this holds only if the request for "b"
    // left no pending work behind.
    EXPECT_TRUE(cache.waitForIdle(0));
    EXPECT_EQ(cache.decodesStarted(), 1);
    // The request for "b" gets no callback at all, not even a failure result. The wait for the
    // cached answer has already run the event loop.
    EXPECT_TRUE(fresh.results.empty());
}

TEST_F(ThumbCacheTest, HeldDecodeCoalescesAndCancelledRequestsGetNothing) {
    HeldFile held(file("held.png"));
    ASSERT_TRUE(held.ok());
    // A single thread makes the order certain: while it is stuck on the held file, the second file
    // cannot start decoding.
    ThumbCache cache({}, 1);
    const QString key = ThumbCache::key(file("held.png"), "");
    Inbox kept, cancelled, queuedCancelled;
    cache.request(key, file("held.png"), &kept.receiver, kept.callback());
    const auto gone = cache.request(key, file("held.png"), &cancelled.receiver, cancelled.callback());
    // A second file queued behind the held decode on the single thread, cancelled before it starts.
    ASSERT_TRUE(writePng(file("other.png"), 50, 50));
    const auto skipped =
        cache.request("other", file("other.png"), &queuedCancelled.receiver, queuedCancelled.callback());
    // This decode is shared with the request that stays, so cancelling one of its tickets must not
    // stop it. The ticket cancelled next was the only one for its key, so that read can be skipped
    // altogether.
    cache.cancel(gone);
    cache.cancel(skipped);
    held.release(pngBytes(120, 80));
    ASSERT_TRUE(cache.waitForIdle(10000));
    ASSERT_TRUE(kept.waitFor(1));
    // Waiting for the kept result may return before other queued deliveries have run; the extra
    // rounds give an unwanted one the chance to show up before the inboxes are checked.
    drainEvents();
    EXPECT_TRUE(kept.results[0].ok());
    EXPECT_TRUE(cancelled.results.empty());
    EXPECT_TRUE(queuedCancelled.results.empty());
    EXPECT_EQ(cache.decodesStarted(), 1); // the held file once; the cancelled queued one never
    EXPECT_TRUE(cache.image(key));        // a finished decode is cached even if nobody waits
    EXPECT_FALSE(cache.image("other"));
}

TEST_F(ThumbCacheTest, LateResultOfACancelledRequestIsDropped) {
    ASSERT_TRUE(writePng(file("t.png"), 64, 64));
    ThumbCache cache({}, 1);
    Inbox inbox;
    const auto ticket = cache.request("k", file("t.png"), &inbox.receiver, inbox.callback());
    ASSERT_TRUE(cache.waitForIdle(10000)); // decoded and its delivery queued, not yet run
    // The worker has nothing left to stop at this point, so the cancellation has to take effect at
    // delivery. The image stays cached all the same.
    cache.cancel(ticket);
    drainEvents();
    EXPECT_TRUE(inbox.results.empty());
    EXPECT_TRUE(cache.image("k"));

    // A destroyed receiver gets nothing either.
    auto receiver = std::make_unique<QObject>();
    bool called = false;
    cache.request("k2", file("t.png"), receiver.get(), [&](const ThumbCache::Result&) { called = true; });
    ASSERT_TRUE(cache.waitForIdle(10000));
    // Destroyed after the decode has finished but before events run, so the delivery is already on
    // its way when its receiver disappears.
    receiver.reset();
    drainEvents();
    EXPECT_FALSE(called);
}

TEST_F(ThumbCacheTest, FailuresAreNotCachedAndTheNextRequestReadsAgain) {
    ThumbCache cache({}, 1);
    Inbox inbox;
    cache.request("k", file("later.png"), &inbox.receiver, inbox.callback());
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_FALSE(inbox.results[0].ok());
    EXPECT_EQ(cache.count(), 0);
    ASSERT_TRUE(writePng(file("later.png"), 30, 20));
    cache.request("k", file("later.png"), &inbox.receiver, inbox.callback());
    // The inbox still holds the failure from the first request, so the second answer is the one
    // that brings the count to 2.
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_TRUE(inbox.results[1].ok());
    EXPECT_EQ(cache.decodesStarted(), 2);
}

TEST_F(ThumbCacheTest, BadThumbnailsGiveTheFailureResult) {
    // Serves as the source for the damaged files: one case keeps half of its bytes, another only
    // the first eight, which are the PNG signature.
    const QByteArray png = pngBytes(600, 600);
    const QByteArray jpegHeader("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool write = true;
    };
    const Case cases[] = {
        {"missing.png", {}, false},
        {"empty.png", QByteArray()},
        {"truncated.png", png.left(png.size() / 2)},
        {"signature-only.png", png.left(8)},
        {"huge.png", pngHeaderOnly(20000, 20000)},
        {"wide.png", pngBytes(20000, 900)}, // a real file, 72 MB of pixels: above the decode limit
        {"text.png", QByteArray("this is not an image\n")},
        {"cut.jpg", jpegHeader},
    };
    ThumbCache cache({}, 2);
    Inbox inbox;
    for (const Case& c : cases) {
        // The missing case skips the write, so its path names no file at all.
        if (c.write) {
            ASSERT_TRUE(writeBytes(file(c.name), c.bytes));
        }
        // The file name doubles as the key, which keeps the cases from sharing a decode and lets a
        // failed check name its case through r.key.
        cache.request(c.name, file(c.name), &inbox.receiver, inbox.callback());
    }
    EXPECT_TRUE(inbox.results.empty());
    ASSERT_TRUE(inbox.waitFor(std::size(cases)));
    for (const ThumbCache::Result& r : inbox.results)
        EXPECT_FALSE(r.ok()) << r.key.toStdString();
    EXPECT_EQ(cache.count(), 0);
}

TEST_F(ThumbCacheTest, RemoveAllWhileDecodingDeliversButDoesNotCacheTheOldLibrary) {
    HeldFile held(file("held.png"));
    ASSERT_TRUE(held.ok());
    // Two threads are needed here: the old decode holds one until the release, and the new file
    // can be read on the other.
    ThumbCache cache({}, 2);
    Inbox before, after;
    cache.request("k", file("held.png"), &before.receiver, before.callback());
    // Wait until the decode is running (holding the pipe open), then switch libraries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.decodesStarted() == 1; }, 10000));
    cache.removeAll();
    ASSERT_TRUE(writePng(file("new.png"), 10, 10, Qt::blue));
    // The same key after the switch reads the file anew instead of joining the old decode.
    cache.request("k", file("new.png"), &after.receiver, after.callback());
    held.release(pngBytes(40, 40));
    ASSERT_TRUE(before.waitFor(1));
    ASSERT_TRUE(after.waitFor(1));
    EXPECT_EQ(before.results[0].image.size(), QSize(40, 40));
    EXPECT_EQ(after.results[0].image.size(), QSize(10, 10));
    ASSERT_TRUE(cache.waitForIdle(10000));
    EXPECT_EQ(cache.decodesStarted(), 2);
    // The old decode may finish before or after the new one. In either order the key must end with
    // the 10 by 10 picture, never the 40 by 40 one from before removeAll.
    EXPECT_EQ(cache.image("k")->size(), QSize(10, 10));
}

TEST_F(ThumbCacheTest, ConcurrentUseKeepsBothLimits) {
    ASSERT_TRUE(writePng(file("t.png"), 40, 40));
    // Both limits can bind. The images set below are 1 to 40 pixels wide and 40 high, so they cost
    // 160 to 6400; the cost limit of 80000 holds twelve of the largest, while narrow ones reach
    // the count of 50 first.
    ThumbCache cache({50, 50 * 1600}, 4);
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread's index gives each thread its own repeatable sequence of
            // operations; how the threads interleave still varies.
            std::mt19937 random{unsigned(t)};
            while (!stop) {
                const QString key = QString::number(random() % 200);
                switch (random() % 10) {
                case 0:
                    cache.removeAll();
                    break;
                case 1:
                case 2:
                case 3:
                    cache.image(key);
                    break;
                default:
                    cache.set(solidImage(int(random() % 40) + 1, 40), key);
                }
                // The two limits are read in separate calls, and other threads may change the
                // cache in between. Each value must therefore be within its limit at whatever
                // moment it is read.
                EXPECT_LE(cache.count(), 50);
                EXPECT_LE(cache.totalCost(), 50 * 1600);
            }
        });
    }
    Inbox inbox;
    std::vector<ThumbCache::Ticket> tickets;
    for (int i = 0; i < 300; ++i) {
        tickets.push_back(
            cache.request(QString::number(i % 60), file("t.png"), &inbox.receiver, inbox.callback()));
        // Half the index reaches back over earlier requests: at i = 9 it cancels ticket 4, which
        // may already be answered, while at i = 0 it cancels the request just made. Cancelling has
        // to cope with both.
        if (i % 3 == 0) cache.cancel(tickets[size_t(i / 2)]);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(cache.waitForIdle(30000));
    drainEvents();
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(cache.count(), 50);
    EXPECT_LE(cache.totalCost(), 50 * 1600);
    std::set<ThumbCache::Ticket> delivered;
    for (const ThumbCache::Result& r : inbox.results) {
        EXPECT_TRUE(r.ok());
        // Cancelled requests may be absent, so the number of results is not checked, only that no
        // ticket appears twice.
        EXPECT_TRUE(delivered.insert(r.ticket).second) << "delivered twice: " << r.ticket;
    }
}
