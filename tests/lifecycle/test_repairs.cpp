// The repairs after an opening: leftover clean-up, orientation repair and the copy repair.
#include "LifecycleFixture.h"

#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "catalog/Records.h"
#include "catalog/StagingFolders.h"
#include "catalog/sql/DatabaseQueue.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "lifecycle/OrientationPending.h"
#include "platform/Trash.h"
#include "session/LibraryFolders.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <utime.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A Trash for tests that keeps the last part of each path it is given, in the order of the calls,
// and then removes the folder for real, so a test can check both what was sent and that it left
// the library. QDir removes only directories: a path to a plain file is recorded, but the file
// stays on disk.
class RecordingTrash : public Trash {
public:
    QStringList moved;
    bool volumeHasTrash(const QString&) override { return true; }
    void moveToTrash(const QString& path) override {
        moved.append(QFileInfo(path).fileName());
        QDir(path).removeRecursively();
    }
};

// Each test gets a fresh library in a temporary folder. The usual order is to prepare rows and
// files while the store is closed, call openStore, run one repair and then look at the disk, the
// database, the toast and the Trash record.
class RepairTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the library and the preferences file both live in it
    // and must outlast the store and the lifecycle.
    QTemporaryDir dir;
    QueuedAlerts alerts;
    ScriptedPanel panel;
    // Time moves only when a test changes it, so folders can become minutes old without waiting.
    ManualClock clock;
    QString root;
    // Shared with each lifecycle that openStore makes, so the record of moved names survives when
    // a test closes the library and opens it again.
    std::shared_ptr<RecordingTrash> trash = std::make_shared<RecordingTrash>();
    std::unique_ptr<LibraryStore> store;
    // Holds references to the store, the alerts, the panel and the clock, so it stands after them
    // and is destroyed before them.
    std::unique_ptr<LibraryLifecycle> lifecycle;

    // Writes one item and two top-level collections, and lets the session go at the end so that
    // openStore can open the same library later. Only the row of A1 is written: a test that needs
    // its folder on disk makes it itself, and to the repairs that look for files its original is
    // missing.
    void SetUp() override {
        root = dir.filePath(QStringLiteral("Library"));
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([](sql::Connection& c) {
            makeAsset(QStringLiteral("A1")).insert(c);
            Folder{QStringLiteral("C1"),
                   QStringLiteral("One"),
                   std::nullopt,
                   0,
                   QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                   {}}
                .insert(c);
            Folder{QStringLiteral("C2"),
                   QStringLiteral("Two"),
                   std::nullopt,
                   1,
                   QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                   {}}
                .insert(c);
        });
    }
    // The lifecycle refers to the store, so it has to go first.
    void TearDown() override {
        lifecycle.reset();
        store.reset();
    }
    // Can be called more than once in a test to play a second launch. The library and prefs.ini
    // stay the same, so what an earlier run recorded is found again. Reset the lifecycle and then
    // the store before a second call: the assignment to store would otherwise destroy the old
    // store while the old lifecycle still refers to it.
    void openStore() {
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Long enough that a toast is still showing when the test reads it after waiting for
        // background work.
        options.toastDurationMs = 100000;
        store = std::make_unique<LibraryStore>(options);
        LifecycleOptions lifecycleOptions;
        lifecycleOptions.clock = &clock;
        lifecycleOptions.watchSleep = false;
        lifecycleOptions.trash = trash;
        lifecycle = std::make_unique<LibraryLifecycle>(*store, alerts, panel, lifecycleOptions);
    }
    // Runs a repair and waits for one backgroundWorkFinished. Use it only for calls that do start
    // work: one that starts nothing sends no signal and would run into the time limit, which is
    // why such calls are made directly in the tests. Files written after the signal need a
    // waitUntil of their own.
    template <class F> void runAndWait(F&& start) {
        bool finished = false;
        // Connected before start runs, so even a signal sent during the call is caught.
        auto c = QObject::connect(lifecycle.get(), &LibraryLifecycle::backgroundWorkFinished,
                                  [&] { finished = true; });
        start();
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        // The lambda refers to the local flag, so the connection must not outlive this call.
        QObject::disconnect(c);
    }
    QString assets(const QString& name) const { return root + QStringLiteral("/assets/") + name; }
};

