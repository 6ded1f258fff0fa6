// Duplicates on a small library through the store: counts, groups with prints, the scan with a fake
// print maker, and merge and remove into a test Trash.
#include "catalog/LibraryDatabase.h"
#include "duplicates/DuplicateCatalog.h"
#include "duplicates/Duplicates.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ostrel;

namespace {

// Stands in for the system Trash by renaming folders into bin, so tests can look at what was
// removed and in which order. Clearing has makes it act as a volume without a Trash: moveToTrash
// then throws before anything is recorded or moved.
class FakeTrash : public Trash {
public:
    // Set by SetUp to a folder inside the test's temporary directory, next to the library, so a
    // plain rename is enough to move an item there.
    QString bin;
    bool has = true;
    QStringList moved;
    std::function<void()> beforeMove; // runs on the merging thread before each move
    bool volumeHasTrash(const QString&) override { return has; }
    void moveToTrash(const QString& path) override {
        if (beforeMove) beforeMove();
        if (!has) throw TrashError(QStringLiteral("no Trash on this volume"));
        // Recorded before the rename, so a name in moved means the move was tried, not that it
        // succeeded. For an item folder the name is the item's id.
        moved.append(QFileInfo(path).fileName());
        QDir().mkpath(bin);
        // The rename fails when bin already has an entry of that name, so trashing one id twice
        // would throw.
        if (!QDir().rename(path, bin + u'/' + QFileInfo(path).fileName())) throw TrashError(QStringLiteral("rename"));
    }
};

// A print at a point of a line: prints of nearby points are near.
QByteArray printAt(double x) {
    FeaturePrint p;
    p.revision = VisionSimilarity::pinnedRevision;
    // The seven factors repeat along the print, so x = 1.0 gives 40, 80 up to 280, and 1.05 gives
    // 42, 84 up to 294. Values are clamped to ±2048: at x = -9 the last two of the seven (-2160
    // and -2520) become -2048. Beyond about ±51 all values are clamped and points on the same side
    // no longer differ.
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = qint16(std::lround(std::clamp(x * ((i % 7) + 1) * 40.0, -2048.0, 2048.0)));
    return VisionSimilarity::archive(p);
}

// Gives each test a fresh library in a temporary folder, with the fake Trash in place and short
// delays. Tests write rows straight into the database, start work through dups, wait for it to
// finish, then read the result from the database, the published groups or the toast.
class DuplicatesStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    Duplicates* dups = nullptr;
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    // Raised by each addItem, so items are imported one minute apart in the order they are added.
    int minute = 0;

    QString root() const { return dir.filePath(QStringLiteral("Library")); }
    QString itemFolder(const QString& id) const { return root() + QStringLiteral("/assets/") + id; }

    void SetUp() override {
        trash->bin = dir.filePath(QStringLiteral("bin"));
        StoreOptions options;
        options.libraryPath = root();
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.refreshDelayMs = 10;
        // A toast lasts a minute here, so it is still up when a test reads it after waiting for a
        // merge.
        options.toastDurationMs = 60000;
        store = std::make_unique<LibraryStore>(options);
        store->deletion().setTrash(trash);
        dups = &Duplicates::install(*store);
        dups->setDebounceDelays(10, 10);
    }
    // Closes the store while the temporary folder and the fake Trash still exist.
    void TearDown() override { store.reset(); }

    // Writes past the store. Tests that need the loaded items, tags or counts to agree with these
    // rows call reloadAll afterwards.
    void sql(const QString& text, std::initializer_list<sql::Value> args = {}) {
        store->db()->dbQueue().write([&](sql::Connection& c) { c.execute(text, args); });
    }
    // A query without a value reads as -1, so a missing row cannot pass for a count or a length of
    // zero.
    qint64 count(const QString& text, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read([&](sql::Connection& c) { return c.scalarInt(text, args).value_or(-1); });
    }
    QString text(const QString& query, std::initializer_list<sql::Value> args = {}) {
        return store->db()->dbQueue().read(
            [&](sql::Connection& c) { return c.scalarText(query, args).value_or(QStringLiteral("<none>")); });
    }

