// Making a library portable: referenced items of live folders become copied items, the report alert,
// and the offer to remove live folders left without referenced items.
#include "LifecycleFixture.h"

#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "lifecycle/LibraryLifecycle.h"
#include "sources/LiveFolders.h"
#include "platform/FileManager.h"
#include "platform/SerialQueue.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Stands in for the platform's file manager: a request to show items just adds their paths to a
// list, so no window opens during a test.
class RecordingFileManager : public FileManager {
public:
    QStringList shown;
    void showItems(const QStringList& paths) override { shown += paths; }
};

// Resolves links in the path. The path must already exist, because Qt returns an empty string for
// a missing one.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// The tests first fill the library on disk with addLiveFolder and addReferenced, which each open a
// short session of their own, and then call openStore, so that the store and lifecycle start from
// the finished catalog. Questions are answered from a prepared list rather than by a user.
class PortableTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QueuedAlerts alerts;
    ScriptedPanel panel;
    ManualClock clock;
    QString root;
    QString live;
    std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryLifecycle> lifecycle;

    void SetUp() override {
        root = dir.filePath(QStringLiteral("Library"));
        live = dir.filePath(QStringLiteral("Live"));
        // The folder has to be made before its path is resolved on the next line; otherwise live
        // would become empty and the item paths built from it would point at the disk root.
        QDir().mkpath(live);
        live = canonical(live);
        // The returned session is dropped at the end of this statement. What stays is a library on
        // disk that the helpers below can open again.
        LibrarySession::open(root, quickSessions());
    }
    void TearDown() override {
        // The lifecycle was built on a reference to the store, so it has to go first.
        lifecycle.reset();
        store.reset();
    }
    // A referenced item whose file lies at `source` (written unless `bytes` is empty).
    void addReferenced(const QString& id, const QString& source, const QByteArray& bytes = "bytes") {
        // The id is appended to the content, so each file differs: R1 holds "bytesR1". A copy that
        // ended up under the wrong item would be noticed.
        if (!bytes.isEmpty()) writeFile(source, bytes + id.toUtf8());
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([&](sql::Connection& c) {
            Asset a = makeAsset(id);
            a.storage = QStringLiteral("referenced");
            a.sourcePath = source;
            a.insert(c);
        });
        // The item folder exists from the start but holds no original, as the item's file still
        // lies outside the library.
        QDir().mkpath(assets(id));
    }
    void addLiveFolder(const QString& id, const QString& path) {
        auto session = LibrarySession::open(root, quickSessions());
        session->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt) VALUES (?, ?, ?)"),
                      {id, path, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)});
            // Gives each live folder one dismissed path, so a test can check that removing the
            // folder takes its dismissals along: two folders make two rows, and one row is left
            // after one removal.
            c.execute(QStringLiteral("INSERT INTO dismissedSource (path, folderPath) VALUES (?, ?)"),
                      {path + QStringLiteral("/gone.png"), path});
        });
    }
    void openStore() {
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Long enough, at 100 seconds, for a toast to be still showing when a test reads it.
        options.toastDurationMs = 100000;
        store = std::make_unique<LibraryStore>(options);
        LifecycleOptions lifecycleOptions;
        lifecycleOptions.clock = &clock;
        lifecycleOptions.watchSleep = false;
        lifecycleOptions.fileManager = files;
        lifecycle = std::make_unique<LibraryLifecycle>(*store, alerts, panel, lifecycleOptions);
    }
    // Runs the command and answers its questions; returns when the report was asked (or nothing more
    // can come).
    void makePortable(std::deque<int> answers) {
        // Answers are button positions counted from 0, in the order the questions come: {0, 1}
        // presses the first button of the confirmation and the second button of the report.
        alerts.answers = std::move(answers);
        bool finished = false;
        // Connected before the command runs, so that the end of a quick conversion cannot be
        // missed.
        auto c = QObject::connect(&lifecycle->liveFolders(), &LiveFolders::conversionFinished,
                                  [&] { finished = true; });
        lifecycle->makeLibraryPortable();
        // After a cancel, a refusal or a library with nothing to copy, no import is running and no
        // finish signal will come, so waiting would just run into the time limit.
        if (store->imports().isImporting()) ASSERT_TRUE(waitUntil([&] { return finished; }));
        // The connected function refers to the local flag, so it must be gone before this method
        // returns.
        QObject::disconnect(c);
    }
    QString assets(const QString& name) const { return root + QStringLiteral("/assets/") + name; }
    qint64 count(const QString& sql) {
        // A query that gives no value yields -1, which cannot be mistaken for an expected count of
        // 0.
        return store->db()->dbQueue().read([&](sql::Connection& c) { return c.scalarInt(sql).value_or(-1); });
    }
};

