#include "LifecycleFixture.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "platform/RemovableDrives.h"
#include "session/CatalogRecovery.h"
#include "session/LibraryFolders.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "support/FakeDrives.h"
#include "support/TestLibrary.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class LaunchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<QSettings> prefs;
    QueuedAlerts alerts;
    ScriptedPanel panel;
    ManualClock clock;
    std::optional<LaunchOutcome> outcome;
    // Last, so they end before what they were given.
    std::unique_ptr<LibraryStore> running;
    std::unique_ptr<LibraryLifecycle> lifecycleOfRunning;

    void SetUp() override {
        prefs = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void remember(const QString& library) { prefs->setValue(QStringLiteral("currentLibraryPath"), library); }
    // The store and the lifecycle made on the launch's library, as the program makes them.
    void startAfterLaunch() {
        StoreOptions o;
        o.settingsFile = path(QStringLiteral("prefs.ini"));
        o.session = outcome->session;
        running = std::make_unique<LibraryStore>(o);
        outcome->session.reset();
        LifecycleOptions lifecycleOptions;
        lifecycleOptions.clock = &clock;
        lifecycleOptions.watchSleep = false;
        lifecycleOfRunning = std::make_unique<LibraryLifecycle>(*running, alerts, panel, lifecycleOptions);
        lifecycleOfRunning->startAfterLaunch(*outcome);
    }
    void launch() {
        auto flow = LibraryLifecycle::launchFlow(*prefs, alerts, panel, quickSessions(), &clock);
        flow->run([this](LaunchOutcome result) { outcome = std::move(result); });
        ASSERT_TRUE(outcome.has_value()) << "the scripted answers left the launch waiting";
    }
    // A damaged catalog: garbage where the catalog should be, with write-ahead companions and a journal.
    QString damagedLibrary() {
        const QString root = path(QStringLiteral("Damaged"));
        QDir().mkpath(root + QStringLiteral("/assets"));
        writeFile(root + QStringLiteral("/library.sqlite"), QByteArray(8192, 'x'));
        writeFile(root + QStringLiteral("/library.sqlite-wal"), "wal");
        writeFile(root + QStringLiteral("/library.sqlite-shm"), "shm");
        writeFile(root + QStringLiteral("/library.sqlite-journal"), "journal");
        return root;
    }
};

TEST_F(LaunchTest, NothingRememberedOpensTheDefaultLibrarySilently) {
    launch();
    ASSERT_TRUE(outcome->session);
    EXPECT_TRUE(alerts.asked.empty());
    EXPECT_EQ(outcome->session->root(), LibraryFolders::defaultLibraryPath());
    EXPECT_TRUE(QFileInfo::exists(LibraryFolders::defaultLibraryPath() + QStringLiteral("/library.sqlite")));
    EXPECT_FALSE(outcome->recovered);
    EXPECT_TRUE(outcome->remember);
}

TEST_F(LaunchTest, AGarbageCatalogIsSetAsideWithItsCompanionsUnderOneStamp) {
    const QString root = damagedLibrary();
    remember(root);
    clock.wall = 1700000123.9;
    launch();
    ASSERT_TRUE(outcome->session);
    EXPECT_TRUE(outcome->recovered);
    EXPECT_TRUE(alerts.asked.empty());
    EXPECT_EQ(readFile(root + QStringLiteral("/library.corrupt-1700000123.sqlite")), QByteArray(8192, 'x'));
    // (SQLite itself discards write-ahead and journal files that are not valid when it first tries the
    // catalog; valid companions are set aside with it, see below.)
    EXPECT_EQ(outcome->session->db().access(), LibraryDatabase::Access::writable);

    // The notice comes once, after the window is up, whatever shows the window again.
    startAfterLaunch();
    LibraryStore& store = *running;
    LibraryLifecycle& lifecycle = *lifecycleOfRunning;
    alerts.answers = {1}; // "Not Now"
    lifecycle.presentRecoveryNoticeIfNeeded();
    lifecycle.presentRecoveryNoticeIfNeeded();
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Your library needs rebuilding")});
    EXPECT_EQ(alerts.asked[0].buttons,
              (QStringList{QStringLiteral("Rebuild Library from Files"), QStringLiteral("Not Now")}));
}

