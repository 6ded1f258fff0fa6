// The store over its library session: work queued on the session outlives neither the catalog it
// writes nor the store it reports to, and never lands in another library.
#include "OrganiseFixture.h"

#include "import/ImportService.h"
#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"
#include "store/StoreBoardFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>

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
    const std::weak_ptr<LibrarySession> old = store->session();
    store->replaceSession(LibrarySession::open(second, sessionOptions));
    EXPECT_EQ(store->currentLibraryPath(), QDir::cleanPath(second));

    // The ended session wrote its board at once, into its own library.
    EXPECT_TRUE(QFile::exists(first + QStringLiteral("/boards/F.json")));
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/boards/F.json")));

    // Released now, the waiting work runs against the first library but writes nothing there any more:
    // its lock is gone. The rewrite it still owed is recorded for the next opening; results are dropped.
    const auto pendingRecord = [](const QString& library) {
        QFile record(library + u'/' + QLatin1String(LibrarySession::pendingRewritesFile));
        return record.open(QIODevice::ReadOnly) ? record.readAll() : QByteArray();
    };
    EXPECT_EQ(pendingRecord(first), QByteArray("A\n"));
    gate.set_value();
    if (const std::shared_ptr<LibrarySession> ended = old.lock())
        for (Queue queue : {Queue::import, Queue::sidecar, Queue::sourceCheck})
            ended->queue(queue).drain();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(first + QStringLiteral("/assets/A/metadata.json")));
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/assets/A/metadata.json")));
    EXPECT_EQ(lateResults, 0);

    // The store goes away while the second session's queues are blocked.
    gate = std::promise<void>();
    opened = gate.get_future().share();
    blockEveryQueue();
    store->boardFiles().refreshSidecar(QStringLiteral("A"));
    store.reset();
    EXPECT_EQ(pendingRecord(second), QByteArray("A\n"));
    gate.set_value();
    // Let the posted deliveries and the session's own destruction run.
    ASSERT_TRUE(waitUntil([&] {
        auto lock = LibraryLock::read(second);
        return lock && lock->released;
    }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(lateResults, 0);
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/boards/F.json")));
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/assets/A/metadata.json")));

    // The next opening of the first library completes the rewrite it was owed.
    auto reopened = LibrarySession::open(first);
    reopened->queue(Queue::sidecar).drain();
    EXPECT_TRUE(QFile::exists(first + QStringLiteral("/assets/A/metadata.json")));
}

TEST_F(SessionLifetimeTest, ResultsOfTheCurrentSessionArrive) {
    blockEveryQueue();
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return lateResults == 3; }));
}

// What another program sees of a library: its catalog's rows and every file under "assets" with its
// size and modification time.
QStringList libraryState(LibrarySession& session) {
    QStringList state;
    session.db().dbQueue().read([&](sql::Connection& c) {
        sql::Statement s = c.prepare(QStringLiteral("SELECT id, name FROM asset ORDER BY id"));
        while (s.step())
            state << QStringLiteral("row %1 %2").arg(s.text(0), s.text(1));
    });
    QDirIterator files(session.root() + QStringLiteral("/assets"),
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        state << QStringLiteral("file %1 %2 %3")
                     .arg(file.filePath())
                     .arg(file.size())
                     .arg(file.lastModified().toMSecsSinceEpoch());
    }
    state.sort();
    return state;
}

constexpr const char* waiterVariable = "OSTREL_TEST_LOCK_WAITER";

