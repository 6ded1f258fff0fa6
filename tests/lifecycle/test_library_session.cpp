#include "catalog/CatalogSchema.h"
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "platform/ProcessProbe.h"
#include "platform/SerialQueue.h"
#include "support/TestLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;
using Queue = LibrarySession::Queue;

namespace {

// A catalog one migration behind, as an older copy of the application left it.
void makeOldCatalog(const QString& root) {
    QDir().mkpath(root);
    sql::Connection db(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadWriteCreate);
    catalogMigrator().migrate(db);
    db.exec(QStringLiteral("DELETE FROM schemaMigration WHERE identifier = 'v24-watch-provenance'"));
    db.exec(QStringLiteral("ALTER TABLE asset DROP COLUMN watchFolderId"));
}

// Holds jobs on a queue until released.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void release() { open.set_value(); }
    std::function<void()> waiter() {
        return [f = opened] { f.wait(); };
    }
};

class LibrarySessionTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString root = temp.filePath(QStringLiteral("Library"));
};

} // namespace

TEST_F(LibrarySessionTest, TheLockIsTakenBeforeBackupAndMigration) {
    makeOldCatalog(root);
    std::optional<LibraryLockInfo> lockAtMigration;
    bool backupExisted = true;
    SessionOptions options;
    options.beforeMigration = [&](const LibraryDatabase& db) {
        lockAtMigration = LibraryLock::read(db.root());
        backupExisted = QDir(db.root() + QStringLiteral("/Backups")).exists();
    };
    auto session = LibrarySession::open(root, options);
    ASSERT_TRUE(lockAtMigration);
    EXPECT_FALSE(lockAtMigration->released);
    EXPECT_EQ(lockAtMigration->pid, ProcessProbe::currentPid());
    EXPECT_EQ(lockAtMigration->token, session->db().heldLock()->token);
    EXPECT_FALSE(backupExisted);
    EXPECT_EQ(QDir(root + QStringLiteral("/Backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(LibrarySessionTest, AFailedMigrationReleasesTheLockItTook) {
    makeOldCatalog(root);
    SessionOptions options;
    options.beforeMigration = [](const LibraryDatabase&) { throw std::runtime_error("disk gone"); };
    EXPECT_THROW(LibrarySession::open(root, options), std::runtime_error);
    const auto lock = LibraryLock::read(root);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->released);
}

TEST_F(LibrarySessionTest, EndingRefusesWorkDrainsQueuesWritesBoardsAndReleasesTheLock) {
    SessionOptions options;
    options.boardWriteDelayMs = 60'000; // only the end writes it
    auto session = LibrarySession::open(root, options);
    QStringList written;
    session->setBoardWriter([&](LibrarySession& s, const QString& id) {
        EXPECT_EQ(&s, session.get());
        written << id;
        return true;
    });
    std::atomic<int> ran{0};
    for (Queue queue : {Queue::import, Queue::sidecar, Queue::sourceCheck})
        EXPECT_TRUE(session->post(queue, [&] {
            QThread::msleep(20);
            ++ran;
        }));
    session->scheduleBoardWrite(QStringLiteral("F"));
    EXPECT_TRUE(session->hasPendingBoardWrite(QStringLiteral("F")));

    EXPECT_TRUE(session->end());
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(written, QStringList{QStringLiteral("F")});
    EXPECT_FALSE(session->hasPendingBoardWrite(QStringLiteral("F")));
    EXPECT_FALSE(session->accepting());
    EXPECT_FALSE(session->post(Queue::import, [&] { ++ran; }));
    EXPECT_FALSE(session->db().heldLock());
    EXPECT_TRUE(LibraryLock::read(root)->released);
    EXPECT_TRUE(session->end()); // a second end does nothing
    EXPECT_EQ(written.size(), 1);
}

TEST_F(LibrarySessionTest, EndingGivesUpOnABlockedQueueAfterItsBound) {
    SessionOptions options;
    options.drainBound = std::chrono::milliseconds(30);
    auto session = LibrarySession::open(root, options);
    Gate gate;
    session->post(Queue::import, gate.waiter());
    EXPECT_FALSE(session->end());
    EXPECT_TRUE(LibraryLock::read(root)->released);
    gate.release();
    session->queue(Queue::import).drain();
}

TEST_F(LibrarySessionTest, BoardTimersWriteOnlyTheirOwnLibrary) {
    SessionOptions options;
    options.boardWriteDelayMs = 1;
    auto first = LibrarySession::open(root, options);
    auto second = LibrarySession::open(temp.filePath(QStringLiteral("Other")), options);
    QStringList roots;
    const auto writer = [&](LibrarySession& s, const QString&) {
        roots << s.root();
        return true;
    };
    first->setBoardWriter(writer);
    second->setBoardWriter(writer);
    first->scheduleBoardWrite(QStringLiteral("F"));
    first->scheduleBoardWrite(QStringLiteral("F")); // restarts the one timer
    ASSERT_TRUE(waitUntil([&] { return !roots.isEmpty(); }));
    EXPECT_EQ(roots, QStringList{first->root()});

    // A session that ended takes no new schedule.
    first->end();
    first->scheduleBoardWrite(QStringLiteral("G"));
    EXPECT_FALSE(first->hasPendingBoardWrite(QStringLiteral("G")));
}

// A board's file is owed from its change until a write that read the catalog after the change
// succeeds. The record names it meanwhile, so a crash or an ending before the write leaves the next
// opening to write it.
TEST_F(LibrarySessionTest, OwedBoardFilesAreOnTheRecordUntilWrittenAndTheNextOpeningWritesThem) {
    const QString record = root + u'/' + QLatin1String(LibrarySession::pendingRewritesFile);
    const auto onRecord = [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    SessionOptions options;
    options.boardWriteDelayMs = 60'000; // only the end writes it
    options.boardWriteLongestWaitMs = 60'000;
    auto session = LibrarySession::open(root, options);
    bool succeeds = true;
    QStringList written;
    session->setBoardWriter([&](LibrarySession& s, const QString& id) {
        s.runBoardFileWrite(id, [&] {
            written << id;
            return succeeds;
        });
        return true;
    });
    // On the record as soon as it is scheduled, long before its write; so are the boards a job owes
    // from another thread.
    session->scheduleBoardWrite(QStringLiteral("F"));
    EXPECT_EQ(onRecord(), QStringList{QStringLiteral("board F")});
    std::thread([&] { session->oweBoardFiles({QStringLiteral("G")}); }).join();
    EXPECT_EQ(onRecord(), (QStringList{QStringLiteral("board F"), QStringLiteral("board G")}));
    // A write that succeeds settles its board, unless the board changed again while it ran.
    session->runBoardFileWrite(QStringLiteral("G"), [&] {
        session->oweBoardFiles({QStringLiteral("G")});
        return true;
    });
    session->runBoardFileWrite(QStringLiteral("G"), [] { return true; });
    EXPECT_EQ(session->owedBoardFiles(), QStringList{QStringLiteral("F")});
    // The end writes F; failing, it stays on the record.
    succeeds = false;
    EXPECT_TRUE(session->end());
    EXPECT_EQ(written, QStringList{QStringLiteral("F")});
    EXPECT_EQ(onRecord(), QStringList{QStringLiteral("board F")});
    session.reset();
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("board ../escape\n");
    }

    // The next opening owes F and writes it once its writer is installed; then the record goes.
    options.boardWriteDelayMs = 1;
    auto next = LibrarySession::open(root, options);
    EXPECT_EQ(next->owedBoardFiles(), QStringList{QStringLiteral("F")});
    QStringList rewritten;
    next->setBoardWriter([&](LibrarySession& s, const QString& id) {
        s.runBoardFileWrite(id, [&] {
            rewritten << id;
            return true;
        });
        return true;
    });
    ASSERT_TRUE(waitUntil([&] { return !rewritten.isEmpty(); }));
    EXPECT_EQ(rewritten, QStringList{QStringLiteral("F")});
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_TRUE(next->end());
    EXPECT_FALSE(QFileInfo::exists(record));
}

TEST_F(LibrarySessionTest, ContinuedEditingPostponesABoardFileOnlySoLong) {
    SessionOptions options;
    options.boardWriteDelayMs = 80;
    options.boardWriteLongestWaitMs = 200;
    auto session = LibrarySession::open(root, options);
    int writes = 0;
    session->setBoardWriter([&](LibrarySession&, const QString&) {
        ++writes;
        return true;
    });
    // An edit every 20 ms, each restarting the wait: the file is written all the same.
    QTimer editing;
    editing.setInterval(20);
    QObject::connect(&editing, &QTimer::timeout, [&] { session->scheduleBoardWrite(QStringLiteral("F")); });
    session->scheduleBoardWrite(QStringLiteral("F"));
    editing.start();
    EXPECT_TRUE(waitUntil([&] { return writes > 0; }, 3000));
    editing.stop();
    EXPECT_TRUE(session->end());
}

TEST_F(LibrarySessionTest, AJobHoldingTheLastReferenceLetsTheMainThreadDestroyTheSession) {
    SessionOptions options;
    options.boardWriteDelayMs = 60'000;
    auto session = LibrarySession::open(root, options);
    std::atomic<QThread*> endedOn{nullptr};
    session->setBoardWriter([&](LibrarySession&, const QString&) {
        endedOn = QThread::currentThread();
        return true;
    });
    session->scheduleBoardWrite(QStringLiteral("F")); // written when the session ends
    Gate gate;
    std::weak_ptr<LibrarySession> watch = session;
    session->post(Queue::sidecar, gate.waiter());
    session.reset(); // the queued job now holds the last reference
    ASSERT_FALSE(watch.expired());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return endedOn.load() != nullptr; }));
    EXPECT_EQ(endedOn.load(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(LibraryLock::read(root)->released);
}

// At quit the application object goes before a job that outlived the drain bound; that job then
// drops the session's last reference on the session's own thread, with no event loop to hand it to.
TEST_F(LibrarySessionTest, AJobOutlivingTheBoundAfterTheApplicationEndedLetsTheProgramExitCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SessionOptions options;
            options.drainBound = std::chrono::milliseconds(10);
            auto session = LibrarySession::open(root, options);
            Gate gate;
            std::promise<void> finished;
            session->post(Queue::work, [wait = gate.waiter(), &finished] {
                wait();
                finished.set_value();
            });
            session->end();
            session.reset(); // the running job holds the last reference
            // As at the end of main(): the application object is destroyed (it is never used again:
            // this process ends below).
            QCoreApplication* app = QCoreApplication::instance();
            app->~QCoreApplication();
            gate.release();
            finished.get_future().wait();
            QThread::msleep(100); // the job's captures, and with them the session, go after it
            std::_Exit(LibraryLock::read(root)->released ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LibrarySessionTest, GenerationsAreUniqueAndResultsGoOnlyToLiveReceivers) {
    auto first = LibrarySession::open(root);
    auto second = LibrarySession::open(temp.filePath(QStringLiteral("Other")));
    EXPECT_NE(first->generation(), second->generation());

    int delivered = 0;
    auto receiver = std::make_unique<QObject>();
    LibrarySession::deliver(receiver.get(), [&] { ++delivered; });
    auto gone = std::make_unique<QObject>();
    LibrarySession::deliver(gone.get(), [&] { delivered += 100; });
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return delivered != 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
}

// A job on another thread delivering while its receiver is destroyed on the main thread: the receiver
// is only looked at on the main thread, so the delivery either runs while it lives or is dropped.
TEST_F(LibrarySessionTest, ResultsDeliveredWhileTheirReceiverIsDestroyedAreDroppedSafely) {
    for (int round = 0; round < 20; ++round) {
        auto* receiver = new QObject;
        const QPointer<QObject> guarded(receiver);
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        int ran = 0;
        std::thread worker([&, guarded] {
            while (!stop.load()) {
                LibrarySession::deliver(guarded, [&ran, guarded] {
                    EXPECT_FALSE(guarded.isNull());
                    ++ran;
                });
                sent.fetch_add(1);
            }
        });
        ASSERT_TRUE(waitUntil([&] { return sent.load() > 200; }));
        delete receiver;
        const int sentBefore = sent.load();
        ASSERT_TRUE(waitUntil([&] { return sent.load() > sentBefore + 200; }));
        stop = true;
        worker.join();
        QCoreApplication::processEvents();
        EXPECT_LT(ran, sent.load()) << "deliveries after the receiver was gone still ran";
    }
}

namespace {

// Rewrites waiting on the queue are made once per item and in batches; each file shows the row as it
// is when its rewrite runs, and ending the session finishes what is still waiting.
TEST_F(LibrarySessionTest, SidecarRewritesOfOneItemCoalesceAndAllFinishByTheEnd) {
    auto session = LibrarySession::open(root);
    QStringList ids;
    session->db().dbQueue().write([&](sql::Connection& c) {
        for (int i = 0; i < 600; ++i) {
            Asset a = test::makeAsset(QStringLiteral("item-%1").arg(i), QStringLiteral("before"));
            a.insert(c);
            QDir().mkpath(session->db().assetsPath() + u'/' + a.id);
            ids.append(a.id);
        }
    });
    Gate gate;
    session->post(Queue::sidecar, gate.waiter());
    for (int round = 0; round < 3; ++round)
        for (const QString& id : ids)
            EXPECT_TRUE(session->queueSidecarRewrite(id));
    EXPECT_TRUE(session->queueSidecarRewrite(QStringLiteral("../escape")));
    EXPECT_EQ(session->pendingSidecarRewrites(), 601);
    // Written after the rewrites were queued, before they ran: the files show it.
    session->db().dbQueue().write(
        [](sql::Connection& c) { c.execute(QStringLiteral("UPDATE asset SET name = 'after'")); });
    gate.release();
    EXPECT_TRUE(session->end());
    EXPECT_EQ(session->pendingSidecarRewrites(), 0);
    EXPECT_FALSE(session->queueSidecarRewrite(ids.first()));
    for (const QString& id : {ids.first(), ids.last()}) {
        QFile file(session->db().assetsPath() + u'/' + id + QStringLiteral("/metadata.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll())["name"].toString(), "after");
    }
    EXPECT_FALSE(QFileInfo::exists(session->db().root() + QStringLiteral("/escape")));
    QDir assets(session->db().assetsPath() + QStringLiteral("/item-7"));
    EXPECT_EQ(assets.entryList(QDir::Files | QDir::Hidden), QStringList{"metadata.json"}); // no temporaries
}

// Rewrites still waiting when the session's drain gives up are recorded in the library folder, as
// the program may exit before they run; the next writable opening completes them and removes the
// record. Ids in the record that name no item or a path outside "assets" are passed over.
TEST_F(LibrarySessionTest, SidecarRewritesLeftAtTheEndAreCompletedByTheNextOpening) {
    QStringList ids;
    const QString record = root + u'/' + QLatin1String(LibrarySession::pendingRewritesFile);
    SessionOptions options;
    options.drainBound = std::chrono::milliseconds(50);
    auto ended = LibrarySession::open(root, options);
    ended->db().dbQueue().write([&](sql::Connection& c) {
        for (int i = 0; i < 300; ++i) {
            Asset a = test::makeAsset(QStringLiteral("item-%1").arg(i), QStringLiteral("before"));
            a.insert(c);
            QDir().mkpath(ended->db().assetsPath() + u'/' + a.id);
            ids.append(a.id);
        }
    });
    Gate gate; // holds the ended session's rewrites as if the program had exited
    ended->post(Queue::sidecar, gate.waiter());
    for (const QString& id : ids)
        EXPECT_TRUE(ended->queueSidecarRewrite(id));
    ended->db().dbQueue().write(
        [](sql::Connection& c) { c.execute(QStringLiteral("UPDATE asset SET name = 'after'")); });
    EXPECT_FALSE(ended->end());
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts), ids);
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("../escape\nNO-SUCH-ITEM\n");
    file.close();

    auto session = LibrarySession::open(root);
    session->queue(Queue::sidecar).drain();
    for (const QString& id : {ids.first(), ids.last()}) {
        QFile sidecar(session->db().assetsPath() + u'/' + id + QStringLiteral("/metadata.json"));
        ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly)) << id.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(sidecar.readAll())["name"].toString(), "after");
    }
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/escape")));
    gate.release();
    ended->queue(Queue::sidecar).drain();
    ended.reset();
    EXPECT_TRUE(session->end());
    EXPECT_FALSE(QFileInfo::exists(record));
}

} // namespace