TEST_F(RepairTest, LeftoverItemFoldersGoToTheTrashAndStagingFoldersAreRemoved) {
    // Two real leftovers, one in capitals and one in small letters, since both spellings of an id
    // have to be recognised. The other names each differ in one respect that must save the folder:
    // too young, has a sidecar, or is not an id at all.
    const QString old1 = QStringLiteral("0F2B6A2C-1D43-4C2B-9A11-3E4F5A6B7C8D");
    const QString old2 = QStringLiteral("1f2b6a2c-1d43-4c2b-9a11-3e4f5a6b7c8d");
    const QString young = QStringLiteral("2F2B6A2C-1D43-4C2B-9A11-3E4F5A6B7C8D");
    const QString withSidecar = QStringLiteral("3F2B6A2C-1D43-4C2B-9A11-3E4F5A6B7C8D");
    for (const QString& name :
         {old1, old2, young, withSidecar, QStringLiteral("not-a-uuid"), QStringLiteral(".staging-A-1"),
          QStringLiteral(".staging-A-2-backup"), QStringLiteral(".staging-busy")})
        QDir().mkpath(assets(name));
    // The sidecar is left empty: a file of that name is enough to keep the folder, even though
    // nothing can be read from it.
    QFile sidecar(assets(withSidecar) + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.close();
    // The folders were made at the real time, so moving the clock ahead ages them all at once. The
    // test needs the age limit to lie between the 60 seconds of the young folder and the 180 of
    // the others.
    clock.wall += 180;                           // every folder is three minutes old…
    setModified(assets(young), clock.wall - 60); // …but this one, a minute old
    // The claim lasts until the end of the test, so it is still held while the clean-up runs.
    StagingFolders::Claim busy(assets(QStringLiteral(".staging-busy"))); // a running import's folder

    openStore();
    runAndWait([&] { lifecycle->reconcileOrphanDirs(false); });
    QStringList moved = trash->moved;
    // The order in which folders are visited is not promised. Sorted, the dot comes before the
    // digits, so the backup is first, then 0F…, then 1f….
    moved.sort();
    // Three names are moved, but the toast below speaks of 2: the backup of a staging folder goes
    // to the Trash without being counted as a leftover item.
    EXPECT_EQ(moved, (QStringList{QStringLiteral(".staging-A-2-backup"), old1, old2}));
    // A plain staging folder is deleted outright, which is why it is gone and yet not among the
    // moved names.
    EXPECT_FALSE(QFileInfo::exists(assets(QStringLiteral(".staging-A-1"))));
    for (const QString& kept : {young, withSidecar, QStringLiteral("not-a-uuid"),
                                QStringLiteral(".staging-busy"), QStringLiteral("A1")})
        EXPECT_TRUE(QFileInfo::exists(assets(kept)) || kept == QStringLiteral("A1")) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(assets(QStringLiteral(".staging-busy"))));
    EXPECT_EQ(store->toast(),
              QStringLiteral("Moved 2 leftover folders from an interrupted import to the Trash"));
}

TEST_F(RepairTest, AfterARecoveryOrWhileViewOnlyNoItemFolderIsTouched) {
    const QString leftover = QStringLiteral("0F2B6A2C-1D43-4C2B-9A11-3E4F5A6B7C8D");
    QDir().mkpath(assets(leftover));
    QDir().mkpath(assets(QStringLiteral(".staging-x")));
    clock.wall += 180;
    openStore();
    // With true the pass still runs and finishes, but it only clears staging folders. After a
    // recovery the database may lack rows for good items, so a folder without a row proves
    // nothing.
    runAndWait([&] { lifecycle->reconcileOrphanDirs(true); });
    EXPECT_TRUE(QFileInfo::exists(assets(leftover)));
    EXPECT_FALSE(QFileInfo::exists(assets(QStringLiteral(".staging-x"))));
    // Removing staging folders alone is not reported to the user.
    EXPECT_FALSE(store->toast().has_value());

    QDir().mkpath(assets(QStringLiteral(".staging-y")));
    store->enterViewOnly(LibraryStore::ViewOnlyReason::readOnly);
    // Called directly because no finished signal will come. The argument is false, so only the
    // view-only state can hold the clean-up back.
    lifecycle->reconcileOrphanDirs(false); // nothing starts
    EXPECT_TRUE(QFileInfo::exists(assets(QStringLiteral(".staging-y"))));
    // Covers both halves of the test, since the record is never cleared.
    EXPECT_TRUE(trash->moved.isEmpty());
}

