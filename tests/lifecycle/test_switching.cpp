// Creating, opening and switching libraries, recent libraries, and the rebuild's entry points, through
// the store and the lifecycle the shell drives.
#include "LifecycleFixture.h"
#include "RebuildFixture.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "catalog/RecordRows.h"
#include "catalog/sql/DatabaseQueue.h"
#include "session/LibraryFolders.h"
#include "lifecycle/LaunchFlow.h"
#include "lifecycle/LibraryLifecycle.h"
#include "platform/Notifications.h"
#include "platform/RemovableDrives.h"
#include "platform/SerialQueue.h"
#include "platform/Trash.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/LibraryStore.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "support/FakeDrives.h"
#include "support/TestLibrary.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Checks that moving from one library to another neither loses queued work nor lets it land in the
// wrong folder, and which folders count as libraries at all. The fixture makes two folders holding
// the same ids, the second by copyTree, and runs one store and one lifecycle over them. Its tests
// start a switch, wait for it to end, then compare files on disk, catalog rows and toasts. Answers
// for alerts and panels are set before the call that asks for them. The plain tests at the end do
// without the store and work on folders and preferences directly.
void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // Hidden entries have to be asked for, so the lock file with its leading dot is copied too;
    // the fixture takes it out of the copy again.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The part after the source root keeps its leading slash: copying /t/Old to /t/New turns
        // /t/Old/assets/a.png into /assets/a.png and then /t/New/assets/a.png. This relies on
        // `from` having no slash at its end.
        const QString target = to + path.mid(from.size());
        // QFile::copy makes no folders, so each folder is made when the iterator meets it. It
        // doesn't overwrite either: a file already at the target would stay as it was.
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

// Every file of a folder with its contents, for "nothing changed here".
std::map<QString, QByteArray> filesOf(const QString& root, const QString& under) {
    // A sorted map makes the comparison independent of the order in which the iterator delivers
    // the files.
    std::map<QString, QByteArray> out;
    QDirIterator it(root + u'/' + under, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the root, such as /assets/I0000002/metadata.json, so an added,
        // removed, renamed or changed file makes two maps differ. A folder that doesn't exist
        // gives an empty map.
        out[path.mid(root.size())] = readFile(path);
    }
    return out;
}

// Reads one number through the database queue. A query without a value gives -1, which can't be
// mistaken for a real count of 0.
qint64 count(LibraryDatabase& db, const QString& sql) {
    return db.dbQueue().read([&](sql::Connection& c) { return c.scalarInt(sql).value_or(-1); });
}

// Stands in for the desktop's trash: a trashed path stays beside its old place with ".trashed"
// added, so nothing leaves the temporary directory. A rename that fails, for instance because that
// name is taken, is thrown as a TrashError.
class RenamingTrash : public Trash {
public:
    bool volumeHasTrash(const QString&) override { return true; }
    void moveToTrash(const QString& path) override {
        const QString to = path + QStringLiteral(".trashed");
        if (!QDir().rename(path, to)) throw TrashError(QStringLiteral("refused"));
    }
};