    // Inserts the row and makes the item's folder. The hash is whatever the caller gives and is
    // not computed from the file, whose bytes are the same for all items. With withFile false the
    // folder stays empty, which is how a lost original is set up.
    Asset addItem(const QString& id, const QString& hash, qint64 width = 640, bool withFile = true,
                  const std::function<void(Asset&)>& edit = {}) {
        Asset a = test::makeAsset(id, QStringLiteral("name-") + id);
        a.contentHash = hash;
        a.width = width;
        a.importedAt = a.importedAt.addSecs(60 * ++minute);
        // Runs after the defaults and before the insert, so a test can override any field,
        // including the hash, the width and the import time.
        if (edit) edit(a);
        store->db()->dbQueue().write([&](sql::Connection& c) { a.insert(c); });
        QDir().mkpath(itemFolder(id));
        if (withFile) {
            QFile file(itemFolder(id) + QStringLiteral("/original.png"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("pixels");
        }
        return a;
    }
    // Replaces a print the item already has and does not look whether the item exists, so a test
    // can also leave a print without an item.
    void putPrint(const QString& id, const QByteArray& data) {
        sql(QStringLiteral("INSERT OR REPLACE INTO featurePrint (assetId, data) VALUES (?, ?)"), {id, data});
    }
    // First waits for the running work to end, then lets the event loop turn for a fixed while:
    // the second predicate is never true, so that wait runs to its timeout, and a timeout is the
    // wanted result. This gives debounced follow-up work time to start and finish. If the first
    // wait times out, the pause is skipped and the result is false.
    bool settle() {
        return test::waitUntil([&] { return !dups->isClustering() && !dups->scanRunning(); }) &&
               test::waitUntil([&] { return false; }, 60) == false;
    }
    // Keeps the published order, so comparing with a list checks the order of the groups too. An
    // id is made of the member ids joined with a bar, as in "a|b".
    QStringList groupIds() const {
        QStringList out;
        for (const DuplicateGroup& g : dups->duplicateClusters())
            out.append(g.id);
        return out;
    }
    // The selection comes first because, at Exact, groups are kept just while the duplicates
    // screen is selected.
    void showScreen() {
        store->setSelection(Sel::duplicates());
        dups->refreshDuplicateClusters();
        settle();
    }
    QString toast() const { return store->toast().value_or(QString()); }
    // The two removals, waited for (their groups are merged off the main thread).
    void merge(QStringList ids, QString keeper, std::optional<QHash<QString, QString>> expected) {
        dups->mergeAndRemove(std::move(ids), std::move(keeper), std::move(expected));
        EXPECT_TRUE(test::waitUntil([&] { return !dups->isMerging(); }));
    }
    // Like merge, for a plan of several groups, where an entry is a keeper followed by the copies
    // to fold into it.
    void resolve(std::vector<Duplicates::PlanEntry> plan, std::optional<QHash<QString, QString>> expected) {
        dups->resolveDuplicates(std::move(plan), std::move(expected));
        EXPECT_TRUE(test::waitUntil([&] { return !dups->isMerging(); }));
    }
};

} // namespace

// The h1 run of three gives two extra copies and the h2 pair gives one, so the count is 3. The two
// items without a hash do not count as copies of each other, and the referenced r1 does not count
// although it shares h2; with it the count would be 4.
TEST_F(DuplicatesStoreTest, CountsExtraCopiesOfCopiedItemsOnly) {
    for (const char* id : {"a1", "a2", "a3"})
        addItem(QLatin1String(id), QStringLiteral("h1"));
    addItem(QStringLiteral("b1"), QStringLiteral("h2"));
    addItem(QStringLiteral("b2"), QStringLiteral("h2"));
    addItem(QStringLiteral("e1"), QString());
    addItem(QStringLiteral("e2"), QString());
    addItem(QStringLiteral("r1"), QStringLiteral("h2"), 640, true, [](Asset& a) {
        a.storage = QStringLiteral("referenced");
        a.sourcePath = QStringLiteral("/nowhere/r1.png");
    });
    store->reloadAll();
    ASSERT_TRUE(test::waitUntil([&] { return dups->duplicateCount() == 3; }));
    EXPECT_TRUE(dups->duplicateClusters().empty()); // exact-only mode off the screen keeps no groups
    // The count walks the hashes a step at a time; runs of one hash across steps, or longer than one,
    // count the same.
    for (const int step : {1, 2, 3, 4, 8192})
        EXPECT_EQ(DuplicateCatalog::extraCopyCount(*store->db(), step), 3) << step;

    showScreen();
    ASSERT_EQ(dups->duplicateClusters().size(), 2u);
    // Newest keeper first: the h2 group was imported last.
    EXPECT_EQ(groupIds(), (QStringList{"b1|b2", "a1|a2|a3"}));
    for (const DuplicateGroup& g : dups->duplicateClusters())
        EXPECT_EQ(g.kind, DuplicateGroup::Kind::identical);
    EXPECT_EQ(dups->duplicateCount(), 3);
}

// Width 100 puts small last although it was imported first. The other two tie at 640, and tagged,
// with its one tag, comes out as the keeper ahead of plain.
TEST_F(DuplicatesStoreTest, KeeperOrderCountsTagsAndMemberships) {
    addItem(QStringLiteral("small"), QStringLiteral("h"), 100);
    addItem(QStringLiteral("plain"), QStringLiteral("h"), 640);
    addItem(QStringLiteral("tagged"), QStringLiteral("h"), 640);
    sql(QStringLiteral("INSERT INTO tag (id, name) VALUES ('t', 'T')"));
    sql(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES ('tagged', 't')"));
    showScreen();
    ASSERT_EQ(dups->duplicateClusters().size(), 1u);
    const DuplicateGroup& g = dups->duplicateClusters().front();
    EXPECT_EQ(g.keeperID, "tagged");
    ASSERT_EQ(g.members.size(), 3u);
    EXPECT_EQ(g.members[1].id, "plain");
    EXPECT_EQ(g.members[2].id, "small");
}

// All hashes differ, so a group here can come from prints alone. Points 1.0 and 1.05 lie close
// together and should join; far lies on the other side of zero. The remaining prints are each
// unusable in their own way, and several are built from the same point as a's, so they would join
// at once if they were accepted.
TEST_F(DuplicatesStoreTest, SimilarPrintsJoinUnderTheThresholdAndBadPrintsNeverDo) {
    addItem(QStringLiteral("a"), QStringLiteral("ha"));
    addItem(QStringLiteral("b"), QStringLiteral("hb"));
    addItem(QStringLiteral("far"), QStringLiteral("hc"));
    addItem(QStringLiteral("empty"), QStringLiteral("hd"));
    addItem(QStringLiteral("garbage"), QStringLiteral("he"));
    addItem(QStringLiteral("short"), QStringLiteral("hf"));
    addItem(QStringLiteral("stale"), QStringLiteral("hg"));
    putPrint(QStringLiteral("a"), printAt(1.0));
    putPrint(QStringLiteral("b"), printAt(1.05));
    putPrint(QStringLiteral("far"), printAt(-9));
    putPrint(QStringLiteral("empty"), QByteArray());
    putPrint(QStringLiteral("garbage"), QByteArray("not a print at all, written elsewhere"));
    // Cut off after 40 bytes: the beginning is right, the rest is missing.
    putPrint(QStringLiteral("short"), printAt(1.0).left(40));
    QByteArray stale = printAt(1.0);
    // Counts on the archive keeping its revision at byte 4. A change to the archive's layout must
    // be followed here, or this print stops being a stale one.
    stale[4] = char(VisionSimilarity::pinnedRevision + 1);
    putPrint(QStringLiteral("stale"), stale);
    putPrint(QStringLiteral("vanished"), printAt(1.0)); // a print row of an item that is gone
    // A complete print with 100000 bytes behind it, so reading just the front would accept it. Its
    // item is inserted further down.
    putPrint(QStringLiteral("long"), printAt(1.0) + QByteArray(100000, 'x'));
    // An id that would lead outside the library never joins visually (no thumbnail is ever built from it).
    store->db()->dbQueue().write([&](sql::Connection& c) {
        // Inserted by hand rather than with addItem, which would make a folder for the id and so
        // step out of the assets folder.
        Asset evil = test::makeAsset(QStringLiteral("../evil"));
        evil.contentHash = QStringLiteral("hz");
        evil.insert(c);
        Asset longPrint = test::makeAsset(QStringLiteral("long"));
        longPrint.contentHash = QStringLiteral("hy");
        longPrint.insert(c);
    });
    putPrint(QStringLiteral("../evil"), printAt(1.0));
    // Makes no prints, so a scan during the test cannot give the items with bad prints a good one.
    dups->setPrintMaker([](const QString&) { return std::optional<QByteArray>(); });

    showScreen();
    EXPECT_TRUE(dups->duplicateClusters().empty()); // Exact: no print is read

    dups->setSimilarityThreshold(0.5);
    // No refresh is asked for here: changing the threshold has to start the clustering by itself.
    // The settle that follows lets later rounds finish, so the group list is the final one.
    ASSERT_TRUE(test::waitUntil([&] { return !dups->duplicateClusters().empty(); }));
    settle();
    // One group of exactly two members shows that short, stale, long and ../evil stayed out,
    // though their prints began as a copy of a's.
    EXPECT_EQ(groupIds(), QStringList{"a|b"});
    EXPECT_EQ(dups->duplicateClusters().front().kind, DuplicateGroup::Kind::similar);
    EXPECT_FALSE(dups->visualDedupSuppressed());
    // The stale print's item is scanned again: the test's print maker gives nothing, the thumbnail is
    // missing, so it stays in the backlog. Our print of another revision was thrown away; the blob
    // written elsewhere was left alone.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM featurePrint WHERE assetId='stale'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM featurePrint WHERE assetId='garbage'")), 1);
    // The threshold is also written to the settings, not just held in memory.
    EXPECT_EQ(store->prefs().value(QStringLiteral("similarityThreshold")).toDouble(), 0.5);
}

// Of 6001 items, x0 and x1 share a hash and the others have one of their own. x2 and x3 get
// identical prints, so they would form a second group if prints were compared; the single group
// x0|x1 shows that they were not. The rows go in with one write and without files, which keeps the
// setup quick.
TEST_F(DuplicatesStoreTest, OverTheLimitOnlyExactGroups) {
    store->db()->dbQueue().write([&](sql::Connection& c) {
        for (int i = 0; i < 6001; ++i) {
            Asset a = test::makeAsset(QStringLiteral("x%1").arg(i));
            a.contentHash = i < 2 ? QStringLiteral("same") : QStringLiteral("h%1").arg(i);
            a.insert(c);
        }
    });
    putPrint(QStringLiteral("x2"), printAt(1));
    putPrint(QStringLiteral("x3"), printAt(1));
    dups->setSimilarityThreshold(1.0);
    showScreen();
    EXPECT_EQ(groupIds(), QStringList{"x0|x1"});
    EXPECT_TRUE(dups->visualDedupSuppressed());
    // The suppressed flag checked above comes with the clustering; the over-cap flag comes with
    // the backlog count, so that count is asked for and waited for separately.
    dups->refreshVisualBacklog();
    ASSERT_TRUE(test::waitUntil([&] { return dups->visualDedupOverCap(); }));
    // A scan is refused over the limit.
    dups->scanVisualDuplicates(true);
    // Checked right after the call without a wait, since a refused scan does not start at all.
    EXPECT_FALSE(dups->scanRunning());
}

// Eleven items are scanned, so progress is seen at 0, 4 and 8 and then ends with no value; there
// is no report at 11. Ten items get a print and nothumb gets none, which leaves a backlog of one.
TEST_F(DuplicatesStoreTest, ScanReportsEveryFourthItemAndNudgesTheThreshold) {
    for (int i = 0; i < 10; ++i)
        addItem(QStringLiteral("i%1").arg(i), QStringLiteral("h%1").arg(i));
    addItem(QStringLiteral("nothumb"), QStringLiteral("hx"));
    // Atomic because the print maker may run on another thread than the test. The maker holds it
    // by reference, so the test has to see the scan end before it returns.
    std::atomic<int> calls = 0;
    dups->setPrintMaker([&](const QString& path) -> std::optional<QByteArray> {
        ++calls;
        if (path.contains(QLatin1String("nothumb"))) return std::nullopt; // and no file: stays in the backlog
        // i1 and i2 get the same point, 3.0, and should join. The others land on the negative side
        // at a point that depends on the call number, -3 for the first call and -12 for the
        // fourth, so no two of them share a print.
        return printAt(path.contains(QLatin1String("i1/")) || path.contains(QLatin1String("i2/")) ? 3.0 : -3.0 * calls);
    });
    std::vector<std::optional<Duplicates::ScanProgress>> seen;
    // Declared after seen, so it is destroyed first and cuts the connection before the list it
    // writes to is gone.
    QObject context;
    QObject::connect(dups, &Duplicates::visualStateChanged, &context, [&] {
        // The signal also comes when the progress has not changed; equal neighbours are dropped so
        // that the list holds just the steps.
        if (seen.empty() || seen.back() != dups->visualScan()) seen.push_back(dups->visualScan());
    });
    dups->scanVisualDuplicates(true);
    // A running scan counts as an import for the rest of the store, from the moment the call
    // returns until the scan has ended.
    EXPECT_TRUE(store->imports().isImporting());
    ASSERT_TRUE(test::waitUntil([&] { return !dups->scanRunning(); }));
    EXPECT_FALSE(store->imports().isImporting());
    using P = Duplicates::ScanProgress;
    const std::vector<std::optional<P>> expected{P{0, 11}, P{4, 11}, P{8, 11}, std::nullopt};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM featurePrint")), 10);
    EXPECT_EQ(dups->similarityThreshold(), 0.1); // moved off Exact
    ASSERT_TRUE(test::waitUntil([&] { return dups->visualBacklog() == 1; }));
    settle();
    // The hashes differ, so this group needs both the new prints and the raised threshold: it
    // shows that the scan leads on to a clustering without being asked.
    ASSERT_TRUE(test::waitUntil([&] { return groupIds() == QStringList{"i1|i2"}; }));
}

// The print maker would gladly give a print, so an empty asked list shows that no path was built
// from the id at all.
TEST_F(DuplicatesStoreTest, AnUnsafeIdGetsTheEmptyMarkerAndNoThumbnailIsRead) {
    store->db()->dbQueue().write([&](sql::Connection& c) {
        Asset evil = test::makeAsset(QStringLiteral("../evil"));
        evil.contentHash = QStringLiteral("hz");
        evil.insert(c);
    });
    QStringList asked;
    dups->setPrintMaker([&](const QString& path) -> std::optional<QByteArray> {
        asked.append(path);
        return printAt(1);
    });
    dups->scanVisualDuplicates(false);
    ASSERT_TRUE(test::waitUntil([&] { return !dups->scanRunning(); }));
    EXPECT_TRUE(asked.isEmpty());
    // The length has to be 0 and not -1: the marker is a row with empty data, whereas -1 would
    // mean that no row was written.
    EXPECT_EQ(count(QStringLiteral("SELECT length(data) FROM featurePrint WHERE assetId='../evil'")), 0);
}

// The fifth print is held back until the scan has been cancelled. That print is still finished and
// stored, and no sixth is begun, so the ten items split into five prints and a backlog of five.
TEST_F(DuplicatesStoreTest, CancelStopsTheScanAndKeepsTheRestInTheBacklog) {
    for (int i = 0; i < 10; ++i)
        addItem(QStringLiteral("i%1").arg(i), QStringLiteral("h%1").arg(i));
    std::atomic<int> calls = 0;
    std::atomic<bool> release = false;
    dups->setPrintMaker([&](const QString&) -> std::optional<QByteArray> {
        // Just the fifth call waits, which stops the scan at a known place while the test cancels
        // it.
        if (++calls == 5)
            while (!release)
                std::this_thread::yield();
        return printAt(calls * 5.0);
    });
    dups->setSimilarityThreshold(0.3);
    dups->scanVisualDuplicates(true);
    ASSERT_TRUE(test::waitUntil([&] { return calls == 5; }));
    // The cancel must come before the release; the other way round the scan could go on to a sixth
    // item first.
    dups->cancelVisualScan();
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return !dups->scanRunning(); }));
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM featurePrint")), 5);
    ASSERT_TRUE(test::waitUntil([&] { return dups->visualBacklog() == 5; }));
    EXPECT_EQ(dups->similarityThreshold(), 0.3); // not at Exact: left where it was
}