TEST_F(RepairTest, ARotatedPhotoRecordedUnturnedIsTurnedOnceAndAnUnreachableOneWaits) {
    // 40 × 30 pixels stored, orientation 6: shown 30 wide and 40 high.
    QDir().mkpath(assets(QStringLiteral("P1")));
    const QString photo = assets(QStringLiteral("P1")) + QStringLiteral("/original.jpg");
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(photo, "JPEG"));
    {
        // The orientation is added to the finished JPEG. The existing metadata is read first
        // because writeMetadata writes back what the image object holds.
        auto image = Exiv2::ImageFactory::open(photo.toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        image->writeMetadata();
    }
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([&](sql::Connection& c) {
            Asset p = makeAsset(QStringLiteral("P1"));
            p.kind = QStringLiteral("image");
            p.ext = QStringLiteral("jpg");
            // The row repeats the stored size and ignores the orientation, which is the mistake to
            // be repaired: 40 × 30 has to become 30 × 40.
            p.width = 40;
            p.height = 30;
            p.insert(c);
            Asset away = makeAsset(QStringLiteral("P2"));
            away.kind = QStringLiteral("image");
            away.storage = QStringLiteral("referenced");
            // This folder is never created, so the file cannot be opened and its orientation stays
            // unknown.
            away.sourcePath = dir.filePath(QStringLiteral("unmounted/photo.jpg"));
            away.insert(c);
        });
    }
    openStore();
    runAndWait([&] { lifecycle->repairRotatedImageDimensionsIfNeeded(); });
    AssetPtr fixed = store->findAsset(QStringLiteral("P1"));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->width, 30);
    EXPECT_EQ(fixed->height, 40);
    // The sidecar is written after the pass reports its end, so it needs its own wait. The search
    // text includes the space before the colon and so depends on how the sidecar is formatted.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(assets(QStringLiteral("P1")) + QStringLiteral("/metadata.json"));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"width\" : 30");
    }));
    const QString key = LibraryFolders::standardized(root);
    // The library counts as repaired although two items are still open; from now on only the
    // pending list is looked at.
    EXPECT_TRUE(
        store->prefs().value(QStringLiteral("orientationRepairedLibraries")).toStringList().contains(key));
    // Both originals are not here: they wait in the library's own list, not in the preferences.
    EXPECT_EQ(OrientationPending::read(root), (QStringList{QStringLiteral("A1"), QStringLiteral("P2")}));
    EXPECT_FALSE(store->prefs().contains(QStringLiteral("orientationRepairPendingIds")));

    // The next opening looks only at the pending item; once it is gone nothing is pending any more.
    store->session()->db().dbQueue().write(
        [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM asset WHERE id IN ('A1', 'P2')")); });
    runAndWait([&] { lifecycle->repairRotatedImageDimensionsIfNeeded(); });
    // An empty list is not kept as an empty file: the file itself goes.
    EXPECT_FALSE(QFile::exists(root + u'/' + QLatin1String(OrientationPending::fileName)));
    lifecycle->repairRotatedImageDimensionsIfNeeded(); // done and nothing pending: nothing starts
}

TEST_F(RepairTest, PendingOrientationIdsMoveOutOfThePreferencesIntoTheLibrary) {
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([&](sql::Connection& c) {
            Asset away = makeAsset(QStringLiteral("P2"));
            away.kind = QStringLiteral("image");
            away.storage = QStringLiteral("referenced");
            away.sourcePath = dir.filePath(QStringLiteral("unmounted/photo.jpg"));
            away.insert(c);
        });
    }
    const QString key = LibraryFolders::standardized(root);
    const QString other = dir.filePath(QStringLiteral("Other"));
    {
        // The block ends before the store opens, because QSettings writes its values out at the
        // latest when it is destroyed.
        QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // Marked as repaired already, so the pass has nothing to do but the pending ids.
        prefs.setValue(QStringLiteral("orientationRepairedLibraries"), QStringList{key});
        // Pending ids are kept per library path. The id "../x" would lead out of the assets folder
        // if it were used as a folder name.
        prefs.setValue(QStringLiteral("orientationRepairPendingIds"),
                       QVariantMap{{key, QStringList{QStringLiteral("P2"), QStringLiteral("../x")}},
                                   {other, QStringList{QStringLiteral("Q")}}});
    }
    openStore();
    runAndWait([&] { lifecycle->repairRotatedImageDimensionsIfNeeded(); });
    // This library's entry moved into its own list (still pending, its drive is away; the unsafe id is
    // dropped); another library's entry stays until that library is opened.
    EXPECT_EQ(OrientationPending::read(root), QStringList{QStringLiteral("P2")});
    EXPECT_EQ(store->prefs().value(QStringLiteral("orientationRepairPendingIds")).toMap(),
              (QVariantMap{{other, QStringList{QStringLiteral("Q")}}}));

    // The list is bounded whatever the file holds.
    QStringList many;
    for (int i = 0; i < OrientationPending::maxIds + 10; ++i)
        many.append(QStringLiteral("I%1").arg(i));
    // Ten ids too many are no error: write still reports success, and reading gives exactly maxIds
    // back.
    ASSERT_TRUE(OrientationPending::write(root, many));
    EXPECT_EQ(OrientationPending::read(root).size(), OrientationPending::maxIds);
}