// The second process of the tests below (this test binary started again): it waits until it can open
// the library writable, that is until the first process released the lock, says so, watches the
// library for a while and writes down whatever changed in it meanwhile.
TEST(SessionLockWaiter, WatchesTheLibraryOnceItHoldsTheLock) {
    const QStringList spec = qEnvironmentVariable(waiterVariable).split(u'\n');
    if (spec.size() != 3) GTEST_SKIP() << "the second process of the session ending tests";
    const QString root = spec[0];
    const QString report = spec[1];
    std::shared_ptr<LibrarySession> held;
    for (int attempt = 0; attempt < 1500 && !held; ++attempt) {
        try {
            auto session = LibrarySession::open(root);
            if (session->db().access() == LibraryDatabase::Access::writable) held = std::move(session);
        } catch (const std::exception&) {
        }
        if (!held) QThread::msleep(20);
    }
    ASSERT_TRUE(held);
    const QStringList before = libraryState(*held);
    QFile(report + QStringLiteral(".holding")).open(QIODevice::WriteOnly);
    QThread::msleep(spec[2].toInt());
    const QStringList after = libraryState(*held);
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(before == after ? QByteArray("unchanged")
                              : (QStringLiteral("before:\n") + before.join(u'\n') +
                                 QStringLiteral("\nafter:\n") + after.join(u'\n'))
                                    .toUtf8());
}

// A job still running when the session ends, at quit and at a switch, while a second process waits for
// the lock: one job is inside a catalog write, another is held (the injected delay) before it imports
// an image; both go on only once the other process holds the lock, and neither writes anything.
class SessionEndWithAWaiterTest : public OrganiseTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionEndWithAWaiterTest, AJobPastTheBoundWritesNothingOnceTheLockIsReleased) {
    const bool atSwitch = GetParam();
    addItems({"A"});
    options.sessionDrainBoundMs = 100;
    store = std::make_unique<LibraryStore>(options);
    const QString first = root();
    const QString image = dir.filePath(QStringLiteral("picture.png"));
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(image));

    const QString report = dir.filePath(QStringLiteral("waiter-report"));
    QProcess waiter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(waiterVariable), first + u'\n' + report + QStringLiteral("\n1500"));
    waiter.setProcessEnvironment(environment);
    waiter.setProcessChannelMode(QProcess::ForwardedChannels);
    waiter.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SessionLockWaiter.*")});
    ASSERT_TRUE(waiter.waitForStarted());

    std::shared_ptr<LibrarySession> session = store->session();
    const QStringList rowsBefore = libraryState(*session).filter(QStringLiteral("row "));
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> inside{false};
    std::atomic<int> refused{0};
    ASSERT_TRUE(session->post(LibrarySession::Queue::work, [session, released, &inside, &refused] {
        try {
            session->db().dbQueue().write([&](sql::Connection& c) {
                makeAsset(QStringLiteral("Mid")).insert(c);
                inside = true;
                released.wait();
            });
        } catch (const sql::DatabaseError&) {
            ++refused;
        }
    }));
    ASSERT_TRUE(session->post(LibrarySession::Queue::import, [session, released, image, &refused] {
        released.wait();
        try {
            ImportService::ingest(image, session->db().assetsPath(), std::nullopt, session->db());
        } catch (const std::exception&) {
            ++refused;
        }
    }));
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));

    if (atSwitch) {
        store->replaceSession(LibrarySession::open(dir.filePath(QStringLiteral("Second"))));
        EXPECT_EQ(store->currentLibraryPath(), QDir::cleanPath(dir.filePath(QStringLiteral("Second"))));
    } else {
        store.reset();
    }
    // Released by this process: the waiter may already have taken it over, and then the lock names it.
    const std::optional<LibraryLockInfo> lock = LibraryLock::read(first);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->released || lock->pid == waiter.processId()) << lock->pid;
    EXPECT_FALSE(session->writesOpen());

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report + QStringLiteral(".holding")); }, 30000));
    go.set_value();
    ASSERT_TRUE(session->drainFor(LibrarySession::Queue::work, std::chrono::seconds(20)));
    ASSERT_TRUE(session->drainFor(LibrarySession::Queue::import, std::chrono::seconds(20)));
    EXPECT_EQ(refused.load(), 2);
    ASSERT_TRUE(waiter.waitForFinished(30000));
    EXPECT_EQ(waiter.exitCode(), 0);
    QFile result(report);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), QByteArray("unchanged"));
    EXPECT_EQ(libraryState(*session).filter(QStringLiteral("row ")), rowsBefore);
}

INSTANTIATE_TEST_SUITE_P(QuitAndSwitch, SessionEndWithAWaiterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AtASwitch") : std::string("AtQuit");
                         });

} // namespace
} // namespace ostrel::test