// Holds everything one switch needs. The lifecycle is built on references to the store, the alerts
// and the panel and on a pointer to the clock, so all of these must outlive it. The temporary
// directory is declared first and is therefore removed last.
class SwitchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QueuedAlerts alerts;
    ScriptedPanel panel;
    ManualClock clock;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryLifecycle> lifecycle;
    QString oldRoot, newRoot;

    void SetUp() override {
        oldRoot = dir.filePath(QStringLiteral("Old"));
        newRoot = dir.filePath(QStringLiteral("New"));
        {
            // The block ends the session before the folder is copied, so the copy isn't taken
            // while this test still holds the catalog open.
            auto session = LibrarySession::open(oldRoot, quickSessions());
            fillLibrary(session->db(), 12, 4);
        }
        // The new library holds the very same ids: a write that strays would land on a real file.
        copyTree(oldRoot, newRoot);
        // The copied lock file describes the session that filled Old. Without it the new library
        // starts with no lock of its own.
        QFile::remove(newRoot + QStringLiteral("/.ostrel-lock"));
        StoreOptions options;
        options.libraryPath = oldRoot;
        // A settings file of its own keeps the recent list and the current library path of one
        // test away from the others.
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.refreshDelayMs = 1;
        // Toasts last 100 seconds, so one that was shown is still there when a test reads it.
        options.toastDurationMs = 100000;
        options.boardSidecarDelayMs = 100000; // a scheduled board write stays pending until flushed
        store = std::make_unique<LibraryStore>(options);
        store->deletion().setTrash(std::make_shared<RenamingTrash>());
        LifecycleOptions lifecycleOptions;
        // The lifecycle gets the address of the fixture's clock, which moves by hand and not with
        // real time.
        lifecycleOptions.clock = &clock;
        lifecycleOptions.watchSleep = false;
        lifecycleOptions.sessionOptions = quickSessions();
        lifecycleOptions.switchDelayMs = 1;
        lifecycleOptions.trash = std::make_shared<RenamingTrash>();
        lifecycle = std::make_unique<LibraryLifecycle>(*store, alerts, panel, lifecycleOptions);
        lifecycle->startAfterLaunch({});
    }
    // The lifecycle refers to the store, so it has to go first.
    void TearDown() override {
        lifecycle.reset();
        store.reset();
    }
    // switchLibrary can return before the switch is done, so this waits for both signs: the flag
    // is down and the store shows the new path. The path alone could already be right while the
    // switch is still finishing. The answer is false if the wait runs out.
    bool switchTo(const QString& root) {
        lifecycle->switchLibrary(root);
        return waitUntil(
            [&] { return !lifecycle->switchingLibrary() && store->currentLibraryPath() == root; });
    }
};