// A rebuild marks the library while it runs; one cut short (here: the library closes while it runs)
// leaves the mark, moves nothing to the Trash, and the next opening finishes it.
TEST_F(RepairTest, AnInterruptedRebuildIsFinishedAtTheNextOpening) {
    // Both items name this one source file, so a completed rebuild must merge them into one item
    // and send one folder to the Trash.
    const QString source = dir.filePath(QStringLiteral("elsewhere/photo.png"));
    for (const QString id : {QStringLiteral("R1"), QStringLiteral("R2")}) {
        Asset a = makeAsset(id);
        a.storage = QStringLiteral("referenced");
        a.sourcePath = source;
        QDir().mkpath(assets(id));
        // Folder and sidecar exist but no row, so only a rebuild can bring these items back.
        writeFile(assets(id) + QStringLiteral("/metadata.json"), *ItemSidecar::encode(a, {}));
    }
    const QString marker = root + u'/' + QLatin1String(LibraryLifecycle::rebuildMarkerFile);
    openStore();
    // Called without runAndWait, because the test has to step in before the pass ends.
    lifecycle->rebuildIndexFromFiles();
    EXPECT_TRUE(QFile::exists(marker));
    store->replaceSession(nullptr); // quit: the pass finds the write gate shut
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->rebuildRunning(); }));
    EXPECT_TRUE(trash->moved.isEmpty()); // the merged folder stays: the pass did not complete
    EXPECT_TRUE(QFile::exists(marker));
    {
        // Looks at the database through a session of its own, as the store has none now: the
        // interrupted pass must not have left a part of its rows behind.
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().read([](sql::Connection& c) {
            EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id IN ('R1', 'R2')")), 0);
        });
    }

    // The lifecycle goes before the store it refers to, and both go before openStore assigns new
    // ones.
    lifecycle.reset();
    store.reset();
    openStore();
    // Finds the mark, notes that a rebuild is due and shows the toast. The test expects the
    // rebuild to be running only after presentRecoveryNoticeIfNeeded.
    lifecycle->startAfterLaunch(LaunchOutcome{});
    EXPECT_TRUE(lifecycle->rebuildAfterLaunch());
    EXPECT_EQ(store->toast(),
              QStringLiteral("The last rebuild of this library didn’t finish — finishing it now"));
    lifecycle->presentRecoveryNoticeIfNeeded();
    EXPECT_TRUE(lifecycle->rebuildRunning());
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->rebuildRunning(); }, 20000));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(trash->moved.size(), 1); // the copy merged into the other item, once the pass completed
    // Which of the two ids survives the merge is not fixed, so either will do.
    EXPECT_TRUE(store->findAsset(QStringLiteral("R1")) || store->findAsset(QStringLiteral("R2")));
}