TEST_F(LaunchTest, ADamagedCatalogHeldByARecentHolderIsLeftUntouched) {
    const QString root = damagedLibrary();
    remember(root);
    for (bool released : {false, true}) {
        SCOPED_TRACE(released);
        LibraryLockInfo other;
        other.host = released ? LibraryLock::thisHost() : QStringLiteral("another-computer");
        other.pid = 4242;
        other.token = QStringLiteral("T");
        other.released = released;
        other.heartbeat = double(QDateTime::currentSecsSinceEpoch()) - 60;
        ASSERT_TRUE(LibraryLock::write(other, root));
        alerts.asked.clear();
        alerts.answers = {3}; // Quit
        outcome.reset();
        launch();
        if (!released) {
            EXPECT_FALSE(outcome->session);
            EXPECT_EQ(outcome->exitStatus, 1);
            ASSERT_EQ(alerts.asked.size(), 1u);
            EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Can’t open your library"));
            EXPECT_EQ(alerts.asked[0].buttons,
                      (QStringList{QStringLiteral("Try Again"), QStringLiteral("Choose Another Library…"),
                                   QStringLiteral("Open Default Library"), QStringLiteral("Quit")}));
            EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite")), QByteArray(8192, 'x'));
            EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite-wal")), "wal");
        } else {
            // A released lock is free: the catalog is set aside.
            EXPECT_TRUE(outcome->session);
            EXPECT_TRUE(outcome->recovered);
        }
    }
}

TEST_F(LaunchTest, CompanionsAreSetAsideUnderTheCatalogsStampAndTheJournalStays) {
    const QString root = damagedLibrary();
    auto session = CatalogRecovery::recoverCorrupt(
        root, [](const QString& r) { return LibrarySession::open(r, quickSessions()); }, 1700000042, nullptr);
    ASSERT_TRUE(session);
    EXPECT_EQ(readFile(root + QStringLiteral("/library.corrupt-1700000042.sqlite")), QByteArray(8192, 'x'));
    EXPECT_EQ(readFile(root + QStringLiteral("/library.corrupt-1700000042.sqlite-wal")), "wal");
    EXPECT_EQ(readFile(root + QStringLiteral("/library.corrupt-1700000042.sqlite-shm")), "shm");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.corrupt-1700000042.sqlite-journal")));
    EXPECT_EQ(CatalogRecovery::setAsideName(1700000042, QStringLiteral("-wal")),
              QStringLiteral("library.corrupt-1700000042.sqlite-wal"));
}

TEST_F(LaunchTest, RecoveryThatCannotMoveTheCatalogMovesNothingElse) {
    const QString root = damagedLibrary();
    // A folder named like the catalog cannot be renamed over by the move of a... the catalog itself is
    // made unmovable by standing where its set-aside name is: a non-empty folder of that name.
    clock.wall = 1700000000;
    QDir().mkpath(root + QStringLiteral("/library.corrupt-1700000000.sqlite/keep"));
    std::optional<UnavailableReason> why;
    auto session = CatalogRecovery::recoverCorrupt(
        root, [](const QString& r) { return LibrarySession::open(r, quickSessions()); }, 1700000000,
        [&](UnavailableReason reason) { why = reason; });
    EXPECT_FALSE(session);
    EXPECT_EQ(why, UnavailableReason::damagedReadOnly);
    // The write-ahead companions stay beside the catalog they belong to.
    EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite-wal")), "wal");
    EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite-shm")), "shm");
    EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite")), QByteArray(8192, 'x'));
}