TEST_F(LibrarySessionTest, TheWorkerGroupRunsJobsSideBySideWithinItsBoundAndEndingDrainsIt) {
    auto session = LibrarySession::open(root);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    Gate gate;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(session->post(Queue::work, [&, f = gate.opened] {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            f.wait();
            QThread::msleep(5);
            --running;
            ++ran;
        }));
    // Every worker the group may start is busy before any job finishes.
    ASSERT_TRUE(waitUntil([&] { return most.load() == LibrarySession::maxWorkers(); }));
    gate.release();
    EXPECT_TRUE(session->end());
    EXPECT_EQ(ran.load(), 12);
    EXPECT_EQ(most.load(), LibrarySession::maxWorkers());
    EXPECT_FALSE(session->post(Queue::work, [&] { ++ran; }));
}

TEST_F(LibrarySessionTest, AJobStillRunningPastTheBoundWritesNothingAfterTheLockIsReleased) {
    SessionOptions options;
    options.drainBound = std::chrono::milliseconds(50);
    auto session = LibrarySession::open(root, options);
    EXPECT_TRUE(session->writesOpen());
    Gate midWrite;
    Gate nextItem;
    std::atomic<bool> inside{false};
    std::atomic<bool> commitRefused{false};
    std::atomic<bool> gateSeenShut{false};
    std::atomic<bool> laterWriteRefused{false};
    LibrarySession* s = session.get();
    // One job in the middle of a catalog write when the session ends, one about to start its next item.
    ASSERT_TRUE(session->post(Queue::work, [&, s] {
        try {
            s->db().dbQueue().write([&](sql::Connection& c) {
                makeAsset(QStringLiteral("Mid")).insert(c);
                inside = true;
                midWrite.opened.wait();
            });
        } catch (const sql::DatabaseError&) {
            commitRefused = true;
        }
    }));
    ASSERT_TRUE(session->post(Queue::import, [&, s] {
        nextItem.opened.wait();
        gateSeenShut = !s->writesOpen();
        try {
            s->db().dbQueue().write([](sql::Connection& c) { makeAsset(QStringLiteral("Late")).insert(c); });
        } catch (const sql::DatabaseError&) {
            laterWriteRefused = true;
        }
    }));
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    EXPECT_FALSE(session->end());
    EXPECT_FALSE(session->writesOpen());
    EXPECT_TRUE(LibraryLock::read(root)->released);

    midWrite.release();
    nextItem.release();
    ASSERT_TRUE(session->drainFor(Queue::work, std::chrono::seconds(10)));
    ASSERT_TRUE(session->drainFor(Queue::import, std::chrono::seconds(10)));
    EXPECT_TRUE(commitRefused);
    EXPECT_TRUE(gateSeenShut);
    EXPECT_TRUE(laterWriteRefused);
    session->db().dbQueue().read(
        [](sql::Connection& c) { EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")), 0); });
}

TEST_F(LibrarySessionTest, AnOpeningThatCantHaveItsTurnInTimeOpensViewOnly) {
    LibrarySession::open(root)->end();
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // another copy opening the library, stuck
    SessionOptions options;
    options.openingGuardWait = std::chrono::milliseconds(100);
    auto session = LibrarySession::open(root, options);
    EXPECT_EQ(session->db().access(), LibraryDatabase::Access::lockedHere);
    EXPECT_FALSE(session->db().heldLock());
    session.reset();
    ::close(fd);
    EXPECT_EQ(LibrarySession::open(root, options)->db().access(), LibraryDatabase::Access::writable);
}