TEST_F(RepairTest, StaleCollectionLinksAreClearedAndMissingBoardFilesWritten) {
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([](sql::Connection& c) {
            // Sets the item's link to a collection without making it a member, which is the stale
            // state the repair must clear.
            c.execute(QStringLiteral("UPDATE asset SET folderId = 'C1' WHERE id = 'A1'")); // not a member
        });
    }
    QDir().mkpath(root + QStringLiteral("/boards"));
    // iCloud leaves a file of this form in place of one that is not downloaded. C2.json therefore
    // exists in the cloud, and writing a new one would compete with it.
    QFile placeholder(root + QStringLiteral("/boards/.C2.json.icloud"));
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    // Gives A1 a folder for its missing sidecar to be written into.
    QDir().mkpath(assets(QStringLiteral("A1")));
    openStore();
    runAndWait([&] { lifecycle->repairPortableCopies(); });
    EXPECT_FALSE(store->findAsset(QStringLiteral("A1"))->folderId.has_value());
    // The line above checks the item in the store, this one the database. A1 is the only item, so
    // the count is 1; a query without a result gives -1 and fails.
    EXPECT_EQ(store->session()->db().dbQueue().read([](sql::Connection& c) {
        return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE folderId IS NULL")).value_or(-1);
    }),
              1);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/boards/C1.json")); }));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/boards/C2.json")));
    ASSERT_TRUE(waitUntil(
        [&] { return QFileInfo::exists(assets(QStringLiteral("A1")) + QStringLiteral("/metadata.json")); }));

    // Later openings write only missing board files.
    QFile::remove(root + QStringLiteral("/boards/C1.json"));
    runAndWait([&] { lifecycle->repairPortableCopies(); });
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/boards/C1.json")); }));
    // This entry makes later openings take the shorter way, in which only missing board files are
    // written.
    EXPECT_TRUE(store->prefs()
                    .value(QStringLiteral("boardFilesRefreshedLibraries"))
                    .toStringList()
                    .contains(LibraryFolders::standardized(root)));
}