TEST_F(LaunchTest, AFreshCatalogThatCannotBeMadePutsEverythingBack) {
    const QString root = damagedLibrary();
    std::optional<UnavailableReason> why;
    auto session = CatalogRecovery::recoverCorrupt(
        root,
        [](const QString&) -> std::shared_ptr<LibrarySession> { throw std::runtime_error("disk gone"); },
        1700000000, [&](UnavailableReason reason) { why = reason; });
    EXPECT_FALSE(session);
    EXPECT_EQ(why, UnavailableReason::damagedCantCreate);
    EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite")), QByteArray(8192, 'x'));
    EXPECT_EQ(readFile(root + QStringLiteral("/library.sqlite-wal")), "wal");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.corrupt-1700000000.sqlite")));
}

TEST_F(LaunchTest, ARememberedFolderThatVanishedAsksWhereItWent) {
    const QString gone = path(QStringLiteral("Gone"));
    remember(gone);
    alerts.answers = {3}; // Quit
    launch();
    EXPECT_FALSE(outcome->session);
    EXPECT_EQ(outcome->exitStatus, 0);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Library not found"));
    EXPECT_EQ(alerts.asked[0].informative,
              QStringLiteral("Ostrel couldn’t find a library at “") + gone +
                  QStringLiteral("”. It may have been moved, renamed or deleted."));

    // Locate… cancelled comes back; "Create New Library Here" makes it at the remembered path.
    alerts.asked.clear();
    alerts.answers = {0, 2};
    panel.answers = {std::nullopt};
    outcome.reset();
    launch();
    ASSERT_TRUE(outcome->session);
    EXPECT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(outcome->session->root(), gone);
    EXPECT_TRUE(outcome->remember);
    EXPECT_EQ(panel.requests.at(0).title, QStringLiteral("Open Library"));
}

TEST_F(LaunchTest, AMissingCatalogWithItemFilesAsksFirst) {
    const QString root = path(QStringLiteral("Synced"));
    writeFile(root + QStringLiteral("/assets/A1/metadata.json"), "{}");
    remember(root);
    // Cancel, then the unavailable alert for "catalogMissing", then Quit.
    alerts.answers = {2, 3};
    launch();
    EXPECT_EQ(outcome->exitStatus, 1);
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("This library’s database is missing"));
    EXPECT_EQ(alerts.asked[0].buttons,
              (QStringList{QStringLiteral("Rebuild Library from Files"), QStringLiteral("Open Anyway"),
                           QStringLiteral("Cancel")}));
    EXPECT_EQ(alerts.asked[1].message, QStringLiteral("This library’s database is missing"));
    EXPECT_TRUE(alerts.asked[1].informative.contains(root));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.sqlite")));

    // "Rebuild Library from Files" opens it with a new catalog and asks for the rebuild after launch.
    alerts.asked.clear();
    alerts.answers = {0};
    outcome.reset();
    launch();
    ASSERT_TRUE(outcome->session);
    EXPECT_TRUE(outcome->rebuildAfterLaunch);

    // From the window's first look until the rebuild has added the items, the store tells of the
    // rebuild (the grid shows it in place of a new, empty library).
    startAfterLaunch();
    LibraryStore& store = *running;
    LibraryLifecycle& lifecycle = *lifecycleOfRunning;
    EXPECT_EQ(store.imports().rebuildProgress(), RebuildProgress{});
    lifecycle.presentRecoveryNoticeIfNeeded();
    EXPECT_TRUE(lifecycle.rebuildRunning());
    ASSERT_TRUE(waitUntil([&] { return !lifecycle.rebuildRunning(); }, 20000));
    EXPECT_EQ(store.imports().rebuildProgress(), std::nullopt);
}

TEST_F(LaunchTest, ChoosingAnotherLibraryNamesItUntilTryAgainNamesTheLaunchFolderAgain) {
    const QString root = path(QStringLiteral("Synced"));
    writeFile(root + QStringLiteral("/assets/A1/metadata.json"), "{}");
    remember(root);
    const QString other = damagedLibrary(); // its damaged catalog is not set aside from this alert
    // Cancel the question; Choose Another → the damaged one fails; Try Again → Cancel again; Open Default.
    alerts.answers = {2, 1, 0, 2, 2};
    panel.answers = {other};
    launch();
    ASSERT_TRUE(outcome->session);
    const QStringList texts = [&] {
        QStringList out;
        for (const auto& q : alerts.asked)
            out.append(q.informative);
        return out;
    }();
    ASSERT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts[2].contains(other)) << texts[2].toStdString();
    EXPECT_TRUE(texts[4].contains(root)) << texts[4].toStdString();
    EXPECT_EQ(readFile(other + QStringLiteral("/library.sqlite")), QByteArray(8192, 'x'));
    // "Open Default Library" opened the default, and the remembered path stays the one that failed.
    EXPECT_EQ(outcome->session->root(), LibraryFolders::defaultLibraryPath());
    EXPECT_FALSE(outcome->remember);
}