// The scan and the merge each add one refusal, hence + 2, and both items stay. The starting count
// is read after view-only begins, so the change of mode itself cannot disturb the sum.
TEST_F(DuplicatesStoreTest, ViewOnlyRefusesScanAndMerge) {
    addItem(QStringLiteral("a"), QStringLiteral("h"));
    addItem(QStringLiteral("b"), QStringLiteral("h"));
    store->enterViewOnly(LibraryStore::ViewOnlyReason::openInOtherCopy);
    const int refusals = store->viewOnlyRefusals();
    dups->scanVisualDuplicates(true);
    merge({QStringLiteral("b")}, QStringLiteral("a"), std::nullopt);
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 2);
    EXPECT_FALSE(dups->scanRunning());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 2);
}

// Folds dup and same into keep and checks field by field what the keeper takes over. The higher
// rating wins (2 and 5 give 5), and the keeper's own prompt stays, while the model it lacks is
// filled in from dup. The notes gain B under a line naming dup; those of same equal A once trimmed
// and add nothing.
TEST_F(DuplicatesStoreTest, MergeCarriesRelationsLineageRatingNotesAndGenerationData) {
    addItem(QStringLiteral("keep"), QStringLiteral("h"), 640, true, [](Asset& a) {
        a.rating = 2;
        a.notes = QStringLiteral("A");
        a.prompt = QStringLiteral("kept prompt");
    });
    addItem(QStringLiteral("dup"), QStringLiteral("h"), 640, true, [](Asset& a) {
        a.rating = 5;
        a.notes = QStringLiteral("B");
        a.prompt = QStringLiteral("other prompt");
        a.genModel = QStringLiteral("model-x");
        // The keeper has no parent, so it takes this one over; child below, whose parent is dup,
        // is moved to the keeper.
        a.parentId = QStringLiteral("grand");
    });
    addItem(QStringLiteral("same"), QStringLiteral("h"), 640, true, [](Asset& a) { a.notes = QStringLiteral("  A\n"); });
    addItem(QStringLiteral("grand"), QStringLiteral("g"));
    addItem(QStringLiteral("child"), QStringLiteral("c"), 640, true, [](Asset& a) { a.parentId = QStringLiteral("dup"); });
    for (const char* t : {"a", "b", "c"})
        sql(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"), {QString::fromLatin1(t), QString::fromLatin1(t)});
    // The tags overlap in b, so the keeper must end with the three tags a, b and c and not with b
    // twice.
    for (auto [asset, tag] : {std::pair{"keep", "a"}, {"keep", "b"}, {"dup", "b"}, {"dup", "c"}})
        sql(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"), {QString::fromLatin1(asset), QString::fromLatin1(tag)});
    for (const char* f : {"both", "only"})
        sql(QStringLiteral("INSERT INTO folder (id, name, createdAt) VALUES (?, ?, '2024-01-01 00:00:00.000')"),
            {QString::fromLatin1(f), QString::fromLatin1(f)});
    // On board both the keeper already has a place at 10, which must win over dup's 99. On board
    // only there is just dup, so its place at 42 passes to the keeper.
    for (auto [f, asset, x] : {std::tuple{"both", "keep", 10.0}, {"both", "dup", 99.0}, {"only", "dup", 42.0}}) {
        sql(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
            {QString::fromLatin1(f), QString::fromLatin1(asset)});
        sql(QStringLiteral("INSERT INTO canvasItem (collectionId, assetId, x, y) VALUES (?, ?, ?, 0)"),
            {QString::fromLatin1(f), QString::fromLatin1(asset), x});
    }
    store->reloadAll();
    // Selects an item that is about to vanish, to see the selection move to the keeper.
    store->itemSelection().selectSingle(QStringLiteral("dup"));
    // Held so that the same record can be recognised after the merge by its address, not just by
    // equal contents.
    const AssetPtr grand = store->loadedAsset(QStringLiteral("grand"));

    // The list names the keeper itself and dup twice. The keeper must not be removed, and dup must
    // go to the Trash once, which the exact list of moved folders checks.
    merge({QStringLiteral("dup"), QStringLiteral("keep"), QStringLiteral("same"), QStringLiteral("dup")},
                         QStringLiteral("keep"), std::nullopt);

    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id IN ('dup', 'same')")), 0);
    EXPECT_EQ(trash->moved, (QStringList{"dup", "same"}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM assetTag WHERE assetId='keep'")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE assetId='keep'")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT x FROM canvasItem WHERE assetId='keep' AND collectionId='both'")), 10);
    EXPECT_EQ(count(QStringLiteral("SELECT x FROM canvasItem WHERE assetId='keep' AND collectionId='only'")), 42);
    EXPECT_EQ(count(QStringLiteral("SELECT rating FROM asset WHERE id='keep'")), 5);
    EXPECT_EQ(text(QStringLiteral("SELECT notes FROM asset WHERE id='keep'")),
              QStringLiteral("A\n\n— merged from name-dup —\nB"));
    EXPECT_EQ(text(QStringLiteral("SELECT prompt FROM asset WHERE id='keep'")), "kept prompt");
    EXPECT_EQ(text(QStringLiteral("SELECT genModel FROM asset WHERE id='keep'")), "model-x");
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM asset WHERE id='child'")), "keep");
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM asset WHERE id='keep'")), "grand");
    EXPECT_EQ(store->selectedAssetID(), std::optional<QString>(QStringLiteral("keep")));
    // The loaded state follows in place: the copies are gone, the keeper and the child are read again,
    // an item nobody touched keeps its record.
    EXPECT_FALSE(store->loadedAsset(QStringLiteral("dup")));
    EXPECT_FALSE(store->loadedAsset(QStringLiteral("same")));
    EXPECT_EQ(store->loadedAsset(QStringLiteral("grand")).get(), grand.get());
    EXPECT_EQ(store->loadedAsset(QStringLiteral("keep"))->rating, 5);
    EXPECT_EQ(store->loadedAsset(QStringLiteral("child"))->parentId, QStringLiteral("keep"));
    EXPECT_EQ(store->tagsOf(QStringLiteral("keep")).size(), 3u);
    EXPECT_EQ(store->folderCounts().value(QStringLiteral("only")), 1);
    // Left are keep, grand and child.
    EXPECT_EQ(store->allCount(), 3);
    // The touched boards' files are written on the sidecar queue.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(root() + QStringLiteral("/boards/only.json")); }));
}

// The chain is keep, its parent top, and top's parent dup. Moving top over to the keeper, as is
// done for other children of a removed copy, would make keep and top each other's ancestor, so top
// loses its parent and keep stays under it.
TEST_F(DuplicatesStoreTest, AChildThatIsTheKeepersAncestorLosesItsParent) {
    addItem(QStringLiteral("top"), QStringLiteral("t"), 640, true, [](Asset& a) { a.parentId = QStringLiteral("dup"); });
    addItem(QStringLiteral("keep"), QStringLiteral("h"), 640, true, [](Asset& a) { a.parentId = QStringLiteral("top"); });
    addItem(QStringLiteral("dup"), QStringLiteral("h"));
    merge({QStringLiteral("dup")}, QStringLiteral("keep"), std::nullopt);
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM asset WHERE id='top'")), "");
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM asset WHERE id='keep'")), "top");
}

TEST_F(DuplicatesStoreTest, ChangedContentIsKeptAndReported) {
    addItem(QStringLiteral("keep"), QStringLiteral("h"));
    addItem(QStringLiteral("d1"), QStringLiteral("h"));
    addItem(QStringLiteral("d2"), QStringLiteral("new"));
    // The hashes as the user saw them. d2 now has the hash "new" where "h" was shown, so it is
    // kept, while d1 still matches and is merged.
    QHash<QString, QString> shown{{"keep", "h"}, {"d1", "h"}, {"d2", "h"}};
    merge({QStringLiteral("d1"), QStringLiteral("d2")}, QStringLiteral("keep"), shown);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 2);
    EXPECT_EQ(text(QStringLiteral("SELECT id FROM asset WHERE id <> 'keep'")), "d2");
    EXPECT_EQ(toast(), "Kept 1 duplicate that changed after you chose to merge");

    // The keeper itself changed: the whole group stays.
    addItem(QStringLiteral("d3"), QStringLiteral("h"));
    // Replaces the keeper's entry with a hash it does not have. d3 matches what was shown, yet it
    // stays too, because the keeper is no longer the picture that was chosen; the toast therefore
    // counts two.
    shown.insert(QStringLiteral("keep"), QStringLiteral("old"));
    shown.insert(QStringLiteral("d3"), QStringLiteral("h"));
    merge({QStringLiteral("d3"), QStringLiteral("d2")}, QStringLiteral("keep"), shown);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 3);
    EXPECT_EQ(toast(), "Kept 2 duplicates that changed after you chose to merge");
}

// Of three groups, the first has a keeper without its file and the third a keeper that does not
// exist, so the toast speaks of two. The middle group is merged all the same: a failed group does
// not stop the others.
TEST_F(DuplicatesStoreTest, AMissingKeeperFileMergesNothing) {
    addItem(QStringLiteral("keep"), QStringLiteral("h"), 640, /*withFile=*/false);
    addItem(QStringLiteral("dup"), QStringLiteral("h"), 640, true, [](Asset& a) { a.rating = 4; });
    addItem(QStringLiteral("k2"), QStringLiteral("x"));
    addItem(QStringLiteral("d2"), QStringLiteral("x"));
    resolve({{QStringLiteral("keep"), {QStringLiteral("dup")}},
                             {QStringLiteral("k2"), {QStringLiteral("d2")}},
                             {QStringLiteral("ghost"), {QStringLiteral("k2")}}},
                            std::nullopt);
    EXPECT_EQ(toast(), "Couldn’t merge 2 groups — those were left untouched");
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id IN ('keep', 'dup', 'k2')")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'd2'")), 0);
    // The rating of 4 from dup must not have reached the keeper: a refused group changes no fields
    // either, not just no files.
    EXPECT_EQ(count(QStringLiteral("SELECT rating FROM asset WHERE id='keep'")), 0);
    EXPECT_TRUE(QFileInfo::exists(itemFolder(QStringLiteral("dup"))));

    // The same refusal as a single merge, where nothing at all was done, has a message of its own.
    merge({QStringLiteral("dup")}, QStringLiteral("keep"), std::nullopt);
    EXPECT_EQ(toast(), "Couldn’t merge these duplicates — nothing was removed");
}