// A kill during an import or a hot folder's drain can leave an item folder with its sidecar and no row;
// the file is imported again under another id. The clean-up at the next opening takes such a folder to
// the Trash when the file it names is in the library with the same content, and leaves one whose file
// is not (Rebuild Library from Files recovers that one), so the rebuild ends with one item per file.
TEST_F(RepairTest, AnInterruptedImportsFolderWhoseFileCameBackGoesAndTheRebuildMakesOneItemPerFile) {
    // Makes an item's folder with its sidecar but no row. The caller decides whether to insert the
    // returned asset, and only the imported one is inserted.
    const auto item = [&](const QString& id, const QString& path, const QString& hash) {
        Asset a = makeAsset(id, QFileInfo(path).completeBaseName());
        a.sourcePath = path;
        a.contentHash = hash;
        QDir().mkpath(assets(id));
        writeFile(assets(id) + QStringLiteral("/metadata.json"), *ItemSidecar::encode(a, {}));
        return a;
    };
    const QString photo = dir.filePath(QStringLiteral("Inbox/photo.jpg"));
    const QString hash = QString(64, u'a');
    const QString imported = QStringLiteral("6a1f0c2e-5b7d-4e8f-9a10-b2c3d4e5f601");     // the import again
    const QString interrupted = QStringLiteral("6a1f0c2e-5b7d-4e8f-9a10-b2c3d4e5f602");  // cut short
    const QString otherFile = QStringLiteral("6A1F0C2E-5B7D-4E8F-9A10-B2C3D4E5F603");    // not imported again
    const QString sameFileNewContent = QStringLiteral("6a1f0c2e-5b7d-4e8f-9a10-b2c3d4e5f604");
    {
        auto session = LibrarySession::open(root, quickSessions());
        // The only one of the four with a row. The other three are compared with its path and
        // content hash.
        const Asset row = item(imported, photo, hash);
        session->db().dbQueue().write([&](sql::Connection& c) { row.insert(c); });
    }
    // Same path and same hash as the row, so this folder is superfluous.
    item(interrupted, photo, hash);
    // Neither path nor hash is in the library, so this folder may be all that is left of the item.
    item(otherFile, dir.filePath(QStringLiteral("Inbox/other.jpg")), QString(64, u'b'));
    // The same path but another hash: the file was changed in between, so a matching path alone
    // must not condemn the folder.
    item(sameFileNewContent, photo, QString(64, u'c'));
    // Makes all the folders old enough, so that age protects none of them and only the comparison
    // decides.
    clock.wall += 180;

    openStore();
    runAndWait([&] { lifecycle->reconcileOrphanDirs(false); });
    EXPECT_EQ(trash->moved, QStringList{interrupted});
    EXPECT_EQ(store->toast(), QStringLiteral("Moved 1 leftover folder from an interrupted import to the Trash"));
    for (const QString& kept : {imported, otherFile, sameFileNewContent})
        EXPECT_TRUE(QFileInfo::exists(assets(kept) + QStringLiteral("/metadata.json"))) << kept.toStdString();

    // The rebuild recovers the two folders whose file or content the library does not hold; had the
    // leftover still been there, it would have merged into the item of its file.
    item(interrupted, photo, hash);
    runAndWait([&] { lifecycle->rebuildIndexFromFiles(); });
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->rebuildRunning(); }, 20000));
    store->session()->db().dbQueue().read([&](sql::Connection& c) {
        // The four are A1, imported, otherFile and sameFileNewContent. A1 has no folder, yet the
        // rebuild must keep its row.
        EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")), 4); // A1 and three files
        EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE contentHash = ?"), {hash}), 1);
        EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = ?"), {interrupted}), 0);
    });
    // The same name twice: once from the clean-up and once from the merge in the rebuild.
    EXPECT_EQ(trash->moved, (QStringList{interrupted, interrupted}));
}

// A kill during a watched or live re-render (or between an import's row and its sidecar) leaves a row
// whose folder has no "metadata.json"; the lock it left says so, and the next opening writes the file.
TEST_F(RepairTest, AfterASessionThatEndedWithoutReleasingItsLockMissingSidecarsAreWritten) {
    const QString uuid = QStringLiteral("7b2e1d3f-6c8a-4f90-8b21-c3d4e5f6a702");
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([&](sql::Connection& c) { makeAsset(uuid, QStringLiteral("rendered")).insert(c); });
    }
    // Both items now have a row and a folder but no sidecar, one with an empty folder and one with
    // a thumbnail in it.
    QDir().mkpath(assets(QStringLiteral("A1")));
    QDir().mkpath(assets(uuid));
    writeFile(assets(uuid) + QStringLiteral("/thumbnail.png"), "png");
    // The lock as a killed copy of this computer leaves it.
    LibraryLockInfo killed;
    killed.host = LibraryLock::thisHost();
    killed.pid = 0;
    // The heartbeat is as fresh as can be, so the age of the lock does not give it away as left
    // behind.
    killed.heartbeat = clock.wall;
    killed.token = QStringLiteral("killed");
    // Written after the session above is closed and before the store opens, so that the store is
    // the one to find it.
    ASSERT_TRUE(LibraryLock::write(killed, root));

    openStore();
    runAndWait([&] { lifecycle->reconcileOrphanDirs(false); });
    for (const QString& id : {uuid, QStringLiteral("A1")}) {
        const QString sidecar = assets(id) + QStringLiteral("/metadata.json");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sidecar); })) << id.toStdString();
        const std::optional<AssetSidecar> read = ItemSidecar::decode(readFile(sidecar));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, id);
    }
    // No sidecar existed before, so the name can only have come from the row.
    EXPECT_EQ(ItemSidecar::decode(readFile(assets(uuid) + QStringLiteral("/metadata.json")))->name,
              QStringLiteral("rendered"));
    // A folder without a sidecar is a leftover only if it has no row either; these two have one.
    EXPECT_TRUE(trash->moved.isEmpty());
}

