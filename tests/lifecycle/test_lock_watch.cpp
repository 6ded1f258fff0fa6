// The lock timer: heartbeats, another holder's lock, the sync wait, reopening writable, wake from
// sleep; with a hand-moved clock, and with real second processes holding the library.
#include "LifecycleFixture.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "lifecycle/LibraryLifecycle.h"
#include "platform/ProcessProbe.h"
#include "store/StoreImports.h"
#include "store/LibraryStore.h"
#include "support/TestLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <utime.h>

using namespace ostrel;
using namespace ostrel::test;
using Reason = LibraryStore::ViewOnlyReason;

namespace {

const char* holderRootVariable = "OSTREL_LOCK_HOLDER_ROOT";

// Run as a separate process by the tests below: opens the library, says how, and holds it until told
// to quit on standard input.
TEST(LockHolderProcess, Run) {
    const QByteArray root = qgetenv(holderRootVariable);
    if (root.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    auto session = LibrarySession::open(QString::fromUtf8(root), quickSessions());
    const char* access = "writable";
    switch (session->db().access()) {
    case LibraryDatabase::Access::writable:
        break;
    case LibraryDatabase::Access::readOnly:
        access = "readOnly";
        break;
    case LibraryDatabase::Access::lockedHere:
        access = "lockedHere";
        break;
    case LibraryDatabase::Access::lockedElsewhere:
        access = "lockedElsewhere";
        break;
    }
    std::cout << "ready " << access << std::endl;
    std::string line;
    std::getline(std::cin, line);
    session->end();
}

class Holder {
public:
    explicit Holder(const QString& root) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(holderRootVariable), root);
        process.setProcessEnvironment(env);
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({QStringLiteral("--gtest_filter=LockHolderProcess.Run")});
        process.start();
    }
    ~Holder() { quit(); }
    // "writable", "lockedHere", …; empty when the helper did not answer.
    QString access() {
        if (!answer.isEmpty()) return answer;
        while (!output.contains("ready ") || !output.endsWith('\n')) {
            if (!process.waitForReadyRead(20000)) return {};
            output += process.readAllStandardOutput();
        }
        const qsizetype at = output.indexOf("ready ");
        answer = QString::fromUtf8(output.mid(at + 6, output.indexOf('\n', at) - at - 6));
        return answer;
    }
    void quit() {
        if (process.state() == QProcess::NotRunning) return;
        process.write("quit\n");
        process.closeWriteChannel();
        process.waitForFinished(20000);
    }

private:
    QProcess process;
    QByteArray output;
    QString answer;
};

class LockWatchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QueuedAlerts alerts;
    ScriptedPanel panel;
    ManualClock clock;
    QString root;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryLifecycle> lifecycle;

    void SetUp() override { root = dir.filePath(QStringLiteral("Library")); }
    void TearDown() override {
        lifecycle.reset();
        store.reset();
    }
    void openStore() {
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.toastDurationMs = 100000;
        store = std::make_unique<LibraryStore>(options);
        LifecycleOptions lifecycleOptions;
        lifecycleOptions.clock = &clock;
        lifecycleOptions.watchSleep = false;
        lifecycleOptions.sessionOptions = quickSessions();
        lifecycle = std::make_unique<LibraryLifecycle>(*store, alerts, panel, lifecycleOptions);
        lifecycle->startAfterLaunch({});
    }
    // One tick, waiting for its background step.
    void tick() {
        LockWatch& watch = lifecycle->lockWatch();
        bool finished = false;
        auto c = QObject::connect(&watch, &LockWatch::stepFinished, [&] { finished = true; });
        watch.tick();
        if (watch.tickInFlight()) {
            EXPECT_TRUE(waitUntil([&] { return finished; }));
        }
        QObject::disconnect(c);
    }
    void writeLock(LibraryLockInfo record) { ASSERT_TRUE(LibraryLock::write(record, root)); }
    LibraryLockInfo otherCopy() {
        LibraryLockInfo record;
        record.host = LibraryLock::thisHost();
        record.pid = 1; // a process that is alive on every system
        record.token = QStringLiteral("OTHER");
        record.heartbeat = clock.now();
        return record;
    }
};