TEST_F(DuplicatesStoreTest, WithoutATrashFoldersAreDeleted) {
    // From here the fake reports no Trash and would throw if asked to move something. The folder
    // must disappear without passing through bin.
    trash->has = false;
    store->deletion().setTrash(trash);
    addItem(QStringLiteral("keep"), QStringLiteral("h"));
    addItem(QStringLiteral("dup"), QStringLiteral("h"));
    EXPECT_FALSE(dups->libraryHasTrash());
    merge({QStringLiteral("dup")}, QStringLiteral("keep"), std::nullopt);
    EXPECT_TRUE(trash->moved.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(itemFolder(QStringLiteral("dup"))));
}

// A quit in the middle of Remove All Extras: the group being merged finishes, the others are left
// whole, and what the merged group owes (its keeper's sidecar, the files of its boards) is recorded for
// the next opening, which writes it, though the window never took in the plan's results.
TEST_F(DuplicatesStoreTest, AQuitDuringRemoveAllExtrasLeavesWhatTheMergedGroupsOweToTheNextOpening) {
    // Builds two separate groups alike, each with a board and a tag that belong to the copy alone.
    // The keeper gains both through the merge, so both its sidecar and the board's file have to be
    // written anew.
    for (const char* n : {"1", "2"}) {
        const QString i = QString::fromLatin1(n);
        addItem(QStringLiteral("keep") + i, QStringLiteral("h") + i);
        addItem(QStringLiteral("dup") + i, QStringLiteral("h") + i);
        sql(QStringLiteral("INSERT INTO folder (id, name, sortOrder, createdAt) VALUES (?, ?, 0, '2024-01-01 00:00:00')"),
            {QStringLiteral("C") + i, QStringLiteral("Board ") + i});
        sql(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
            {QStringLiteral("C") + i, QStringLiteral("dup") + i});
        sql(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, 'T')"), {QStringLiteral("dup") + i});
    }
    sql(QStringLiteral("INSERT INTO tag (id, name) VALUES ('T', 'harbour')"));
    store->reloadAll();
    // The first removal waits until the quit has begun, as a long plan's groups would.
    std::promise<void> quitting;
    std::shared_future<void> quit = quitting.get_future().share();
    std::atomic<bool> merging{false};
    // Runs on the merging thread: it reports that the first removal has been reached, then blocks
    // until the quit is under way. Once the promise is set, later moves would pass without
    // waiting.
    trash->beforeMove = [&] {
        merging = true;
        quit.wait();
    };
    // A share of its own, so the session can still be asked whether it is accepting after the
    // store has let go of it.
    const std::shared_ptr<LibrarySession> session = store->session();
    // Called directly and not through resolve(), which would wait for a merge that cannot finish
    // before the quit.
    dups->resolveDuplicates({{QStringLiteral("keep1"), {QStringLiteral("dup1")}}, {QStringLiteral("keep2"), {QStringLiteral("dup2")}}},
                            std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return merging.load(); }));
    // Needs a thread of its own because this one is about to be busy in replaceSession. It watches
    // for the session to stop accepting work and just then lets the held removal go on, so the
    // quit has surely begun in the middle of the first group.
    std::thread release([&] {
        while (session->accepting())
            std::this_thread::yield();
        quitting.set_value();
    });
    store->replaceSession(nullptr); // the quit's end of the session
    release.join();
    // The hook refers to locals of this test, and the later opening should not run into it.
    trash->beforeMove = nullptr;

    QFile record(root() + u'/' + QLatin1String(LibrarySession::pendingRewritesFile));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The record has one entry a line: an item is written as its bare id, a board as "board " and
    // its id.
    const QStringList owed = QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    record.close();
    EXPECT_TRUE(owed.contains(QStringLiteral("keep1"))) << owed.join(u',').toStdString();
    EXPECT_TRUE(owed.contains(QStringLiteral("board C1"))) << owed.join(u',').toStdString();
    EXPECT_FALSE(owed.contains(QStringLiteral("board C2"))) << "the second group was left whole";
    // The file must still be missing here; otherwise finding it after the next opening would prove
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/boards/C1.json")));

    // The next opening completes them: the board file names the keeper, its sidecar has the tag.
    store->replaceSession(LibrarySession::open(root()));
    // The record goes away once the owed files are written, so its absence is the sign that they
    // can be read.
    ASSERT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(record.fileName()); }));
    QFile board(root() + QStringLiteral("/boards/C1.json"));
    ASSERT_TRUE(board.open(QIODevice::ReadOnly));
    EXPECT_TRUE(board.readAll().contains("keep1"));
    QFile sidecar(itemFolder(QStringLiteral("keep1")) + QStringLiteral("/metadata.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    EXPECT_TRUE(sidecar.readAll().contains("harbour"));
    // The second group was not reached, and opening the library again does not take up the rest of
    // the plan.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'dup2'")), 1);
}

// Three refreshes follow each other without the event loop running in between, so the first two
// are outdated before their answers can arrive. One signal in all shows that outdated answers are
// dropped and not published in turn.
TEST_F(DuplicatesStoreTest, ASupersededClusteringNeverPublishes) {
    addItem(QStringLiteral("a"), QStringLiteral("h"));
    addItem(QStringLiteral("b"), QStringLiteral("h"));
    store->setSelection(Sel::duplicates());
    int published = 0;
    // Declared after the counter, so the connection ends before the counter does.
    QObject context;
    QObject::connect(dups, &Duplicates::duplicateClustersChanged, &context, [&] { ++published; });
    dups->refreshDuplicateClusters();
    dups->refreshDuplicateClusters();
    dups->refreshDuplicateClusters();
    settle();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(groupIds(), QStringList{"a|b"});
}
