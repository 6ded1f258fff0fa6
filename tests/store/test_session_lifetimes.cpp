// The store over its library session: work queued on the session outlives neither the catalog it
// writes nor the store it reports to, and never lands in another library.
#include "OrganiseFixture.h"

#include "session/LibrarySession.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <future>

namespace ostrel::test {
namespace {

using Queue = LibrarySession::Queue;

class SessionLifetimeTest : public OrganiseTest {
protected:
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    int lateResults = 0;

    // Blocks each of the session's queues behind the gate; each blocked job then reports to the store.
    void blockEveryQueue() {
        std::shared_ptr<LibrarySession> session = store->session();
        const quint64 generation = session->generation();
        QPointer<LibraryStore> receiver = store.get();
        for (Queue queue : {Queue::import, Queue::sidecar, Queue::sourceCheck})
            ASSERT_TRUE(session->post(queue, [this, f = opened, receiver, generation] {
                f.wait();
                LibraryStore::deliver(receiver, generation, [this](LibraryStore&) { ++lateResults; });
            }));
    }
};

TEST_F(SessionLifetimeTest, ReplacingTheSessionAndDestroyingTheStoreWhileJobsWait) {
    // Two libraries holding an item and a collection with the same ids.
    addItems({"A"});
    addFolder("F", "Board");
    store->reloadAll();
    const QString first = root();
    const QString second = dir.filePath(QStringLiteral("Second"));
    {
        auto other = LibrarySession::open(second);
        other->db().dbQueue().write([](sql::Connection& c) {
            makeAsset(QStringLiteral("A")).insert(c);
            Folder{QStringLiteral("F"),
                   QStringLiteral("Board"),
                   std::nullopt,
                   0,
                   QDateTime::fromMSecsSinceEpoch(1'690'000'000'000, Qt::UTC),
                   {}}
                .insert(c);
        });
        QDir().mkpath(second + QStringLiteral("/assets/A"));
    }
    options.sessionDrainBoundMs = 20;
    options.boardSidecarDelayMs = 1;
    store = std::make_unique<LibraryStore>(options);
    store->reloadAll();

    blockEveryQueue();
    store->boardFiles().refreshSidecar(
        QStringLiteral("A")); // waits behind the gate, bound to the first library
    store->boardFiles().scheduleBoardSidecar(QStringLiteral("F"));
    SessionOptions sessionOptions;
    sessionOptions.drainBound = std::chrono::milliseconds(20);
    store->replaceSession(LibrarySession::open(second, sessionOptions));
    EXPECT_EQ(store->currentLibraryPath(), QDir::cleanPath(second));

    // The ended session wrote its board at once, into its own library.
    EXPECT_TRUE(QFile::exists(first + QStringLiteral("/boards/F.json")));
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/boards/F.json")));

    // Released now, the waiting work finishes in the first library; its results are dropped.
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(first + QStringLiteral("/assets/A/metadata.json")); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/assets/A/metadata.json")));
    EXPECT_EQ(lateResults, 0);

    // The store goes away while the second session's queues are blocked.
    gate = std::promise<void>();
    opened = gate.get_future().share();
    blockEveryQueue();
    store->boardFiles().refreshSidecar(QStringLiteral("A"));
    store.reset();
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(second + QStringLiteral("/assets/A/metadata.json")); }));
    // Let the posted deliveries and the session's own destruction run.
    ASSERT_TRUE(waitUntil([&] {
        auto lock = LibraryLock::read(second);
        return lock && lock->released;
    }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(lateResults, 0);
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/boards/F.json")));
}

TEST_F(SessionLifetimeTest, ResultsOfTheCurrentSessionArrive) {
    blockEveryQueue();
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return lateResults == 3; }));
}

} // namespace
} // namespace ostrel::test