// Starts with a space because it directly follows the sentence with the count, as in "3 files
// copied in." The removal paragraph below brings its own blank line for the same reason.
const QString tail = QStringLiteral(
    " To move or back up the library: quit Ostrel, copy the library folder to its destination, then open it "
    "there (File ▸ Open Library…).");
const QString removalParagraph = QStringLiteral(
    "\n\nThe original files are still in a Live Folder. Remove it from Ostrel? The copied items stay in your "
    "library, and the files stay on disk.");

TEST_F(PortableTest, AllFilesCopiedInOffersToRemoveTheEmptiedLiveFolder) {
    addLiveFolder(QStringLiteral("L1"), live);
    // The files lie one level down, in "sub", so the test also covers items that are not directly
    // in the live folder.
    for (const char* id : {"R1", "R2", "R3"})
        addReferenced(QLatin1String(id),
                      live + QStringLiteral("/sub/") + QLatin1String(id) + QStringLiteral(".png"));
    openStore();

    // The first 0 confirms the copying, the second picks "Remove Live Folder" in the report.
    makePortable({0, 0});
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Make Library Portable?"));
    EXPECT_EQ(
        alerts.asked[0].informative,
        QStringLiteral("Copies the 3 files from your Live Folders into the library, so you can move or back "
                       "it up as one folder. The original files stay where they are."));
    EXPECT_EQ(alerts.asked[0].buttons,
              (QStringList{QStringLiteral("Copy 3 Files"), QStringLiteral("Cancel")}));
    EXPECT_EQ(alerts.asked[1].message, QStringLiteral("Your library is now self-contained"));
    EXPECT_EQ(alerts.asked[1].informative, QStringLiteral("3 files copied in.") + tail + removalParagraph);
    EXPECT_EQ(alerts.asked[1].buttons,
              (QStringList{QStringLiteral("Remove Live Folder"), QStringLiteral("Keep Live Folders")}));

    // Each item now has its own copy and no outside file; the file it came from is remembered and stays.
    for (const char* id : {"R1", "R2", "R3"}) {
        const QString name = QLatin1String(id);
        QFile copy(assets(name) + QStringLiteral("/original.png"));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << id;
        EXPECT_EQ(copy.readAll(), QByteArray("bytes") + name.toUtf8());
        EXPECT_TRUE(QFile::exists(live + QStringLiteral("/sub/") + name + QStringLiteral(".png")));
        const Asset* asset = store->findAsset(name).get();
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->storage, QStringLiteral("copied"));
        EXPECT_EQ(asset->sourcePath, QString());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM convertedOriginal")), 3);
    // "Remove Live Folder": the folder and its dismissals go, the copied items stay.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM liveFolder")), 0);
    // This was 1 before the removal, from the row that addLiveFolder put in.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 0);
    EXPECT_TRUE(store->liveFolders().empty());
    EXPECT_EQ(store->allCount(), 3);
    EXPECT_FALSE(store->imports().isImporting());

    // The sidecars follow the catalog.
    store->session()->queue(LibrarySession::Queue::sidecar).drain();
    QFile sidecar(assets(QStringLiteral("R2")) + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const std::optional<AssetSidecar> decoded = ItemSidecar::decode(sidecar.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->storage, QStringLiteral("copied"));

    // Nothing referenced is left.
    makePortable({});
    EXPECT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(store->toast(), QStringLiteral("Library is already fully portable"));
}

// Five items, each with its own outcome: OK is copied, GONE has no file, HELD lies in a paused
// folder, and AWAY and LINK count together as untrusted because their files lie outside the live
// folders.
TEST_F(PortableTest, SkippedItemsAreCountedByReasonAndReported) {
    // The parent is resolved and the name added afterwards, since the folder itself does not exist
    // yet and could not be resolved.
    const QString paused = canonical(dir.filePath(QString())) + QStringLiteral("/Paused");
    const QString outside = canonical(dir.filePath(QString())) + QStringLiteral("/Outside");
    QDir().mkpath(paused);
    addLiveFolder(QStringLiteral("L1"), live);
    addLiveFolder(QStringLiteral("L2"), paused);
    addReferenced(QStringLiteral("OK"), live + QStringLiteral("/ok.png"));
    // The empty content keeps the file from being written, which is what makes this item missing.
    addReferenced(QStringLiteral("GONE"), live + QStringLiteral("/gone.png"), {});
    addReferenced(QStringLiteral("AWAY"), outside + QStringLiteral("/away.png"));
    // The file does exist, so the pause set below is the one reason for skipping it.
    addReferenced(QStringLiteral("HELD"), paused + QStringLiteral("/held.png"));
    // A link inside the live folder that leads out of it is not followed.
    writeFile(outside + QStringLiteral("/secret.png"), "secret");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.png"), live + QStringLiteral("/link.png")));
    // The content is empty here because the link already stands at this path, and writing to it
    // could change the link or the file it leads to.
    addReferenced(QStringLiteral("LINK"), live + QStringLiteral("/link.png"), {});
    openStore();
    // Possible only after openStore, which creates the lifecycle, and needed before the command,
    // which has to know about the pause.
    lifecycle->liveFolders().setPausedFolderIds({QStringLiteral("L2")});

    makePortable({0, 1});
    ASSERT_EQ(alerts.asked.size(), 2u);
    const AlertPresenter::Question& report = alerts.asked[1];
    EXPECT_EQ(report.message, QStringLiteral("Some files couldn’t be copied"));
    // The paragraphs come in a fixed order: missing, paused, untrusted. The counts add up to the
    // five items: 1 copied, 1 missing, 1 paused and 2 untrusted.
    EXPECT_EQ(report.informative, QStringLiteral("1 file copied in.") + QStringLiteral("\n\n") +
                                      LiveFolders::portableMissingMessage(1) + QStringLiteral("\n\n") +
                                      LiveFolders::pausedLiveSkipMessage(1) + QStringLiteral("\n\n") +
                                      LiveFolders::untrustedSkipMessage(2));
    // The live folders still hold the missing and the paused item: no removal is offered.
    EXPECT_EQ(report.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Show Missing")}));
    // The item's metadata alone would not prove that the linked file stayed out, so the disk is
    // checked too.
    EXPECT_FALSE(QFile::exists(assets(QStringLiteral("LINK")) + QStringLiteral("/original.png")));
    EXPECT_EQ(store->findAsset(QStringLiteral("LINK"))->storage, QStringLiteral("referenced"));
    EXPECT_EQ(store->findAsset(QStringLiteral("OK"))->storage, QStringLiteral("copied"));

    // "Show Missing": every item, the missing-only filter, no search, the file view.
    store->setSearchText(QStringLiteral("x"));
    store->setSelection(Sel::live(QStringLiteral("L1")));
    store->display().setViewMode(ViewMode::board);
    alerts.answers = {1};
    lifecycle->liveFolders().showMissingItems();
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_EQ(store->activeFilter().missingOnly, true);
    EXPECT_EQ(store->searchText(), QString());
    EXPECT_EQ(store->viewMode(), ViewMode::file);

    // L1 still has GONE and LINK, and L2 still has HELD, so neither folder is free of referenced
    // items.
    EXPECT_EQ(lifecycle->liveFolders().liveFoldersWithoutReferencedAssets(), QStringList());
}

// Both items fail, each through a different obstacle at the place of its item folder. With nothing
// copied, the report has its own title and a single OK button.
TEST_F(PortableTest, CopiesThatCannotBeMadeAreReportedAndChangeNothing) {
    addLiveFolder(QStringLiteral("L1"), live);
    for (const char* id : {"F1", "F2"}) {
        addReferenced(QLatin1String(id), live + u'/' + QLatin1String(id) + QStringLiteral(".png"));
        // addReferenced has just made this folder; it must go so that a file or a link can take
        // its path.
        QDir(assets(QLatin1String(id))).removeRecursively();
    }
    // A file where the item folder should be: the copy cannot be placed.
    writeFile(assets(QStringLiteral("F1")), "in the way");
    // A link standing in for the item folder is not written through.
    const QString elsewhere = dir.filePath(QStringLiteral("Elsewhere"));
    // The target has to be a real folder: with a dangling link the copy would fail anyway, and the
    // test would not show that the link is refused.
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, assets(QStringLiteral("F2"))));
    openStore();

    makePortable({0, 0});
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[1].message, QStringLiteral("Couldn’t make the library portable"));
    EXPECT_EQ(
        alerts.asked[1].informative,
        QStringLiteral("None of the 2 files could be copied — free up disk space or check permissions, then "
                       "try again."));
    EXPECT_EQ(alerts.asked[1].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='referenced'")), 2);
    // Hidden files are listed as well, so a temporary file left behind through the link would also
    // show up.
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM liveFolder")), 1);
}