TEST_F(LaunchTest, ACatalogThatIsAFolderIsNeitherSetAsideNorTouched) {
    const QString root = path(QStringLiteral("Odd"));
    QDir().mkpath(root + QStringLiteral("/assets"));
    QDir().mkpath(root + QStringLiteral("/library.sqlite/inside"));
    remember(root);
    alerts.answers = {3};
    launch();
    EXPECT_EQ(outcome->exitStatus, 1);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Can’t open your library"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/library.sqlite/inside")).isDir());
    EXPECT_EQ(QDir(root).entryList(QStringList{QStringLiteral("library.corrupt-*")}, QDir::AllEntries).size(), 0);
}

// A folder that stands for "/" and a mount table of the test's own, for removable drives.
class DriveLaunchTest : public LaunchTest {
protected:
    QString system = path(QStringLiteral("system"));
    QString table = path(QStringLiteral("mountinfo"));

    void SetUp() override {
        LaunchTest::SetUp();
        RemovableDrives::setSystemForTesting(system, table);
        mountTable({});
    }
    void TearDown() override { RemovableDrives::setSystemForTesting({}, {}); }

    void mountTable(const QStringList& mountPoints) {
        QStringList points;
        for (const QString& point : mountPoints)
            points << system + point;
        writeMountInfo(table, points);
    }
    QStringList entries() const { return entriesBelow(system); }
};

// A remembered library on a removable drive that isn't connected is never made again on the system
// disk: the unavailable-library alert comes up (Try Again keeps it up while the drive is away) and
// nothing is written, whether the mount point is gone or left as an empty folder, at it or below it.
TEST_F(DriveLaunchTest, ALibraryOnADriveThatIsNotConnectedGetsTheAlertAndNothingIsWritten) {
    struct Case {
        const char* library;
        const char* mountPoint;
        bool mountPointLeft; // the empty folder stays when the drive goes
    };
    const Case cases[] = {
        {"/mnt/drive", "/mnt/drive", false},
        {"/mnt/drive", "/mnt/drive", true},
        {"/mnt/drive/Libraries/Main", "/mnt/drive", true},
        {"/media/me/Drive/Library", "/media/me/Drive", false},
        {"/media/me/Drive", "/media/me/Drive", true},
        {"/run/media/me/Drive/Photos/Library", "/run/media/me/Drive", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) +
                     (c.mountPointLeft ? ", empty mount point" : ", no mount point"));
        QDir(system).removeRecursively();
        for (const char* parent : {"/mnt", "/media/me", "/run/media/me"})
            QDir().mkpath(system + QLatin1String(parent));
        if (c.mountPointLeft) QDir().mkpath(system + QLatin1String(c.mountPoint));
        const QString library = system + QLatin1String(c.library);
        remember(library);
        const QStringList before = entries();
        alerts.asked.clear();
        alerts.answers = {0, 3}; // Try Again, then Quit
        outcome.reset();
        launch();
        EXPECT_FALSE(outcome->session);
        EXPECT_EQ(outcome->exitStatus, 1);
        ASSERT_EQ(alerts.asked.size(), 2u);
        for (const auto& question : alerts.asked) {
            EXPECT_EQ(question.message, QStringLiteral("Can’t open your library"));
            EXPECT_TRUE(question.informative.contains(QStringLiteral("“") + library + QStringLiteral("”")))
                << question.informative.toStdString();
        }
        EXPECT_EQ(entries(), before);
    }
}

