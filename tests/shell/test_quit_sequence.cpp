// Quitting: the order of the final steps against a real library (edits committed while the lock is
// still held, board files written, the lock released as soon as the sequence ends), closing the main
// window, and the program itself: a second launch exits 0, and SIGTERM quits through the same path.
#include "ShellFixture.h"

#include "catalog/LibraryLock.h"
#include "session/LibrarySession.h"
#include "platform/Notifications.h"
#include "shell/AppDelegate.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreCollections.h"
#include "support/TestHome.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

using namespace ostrel;
using ostrel::test::ShellFixture;
using ostrel::test::waitFor;

namespace {

std::optional<bool> lockReleased(const QString& library) {
    const auto lock = LibraryLock::read(library);
    if (!lock) return std::nullopt;
    return lock->released;
}

} // namespace

TEST(QuitSequence, CommitsWhileLockedWritesBoardsAndReleasesTheLockLast) {
    ShellFixture f;
    AppDelegate delegate;
    delegate.setExitWhenFinished(false);
    delegate.setStore(f.store.get());
    delegate.setWindow(f.window.get());

    const QString board = f.store->collections().addFolder(QStringLiteral("Moodboard"), std::nullopt);
    const QString boardFile = f.libraryPath() + QStringLiteral("/boards/") + board + QStringLiteral(".json");
    ASSERT_TRUE(QFile::remove(boardFile));
    f.store->boardFiles().scheduleBoardSidecar(board); // pending behind its timer when the quit comes

    QStringList steps;
    QObject::connect(&Notifications::instance(), &Notifications::commitPendingEdits, &delegate, [&] {
        steps << QStringLiteral("commit");
        EXPECT_EQ(lockReleased(f.libraryPath()), false); // the lock is still held while edits commit
    });
    QObject::connect(&delegate, &AppDelegate::quitFinished, &delegate, [&] {
        steps << QStringLiteral("finished");
        EXPECT_EQ(lockReleased(f.libraryPath()), true); // released by the time the sequence ends
    });
    QSignalSpy finished(&delegate, &AppDelegate::quitFinished);
    f.window->close(); // the first close is held and starts the sequence
    EXPECT_TRUE(delegate.quitting());
    delegate.requestQuit(); // a second request changes nothing
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(steps, (QStringList{QStringLiteral("commit"), QStringLiteral("finished")}));
    EXPECT_TRUE(QFile::exists(boardFile));
    EXPECT_EQ(f.store->session(), nullptr);
}

TEST(QuitSequence, WaitsForQueuedSidecarsAndSaysSoWhenItTakesAWhile) {
    ShellFixture f;
    AppDelegate::Options options;
    options.savingNoticeDelayMs = 10;
    AppDelegate delegate(options);
    delegate.setExitWhenFinished(false);
    delegate.setStore(f.store.get());
    QSignalSpy finished(&delegate, &AppDelegate::quitFinished);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(f.store->session()->post(LibrarySession::Queue::sidecar, [released] { released.wait(); }));
    delegate.requestQuit();
    EXPECT_TRUE(waitFor([&] { return f.store->toast() == QStringLiteral("Saving changes…"); }));
    EXPECT_EQ(finished.count(), 0); // held while the queue is busy
    EXPECT_EQ(lockReleased(f.libraryPath()), false);
    release.set_value();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_EQ(lockReleased(f.libraryPath()), true);
}

TEST(QuitSequence, WithoutAStoreEndsAtOnce) {
    AppDelegate delegate;
    delegate.setExitWhenFinished(false);
    QSignalSpy finished(&delegate, &AppDelegate::quitFinished);
    delegate.requestQuit();
    EXPECT_EQ(finished.count(), 1);
}

#ifdef OSTREL_APP_PATH
// The program in a private home and runtime folder, offscreen.
class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString library() const { return home.filePath(QStringLiteral(".local/share/Ostrel/DefaultLibrary")); }
    QProcessEnvironment environment() const { return test::programEnvironment(home.path()); }
    void start(QProcess& process, const QStringList& arguments = {}) {
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(OSTREL_APP_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
};

TEST_F(ProgramTest, ASecondLaunchExitsZeroAndSigtermQuitsThroughTheSequence) {
    QProcess first;
    start(first);
    ASSERT_TRUE(waitFor([&] { return lockReleased(library()) == false; }, 20000))
        << first.readAllStandardError().data();

    for (int launch = 0; launch < 3; ++launch) {
        QProcess second;
        start(second);
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    EXPECT_EQ(lockReleased(library()), false); // the seconds never touched the library's lock

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(lockReleased(library()), true);
}

TEST_F(ProgramTest, VersionExitsAtOnce) {
    QProcess program;
    start(program, {QStringLiteral("--version")});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().startsWith("Ostrel "));
    EXPECT_FALSE(QDir(library()).exists()); // nothing opened
}
#endif