TEST_F(PortableTest, RefusedWhileViewOnlyAndCancelChangesNothing) {
    addLiveFolder(QStringLiteral("L1"), live);
    addReferenced(QStringLiteral("R1"), live + QStringLiteral("/r.png"));
    openStore();

    makePortable({1}); // Cancel
    // One question means that the confirmation was asked and no report followed the cancel.
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].buttons,
              (QStringList{QStringLiteral("Copy 1 File"), QStringLiteral("Cancel")}));
    EXPECT_EQ(store->findAsset(QStringLiteral("R1"))->storage, QStringLiteral("referenced"));

    store->enterViewOnly(LibraryStore::ViewOnlyReason::readOnly);
    // Taken just before the command, so that the check below measures this one refusal whatever
    // the count was.
    const int refusals = store->viewOnlyRefusals();
    makePortable({0});
    // The refusal comes before the confirmation: the count stays at 1 and the prepared answer is
    // not used.
    EXPECT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 1);
    EXPECT_TRUE(store->toast().has_value());
    EXPECT_FALSE(store->imports().isImporting());
}

TEST_F(PortableTest, ConvertingOnItsOwnAndRemovingALiveFolderWithItsReferencedItems) {
    const QString second = canonical(dir.filePath(QString())) + QStringLiteral("/Second");
    QDir().mkpath(second);
    addLiveFolder(QStringLiteral("L1"), live);
    addLiveFolder(QStringLiteral("L2"), second);
    addReferenced(QStringLiteral("R1"), live + QStringLiteral("/r.png"));
    addReferenced(QStringLiteral("S1"), second + QStringLiteral("/s.png"));
    openStore();
    // Each folder still has one referenced item, R1 in L1 and S1 in L2, so neither is listed.
    EXPECT_EQ(lifecycle->liveFolders().liveFoldersWithoutReferencedAssets(), QStringList());

    // Without a completion the conversion has its own toast.
    bool finished = false;
    QObject::connect(&lifecycle->liveFolders(), &LiveFolders::conversionFinished, [&] { finished = true; });
    // The id "nobody" is not in the catalog. It is passed over without stopping the rest, and the
    // toast counts just the one file.
    lifecycle->liveFolders().convertToImport({QStringLiteral("R1"), QStringLiteral("nobody")});
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(store->toast(), QStringLiteral("Copied 1 file into the library"));
    // R1 is now a copied item, which empties L1; L2 is not listed because S1 still refers to a
    // file there.
    EXPECT_EQ(lifecycle->liveFolders().liveFoldersWithoutReferencedAssets(),
              QStringList{QStringLiteral("L1")});

    // Removing a folder removes its referenced items from the library; their files stay on disk.
    store->setSelection(Sel::live(QStringLiteral("L2")));
    lifecycle->liveFolders().removeLiveFolder(QStringLiteral("L2"));
    EXPECT_FALSE(store->findAsset(QStringLiteral("S1")));
    EXPECT_TRUE(QFile::exists(second + QStringLiteral("/s.png")));
    // The item's own folder inside the library goes with it, unlike the source file checked above.
    EXPECT_FALSE(QFile::exists(assets(QStringLiteral("S1"))));
    EXPECT_TRUE(store->findAsset(QStringLiteral("R1")));
    ASSERT_EQ(store->liveFolders().size(), 1u);
    EXPECT_EQ(store->liveFolders()[0].id, QStringLiteral("L1"));
    EXPECT_EQ(store->selection(), Sel::all());
    // Two rows were put in, one for each folder; the one for L2 went with it and the one for L1
    // stays.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 1);
}