// Fills the old library's queues with four kinds of work, a deletion, a rating, a board rename and
// a board edit waiting on a timer, and switches while they wait. Both folders hold the same ids,
// so work sent to the wrong one would show up as a changed file or row there.
TEST_F(SwitchTest, QueuedWorkOfTheOldLibraryLandsThereAndNothingReachesTheNewOne) {
    const std::map<QString, QByteArray> newFilesBefore = filesOf(newRoot, QStringLiteral("assets"));
    const std::map<QString, QByteArray> newBoardsBefore = filesOf(newRoot, QStringLiteral("boards"));
    const QString deleted = QStringLiteral("I0000003");
    const QString rated = QStringLiteral("I0000002");

    // The old library's queues are held until the switch has begun (it posts "commit pending edits"
    // once the new library is open), so the deletion, the sidecar rewrites and the board write are all
    // still waiting when the switch starts.
    std::promise<void> gate;
    // Two queues wait on the same gate. A plain future can be waited for by one holder only, while
    // copies of a shared one all open together.
    std::shared_future<void> open = gate.get_future().share();
    // A promise can be fulfilled only once and throws the second time, so the flag lets the first
    // notification through and ignores later ones.
    bool released = false;
    auto connection = QObject::connect(&Notifications::instance(), &Notifications::commitPendingEdits, [&] {
        if (!std::exchange(released, true)) gate.set_value();
    });
    std::shared_ptr<LibrarySession> old = store->session();
    // This job occupies the sidecar queue until the gate opens, so sidecar work posted after it
    // has to wait its turn.
    old->post(LibrarySession::Queue::sidecar, [open] { open.wait(); });
    auto trash = std::make_shared<RenamingTrash>();
    // The job holds its own reference to the old session, so the session exists until the deletion
    // has run even though the test gives up its reference below.
    old->post(LibrarySession::Queue::import, [open, old, trash, deleted] {
        open.wait();
        // Reaches the catalog only once the switch has begun ending the old session: queued work still
        // lands, it is not refused at the catalog's door.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        removeItem(old, *trash, deleted, true, false);
    });
    store->itemEdits().setRating(rated, 5); // a sidecar rewrite, queued behind the gate
    store->collections().renameFolder(QStringLiteral("C0001"), QStringLiteral("Renamed board")); // a board write
    // A board edit whose file write is still waiting on its timer.
    store->session()->db().dbQueue().write([](sql::Connection& c) {
        // Writing the row directly leaves the board's file behind the catalog. Only the scheduled
        // sidecar write can bring the new name into C0002.json.
        c.execute(QStringLiteral("UPDATE folder SET name = 'Pending board' WHERE id = 'C0002'"));
    });
    store->boardFiles().scheduleBoardSidecar(QStringLiteral("C0002"));
    // The timer is set to 100 seconds, far longer than the switch takes. If the write weren't
    // pending here, finding the name on disk later would say nothing about the switch flushing it.
    ASSERT_TRUE(store->boardFiles().hasPendingBoardSidecar(QStringLiteral("C0002")));
    // From here the test no longer keeps the old session alive, so the switch can end it as it
    // would in the running program.
    old.reset();

    ASSERT_TRUE(switchTo(newRoot));
    // The handler refers to local variables of this test, so it is disconnected before they go.
    QObject::disconnect(connection);
    EXPECT_TRUE(released);

    // The new library is exactly as it was.
    EXPECT_EQ(filesOf(newRoot, QStringLiteral("assets")), newFilesBefore);
    EXPECT_EQ(filesOf(newRoot, QStringLiteral("boards")), newBoardsBefore);
    // A deletion that strayed would leave 11 rows here. The rating below is still 2, the value the
    // library was filled with, and not the 5 set in the old one.
    EXPECT_EQ(count(store->session()->db(), QStringLiteral("SELECT COUNT(*) FROM asset")), 12);
    EXPECT_EQ(count(store->session()->db(), QStringLiteral("SELECT rating FROM asset WHERE id = 'I0000002'")),
              2);

    // The old library got all of it.
    auto reopened = LibrarySession::open(oldRoot, quickSessions());
    // Old is opened again from disk, so these checks see what was stored and not what the earlier
    // session had in memory.
    EXPECT_EQ(count(reopened->db(), QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'I0000003'")), 0);
    EXPECT_TRUE(
        readFile(oldRoot + QStringLiteral("/assets/I0000002/metadata.json")).contains("\"rating\" : 5"));
    EXPECT_TRUE(readFile(oldRoot + QStringLiteral("/boards/C0001.json")).contains("Renamed board"));
    EXPECT_TRUE(readFile(oldRoot + QStringLiteral("/boards/C0002.json")).contains("Pending board"));
    // The old lock was released before the new library was shown.
    EXPECT_EQ(store->viewOnlyReason(), std::nullopt);
}

// Sets a folder selection, a selected item, a search text and a compare selection first, so that
// each reset after the switch is a visible change and not just the starting state.
TEST_F(SwitchTest, ASwitchResetsTheSelectionFilterAndHeadsTheRecentList) {
    store->setSelection(Sel::folder(QStringLiteral("C0001")));
    store->itemSelection().selectSingle(QStringLiteral("I0000001"));
    store->setSearchText(QStringLiteral("lake"));
    store->display().setCompareSelection({QStringLiteral("I0000001")});
    ASSERT_TRUE(switchTo(newRoot));
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    EXPECT_EQ(store->searchText(), QString());
    EXPECT_TRUE(store->compareSelection().isEmpty());
    // value() gives an empty string past the end of the list, so a list that is too short fails
    // the comparison instead of stopping the run.
    EXPECT_EQ(lifecycle->recentLibraries().value(0), newRoot);
    EXPECT_EQ(lifecycle->recentLibraries().value(1), oldRoot);
    // The old library's lock is released; the new one is held.
    EXPECT_TRUE(LibraryLock::read(oldRoot)->released);
    // Releasing doesn't make the lock unreadable: the record can still be read from the old folder
    // and carries a flag that tells the two states apart.
    EXPECT_FALSE(LibraryLock::read(newRoot)->released);
}

TEST_F(SwitchTest, RefusalsAndFailedOpeningsLeaveTheOldLibraryOpen) {
    // Each busy state is ended before the next one begins, so each toast has one cause. The
    // refusal comes before switchLibrary returns, which is why no wait is needed.
    store->imports().beginImportBusy();
    lifecycle->switchLibrary(newRoot);
    EXPECT_EQ(store->toast(), QStringLiteral("Finish importing before switching libraries"));
    store->imports().endImportBusy();
    store->imports().beginBusy();
    lifecycle->switchLibrary(newRoot);
    EXPECT_EQ(store->toast(),
              QStringLiteral("Wait for the library update to finish before switching libraries"));
    store->imports().endBusy();

    const QString damaged = dir.filePath(QStringLiteral("Damaged"));
    // The assets folder makes this look like a library, while 4096 bytes of 'x' are no SQLite
    // database. The opening therefore fails at the catalog, and the last check shows that the file
    // was neither replaced nor repaired.
    QDir().mkpath(damaged + QStringLiteral("/assets"));
    QFile garbage(damaged + QStringLiteral("/library.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    lifecycle->switchLibrary(damaged);
    EXPECT_EQ(store->toast(), QStringLiteral("Couldn’t open “Damaged” as a library"));
    EXPECT_EQ(store->currentLibraryPath(), oldRoot);
    EXPECT_FALSE(lifecycle->switchingLibrary());
    EXPECT_EQ(readFile(damaged + QStringLiteral("/library.sqlite")), QByteArray(4096, 'x'));
}

TEST_F(SwitchTest, NewLibraryOpenRecentAndAVanishedRecentFolder) {
    const QString fresh = dir.filePath(QStringLiteral("Parent/Ostrel Library"));
    // The parent folder doesn't exist yet, so creating the library has to make the whole path.
    panel.answers = {fresh};
    lifecycle->newLibrary();
    ASSERT_TRUE(waitUntil([&] { return store->currentLibraryPath() == fresh; }));
    EXPECT_EQ(panel.requests.at(0).proposedName, QStringLiteral("Ostrel Library"));
    EXPECT_TRUE(panel.requests.at(0).save);
    EXPECT_TRUE(LibraryFolders::isOstrelLibraryDir(fresh));

    const QString vanished = dir.filePath(QStringLiteral("Vanished"));
    // Remembering a path doesn't require the folder to exist, which is how a recent entry without
    // a folder comes about here.
    LibraryFolders::rememberLibrary(store->prefs(), vanished);
    // Answers are button positions counted from 0, so 1 picks the second of the three buttons
    // checked below.
    alerts.answers = {1}; // Remove from Recents
    lifecycle->openRecentLibrary(vanished);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].buttons,
              (QStringList{QStringLiteral("Locate…"), QStringLiteral("Remove from Recents"),
                           QStringLiteral("Cancel")}));
    EXPECT_FALSE(lifecycle->recentLibraries().contains(vanished));
    EXPECT_EQ(store->currentLibraryPath(), fresh);

    lifecycle->openRecentLibrary(oldRoot);
    ASSERT_TRUE(waitUntil([&] { return store->currentLibraryPath() == oldRoot; }));
}

// A recent library or a new one on a removable drive that isn't connected: nothing is made or written
// there (the empty mount point stays empty), the toast says so, and the open library stays.
TEST_F(SwitchTest, NothingIsMadeOnADriveThatIsNotConnected) {
    const QString system = dir.filePath(QStringLiteral("system"));
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    RemovableDrives::setSystemForTesting(system, table);
    // The replaced system root is shared by the whole process. The destructor puts it back even
    // when a failed assertion leaves the test early.
    struct Restore {
        ~Restore() { RemovableDrives::setSystemForTesting({}, {}); }
    } restore;
    // The mount table is empty while the folder /mnt/drive exists, which is what an unplugged
    // drive with a leftover mount point looks like.
    writeMountInfo(table, {});
    QDir().mkpath(system + QStringLiteral("/mnt/drive"));
    const QStringList before = entriesBelow(system);
    const size_t asked = alerts.asked.size();

    lifecycle->openRecentLibrary(system + QStringLiteral("/mnt/drive/Libraries/Main"));
    EXPECT_EQ(alerts.asked.size(), asked); // not "Library not found": the drive is away
    EXPECT_EQ(store->toast(), QStringLiteral("Couldn’t open “Main” as a library"));

    panel.answers = {system + QStringLiteral("/mnt/drive/Ostrel Library")};
    lifecycle->newLibrary();
    EXPECT_EQ(store->toast(), QStringLiteral("Couldn’t open “Ostrel Library” as a library"));

    EXPECT_EQ(entriesBelow(system), before);
    EXPECT_EQ(store->currentLibraryPath(), oldRoot);
    EXPECT_FALSE(lifecycle->switchingLibrary());
}

TEST_F(SwitchTest, ADeletedCatalogComesBackFromItsFilesAndASecondRebuildIsRefused) {
    // One count per table, in a fixed order, so two vectors compare table by table. A failed count
    // shows as -1.
    auto counts = [](LibraryDatabase& db) {
        std::vector<qint64> out;
        for (const char* table : {"asset", "assetTag", "tag", "folder", "collectionItem", "canvasItem"})
            out.push_back(db.dbQueue().read([&](sql::Connection& c) {
                return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
                    .value_or(-1);
            }));
        return out;
    };
    const std::vector<qint64> before = counts(store->session()->db());
    const std::vector<Asset> assetsBefore = store->session()->db().dbQueue().read([](sql::Connection& c) {
        return fetchAll<Asset>(c, QStringLiteral("SELECT * FROM asset ORDER BY id"));
    });
    ASSERT_TRUE(switchTo(newRoot));
    // The catalog is removed only after the switch has closed it, together with SQLite's journal,
    // write-ahead log and shared-memory files, so no rows can survive in them.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(oldRoot + QStringLiteral("/library.sqlite") + QLatin1String(suffix));
    // A recovered item's colours come from its thumbnail.
    QImage blue(64, 64, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(oldRoot + QStringLiteral("/assets/I0000004/thumbnail.png")));

    // What the grid shows in place of the empty library: the pass's progress from the listing to the
    // last folder, gone once the items are back.
    QObject listener;
    // Each change is recorded as it happens. An empty optional means that no rebuild is being
    // shown.
    std::vector<std::optional<RebuildProgress>> told;
    QObject::connect(store.get(), &LibraryStore::rebuildProgressChanged, &listener,
                     [&] { told.push_back(store->imports().rebuildProgress()); });

    // Switching back asks the missing-catalog question; rebuilding from files follows the switch.
    alerts.answers = {0};
    // Answer 0 picks the first button, which starts the rebuild. The wait ends while it is still
    // running, because the second request below must meet a running one.
    lifecycle->switchLibrary(oldRoot);
    ASSERT_TRUE(
        waitUntil([&] { return store->currentLibraryPath() == oldRoot && lifecycle->rebuildRunning(); }));
    lifecycle->rebuildIndexFromFiles();
    EXPECT_EQ(store->toast(), QStringLiteral("The library is already being rebuilt from its files"));
    ASSERT_TRUE(waitUntil([&] { return !lifecycle->rebuildRunning(); }, 20000));
    EXPECT_EQ(counts(store->session()->db()), before);
    // The three entries checked are the first, the last but one and the last: a default value, 12
    // of 12, and nothing. The size is asserted first because the index size() - 2 needs it.
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), RebuildProgress{});
    EXPECT_EQ(told[told.size() - 2], (RebuildProgress{12, 12}));
    EXPECT_EQ(told.back(), std::nullopt);
    const std::vector<Asset> assetsAfter = store->session()->db().dbQueue().read([](sql::Connection& c) {
        return fetchAll<Asset>(c, QStringLiteral("SELECT * FROM asset ORDER BY id"));
    });
    ASSERT_EQ(assetsAfter.size(), assetsBefore.size());
    // Both lists are ordered by id and have equal length, so the same index means the same item.
    for (size_t i = 0; i < assetsAfter.size(); ++i) {
        EXPECT_EQ(assetsAfter[i].id, assetsBefore[i].id);
        EXPECT_EQ(assetsAfter[i].name, assetsBefore[i].name);
        EXPECT_EQ(assetsAfter[i].rating, assetsBefore[i].rating);
        EXPECT_EQ(assetsAfter[i].parentId, assetsBefore[i].parentId);
        EXPECT_EQ(assetsAfter[i].folderId, assetsBefore[i].folderId);
    }
    EXPECT_EQ(store->allCount(), 12);
    EXPECT_TRUE(store->findAsset(QStringLiteral("I0000004"))
                    ->colors.text().startsWith(QStringLiteral("0000FF"), Qt::CaseInsensitive))
        << store->findAsset(QStringLiteral("I0000004"))->colors.text().toStdString();
    EXPECT_TRUE(store->toast()->startsWith(QStringLiteral("Rebuilt from files — recovered 12 items")))
        << store->toast()->toStdString();

    // A view-only library refuses the rebuild with the reason's toast.
    store->enterViewOnly(LibraryStore::ViewOnlyReason::readOnly);
    // The counter is compared with its earlier value, so exactly one refusal must come from this
    // call.
    const int refusals = store->viewOnlyRefusals();
    lifecycle->rebuildIndexFromFiles();
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 1);
    EXPECT_FALSE(lifecycle->rebuildRunning());
}

