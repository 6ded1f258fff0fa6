// Watched folders through the store with real inotify: adding, filling, editing, renaming, emptying
// with Mirror Deletions off and on, relocating and stopping, and the bad input around them.
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "folders/WatchedPass.h"
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "store/OrganiseFixture.h"
#include "support/SeededImages.h"

#include "catalog/DiskFolders.h"
#include "store/StoreImports.h"
#include "platform/MountMonitor.h"
#include "platform/Trash.h"

#include <QImage>
#include <QSettings>

#include <sys/stat.h>
#include <utime.h>

namespace ostrel::test {
namespace {

// Records what goes to the Trash and on whose behalf, and keeps the files in a folder of the test's own.
class RecordingTrash : public Trash {
public:
    QString bin;
    QStringList restoresTo;
    void moveToTrash(const QString& path) override { moveToTrashAs(path, QString()); }
    void moveToTrashAs(const QString& path, const QString& place) override {
        restoresTo.append(place);
        QDir().mkpath(bin);
        if (!QFile::rename(path, bin + u'/' + QString::number(restoresTo.size())))
            throw TrashError(path);
    }
};

class WatchedFoldersTest : public OrganiseTest {
protected:
    QTemporaryDir disk;
    std::unique_ptr<SourceFolders> sources;
    std::unique_ptr<WatchedFolders> watched;
    std::shared_ptr<RecordingTrash> trash = std::make_shared<RecordingTrash>();
    int finished = 0;

    void SetUp() override {
        OrganiseTest::SetUp();
        sources = std::make_unique<SourceFolders>(*store);
        watched = std::make_unique<WatchedFolders>(*store, *sources);
        watched->setAlertPresenter(&alerts);
        watched->setSettleRetryMs(300);
        trash->bin = disk.path() + QStringLiteral("/.bin");
        watched->setTrash(trash);
        QObject::connect(watched.get(), &WatchedFolders::passFinished, [this] { ++finished; });
    }
    void TearDown() override {
        watched.reset();
        sources.reset();
        OrganiseTest::TearDown();
    }

    QString path(const QString& relative) const { return FolderWatcher::canonical(disk.path()) + u'/' + relative; }

    // A small PNG whose content depends on `seed`, dated `age` seconds ago (settled unless 0).
    QString png(const QString& relative, int seed, int age = 10) {
        const QString file = writeSeededPng(path(relative), seed);
        if (age > 0)
            backdate(file, age);
        return file;
    }
    static void backdate(const QString& file, int age) {
        const time_t when = time(nullptr) - age;
        utimbuf times{when, when};
        ::utime(QFile::encodeName(file).constData(), &times);
    }

    // Waits until a pass has run after `before` and no pass or retry is left.
    void settle(int before) {
        ASSERT_TRUE(waitUntil([&] { return finished > before; }, 15000)) << "no pass ran";
        ASSERT_TRUE(waitUntil([&] { return watched->passesRunning() == 0 && !watched->settleRetryPending(); }, 20000));
        waitUntil([] { return false; }, 900); // a watcher report of the pass's own last events
        ASSERT_TRUE(waitUntil([&] { return watched->passesRunning() == 0 && !watched->settleRetryPending(); }, 20000));
    }

    // A watched folder `name` holding a.png and b.png, passed once, with Mirror Deletions on.
    void addMirroredFolder(const QString& name) {
        png(name + "/a.png", 1);
        png(name + "/b.png", 2);
        const int before = finished;
        watched->addWatchFolderAt(path(name));
        settle(before);
        exec("UPDATE watchFolder SET mirror = 1");
        store->loadWatchFolders();
    }

