/*
 * Sets guards against each other over one runtime folder and checks what claim() reports to each:
 * Owner, HandedOver or Unguarded. Guards compete when both their name and their folder match, so
 * every competing pair below is built from the same two strings. A hand-over reaches the owner as
 * activationRequested, which the tests count with a spy made before the other side claims. Rivals
 * are mostly further guards in this process; one test starts the test binary again as a separate
 * process, and another writes bytes straight to the owner's socket.
 */
#include "shell/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ostrel;
using Outcome = SingleInstanceGuard::Outcome;

namespace {

// Narrows the folder to mode 0700 and returns its path. The path is only good while the caller's
// QTemporaryDir lives, since its destructor removes the folder.
QString privateRuntimeDir(const QTemporaryDir& dir) {
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir.path();
}

// Sends raw bytes to the owner's socket the way a confused or hostile local program might.
void sendRaw(const QString& socketPath, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // message.
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(bytes);
    // write() only queues the bytes, and the socket is destroyed on return, so the wait pushes
    // data out first.
    ASSERT_TRUE(socket.waitForBytesWritten(2000));
    socket.disconnectFromServer();
}

} // namespace

TEST(SingleInstanceGuard, ASecondCopyHandsOverAndTheFirstIsAskedToActivate) {
    QTemporaryDir dir;
    const QString runtime = privateRuntimeDir(dir);
    SingleInstanceGuard first(QStringLiteral("ostrel-test"), runtime);
    ASSERT_EQ(first.claim(), Outcome::Owner);
    EXPECT_EQ(first.claim(), Outcome::Owner) << "the decision is made once";
    EXPECT_TRUE(QFileInfo::exists(first.lockPath()));
    // The mask keeps only the group and other read and write bits; the empty set means that none
    // of the four is on.
    EXPECT_EQ(QFileInfo(first.socketPath()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup |
                   QFileDevice::WriteGroup),
              QFileDevice::Permissions())
        << "only this user can reach the socket";

    QSignalSpy activations(&first, &SingleInstanceGuard::activationRequested);
    SingleInstanceGuard second(QStringLiteral("ostrel-test"), runtime);
    EXPECT_EQ(second.claim(), Outcome::HandedOver);
    ASSERT_TRUE(activations.wait(5000));
    EXPECT_EQ(activations.count(), 1);

    // Claimed while the first guard still holds its lock in the same folder, so the name alone
    // keeps the two apart.
    SingleInstanceGuard otherName(QStringLiteral("ostrel-other"), runtime);
    EXPECT_EQ(otherName.claim(), Outcome::Owner) << "a guard of another name is not seen";
}

TEST(SingleInstanceGuard, OnlyTheActivateMessageIsObeyed) {
    QTemporaryDir dir;
    SingleInstanceGuard owner(QStringLiteral("ostrel-test"), privateRuntimeDir(dir));
    ASSERT_EQ(owner.claim(), Outcome::Owner);
    QSignalSpy activations(&owner, &SingleInstanceGuard::activationRequested);

    // In turn: an unknown command, the right word with a letter too many, the word cut short
    // without its newline, a long run without a newline, and the right word in the wrong case.
    for (const QByteArray& junk : {QByteArray("open /etc/passwd\n"), QByteArray("activatex\n"),
                                   QByteArray("activ"), QByteArray(100000, 'a'), QByteArray("ACTIVATE\n")}) {
        sendRaw(owner.socketPath(), junk);
    }
    // A good message after the junk is still obeyed, and only it.
    sendRaw(owner.socketPath(), QByteArray("activate\n"));
    ASSERT_TRUE(activations.wait(5000));
    // wait() returns at the first activation; this pass lets a further one arrive before the count
    // is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(activations.count(), 1);
}

TEST(SingleInstanceGuard, ALockLeftByAGoneCopyIsTakenOver) {
    QTemporaryDir dir;
    const QString runtime = privateRuntimeDir(dir);
    {
        SingleInstanceGuard gone(QStringLiteral("ostrel-test"), runtime);
        ASSERT_EQ(gone.claim(), Outcome::Owner);
    }
    SingleInstanceGuard next(QStringLiteral("ostrel-test"), runtime);
    EXPECT_EQ(next.claim(), Outcome::Owner);

    // A lock naming a process that no longer exists (a crash) is stale, however recent.
    QTemporaryDir crashDir;
    const QString crashRuntime = privateRuntimeDir(crashDir);
    QFile lock(crashRuntime + QStringLiteral("/ostrel-crash-%1.lock").arg(getuid()));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Process id, program name and host name, one to a line. The id is above the highest one Linux
    // hands out, so no running process can own it.
    lock.write("999999999\nostrel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    SingleInstanceGuard afterCrash(QStringLiteral("ostrel-crash"), crashRuntime);
    EXPECT_EQ(afterCrash.claim(), Outcome::Owner);
}

TEST(SingleInstanceGuard, ASecondProcessExitsZeroAfterHandingOver) {
    QTemporaryDir dir;
    const QString runtime = privateRuntimeDir(dir);
    SingleInstanceGuard owner(QStringLiteral("ostrel-test"), runtime);
    ASSERT_EQ(owner.claim(), Outcome::Owner);
    QSignalSpy activations(&owner, &SingleInstanceGuard::activationRequested);

    QProcess child;
    // The child gets the same folder and name as the owner, which makes it compete for the same
    // lock.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--single-instance-child"), runtime, QStringLiteral("ostrel-test")});
    ASSERT_TRUE(child.waitForStarted(5000));
    // The owner must keep serving its event loop while the child hands over.
    ASSERT_TRUE(activations.wait(10000));
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), static_cast<int>(Outcome::HandedOver));
}

TEST(SingleInstanceGuard, TwentyQuickLaunchesAllHandOver) {
    QTemporaryDir dir;
    const QString runtime = privateRuntimeDir(dir);
    SingleInstanceGuard owner(QStringLiteral("ostrel-test"), runtime);
    ASSERT_EQ(owner.claim(), Outcome::Owner);
    QSignalSpy activations(&owner, &SingleInstanceGuard::activationRequested);
    // Each late guard is gone before the next one claims, so its destructor must leave the owner's
    // lock alone. Twenty activations also show that quick requests aren't merged into one.
    for (int i = 0; i < 20; ++i) {
        SingleInstanceGuard late(QStringLiteral("ostrel-test"), runtime);
        EXPECT_EQ(late.claim(), Outcome::HandedOver) << i;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.count() == 20; }, 10000)) << activations.count();
    EXPECT_TRUE(QFileInfo::exists(owner.lockPath())) << "the owner keeps its lock";
}

TEST(SingleInstanceGuard, NoRuntimeFolderRunsUnguarded) {
    SingleInstanceGuard guard(QStringLiteral("ostrel-test"), QStringLiteral("/nonexistent/ostrel-runtime"));
    EXPECT_EQ(guard.claim(), Outcome::Unguarded);
}