TEST(RecentLibrariesTest, EightEntriesNoRepeatsExactStrings) {
    QTemporaryDir dir;
    QSettings prefs(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
    EXPECT_TRUE(LibraryFolders::recentLibraries(prefs).isEmpty());
    // Nine paths go into a list of eight, newest first, so /L9 leads and /L1 drops out.
    for (int i = 1; i <= 9; ++i)
        LibraryFolders::rememberLibrary(prefs, QStringLiteral("/L%1").arg(i));
    QStringList recent = LibraryFolders::recentLibraries(prefs);
    ASSERT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.first(), QStringLiteral("/L9"));
    EXPECT_FALSE(recent.contains(QStringLiteral("/L1")));
    // A known path moves to the front instead of appearing twice: /L9, /L8, /L7 becomes /L7, /L9,
    // /L8 and the size stays 8.
    LibraryFolders::rememberLibrary(prefs, QStringLiteral("/L7"));
    recent = LibraryFolders::recentLibraries(prefs);
    EXPECT_EQ(recent.mid(0, 3),
              (QStringList{QStringLiteral("/L7"), QStringLiteral("/L9"), QStringLiteral("/L8")}));
    EXPECT_EQ(recent.size(), 8);
    LibraryFolders::rememberLibrary(prefs, QStringLiteral("/l7")); // another string, another entry
    EXPECT_EQ(LibraryFolders::recentLibraries(prefs).mid(0, 2),
              (QStringList{QStringLiteral("/l7"), QStringLiteral("/L7")}));
    // Removing a path that isn't listed changes nothing.
    LibraryFolders::removeFromRecentLibraries(prefs, QStringLiteral("/nowhere"));
    EXPECT_EQ(LibraryFolders::recentLibraries(prefs).size(), 8);
    LibraryFolders::removeFromRecentLibraries(prefs, QStringLiteral("/l7"));
    EXPECT_FALSE(LibraryFolders::recentLibraries(prefs).contains(QStringLiteral("/l7")));
    // Remembering a library also stores it as the current one, and removing it from the recent
    // list leaves that setting alone.
    EXPECT_EQ(prefs.value(QStringLiteral("currentLibraryPath")).toString(), QStringLiteral("/l7"));
}