    QString folderId() const { return store->watchFolders().empty() ? QString() : store->watchFolders().front().id; }
    qint64 items() { return count(QStringLiteral("SELECT count(*) FROM asset")); }
    QString idAt(const QString& file) {
        return text(QStringLiteral("SELECT id FROM asset WHERE sourcePath = ?"), {file});
    }
    qint64 missing() { return count(QStringLiteral("SELECT count(*) FROM asset WHERE missing = 1")); }
};

TEST_F(WatchedFoldersTest, AFolderIsAddedFilledEditedRenamedIntoEmptiedAndStopped) {
    png("Shots/a.png", 1);
    png("Shots/sub/b.png", 2);
    png("Shots/.hidden.png", 3);
    int before = finished;
    watched->addWatchFolderAt(path("Shots"));
    settle(before);
    ASSERT_EQ(store->watchFolders().size(), 1u);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE watchFolderId = ?", {folderId()}), 2);
    EXPECT_EQ(store->assets().size(), 2u); // reached the loaded state in place

    // Filled: a new file (just written, so unsettled at first) arrives through the watcher.
    before = finished;
    png("Shots/c.png", 4, 0);
    settle(before);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(store->assets().size(), 3u);

    // Edited in place: the same item gets the new content.
    const QString a = idAt(path("Shots/a.png"));
    const QString oldHash = text("SELECT contentHash FROM asset WHERE id = ?", {a});
    before = finished;
    png("Shots/a.png", 5, 0);
    settle(before);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(idAt(path("Shots/a.png")), a);
    EXPECT_NE(text("SELECT contentHash FROM asset WHERE id = ?", {a}), oldHash);
    // The replaced copy is restored from the Trash beside the file, not inside the library.
    EXPECT_EQ(trash->restoresTo, QStringList{path("Shots/a.png")});

    // Renamed into: the item follows its file.
    before = finished;
    ASSERT_TRUE(QFile::rename(path("Shots/sub/b.png"), path("Shots/renamed.png")));
    const QString bId = text("SELECT id FROM asset WHERE sourcePath LIKE '%/sub/b.png'");
    settle(before);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(idAt(path("Shots/renamed.png")), bId);

    // Emptied with Mirror Deletions off: marked missing, nothing removed.
    before = finished;
    QFile::remove(path("Shots/c.png"));
    settle(before);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(missing(), 1);

    // Mirror Deletions on: the missing item asks first, then goes.
    alerts.choice = 0;
    before = finished;
    watched->setWatchFolderMirror(folderId(), true);
    EXPECT_EQ(alerts.lastButtons.value(0), "Turn On and Remove 1");
    EXPECT_TRUE(alerts.lastInformative.contains("1 item in this folder") && alerts.lastInformative.contains("that item"));
    settle(before);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(store->assets().size(), 2u);
    before = finished;
    QFile::remove(path("Shots/renamed.png"));
    settle(before);
    EXPECT_EQ(items(), 1);

    // Stop watching, keeping the copies as a collection.
    png("Loose/by-hand.png", 9);
    store->imports().importURLs({path("Loose/by-hand.png")});
    ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }, 20000));
    alerts.choice = 0;
    watched->requestStopWatching(folderId());
    EXPECT_EQ(alerts.lastButtons, (QStringList{"Keep as Collection", "Delete Imported Copies", "Cancel"}));
    ASSERT_TRUE(waitUntil([&] { return store->watchFolders().empty(); }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(count("SELECT count(*) FROM folder WHERE name = 'Shots'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem ci JOIN folder f ON f.id = ci.collectionId WHERE f.name = 'Shots'"), 1);
    EXPECT_EQ(items(), 2);
}

TEST_F(WatchedFoldersTest, AddingAFolderTakesItsHandImportedItemsOutOfUnsorted) {
    png("Shots/by-hand.png", 1);
    store->imports().importURLs({path("Shots/by-hand.png")});
    ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }, 20000));
    store->loadUnsortedCount();
    ASSERT_EQ(store->unsortedCount(), 1);
    const int before = finished;
    watched->addWatchFolderAt(path("Shots"));
    EXPECT_EQ(store->unsortedCount(), 0);
    settle(before);
    EXPECT_EQ(items(), 1); // the file is already an item: not imported again
    EXPECT_EQ(store->unsortedCount(), 0);
}