TEST_F(LockWatchTest, AnotherCopysLockKeepsUsViewOnlyUntilItIsReleased) {
    LibrarySession::open(root, quickSessions()).reset(); // the catalog exists
    writeLock(otherCopy());
    openStore();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openInOtherCopy);
    EXPECT_EQ(lifecycle->lockWatch().periodMs(), 60000);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openInOtherCopy);

    LibraryLockInfo released = otherCopy();
    released.released = true;
    writeLock(released);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
    EXPECT_EQ(store->toast(), QStringLiteral("This library can be edited again"));
    const auto held = LibraryLock::read(root);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid, ProcessProbe::currentPid());
    EXPECT_FALSE(held->released);
}

TEST_F(LockWatchTest, TheHoldersEditsAreFollowedAndASelectionTheyRemovedGivesWayToAll) {
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([](sql::Connection& c) {
            makeAsset(QStringLiteral("A")).insert(c);
            Folder{QStringLiteral("C1"),
                   QStringLiteral("One"),
                   std::nullopt,
                   0,
                   QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                   {}}
                .insert(c);
        });
    }
    writeLock(otherCopy());
    openStore();
    ASSERT_EQ(store->viewOnlyReason(), Reason::openInOtherCopy);
    store->setSelection(Sel::folder(QStringLiteral("C1")));
    tick(); // the first sighting of the catalog only records its time

    // The other copy edits: one item more, the selected collection gone.
    {
        sql::Connection other(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadWriteCreate);
        makeAsset(QStringLiteral("B")).insert(other);
        other.execute(QStringLiteral("DELETE FROM folder WHERE id = 'C1'"));
    }
    setModified(root + QStringLiteral("/library.sqlite"), clock.now() + 10);
    tick();
    EXPECT_EQ(store->folders().size(), 0u);
    // While importing, a change is left for a later tick.
    setModified(root + QStringLiteral("/library.sqlite"), clock.now() + 20);
    store->imports().beginBusy();
    tick();
    store->imports().endBusy();

    LibraryLockInfo released = otherCopy();
    released.released = true;
    writeLock(released);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_EQ(store->allCount(), 2);
}

TEST_F(LockWatchTest, TheSyncWaitTicksFastExpiresAfter120SecondsAndCanBeRetried) {
    LibrarySession::open(root, quickSessions()).reset();
    LibraryLockInfo other = otherCopy();
    other.host = QStringLiteral("another-computer");
    writeLock(other);
    openStore();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openOnOtherMac);

    // The other computer lets go, but its last catalog has not arrived here yet.
    other.released = true;
    other.catalogModified = clock.now() + 100000;
    writeLock(other);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::waitingForSync);
    EXPECT_EQ(lifecycle->lockWatch().periodMs(), 5000);
    clock.advance(119);
    tick();
    EXPECT_FALSE(lifecycle->lockWatch().syncWaitExpired());
    clock.advance(1);
    tick();
    EXPECT_TRUE(lifecycle->lockWatch().syncWaitExpired());
    EXPECT_EQ(lifecycle->lockWatch().periodMs(), 60000);

    lifecycle->lockWatch().retrySyncWait();
    EXPECT_FALSE(lifecycle->lockWatch().syncWaitExpired());
    EXPECT_EQ(lifecycle->lockWatch().periodMs(), 5000);
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->lockWatch().tickInFlight(); }));

    // Claimed again meanwhile: back to "open on another computer", 60-second ticks.
    other.released = false;
    other.heartbeat = clock.now();
    writeLock(other);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openOnOtherMac);
    EXPECT_EQ(lifecycle->lockWatch().periodMs(), 60000);

    // Released with the catalog caught up: writable again.
    other.released = true;
    other.catalogModified = 0;
    writeLock(other);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
}