TEST(LibraryFolderTest, WhatCountsAsALibraryAndAsMissing) {
    QTemporaryDir dir;
    // Folders are made before files because opening a file doesn't create its folder. The files
    // stay empty, so the checks below depend on names and places, not on contents.
    auto make = [&](const QString& name, const QStringList& folders, const QStringList& files) {
        const QString root = dir.filePath(name);
        QDir().mkpath(root);
        for (const QString& f : folders)
            QDir().mkpath(root + u'/' + f);
        for (const QString& f : files) {
            QFile file(root + u'/' + f);
            file.open(QIODevice::WriteOnly);
        }
        return root;
    };
    struct Case {
        QString name;
        QStringList folders, files;
        bool library, missing, catalogMissing;
    };
    // The flags are independent. A library needs both folders, and a plain file named boards is no
    // substitute. "board" counts as missing and as lacking its catalog at once, since it has a
    // board file but no assets. The extension matches in any case, while dotted names such as
    // .B.json and .staging-1 don't count as content.
    const std::vector<Case> cases{
        {QStringLiteral("boards"),
         {QStringLiteral("assets"), QStringLiteral("boards")},
         {},
         true,
         false,
         false},
        {QStringLiteral("assetsOnly"), {QStringLiteral("assets")}, {}, false, false, false},
        {QStringLiteral("boardsFile"), {}, {QStringLiteral("boards")}, false, true, false},
        {QStringLiteral("assetsFile"),
         {},
         {QStringLiteral("assets"), QStringLiteral("library.sqlite")},
         false,
         false,
         false},
        {QStringLiteral("empty"), {}, {}, false, true, false},
        {QStringLiteral("cloud"), {}, {QStringLiteral(".library.sqlite.icloud")}, false, false, false},
        {QStringLiteral("item"),
         {QStringLiteral("assets/X")},
         {QStringLiteral("assets/X/metadata.json")},
         false,
         false,
         true},
        {QStringLiteral("board"),
         {QStringLiteral("boards")},
         {QStringLiteral("boards/B.JSON")},
         false,
         true,
         true},
        {QStringLiteral("hidden"),
         {QStringLiteral("boards"), QStringLiteral("assets/.staging-1")},
         {QStringLiteral("boards/.B.json"), QStringLiteral("assets/.staging-1/metadata.json")},
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString root = make(c.name, c.folders, c.files);
        EXPECT_EQ(LibraryFolders::isOstrelLibraryDir(root), c.library);
        EXPECT_EQ(LibraryFolders::libraryIsMissing(root), c.missing);
        EXPECT_EQ(LibraryFolders::catalogMissingButHasFiles(root), c.catalogMissing);
    }
    EXPECT_TRUE(LibraryFolders::libraryIsMissing(dir.filePath(QStringLiteral("nothing"))));
    // A library on a drive that isn't connected, below its mount point or at it, is not reported
    // missing: the opening explains it.
    for (const char* path : {"/media/nobody-here/Drive/Library", "/media/nobody-here/Drive",
                             "/run/media/nobody-here/Drive", "/run/media/nobody-here/Drive/Photos/Library",
                             "/mnt/ostrel-no-such-drive", "/mnt/ostrel-no-such-drive/Library"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(LibraryFolders::libraryIsMissing(QString::fromUtf8(path)));
    }
    // The contrast to the paths above: this one lies outside the places where drives are mounted,
    // so its absence is reported.
    EXPECT_TRUE(LibraryFolders::libraryIsMissing(QStringLiteral("/srv/ostrel-no-such-library")));
}

// The question about a missing catalog names the library folder, also when its path ends in "/".
TEST(CatalogMissingQuestion, NamesTheFolderWhateverItsPathEndsIn) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Shots"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/assets/X")));
    QFile sidecar(root + QStringLiteral("/assets/X/metadata.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.close();
    // Taking the text after the last slash would give an empty name for the second and third
    // spelling.
    for (const QString& path : {root, root + QStringLiteral("/"), root + QStringLiteral("//")}) {
        // New alerts for each spelling, so one question asked means one for this path.
        QueuedAlerts alerts;
        askIfCatalogMissing(alerts, path, [](std::optional<MissingCatalogChoice>) {});
        ASSERT_EQ(alerts.asked.size(), 1u) << path.toStdString();
        EXPECT_TRUE(alerts.asked[0].informative.startsWith(QStringLiteral("“Shots” has items")))
            << alerts.asked[0].informative.toStdString();
    }
}

} // namespace