// Plugged in while the alert is up, "Try Again" opens the library on the drive.
TEST_F(DriveLaunchTest, TryAgainOpensTheLibraryOnceTheDriveIsBack) {
    const QString mountPoint = QStringLiteral("/mnt/drive");
    const QString library = system + mountPoint + QStringLiteral("/Libraries/Main");
    QDir().mkpath(system + mountPoint);
    mountTable({mountPoint});
    LibrarySession::open(library, quickSessions()).reset(); // made while the drive was there
    // Unplugged: the drive's files go with it, the empty mount point stays.
    ASSERT_TRUE(QDir().rename(system + mountPoint, path(QStringLiteral("unplugged"))));
    QDir().mkpath(system + mountPoint);
    mountTable({});
    remember(library);
    alerts.answerLater = true;
    auto flow = LibraryLifecycle::launchFlow(*prefs, alerts, panel, quickSessions(), &clock);
    flow->run([this](LaunchOutcome result) { outcome = std::move(result); });
    ASSERT_EQ(alerts.pending.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Can’t open your library"));
    EXPECT_TRUE(QDir(system + mountPoint).isEmpty());

    ASSERT_TRUE(QDir(system + mountPoint).removeRecursively());
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("unplugged")), system + mountPoint));
    mountTable({mountPoint});
    alerts.pending[0]({0, {}}); // Try Again
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->session);
    EXPECT_EQ(outcome->session->root(), library);
    EXPECT_TRUE(outcome->remember);
}

TEST(UnavailableReasonTest, OpeningErrorsNameTheirReason) {
    auto reasonOf = [](auto error) {
        return CatalogRecovery::unavailableReason(std::make_exception_ptr(error));
    };
    using Kind = LibraryOpenError::Kind;
    EXPECT_EQ(reasonOf(LibraryOpenError(Kind::readOnlyNeedsUpgrade, QStringLiteral("/x"), false)),
              UnavailableReason::readOnlyNeedsUpgrade);
    EXPECT_EQ(reasonOf(LibraryOpenError(Kind::readOnlyNeedsUpgrade, QStringLiteral("/x"), true)),
              UnavailableReason::unavailable);
    EXPECT_EQ(reasonOf(LibraryOpenError(Kind::notClosedCleanlyReadOnly, QStringLiteral("/x"))),
              UnavailableReason::notClosedCleanly);
    EXPECT_EQ(reasonOf(std::runtime_error("gone")), UnavailableReason::unavailable);
    EXPECT_TRUE(CatalogRecovery::isCorrupt(
        std::make_exception_ptr(sql::DatabaseError(26, QStringLiteral("not a db")))));
    EXPECT_TRUE(CatalogRecovery::isCorrupt(
        std::make_exception_ptr(sql::DatabaseError(11 | (1 << 8), QStringLiteral("c")))));
    EXPECT_FALSE(
        CatalogRecovery::isCorrupt(std::make_exception_ptr(sql::DatabaseError(13, QStringLiteral("full")))));
    EXPECT_EQ(
        CatalogRecovery::cantCreateCatalogReason(
            QStringLiteral("/x"), std::make_exception_ptr(sql::DatabaseError(13, QStringLiteral("full")))),
        UnavailableReason::damagedDiskFull);
    // Every reason has its title and names the folder it is about.
    for (int r = 0; r <= int(UnavailableReason::catalogMissing); ++r) {
        const auto reason = UnavailableReason(r);
        EXPECT_FALSE(CatalogRecovery::alertTitle(reason).isEmpty());
        EXPECT_TRUE(CatalogRecovery::alertMessage(reason, QStringLiteral("/some/Lib"))
                        .contains(QStringLiteral("Lib")));
    }
    EXPECT_EQ(CatalogRecovery::alertMessage(UnavailableReason::damagedDiskFull, QStringLiteral("/L")),
              QStringLiteral(
                  "The library database at “/L” is damaged, and Ostrel can’t replace it because the disk is "
                  "full. Nothing was changed. Free up some space, then try again."));
}

} // namespace