TEST_F(PortableTest, ASwitchDuringTheConversionIsRefusedAndAResultForAnotherLibraryIsDropped) {
    addLiveFolder(QStringLiteral("L1"), live);
    addReferenced(QStringLiteral("R1"), live + QStringLiteral("/r.png"));
    const QString other = dir.filePath(QStringLiteral("Other"));
    LibrarySession::open(other, quickSessions());
    openStore();

    // Hold the import queue so the conversion waits behind it.
    std::promise<void> release;
    // A shared future can be copied into the posted job, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    // Holding the session here keeps the old library open after it is replaced in the store, so
    // its catalog can still be read at the end.
    const std::shared_ptr<LibrarySession> first = store->session();
    first->post(LibrarySession::Queue::import, [released] { released.wait(); });
    // One answer more than is needed: only the confirmation should be asked, and the second would
    // serve a report if one came by mistake, which the count of questions then shows.
    alerts.answers = {0, 0};
    // Called directly rather than through makePortable, which would wait for a finish that cannot
    // come while the queue is held.
    lifecycle->makeLibraryPortable();
    ASSERT_TRUE(store->imports().isImporting());
    lifecycle->switchLibrary(other);
    EXPECT_EQ(store->toast(),
              QStringLiteral("Wait for the library update to finish before switching libraries"));
    EXPECT_EQ(store->currentLibraryPath(), first->root());

    // The library changes anyway (not through the refused switch) before the result arrives.
    release.set_value();
    // Must follow the release, or it would wait forever. Once it returns, the conversion has run
    // against the old library, and the store can be given the other one before the result is
    // handled in the wait below.
    first->queue(LibrarySession::Queue::import).drain();
    store->replaceSession(LibrarySession::open(other, quickSessions()));
    // The import state has to end even though the result is dropped; otherwise later library
    // switches would go on being refused.
    ASSERT_TRUE(waitUntil([&] { return !store->imports().isImporting(); }));
    EXPECT_EQ(alerts.asked.size(), 1u); // no report for a library no longer shown
    // The old library keeps its converted item; nothing reached the new one.
    EXPECT_EQ(first->db().dbQueue().read([](sql::Connection& c) {
        return c.scalarText(QStringLiteral("SELECT storage FROM asset WHERE id='R1'")).value_or(QString());
    }),
              QStringLiteral("copied"));
    EXPECT_EQ(store->allCount(), 0);
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("/assets/R1")));
}

} // namespace