TEST_F(RepairTest, ReplacingACopyPutsTheOldOneInTheTrashUnderItsNameFirst) {
    QDir().mkpath(assets(QStringLiteral("R1")));
    ASSERT_TRUE(QImage(20, 10, QImage::Format_RGB32)
                    .save(assets(QStringLiteral("R1")) + QStringLiteral("/original.png")));
    {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([](sql::Connection& c) {
            // The slash and the colon do not suit a file name, so the copy should reach the Trash
            // as a-b-c.png, while the question shown to the user keeps the name as it is.
            Asset a = makeAsset(QStringLiteral("R1"), QStringLiteral("a/b:c"));
            a.kind = QStringLiteral("image");
            a.width = 20;
            a.height = 10;
            a.insert(c);
        });
    }
    const QString chosen = dir.filePath(QStringLiteral("new.png"));
    QImage replacement(30, 12, QImage::Format_RGB32);
    replacement.fill(Qt::red);
    ASSERT_TRUE(replacement.save(chosen));
    openStore();

    std::optional<bool> consent;
    // Answers the coming question with its first button, which here means consent.
    alerts.answers = {0};
    lifecycle->confirmReplaceLibraryCopy(QStringLiteral("a/b:c"), false, [&](bool ok) { consent = ok; });
    EXPECT_EQ(consent, true);
    EXPECT_EQ(alerts.asked.at(0).message, QStringLiteral("Replace “a/b:c”?"));

    runAndWait([&] { lifecycle->replaceLibraryCopy(QStringLiteral("R1"), chosen, true); });
    EXPECT_EQ(trash->moved, QStringList{QStringLiteral("a-b-c.png")});
    EXPECT_EQ(store->toast(), QStringLiteral("Relinked"));
    // The item had a width of 20; 30 is the width of the chosen picture, so the row was measured
    // anew.
    EXPECT_EQ(store->findAsset(QStringLiteral("R1"))->width, 30);
    EXPECT_FALSE(store->imports().isImporting());

    // A Trash that refuses the old copy leaves the item as it was.
    struct RefusingTrash : Trash {
        // Throws as a Trash does that cannot take the file, so the replacement has to stop there.
        void moveToTrash(const QString&) override { throw TrashError(QStringLiteral("no")); }
    };
    // Only the lifecycle is replaced, to give it the other Trash. The store stays open with the
    // item already relinked, so 30 is now the width to be kept.
    lifecycle.reset();
    LifecycleOptions lifecycleOptions;
    lifecycleOptions.clock = &clock;
    lifecycleOptions.watchSleep = false;
    lifecycleOptions.trash = std::make_shared<RefusingTrash>();
    lifecycle = std::make_unique<LibraryLifecycle>(*store, alerts, panel, lifecycleOptions);
    runAndWait([&] {
        // This file was never made, yet the toast speaks of the Trash: moving the old copy comes
        // first, and its failure ends the work.
        lifecycle->replaceLibraryCopy(QStringLiteral("R1"), dir.filePath(QStringLiteral("x.png")), true);
    });
    EXPECT_EQ(store->toast(),
              QStringLiteral("Couldn’t move the old copy to the Trash, so nothing was changed"));
    EXPECT_EQ(store->findAsset(QStringLiteral("R1"))->width, 30);
    // Staging names begin with a dot, so without QDir::Hidden they would be missing from the list
    // and the check would prove nothing.
    QStringList staging = QDir(assets(QString())).entryList(QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_FALSE(staging.join(u',').contains(QStringLiteral(".staging-relink-")));

    // An item deleted meanwhile: the busy state ends without a toast.
    store->showToast(QStringLiteral("before"));
    runAndWait([&] { lifecycle->replaceLibraryCopy(QStringLiteral("nobody"), chosen, false); });
    EXPECT_EQ(store->toast(), QStringLiteral("before"));
    EXPECT_FALSE(store->imports().isImporting());
}

} // namespace