TEST(WatchedFolderStop, TheQuestionCountsItemsInTheRightNumber) {
    struct Case {
        int owned, byHand;
        bool trash;
        const char* text;
    } cases[] = {
        {1, 1, true,
         "“Shots” imported 1 item. Keep them as a collection named “Shots”, or delete the imported copies (moved to "
         "the Trash)? The files in “Shots” aren’t touched. 1 item you imported by hand from this folder stays in the "
         "library either way."},
        {3, 2, false,
         "“Shots” imported 3 items. Keep them as a collection named “Shots”, or permanently delete the imported "
         "copies? This library’s location has no Trash. The files in “Shots” aren’t touched. 2 items you imported by "
         "hand from this folder stay in the library either way."},
        {2, 0, true,
         "“Shots” imported 2 items. Keep them as a collection named “Shots”, or delete the imported copies (moved to "
         "the Trash)? The files in “Shots” aren’t touched."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WatchedFolders::stopWatchingMessage(QStringLiteral("Shots"), c.owned, c.byHand, c.trash),
                  QString::fromUtf8(c.text));
}

TEST_F(WatchedFoldersTest, RelocatingFollowsTheFolderAndRemovesNothing) {
    addMirroredFolder("Old");
    int before = finished;
    const QString a = idAt(path("Old/a.png"));
    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
    QFile::remove(path("New/b.png")); // gone while the folder was away: held, not removed
    before = finished;
    watched->relocateWatchFolderTo(folderId(), path("New"));
    EXPECT_EQ(toast(), "Relocated “New”");
    settle(before);
    EXPECT_EQ(store->watchFolders().front().path, path("New"));
    EXPECT_EQ(idAt(path("New/a.png")), a);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(missing(), 1);
    EXPECT_EQ(count("SELECT count(*) FROM mirrorHold"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE missing = 0 AND sourcePath LIKE ?", {path("Old") + "/%"}), 0);
}

TEST_F(WatchedFoldersTest, FoldersThatOverlapTheLibraryOrAnotherFolderAreRefused) {
    QDir().mkpath(path("Outer/Inner"));
    int before = finished;
    watched->addWatchFolderAt(path("Outer"));
    settle(before);
    struct Case {
        QString folder;
        QString toast;
    };
    const std::vector<Case> cases = {
        {path("Outer"), "“Outer” is already a Watched Folder"},
        {path("Outer/Inner"), "“Inner” is inside the Watched Folder “Outer” — folders can’t overlap"},
        {root(), "Choose a folder outside your Ostrel library"},
        {root() + "/assets", "Choose a folder outside your Ostrel library"},
    };
    for (const Case& c : cases) {
        watched->addWatchFolderAt(c.folder);
        EXPECT_EQ(toast(), c.toast) << c.folder.toStdString();
    }
    EXPECT_EQ(store->watchFolders().size(), 1u);
    // A folder around the library is watched; the library inside it is skipped.
    watched->removeWatchFolder(folderId());
    const QString around = QFileInfo(root()).absolutePath();
    QFile marker(around + "/around.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("x");
    marker.close();
    backdate(around + "/around.txt", 10);
    before = finished;
    watched->addWatchFolderAt(around);
    EXPECT_EQ(toast(), QStringLiteral("Ostrel will skip your library folder inside “%1”").arg(QFileInfo(around).fileName()));
    settle(before);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE sourcePath LIKE ?", {root() + "/%"}), 0);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE name = 'around'"), 1);
}

TEST_F(WatchedFoldersTest, InProgressFilesOddNamesAndLinksAreHandled) {
    png("Odd/100% done_1.png", 1);
    png("Odd/line\nbreak.png", 2);
    png("Odd/half.png.part", 3);
    png("Odd/x.crdownload", 4);
    png("Odd/x.download/inner.png", 6); // a download bundle: nothing inside it is a file of the folder
    png("Odd/Thing.app/inner.png", 8);  // nor of a package
    QDir().mkpath(path("Elsewhere"));
    png("Elsewhere/outside.png", 5);
    QFile::link(path("Elsewhere"), path("Odd/link"));
    QFile::link(path("Odd"), path("Odd/loop"));
    QFile::link(path("Elsewhere/outside.png"), path("Odd/linked.png"));
    // A name that is not valid UTF-8 is skipped.
    const QByteArray badPath = QFile::encodeName(path("Odd/")) + QByteArray("bad\xff.png");
    FILE* raw = ::fopen(badPath.constData(), "w");
    ASSERT_NE(raw, nullptr);
    ::fputs("x", raw);
    ::fclose(raw);
    int before = finished;
    watched->addWatchFolderAt(path("Odd"));
    settle(before);
    EXPECT_EQ(texts("SELECT name FROM asset ORDER BY name"), (QStringList{"100% done_1", "line\nbreak"}));
    before = finished;
    watched->reconcileWatchedFolder(path("Odd"), true);
    settle(before);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(missing(), 0);
}

// A share (no drive identity) unmounted leaves its bare mount point: the folder is on a drive that isn't
// connected, and nothing is removed, marked or imported until the user says the folder is here.
TEST_F(WatchedFoldersTest, AShareThatGoesAwayIsPausedAndUseThisDriveRemovesNothing) {
    QDir().mkpath(path("Share"));
    const QString table = disk.filePath(QStringLiteral("mountinfo"));
    QFile mounts(table);
    ASSERT_TRUE(mounts.open(QIODevice::WriteOnly));
    mounts.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / " + QFile::encodeName(path("Share")) +
                 " rw - fuse.sshfs me@host:/pics rw\n");
    mounts.close();
    MountMonitor monitor({table, false});
    sources->setMountMonitor(&monitor);
    addMirroredFolder("Share");
    ASSERT_EQ(items(), 2);
    const QString id = folderId();
    const auto here = SourceVolume::rootDevice(path("Share"));
    ASSERT_TRUE(here);
    EXPECT_EQ(sources->registry().lastRootDevice(id), here);

    // As after an unmount: the last pass saw the share's own file system at the root.
    sources->registry().recordRootDevice(id, SourceVolume::RootDevice{here->device + 1, true});
    QFile::remove(path("Share/a.png"));
    png("Share/stray.png", 7);
    int before = finished;
    watched->reconcileWatchedFolder(path("Share"), true);
    EXPECT_EQ(toast(), "“Share” is on a drive that isn’t connected, so it’s paused — connect it, or choose Use "
                       "This Drive to resume");
    EXPECT_TRUE(sources->driveChangedFolders().contains(id));
    EXPECT_TRUE(sources->driveDisconnected(id));
    EXPECT_EQ(watched->passesRunning(), 0);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(missing(), 0);

    // "Use This Drive": the folder's files here are taken in, but a missing file removes nothing.
    before = finished;
    sources->useThisDrive(id);
    settle(before);
    EXPECT_FALSE(sources->driveChangedFolders().contains(id));
    EXPECT_EQ(sources->registry().lastRootDevice(id), here);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(missing(), 1);
    EXPECT_EQ(count("SELECT count(*) FROM mirrorHold"), 1);
}

// A watcher report's pass takes in only the folders it names: one new file in a tree costs a look at
// its folder, not a walk of the tree. A folder emptied makes the pass look at the whole tree, so Mirror
// Deletions decides on the folder as a whole; a report from where passes never go lists nothing.
TEST_F(WatchedFoldersTest, AReportedPassLooksOnlyWhereThingsChanged) {
    png("Tree/a/1.png", 1);
    png("Tree/a/2.png", 2);
    png("Tree/b/3.png", 3);
    png("Tree/c/d/4.png", 4);
    png("Tree/x.download/5.png", 5);
    WatchedPass::Input in;
    in.root = path("Tree");
    in.libraryPath = FolderWatcher::canonical(root());
    in.assetsDir = store->session()->db().assetsPath();
    in.folderId = QStringLiteral("W");
    in.folderMirror = true;
    in.allowMirrorDelete = true;
    in.libraryHasTrash = true;
    LibraryDatabase& db = store->session()->db();
    auto pass = [&](std::optional<FolderChanges> scope) {
        WatchedPass::Input scoped = in;
        scoped.scope = std::move(scope);
        return WatchedPass::run(db, scoped, {});
    };
    WatchedPass::Result result = pass(std::nullopt);
    EXPECT_EQ(result.listed, 4);
    EXPECT_EQ(result.added.size(), 4);

    png("Tree/a/new.png", 6);
    FolderChanges report;
    report.folders = {path("Tree/a")};
    result = pass(report);
    EXPECT_EQ(result.listed, 3);
    EXPECT_EQ(result.added.size(), 1);
    EXPECT_EQ(items(), 5);

    const QString gone = idAt(path("Tree/c/d/4.png"));
    ASSERT_TRUE(QFile::remove(path("Tree/c/d/4.png")));
    report = {};
    report.folders = {path("Tree/c/d")};
    result = pass(report);
    EXPECT_EQ(result.listed, 4); // the whole tree
    EXPECT_EQ(result.removals, QStringList{gone});

    report = {};
    report.folders = {path("Tree/x.download")};
    result = pass(report);
    EXPECT_EQ(result.listed, 0);
    EXPECT_TRUE(result.added.isEmpty());
    EXPECT_EQ(items(), 5);
}

TEST_F(WatchedFoldersTest, AFailedInsertStopsAndSays) {
    failUpdatesOf("watchFolder", "INSERT");
    QDir().mkpath(path("F"));
    png("F/a.png", 1);
    watched->addWatchFolderAt(path("F"));
    EXPECT_EQ(toast(), "Couldn’t add “F” — try again");
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(store->imports().busyCount(), 0);
}

TEST_F(WatchedFoldersTest, ARootUnmountedMidPassRemovesNothing) {
    addMirroredFolder("Gone");
    int before = finished;
    // Between the listing and the first write the folder goes away.
    QFile::remove(path("Gone/b.png"));
    watched->setAfterListingHook([this] { QDir().rename(path("Gone"), path("Moved")); });
    before = finished;
    watched->reconcileWatchedFolder(path("Gone"), true);
    ASSERT_TRUE(waitUntil([&] { return finished > before; }, 15000));
    watched->setAfterListingHook({});
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(store->imports().busyCount(), 0);
}

TEST_F(WatchedFoldersTest, FilesDroppedAtOnceAreEachImportedOnce) {
    QDir().mkpath(path("Bulk"));
    int before = finished;
    watched->addWatchFolderAt(path("Bulk"));
    settle(before);
    // Small files (each different) written at once in 20 new folders; every one is imported once,
    // whichever reports, passes and settle retries the burst gives. Ingest makes each file an item with
    // its thumbnail, so the count is kept to what the suite can afford; the watcher's side of a burst of
    // ten thousand is FolderWatcherLive.TenThousandFilesInNewFoldersAreAllSeen.
    const int n = 150;
    for (int i = 0; i < n; ++i) {
        QFile f(path(QStringLiteral("Bulk/d%1/f%2.bin").arg(i % 20).arg(i)));
        if (i < 20)
            QDir().mkpath(QFileInfo(f).path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(i));
    }
    ASSERT_TRUE(waitUntil([&] { return items() == n; }, 120000)) << items();
    ASSERT_TRUE(waitUntil([&] { return watched->passesRunning() == 0 && !watched->settleRetryPending(); }, 60000));
    EXPECT_EQ(items(), n);
    EXPECT_EQ(count("SELECT count(DISTINCT sourcePath) FROM asset"), n);
    EXPECT_EQ(store->assets().size(), size_t(n));
}

} // namespace
} // namespace ostrel::test