TEST_F(LockWatchTest, AHeartbeatKeepsTheLockAndALapseOnALocalDiskJustRefreshesIt) {
    openStore();
    ASSERT_EQ(store->viewOnlyReason(), std::nullopt);
    const LibraryLockInfo first = *LibraryLock::read(root);
    tick();
    EXPECT_EQ(LibraryLock::read(root)->token, first.token);
    // Ten minutes of sleep: our heartbeat lapsed, but no other computer can reach this folder.
    clock.advance(600);
    tick();
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->lockWatch().tickInFlight(); }));
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
    EXPECT_EQ(LibraryLock::read(root)->token, first.token);
    EXPECT_GE(LibraryLock::read(root)->heartbeat, first.heartbeat);

    // Someone else took the lock over: the next heartbeat finds out and the library turns view-only.
    clock.wall = LibraryLock::read(root)->heartbeat; // no lapse
    LibraryLockInfo thief = otherCopy();
    thief.host = QStringLiteral("another-computer");
    writeLock(thief);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openOnOtherMac);
    EXPECT_EQ(store->toast(), ViewOnly::toastText(Reason::openOnOtherMac));
}

TEST_F(LockWatchTest, TheHeartbeatFoundAtOpeningCountsAsSeenThen) {
    LibrarySession::open(root, quickSessions()).reset();
    LibraryLockInfo other = otherCopy();
    other.host = QStringLiteral("another-computer");
    writeLock(other);
    openStore();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openOnOtherMac);
    // The first tick, more than 300 s after the opening, already finds the holder's heartbeat unchanged
    // for that long: no extra period just to see it once.
    clock.advance(301);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
}

TEST_F(LockWatchTest, WakeForgetsTheWatchedHeartbeatAndTicksAtOnce) {
    LibrarySession::open(root, quickSessions()).reset();
    LibraryLockInfo other = otherCopy();
    other.host = QStringLiteral("another-computer");
    writeLock(other);
    openStore();
    tick();
    // Unchanged for 299 s of watching, then a wake: the count starts again, so no reopening at 301.
    clock.advance(299);
    lifecycle->lockWatch().woke();
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->lockWatch().tickInFlight(); }));
    clock.advance(2);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openOnOtherMac);
    // Unchanged for more than 300 s of watching: the holder is gone.
    clock.advance(301);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
}

TEST_F(LockWatchTest, AnotherProcessHoldingTheLibraryHandsItOverWhenItQuits) {
    Holder holder(root);
    ASSERT_EQ(holder.access(), QStringLiteral("writable"));
    openStore();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openInOtherCopy);
    tick();
    EXPECT_EQ(store->viewOnlyReason(), Reason::openInOtherCopy);
    holder.quit();
    tick();
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
    EXPECT_EQ(store->toast(), QStringLiteral("This library can be edited again"));
}

TEST_F(LockWatchTest, ACopyStartedTenMinutesLaterFindsTheLockKeptFresh) {
    openStore();
    // Ten minutes pass for the first copy: its timer keeps the heartbeat fresh.
    for (int minute = 0; minute < 10; ++minute) {
        clock.advance(60);
        tick();
    }
    // Seen from the file alone, the claim is as young as the last tick.
    EXPECT_LT(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - LibraryLock::read(root)->heartbeat, 60);
    Holder late(root);
    EXPECT_EQ(late.access(), QStringLiteral("lockedHere"));
}

TEST_F(LockWatchTest, TwoCopiesStartedAtOnceNeverBothWrite) {
    LibrarySession::open(root, quickSessions()).reset();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Holder first(root);
        Holder second(root);
        const QString a = first.access();
        const QString b = second.access();
        ASSERT_FALSE(a.isEmpty());
        ASSERT_FALSE(b.isEmpty());
        EXPECT_FALSE(a == QStringLiteral("writable") && b == QStringLiteral("writable"));
        EXPECT_TRUE(a == QStringLiteral("writable") || b == QStringLiteral("writable"));
        first.quit();
        second.quit();
    }
}

} // namespace
