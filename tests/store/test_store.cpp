// Drives the store the way the views do: a library built in a temporary folder, sources switched, a
// search typed, filters saved, ranges selected, and a library that turns view-only.
#include "catalog/LibraryDatabase.h"
#include "catalog/LibraryLock.h"
#include "catalog/RecordRows.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "store/StoreSmartFilters.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

using namespace ostrel;

namespace {

// Answers inside ask() itself, so the code that reacts to the dialog has already finished when the
// prompting call returns. A test therefore sets answer first, calls the prompt, and can check the
// result on the next line without waiting.
class FakeAlerts : public AlertPresenter {
public:
    // The first member is the position of the pressed button in the question's list and the second
    // is the typed text. With the buttons Save and Cancel, {0, text} saves under that text and {1,
    // text} cancels.
    Answer answer;
    int asked = 0;
    // Keeps the latest question, so a test that prompts twice has to check the first one before
    // prompting again.
    Question lastRequest;
    void ask(const Question& question, Answered answered) override {
        ++asked;
        lastRequest = question;
        answered(answer);
    }
};

// Of a vector of records or a list the store published.
template <class Items> QStringList ids(const Items& assets) {
    // Keeps the order of the input, which lets callers check sorting as well as membership.
    QStringList out;
    for (const AssetPtr& a : assets)
        out.append(a->id);
    return out;
}

// QSet iterates in no defined order, so selections are turned into a sorted list before they are
// compared with a literal.
QStringList sorted(QSet<QString> set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// GoogleTest builds a fresh fixture for each test, so libraries and preferences under dir are not
// carried from one test to the next. A store is a local of the test body and is destroyed before
// dir, whose destructor removes the folder.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString libraryPath() const { return dir.filePath(QStringLiteral("Library")); }
    QString settingsPath() const { return dir.filePath(QStringLiteral("prefs.ini")); }

    // Every store made here uses the same prefs.ini, so a second store in one test starts from
    // what the first one wrote. The first has to be destroyed before that if the second is meant
    // to open the library for writing, because a store holds the library's lock while it lives.
    std::unique_ptr<LibraryStore> makeStore(const QString& library = {}) {
        StoreOptions options;
        options.libraryPath = library.isEmpty() ? libraryPath() : library;
        options.settingsFile = settingsPath();
        // Both delays run on real timers. They are short so that tests can wait for the debounced
        // pass and for a toast to clear, yet a setter still returns before its pass has run.
        options.refreshDelayMs = 10;
        options.toastDurationMs = 60;
        return std::make_unique<LibraryStore>(options);
    }

    // Changes rows through the store's own queue without telling the store. The loaded lists and
    // counts stay as they were until the test calls a load method, reloadAll(), recordsAdded() or
    // recordsRemoved().
    static void write(LibraryStore& store, const std::function<void(sql::Connection&)>& body) {
        store.db()->dbQueue().write(body);
    }

    // Six items imported one second apart (i1 oldest), three collections, two tags, a watched folder.
    void seed(LibraryStore& store) {
        // The watched path is stored without a trailing slash, which is what makes the i4 and i6
        // paths below a meaningful pair.
        const QString watched = dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watched);
        write(store, [&](sql::Connection& c) {
            struct Spec {
                const char* id;
                const char* name;
                qint64 w, h, rating;
                const char* colors;
                const char* format;
            };
            // The values are picked so that filters split the items in known ways. Landscape keeps
            // i1, i4 and i5, a minimum rating of 4 keeps i1, i3 and i5, and both together leave i1
            // and i5, which are also the two reddish ones. Changing a row shifts expected lists in
            // many tests.
            const Spec specs[] = {
                {"i1", "Black cat", 1600, 900, 4, "E01010", "PNG"},
                {"i2", "Dog park", 600, 900, 2, "2040E0", "JPEG"},
                {"i3", "item 10", 1000, 1000, 5, "808080", "PNG"},
                {"i4", "item 2", 3000, 2000, 1, "", ""},
                {"i5", "Sunset", 1600, 900, 5, "F01818", "PNG"},
                {"i6", "Zebra", 500, 900, 0, "", "GIF"},
            };
            qint64 at = 1'700'000'000'000;
            for (const Spec& s : specs) {
                Asset a = test::makeAsset(QString::fromUtf8(s.id), QString::fromUtf8(s.name));
                a.width = s.w;
                a.height = s.h;
                a.rating = s.rating;
                a.colors = QString::fromUtf8(s.colors);
                a.format = QString::fromUtf8(s.format);
                // The time is advanced before it is used, so i1 gets 1'700'000'001'000 and i6 gets
                // 1'700'000'006'000. Distinct times make newest first an exact order: i6 down to
                // i1.
                a.importedAt = QDateTime::fromMSecsSinceEpoch(at += 1000, Qt::UTC);
                if (a.id == QLatin1String("i2")) a.genModel = QStringLiteral("SDXL");
                if (a.id == QLatin1String("i5")) a.genTool = QStringLiteral("Comfy");
                if (a.id == QLatin1String("i4")) a.sourcePath = watched + QStringLiteral("/x.png");
                // There is no slash before x, so the path ends in "watchx/y.png". It begins with
                // the text of the watched path but lies in a sibling folder, which a plain prefix
                // comparison would wrongly accept.
                if (a.id == QLatin1String("i6")) a.sourcePath = watched + QStringLiteral("x/y.png");
                a.insert(c);
            }
            auto folder = [&](const char* id, const char* name, std::optional<QString> parent) {
                Folder f{QString::fromUtf8(id),
                         QString::fromUtf8(name),
                         parent,
                         0,
                         QDateTime::currentDateTimeUtc(),
                         {}};
                f.insert(c);
            };
            folder("F1", "Animals", std::nullopt);
            folder("F2", "Cats", QStringLiteral("F1"));
            folder("F3", "Empty", std::nullopt);
            // F1 holds i1 and i2, its child F2 holds i1 again, and F3 holds nothing. The shared i1
            // shows whether a parent's total counts distinct items: F1 with F2 is 2, not 3.
            for (auto [f, a] : {std::pair{"F1", "i1"}, {"F1", "i2"}, {"F2", "i1"}})
                c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                          {f, a});
            Tag{QStringLiteral("T1"), QStringLiteral("cats")}.insert(c);
            Tag{QStringLiteral("T2"), QStringLiteral("Animals")}.insert(c);
            // T1 is on i1 and i5, and T2 is on i1. The link from i6 to "ghost" has no tag row
            // behind it, so tag counts and tag lists must skip it.
            for (auto [a, t] : {std::pair{"i1", "T1"}, {"i5", "T1"}, {"i1", "T2"}, {"i6", "ghost"}})
                c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, ?)"), {a, t});
            c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt) VALUES ('W1', ?, ?)"),
                      {watched, QDateTime::currentDateTimeUtc()});
        });
        // The rows above were written past the store, so it has to read everything again before
        // its lists and counts show them.
        store.reloadAll();
    }

    // Waits for the debounced display pass that a setter scheduled.
    static bool waitForDisplay(LibraryStore& store) {
        // Counting starts here, after the setter has returned. That works because the pass runs
        // later from a timer; if the pass had already run before this call, the wait would last
        // the full 3000 ms and return false.
        int passes = 0;
        auto connection = QObject::connect(&store, &LibraryStore::displayedAssetsChanged, [&] { ++passes; });
        bool ok = test::waitUntil([&] { return passes > 0; }, 3000);
        // The handler refers to the local counter, so it has to be disconnected before the
        // function returns. Otherwise the next pass would write to a variable that no longer
        // exists.
        QObject::disconnect(connection);
        return ok;
    }
};

// Checks defaults from two sides: what the store reports and what it leaves in the settings file.
// Accent and light background have values in the store but no key in the file, so a default stays
// distinguishable from a choice the user made.
TEST_F(StoreTest, FirstStartOpensTheLibraryWithDefaultPreferences) {
    auto store = makeStore();
    ASSERT_NE(store->db(), nullptr);
    EXPECT_EQ(store->currentLibraryPath(), libraryPath());
    EXPECT_FALSE(store->viewOnlyReason());
    EXPECT_TRUE(store->writesOpen());
    EXPECT_EQ(store->accentHex(), QStringLiteral("6366F1"));
    EXPECT_EQ(store->lightBackgroundHex(), QStringLiteral("F4F6F9"));
    EXPECT_EQ(store->canvasBackground(), QStringLiteral("dots"));
    EXPECT_FALSE(store->forcedScheme());
    EXPECT_EQ(store->similarityThreshold(), 0);
    EXPECT_TRUE(store->promptSnippets().empty());
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_TRUE(store->isFirstRun());
    // An empty library must not set this flag. The test that seeds items finds it true afterwards,
    // together with isFirstRun() turning false.
    EXPECT_FALSE(
        QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("ostrelLibraryHadContent")));
    EXPECT_TRUE(QFile::exists(libraryPath() + QStringLiteral("/library.sqlite")));

    QSettings prefs(settingsPath(), QSettings::IniFormat);
    EXPECT_TRUE(prefs.value(QStringLiteral("defaultBackgroundMoved1")).toBool());
    EXPECT_FALSE(prefs.contains(QStringLiteral("accentHex")));
    EXPECT_FALSE(prefs.contains(QStringLiteral("lightBackgroundHex")));
    EXPECT_EQ(prefs.value(QStringLiteral("currentLibraryPath")).toString(), libraryPath());
    EXPECT_EQ(prefs.value(QStringLiteral("recentLibraryPaths")).toStringList(), QStringList{libraryPath()});
}

// The options carry no library path here, so the store has to take it from the settings file. The
// same start also reads the snippets, kept as a JSON array in a byte array, and the similarity
// threshold.
TEST_F(StoreTest, StartsFromTheRememberedLibraryAndReadsSnippets) {
    const QString other = dir.filePath(QStringLiteral("Other"));
    {
        // The inner scope destroys this QSettings before the store is built, which writes its
        // pending values to the file.
        QSettings prefs(settingsPath(), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("currentLibraryPath"), other);
        prefs.setValue(QStringLiteral("promptSnippets"),
                       QByteArray(R"([{"id":"S1","text":"golden hour","createdAt":0}])"));
        prefs.setValue(QStringLiteral("similarityThreshold"), 0.25);
    }
    StoreOptions options;
    options.settingsFile = settingsPath();
    LibraryStore store(options);
    EXPECT_EQ(store.currentLibraryPath(), other);
    ASSERT_EQ(store.promptSnippets().size(), 1u);
    EXPECT_EQ(store.promptSnippets()[0].text, QStringLiteral("golden hour"));
    EXPECT_EQ(store.similarityThreshold(), 0.25);
}

// With neither an option nor a remembered path, the library goes under the generic data location
// instead of the fixture's folder. On Linux, Qt takes that location from XDG_DATA_HOME, so the
// test run has to point that variable at a scratch folder.
TEST_F(StoreTest, WithNothingRememberedTheDefaultLibraryOpens) {
    StoreOptions options;
    options.settingsFile = settingsPath();
    LibraryStore store(options);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/Ostrel/DefaultLibrary");
    EXPECT_EQ(store.currentLibraryPath(), expected);
    EXPECT_TRUE(expected.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))); // never the real home
    EXPECT_TRUE(QFile::exists(expected + QStringLiteral("/library.sqlite")));
}

TEST_F(StoreTest, ALibraryThatCannotBeOpenedLeavesAnEmptyViewOnlyStore) {
    const QString blocked = dir.filePath(QStringLiteral("file-in-the-way"));
    // An ordinary file sits where the library folder should be, so the folder cannot be created or
    // opened there.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
    file.close();
    auto store = makeStore(blocked);
    EXPECT_EQ(store->db(), nullptr);
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_FALSE(store->writesOpen());
    EXPECT_TRUE(store->assets().empty());
    EXPECT_TRUE(store->displayedAssets().empty());
    // Changing the source and typing a search have to work without a database and do not count as
    // refused edits. The save is the one edit among these three calls, hence a refusal count of 1.
    store->setSelection(Sel::folder(QStringLiteral("x")));
    store->setSearchText(QStringLiteral("cat"));
    store->smartFilterEdits().saveSmartFilter(QStringLiteral("n"));
    EXPECT_EQ(store->viewOnlyRefusals(), 1);
}

TEST_F(StoreTest, ALibraryLockedByAnotherCopyOpensViewOnly) {
    makeStore().reset(); // creates the library and releases its lock
    LibraryLockInfo other;
    other.libraryId = QStringLiteral("L");
    other.host = LibraryLock::thisHost();
    other.pid = 1; // a live process that is not this one
    // The heartbeat is the current time in seconds, so the lock reads as recently renewed and not
    // as one left behind long ago.
    other.heartbeat = double(QDateTime::currentSecsSinceEpoch());
    other.token = QStringLiteral("T");
    // The lock is written while no store is open. The next store finds it on opening and still
    // gets a database to read from, unlike the case where the library cannot be opened at all.
    ASSERT_TRUE(LibraryLock::write(other, libraryPath()));

    auto store = makeStore();
    ASSERT_NE(store->db(), nullptr);
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::openInOtherCopy);
    EXPECT_FALSE(store->writesOpen());
    store->smartFilterEdits().saveSmartFilter(QStringLiteral("x"));
    EXPECT_EQ(store->viewOnlyRefusals(), 1);
    EXPECT_EQ(store->toast(),
              QStringLiteral("This library is open in another copy of Ostrel — changes can’t be saved"));
    store->setSelection(Sel::duplicates());
    EXPECT_EQ(store->viewOnlyRefusals(), 1); // changing the source is never refused
    // Duplicates is not a source that can be searched, so even in file view the request for search
    // focus ends in a toast. That toast takes the place of the view-only one shown before.
    store->display().setViewMode(ViewMode::file);
    store->requestSearchFocus();
    EXPECT_EQ(store->toast(), QStringLiteral("Choose a collection or All Items to search"));
}

TEST_F(StoreTest, SourcesListTheirItemsNewestFirstWithCounts) {
    auto store = makeStore();
    seed(*store);
    EXPECT_EQ(store->allCount(), 6);
    EXPECT_EQ(ids(store->assets()), (QStringList{"i6", "i5", "i4", "i3", "i2", "i1"}));
    // Without a search or filter the display pass drops nothing, so the displayed list equals the
    // source's list.
    EXPECT_EQ(ids(store->displayedAssets()), ids(store->assets()));
    EXPECT_FALSE(store->isFirstRun());
    EXPECT_TRUE(QSettings(settingsPath(), QSettings::IniFormat)
                    .value(QStringLiteral("ostrelLibraryHadContent"))
                    .toBool());

    struct Case {
        Sel source;
        QStringList expected;
    };
    // Unsorted leaves out i1 and i2, which are in collections, and i4, which lies in the watched
    // folder. It keeps i5 although that item is tagged, so a tag does not count as sorting. An
    // unknown collection, watched folder or hot folder lists nothing, while an unknown smart
    // filter lists the whole library.
    const Case cases[] = {
        {Sel::folder(QStringLiteral("F1")), {"i2", "i1"}}, // i1 sits in F1 and in F2 below it: listed once
        {Sel::folder(QStringLiteral("F2")), {"i1"}},
        {Sel::folder(QStringLiteral("gone")), {}},
        {Sel::tag(QStringLiteral("T1")), {"i5", "i1"}},
        {Sel::watched(QStringLiteral("W1")), {"i4"}}, // not i6, whose folder only shares the prefix
        {Sel::watched(QStringLiteral("W9")), {}},
        {Sel::unsorted(), {"i6", "i5", "i3"}},
        {Sel::hotFolder(QStringLiteral("H1")), {}},
        {Sel::duplicates(), {}},
        {Sel::smart(QStringLiteral("none")), {"i6", "i5", "i4", "i3", "i2", "i1"}},
        {Sel::all(), {"i6", "i5", "i4", "i3", "i2", "i1"}},
    };
    // One store goes through the cases in order, so each step also checks that nothing is left
    // over from the source before it. The total must stay 6 whatever source is shown.
    for (const Case& c : cases) {
        store->setSelection(c.source);
        EXPECT_EQ(ids(store->displayedAssets()), c.expected)
            << int(c.source.kind) << c.source.id.toStdString();
        EXPECT_EQ(store->allCount(), 6);
    }

    EXPECT_EQ(store->unsortedCount(), 3);
    // Direct counts have no entry for the empty F3, while the cumulative counts give it an
    // explicit 0. Code reading the direct counts has to treat a missing key as zero.
    EXPECT_EQ(store->folderCounts(), (QHash<QString, int>{{"F1", 2}, {"F2", 1}}));
    EXPECT_EQ(store->cumulativeFolderCounts(), (QHash<QString, int>{{"F1", 2}, {"F2", 1}, {"F3", 0}}));
    EXPECT_TRUE(store->folderMemberMarks().contains(QStringLiteral("F1")));
    EXPECT_FALSE(store->folderMemberMarks().contains(QStringLiteral("F3")));
    EXPECT_EQ(store->tagCounts(), (QHash<QString, int>{{"T1", 2}, {"T2", 1}}));
    EXPECT_TRUE(store->tagsOf(QStringLiteral("i6")).empty()); // its only tag is missing
    ASSERT_EQ(store->tags().size(), 2u);
    // T2 "Animals" was inserted after T1 "cats" but comes first, so the list does not follow
    // insertion order. The tags of a single item come in the same order.
    EXPECT_EQ(store->tags()[0].name, QStringLiteral("Animals"));
    const auto tagsOfI1 = store->tagsOf(QStringLiteral("i1"));
    ASSERT_EQ(tagsOfI1.size(), 2u);
    EXPECT_EQ(tagsOfI1[0].name, QStringLiteral("Animals"));
    EXPECT_EQ(store->formatsAvailable(), (QStringList{"", "GIF", "JPEG", "PNG"}));
    EXPECT_EQ(store->modelsAvailable(), QStringList{"SDXL"});
    EXPECT_EQ(store->toolsAvailable(), QStringList{"Comfy"});
    EXPECT_EQ(store->watchFolders().size(), 1u);

    // The member mark changes with the membership set, and only then.
    const size_t mark = store->folderMemberMarks().value(QStringLiteral("F2"));
    // Recounting unchanged rows must give the same mark, so a mark can be compared to tell whether
    // a collection's members changed.
    store->loadFolderCounts();
    EXPECT_EQ(store->folderMemberMarks().value(QStringLiteral("F2")), mark);
    write(*store, [](sql::Connection& c) {
        c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES ('F2', 'i3')"));
    });
    store->loadFolderCounts();
    EXPECT_NE(store->folderMemberMarks().value(QStringLiteral("F2")), mark);
    // Adding i3 to F2 also changes its parent: F1 covers i1 and i2 directly and i1 and i3 through
    // F2, which is 3 distinct items.
    EXPECT_EQ(store->cumulativeFolderCounts().value(QStringLiteral("F1")), 3);
}

// Parent links come from the database and may form a loop, so walking the collections has to
// remember where it has been. Without that, the descendant and count calls below would not return.
TEST_F(StoreTest, CollectionCyclesTerminate) {
    auto store = makeStore();
    seed(*store);
    write(*store, [](sql::Connection& c) {
        c.execute(QStringLiteral("UPDATE folder SET parentId = 'F2' WHERE id = 'F1'")); // F1 -> F2 -> F1
    });
    store->loadFolders();
    // The result starts with the collection asked for and lists each member of the loop once. An
    // id that matches no collection comes back alone, so callers get at least the id they passed.
    EXPECT_EQ(store->descendantFolderIds(QStringLiteral("F1")), (QStringList{"F1", "F2"}));
    EXPECT_EQ(store->descendantFolderIds(QStringLiteral("nope")), QStringList{"nope"});
    store->loadFolderCounts();
    // In a loop each collection is below the other, so both cover the same set: i1 and i2 from F1
    // and i1 from F2, giving 2 for each.
    EXPECT_EQ(store->cumulativeFolderCounts().value(QStringLiteral("F1")), 2);
    EXPECT_EQ(store->cumulativeFolderCounts().value(QStringLiteral("F2")), 2);
    store->setSelection(Sel::folder(QStringLiteral("F2")));
    EXPECT_EQ(ids(store->assets()), (QStringList{"i2", "i1"}));
    // i3 belongs to no collection, so both results come from i1. The answer covers collections
    // that hold at least one of the given items, not just those that hold all of them.
    EXPECT_EQ(store->collectionsContaining({"i1", "i3"}), (QSet<QString>{"F1", "F2"}));
    EXPECT_TRUE(store->collectionsContaining({}).isEmpty());
}

TEST_F(StoreTest, TypedSearchAndFilterNarrowAfterTheDebounce) {
    auto store = makeStore();
    seed(*store);
    int passes = 0;
    QObject::connect(store.get(), &LibraryStore::displayedAssetsChanged, [&] { ++passes; });
    // The three calls follow each other without returning to the event loop, so the timer cannot
    // fire between them. They have to end in a single pass that uses the last text.
    for (QString typed : {"C", "CA", "CAT"})
        store->setSearchText(typed);
    EXPECT_EQ(passes, 0); // nothing until the debounce fires
    ASSERT_TRUE(test::waitUntil([&] { return passes > 0; }));
    EXPECT_EQ(passes, 1);
    // Matching ignores case: "CAT" finds i1 by its name "Black cat".
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i5", "i1"})); // i5 via its tag "cats"

    // Writing back the same values schedules nothing.
    passes = 0;
    store->setSearchText(QStringLiteral("CAT"));
    store->setActiveFilter(store->activeFilter());
    store->clearFilter(); // clears only the search: the filter is already empty
    ASSERT_TRUE(test::waitUntil([&] { return passes > 0; }));
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(store->displayedAssets().size(), 6u);

    // The conditions are combined: landscape keeps i1, i4 and i5, the rating of at least 4 drops
    // i4, which has 1, and the colours of i1 and i5 are both close enough to the red asked for.
    AssetFilter filter;
    filter.shape = Shape::landscape;
    filter.minRating = 4;
    filter.color = QStringLiteral("FF0000");
    store->setActiveFilter(filter);
    ASSERT_TRUE(waitForDisplay(*store));
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i5", "i1"}));

    // A filter differing only in its tolerance is a change, though not an active filter.
    AssetFilter tolerance;
    // The tolerance alone does not make a filter active, but comparing two filters does include
    // it. Setting this one therefore replaces the previous filter, runs a pass and shows all 6
    // items again.
    tolerance.aspectTolerance = 0.1;
    EXPECT_FALSE(tolerance.isActive());
    store->setActiveFilter(tolerance);
    ASSERT_TRUE(waitForDisplay(*store));
    EXPECT_EQ(store->displayedAssets().size(), 6u);
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    EXPECT_EQ(store->activeFilter(), tolerance); // an inactive filter survives a source change
}

TEST_F(StoreTest, SmartFiltersSaveRestoreUpdateAndDelete) {
    auto store = makeStore();
    seed(*store);
    FakeAlerts alerts;
    // The fake is a local that the store calls through this pointer, so it has to stay alive for
    // as long as the test can prompt.
    store->setAlertPresenter(&alerts);

    AssetFilter filter;
    filter.minRating = 5;
    store->setActiveFilter(filter);
    store->setSearchText(QStringLiteral("sun"));
    // Save is pressed with a name made of white space. The filter is still stored, under the
    // fallback name "Smart Filter" checked further down.
    alerts.answer = {0, QStringLiteral("  \n ")};
    store->smartFilterEdits().promptSaveSmartFilter();
    EXPECT_EQ(alerts.lastRequest.message, QStringLiteral("Save as Smart Filter"));
    EXPECT_EQ(alerts.lastRequest.buttons, (QStringList{"Save", "Cancel"}));
    // Button 1 is Cancel, so this prompt must store nothing even though a name was typed. Only the
    // first prompt and the direct save of "Best" leave rows, hence the 2 expected below.
    alerts.answer = {1, QStringLiteral("ignored")};
    store->smartFilterEdits().promptSaveSmartFilter();
    store->smartFilterEdits().saveSmartFilter(QStringLiteral("Best"));

    // Reads the table directly, so that the list held by the store is checked against what was
    // really saved.
    auto rows = store->db()->dbQueue().read([](sql::Connection& c) {
        return fetchAll<SmartFilter>(c, QStringLiteral("SELECT * FROM smartFolder"));
    });
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(store->smartFilters().size(), 2u);
    EXPECT_EQ(store->smartFilters()[0].name, QStringLiteral("Best"));
    EXPECT_EQ(store->smartFilters()[1].name, QStringLiteral("Smart Filter"));
    const QString best = store->smartFilters()[0].id;
    // The rule is stored as JSON text. Decoding it must give back both halves, the filter and the
    // search text, because opening the smart filter restores the two together.
    const SmartRule saved = SmartRule::fromJsonText(store->smartFilters()[0].rule.toUtf8());
    EXPECT_EQ(saved, (SmartRule{filter, QStringLiteral("sun")}));
    EXPECT_EQ(store->selection(), Sel::all()); // saving does not select

    // Another source resets the active filter and the search; the smart filter brings them back.
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    EXPECT_FALSE(store->activeFilter().isActive());
    EXPECT_TRUE(store->searchText().isEmpty());
    // Filter and search text are restored at once, within the call, while the displayed list
    // follows with the debounced pass. That is why the list is checked only after a wait.
    store->setSelection(Sel::smart(best));
    EXPECT_EQ(store->activeFilter(), filter);
    EXPECT_EQ(store->searchText(), QStringLiteral("sun"));
    ASSERT_TRUE(waitForDisplay(*store));
    // A minimum rating of 5 leaves i3 and i5, and the search "sun" then leaves i5, named "Sunset".
    EXPECT_EQ(ids(store->displayedAssets()), QStringList{"i5"});

    // Re-applying discards edits made since; updating stores the current pair.
    AssetFilter changed;
    changed.minRating = 1;
    store->setActiveFilter(changed);
    // Reapplying works on a smart filter that is already the selected source, where selecting it
    // again would not be a change of source.
    store->smartFilterEdits().reapplySmartFilter(best);
    EXPECT_EQ(store->activeFilter(), filter);
    store->setActiveFilter(changed);
    // Updating overwrites the saved rule with the filter now active, so the rating goes from 5 to
    // 1. From here on, reapplying would bring back the new rule.
    store->smartFilterEdits().updateSmartFilter(best);
    EXPECT_EQ(store->smartFilterEdits().savedSmartRule(best)->filter, changed);
    store->smartFilterEdits().renameSmartFilter(best, QStringLiteral("Any rating"));
    EXPECT_EQ(store->smartFilters()[0].name, QStringLiteral("Any rating"));

    // A rule that does not decode behaves like any other source.
    write(*store, [](sql::Connection& c) {
        c.execute(QStringLiteral(
                      "INSERT INTO smartFolder (id, name, rule, createdAt) VALUES ('bad', 'Bad', '', ?)"),
                  {QDateTime::currentDateTimeUtc()});
    });
    // The row was inserted past the store, so the list has to be read again before the new id can
    // be resolved.
    store->loadSmartFilters();
    store->setSelection(Sel::smart(QStringLiteral("bad")));
    EXPECT_FALSE(store->activeFilter().isActive());
    EXPECT_TRUE(store->searchText().isEmpty());
    // Reapplying a rule that cannot be decoded must leave the selection where it is.
    store->smartFilterEdits().reapplySmartFilter(QStringLiteral("bad"));
    EXPECT_EQ(store->selection(), Sel::smart(QStringLiteral("bad")));

    store->setSelection(Sel::smart(best));
    // Deleting the smart filter being shown must not leave the store on a source that is gone, so
    // it falls back to all items and drops the filter the rule had set. Three rows existed,
    // including the inserted one, so 2 remain.
    store->smartFilterEdits().deleteSmartFilter(best);
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_FALSE(store->activeFilter().isActive());
    EXPECT_EQ(store->smartFilters().size(), 2u);
}

TEST_F(StoreTest, FailedSmartFilterWriteIsReportedAndTheListReloaded) {
    auto store = makeStore();
    // Dropping the table makes the next save fail with an ordinary SQL error. Such an error gives
    // a toast but must not turn the library view-only.
    write(*store, [](sql::Connection& c) { c.exec(QStringLiteral("DROP TABLE smartFolder")); });
    store->smartFilterEdits().saveSmartFilter(QStringLiteral("x"));
    EXPECT_EQ(store->toast(), QStringLiteral("Couldn’t save the smart filter — try again"));
    EXPECT_FALSE(store->viewOnlyReason());
    EXPECT_TRUE(store->smartFilters().empty());
    // The toast clears itself once its 60 ms have passed, and the wait lets the timer run.
    ASSERT_TRUE(test::waitUntil([&] { return !store->toast(); }));
}

TEST_F(StoreTest, SelectionPicksRangesAndFollowsTheDisplay) {
    auto store = makeStore();
    seed(*store);
    // A single pick sets both the focus and the anchor. The range then runs over the displayed
    // order from the anchor i5 to i2 and moves the focus to i2, while the anchor stays on i5.
    store->itemSelection().selectSingle(QStringLiteral("i5"));
    store->itemSelection().selectRange(QStringLiteral("i2")); // displayed: i6 i5 i4 i3 i2 i1
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i2", "i3", "i4", "i5"}));
    EXPECT_EQ(store->selectedAssetID(), QStringLiteral("i2"));
    store->itemSelection().selectRange(
        QStringLiteral("i6")); // pivots on the same anchor and replaces the span
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i5", "i6"}));
    // Selected items are returned in display order, so i6 comes before i5 although the range was
    // drawn from i5 upwards.
    EXPECT_EQ(ids(store->selectedAssets()), (QStringList{"i6", "i5"}));

    store->itemSelection().toggleSelect(QStringLiteral("i6"));
    // Toggling the last selected item off clears the focus but leaves the anchor on that item. The
    // next range to i4 therefore starts at i5 and selects i4 and i5, although nothing was selected
    // before it.
    store->itemSelection().toggleSelect(QStringLiteral("i5"));
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    EXPECT_FALSE(store->selectedAssetID());
    EXPECT_EQ(store->selectionAnchorID(), QStringLiteral("i5"));
    store->itemSelection().selectRange(QStringLiteral("i4"));
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i4", "i5"}));

    store->itemSelection().selectAll();
    EXPECT_EQ(store->selectedIDs().size(), 6);
    // Selecting everything puts the focus on the first displayed item, i6.
    EXPECT_EQ(store->selectedAssetID(), QStringLiteral("i6"));

    // A filter that hides the focused item moves focus to the first displayed selected item.
    AssetFilter portrait;
    // Landscape leaves i5, i4 and i1 in display order. Hidden items drop out of the selection, and
    // the focus moves from i6 to i5.
    portrait.shape = Shape::landscape;
    store->setActiveFilter(portrait);
    ASSERT_TRUE(waitForDisplay(*store));
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i1", "i4", "i5"}));
    EXPECT_EQ(store->selectedAssetID(), QStringLiteral("i5"));
    EXPECT_FALSE(store->selectionAnchorID()); // i6 is hidden

    // With the anchor cleared the focused item anchors the range.
    store->itemSelection().selectRange(QStringLiteral("i1"));
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i1", "i4", "i5"}));

    // An anchor that is not listed (left behind by a source change) falls back to a single pick.
    store->clearFilter();
    store->itemSelection().selectSingle(QStringLiteral("i6"));
    // F2 lists only i1, so changing the source drops the selected i6.
    store->setSelection(Sel::folder(QStringLiteral("F2")));
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    store->itemSelection().selectRange(QStringLiteral("i1"));
    EXPECT_EQ(sorted(store->selectedIDs()), QStringList{"i1"});
    EXPECT_EQ(store->selectionAnchorID(), QStringLiteral("i1"));
}

// Views listen to the store, not to the selection itself: every change the selection makes reaches
// them through the store's signals, once.
TEST_F(StoreTest, SelectionChangesReachTheStoresSignalsOnce) {
    // The local counters below include one named ids, which hides the ids() helper for the rest of
    // this test.
    auto store = makeStore();
    seed(*store);
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    int ids = 0, focus = 0, board = 0, boardAll = 0;
    QObject::connect(store.get(), &LibraryStore::selectedIDsChanged, [&] { ++ids; });
    QObject::connect(store.get(), &LibraryStore::selectedAssetIDChanged, [&] { ++focus; });
    QObject::connect(store.get(), &LibraryStore::boardSelectionChanged, [&] { ++board; });
    QObject::connect(store.get(), &LibraryStore::boardSelectAllRequested, [&] { ++boardAll; });
    // The four numbers are how often each store signal must fire for one action. A 2 would mean
    // that a view does its work twice, and a 0 in place of a 1 that it misses the change.
    struct Case {
        const char* what;
        std::function<void(ItemSelection&)> act;
        int ids, focus, board, boardAll;
    };
    const Case cases[] = {
        {"single", [](ItemSelection& s) { s.selectSingle(QStringLiteral("i1")); }, 1, 1, 0, 0},
        {"toggle", [](ItemSelection& s) { s.toggleSelect(QStringLiteral("i2")); }, 1, 1, 0, 0},
        {"range", [](ItemSelection& s) { s.selectRange(QStringLiteral("i1")); }, 1, 1, 0, 0},
        {"all", [](ItemSelection& s) { s.selectAll(); }, 1, 1, 0, 0},
        {"clear", [](ItemSelection& s) { s.clearItemSelection(); }, 1, 1, 0, 0},
        {"board canvas", [](ItemSelection& s) { s.setBoardSelection(true, 2, 1); }, 0, 0, 1, 0},
    };
    // Only the counters are reset between cases. The selection carries over, so the order of the
    // table matters: "clear", for instance, has the two items picked by "all" to drop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ids = focus = board = boardAll = 0;
        c.act(store->itemSelection());
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(focus, c.focus);
        EXPECT_EQ(board, c.board);
        EXPECT_EQ(boardAll, c.boardAll);
    }
    EXPECT_TRUE(store->boardHasSelection());
    // The two numbers passed to setBoardSelection() are cards first and then other elements, and
    // the store reports them separately.
    EXPECT_EQ(store->boardSelectedCardCount(), 2);
    EXPECT_EQ(store->boardSelectedElementCount(), 1);

    // Select All on an open board asks the canvas once; the item selection is left alone.
    store->display().setViewMode(ViewMode::board);
    // Reset after the switch to the board, so that signals sent by the switch itself are not
    // counted.
    ids = focus = boardAll = 0;
    store->itemSelection().selectAll();
    EXPECT_EQ(boardAll, 1);
    EXPECT_EQ(ids + focus, 0);
}

TEST_F(StoreTest, BoardViewKeepsHiddenItemsSelectedUntilFileView) {
    auto store = makeStore();
    seed(*store);
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    store->itemSelection().selectAll();
    store->display().setViewMode(ViewMode::board);
    EXPECT_EQ(store->selectedIDs().size(), 2); // a collection's board keeps the selection
    AssetFilter landscape;
    landscape.shape = Shape::landscape;
    store->setActiveFilter(landscape);
    ASSERT_TRUE(waitForDisplay(*store));
    // Landscape hides i2, which is 600 by 900, but while the board is open a display pass must not
    // trim the selection.
    EXPECT_EQ(store->selectedIDs().size(), 2);
    // Going back to file view applies the trimming that the board held off, so i2 is dropped now
    // and i1 stays.
    store->display().setViewMode(ViewMode::file);
    EXPECT_EQ(sorted(store->selectedIDs()), QStringList{"i1"});

    store->setSelection(Sel::all());
    store->itemSelection().selectAll();
    store->display().setViewMode(ViewMode::board); // no collection shown: the selection is cleared
    EXPECT_TRUE(store->selectedIDs().isEmpty());
    // Board mode alone is not enough: with all items as the source no board is open, so Select All
    // sends no request and this counter must not move.
    int requests = store->boardSelectAllRequest();
    store->itemSelection().selectAll();
    EXPECT_EQ(store->boardSelectAllRequest(), requests);
    // The view mode is still board, so choosing a collection is what opens the board. Select All
    // now goes to the canvas and raises the counter by one.
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    store->itemSelection().selectAll();
    EXPECT_EQ(store->boardSelectAllRequest(), requests + 1);
    EXPECT_TRUE(store->display().boardIsOpen());
    store->requestSearchFocus();
    EXPECT_EQ(store->toast(), QStringLiteral("Switch to File View (Ctrl+1) to search"));
}

TEST_F(StoreTest, ReloadTrimsTheSelectionToWhatStillExists) {
    auto store = makeStore();
    seed(*store);
    store->setSelection(Sel::folder(QStringLiteral("F1")));
    store->itemSelection().setSelectedIDs({"i1", "i2"});
    store->itemSelection().setSelectedAssetID(QStringLiteral("i2"));
    // i3 selected while not listed, then reloaded: kept while it exists; i2 leaves the collection.
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    // i2 loses its place in the collection but its record stays in the library. A reload drops it
    // because it was listed before and no longer is.
    write(*store, [](sql::Connection& c) {
        c.execute(QStringLiteral("DELETE FROM collectionItem WHERE assetId = 'i2'"));
    });
    store->loadAssets();
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i1", "i3"}));
    ASSERT_TRUE(store->selectedAssetID());
    // The focus was on i2, which has just been dropped. The rule checked is that the focus lies
    // within the selection, not which item it moves to.
    EXPECT_TRUE(store->selectedIDs().contains(*store->selectedAssetID()));
    // Removing the record itself is what finally drops i3, which the reload before had kept
    // although F1 does not list it.
    write(*store, [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM asset WHERE id = 'i3'")); });
    store->loadAssets();
    EXPECT_EQ(sorted(store->selectedIDs()), QStringList{"i1"});
    store->itemSelection().setSelectedIDs({"i1", "i5"});
    store->setSelection(Sel::tag(QStringLiteral("T1")));
    EXPECT_EQ(sorted(store->selectedIDs()), (QStringList{"i1", "i5"}));
    // Changing the source is stricter than reloading: i5 still exists, but F2 does not list it, so
    // it leaves the selection.
    store->setSelection(Sel::folder(QStringLiteral("F2")));
    EXPECT_EQ(sorted(store->selectedIDs()), QStringList{"i1"});
}

TEST_F(StoreTest, ViewOnlyRefusesEditsWithTheReasonsToast) {
    auto store = makeStore();
    seed(*store);
    int toasts = 0;
    QObject::connect(store.get(), &LibraryStore::toastChanged, [&] { ++toasts; });

    // A full disk is reported as a failed change and the library stays writable, since a later
    // attempt may succeed.
    store->reportWriteFailure(sql::DatabaseError(SQLITE_FULL, QStringLiteral("database or disk is full")));
    EXPECT_EQ(store->toast(), QStringLiteral("Couldn’t save the change — try again"));
    EXPECT_FALSE(store->viewOnlyReason());

    // This extended SQLite code says that the database file was moved. The store then turns
    // view-only for the rest of the test and its database is left with read access.
    store->reportWriteFailure(sql::DatabaseError(SQLITE_READONLY_DBMOVED, QStringLiteral("moved")));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::moved);
    EXPECT_EQ(store->db()->access(), LibraryDatabase::Access::readOnly);
    EXPECT_FALSE(store->writesOpen());
    EXPECT_EQ(store->toast(),
              QStringLiteral("This library was moved or renamed while open — reopen it to keep editing"));
    const int shown = toasts;
    // A later, more general read-only error must not replace the first reason, because the toast
    // texts depend on it.
    store->reportWriteFailure(sql::DatabaseError(SQLITE_READONLY, QStringLiteral("readonly")));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::moved);
    EXPECT_EQ(toasts, shown); // already view-only: nothing more is shown

    // Reporting a write failure does not count as a refusal, so the two edits here bring the count
    // from 0 to 2.
    store->smartFilterEdits().saveSmartFilter(QStringLiteral("refused"));
    store->smartFilterEdits().deleteSmartFilter(QStringLiteral("x"));
    EXPECT_EQ(store->viewOnlyRefusals(), 2);
    // Reading still works after the change to view-only, and the empty table shows that the
    // refused save wrote nothing. The fallback of -1 keeps a query without a result from passing
    // as a count of 0.
    EXPECT_EQ(store->db()->dbQueue().read([](sql::Connection& c) {
        return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM smartFolder")).value_or(-1);
    }),
              0);

    // Filtering, searching and selecting still work.
    store->setSearchText(QStringLiteral("zebra"));
    ASSERT_TRUE(waitForDisplay(*store));
    EXPECT_EQ(ids(store->displayedAssets()), QStringList{"i6"});
    EXPECT_EQ(store->stoppedByViewOnlyToast(QStringLiteral("Import"), 3, QStringLiteral("imported")),
              QStringLiteral("Import stopped — this library was moved or renamed while open (3 imported)"));
    ASSERT_TRUE(test::waitUntil([&] { return !store->toast(); }));
}

TEST_F(StoreTest, CompareAndPreviewFollowTheDisplay) {
    auto store = makeStore();
    seed(*store);
    // Comparison takes at most four items, so the fifth toggle, i2, is ignored and pushes nothing
    // out. The list comes back in display order and not in the order the items were added.
    for (const char* id : {"i1", "i3", "i5", "i6", "i2"})
        store->display().toggleCompare(QString::fromUtf8(id));
    EXPECT_EQ(store->compareSelection().size(), 4);
    EXPECT_EQ(ids(store->display().compareAssets()), (QStringList{"i6", "i5", "i3", "i1"}));
    // Toggling an item that is already compared takes it out, which leaves i1, i5 and i6.
    store->display().toggleCompare(QStringLiteral("i3"));
    store->setSelection(Sel::folder(QStringLiteral("F2"))); // only i1 displayed; others still resolve
    // Compared items survive a change of source. The displayed i1 comes first; the test leaves the
    // order of the other two open.
    QStringList compared = ids(store->display().compareAssets());
    ASSERT_EQ(compared.size(), 3);
    EXPECT_EQ(compared.first(), QStringLiteral("i1"));

    store->setSelection(Sel::all());
    // Nothing is selected in this test so far, so the preview falls back to the first displayed
    // item, i6.
    store->display().previewSelected();
    EXPECT_EQ(store->previewAssetID(), QStringLiteral("i6"));
    int presents = 0;
    // Connected after the first preview, so the count covers the second call alone. Asking again
    // for the item already previewed must still request that the preview be presented.
    QObject::connect(store.get(), &LibraryStore::previewPresentRequested, [&] { ++presents; });
    store->display().previewSelected();
    EXPECT_EQ(presents, 1);
    store->itemSelection().selectSingle(QStringLiteral("i4")); // the open preview follows without raising
    EXPECT_EQ(store->previewAssetID(), QStringLiteral("i4"));
    EXPECT_FALSE(store->previewShouldRaise());
    write(*store, [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM asset WHERE id = 'i4'")); });
    store->reloadAll();
    // The previewed record is gone after the reload, so the preview id is cleared and no longer
    // names a missing item.
    EXPECT_FALSE(store->previewAssetID());
}

// The settings file starts without the "defaultBackgroundMoved1" marker, so the first start
// replaces the stored background FBFAF8 with F4F6F9. The marker is set by then, so the same colour
// chosen later survives the next start.
TEST_F(StoreTest, AppearancePreferencesAreWrittenBack) {
    {
        QSettings prefs(settingsPath(), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("lightBackgroundHex"), QStringLiteral("FBFAF8"));
        prefs.setValue(QStringLiteral("forcedScheme"), QStringLiteral("Dark"));
        prefs.setValue(QStringLiteral("canvasBackground"), QStringLiteral("grid"));
    }
    auto store = makeStore();
    EXPECT_EQ(store->lightBackgroundHex(), QStringLiteral("F4F6F9"));
    // The stored word "Dark" is not accepted as a scheme, so the store starts with none forced.
    // The canvas background is a valid value and is kept.
    EXPECT_FALSE(store->forcedScheme());
    EXPECT_EQ(store->canvasBackground(), QStringLiteral("grid"));
    store->appearance().setForcedScheme(ColorScheme::dark);
    store->appearance().setLightBackgroundHex(QStringLiteral("FBFAF8")); // picked later: kept
    // The first store has to be gone before the next one opens the same library and settings, so
    // that this is a real restart and not a second copy.
    store.reset();

    store = makeStore();
    EXPECT_EQ(store->lightBackgroundHex(), QStringLiteral("FBFAF8"));
    EXPECT_EQ(store->forcedScheme(), ColorScheme::dark);
    // Resetting the theme removes the forced scheme and writes the default light background. The
    // canvas background is not part of the theme and keeps "grid".
    store->appearance().resetThemeToDefaults();
    // Setting no accent has to remove the key, not store an empty value under it.
    store->appearance().setAccentHex(std::nullopt);
    QSettings prefs(settingsPath(), QSettings::IniFormat);
    EXPECT_FALSE(prefs.contains(QStringLiteral("forcedScheme")));
    EXPECT_FALSE(prefs.contains(QStringLiteral("accentHex")));
    EXPECT_EQ(prefs.value(QStringLiteral("lightBackgroundHex")).toString(), QStringLiteral("F4F6F9"));
    EXPECT_EQ(prefs.value(QStringLiteral("canvasBackground")).toString(), QStringLiteral("grid"));
    EXPECT_EQ(AppearancePrefs::accentPresets().size(), 8u);
    EXPECT_EQ(AppearancePrefs::lightBackgrounds()[1].hex, QStringLiteral("F4F6F9"));
}

} // namespace

namespace {

TEST_F(StoreTest, PatchedItemsReplaceTheirLoadedRecord) {
    auto store = makeStore();
    seed(*store);
    const AssetPtr before = store->findAsset(QStringLiteral("i3"));
    // The patch function works on a record that takes the place of the loaded one, instead of
    // changing the record others hold. The return value tells whether the id was loaded, and for
    // an unknown id it is false.
    EXPECT_TRUE(store->patchLoadedAsset(QStringLiteral("i3"), [](Asset& a) { a.rating = 1; }));
    EXPECT_FALSE(store->patchLoadedAsset(QStringLiteral("nope"), [](Asset&) {}));
    EXPECT_EQ(before->rating, 5); // a holder of the old record keeps its snapshot
    EXPECT_EQ(store->findAsset(QStringLiteral("i3"))->rating, 1);
    // The new rating must show in the displayed list right away, before another display pass has
    // run.
    auto shown = std::find_if(store->displayedAssets().begin(), store->displayedAssets().end(),
                              [](const AssetPtr& a) { return a->id == QLatin1String("i3"); });
    ASSERT_NE(shown, store->displayedAssets().end());
    EXPECT_EQ((*shown)->rating, 1);

    // The next pass sees the patched rating, not the one it saw before.
    AssetFilter rated;
    rated.minRating = 3;
    store->setActiveFilter(rated);
    // Runs the pass at once, so the test need not wait for the debounce started by the setter.
    store->refreshDisplayed();
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i5", "i1"}));
    // i1 falls from 4 to 0 and leaves, while i3 rises to 3, just reaching the minimum, and joins.
    // A pass that reused values from before the patches would still show i5 and i1.
    store->patchLoadedAsset(QStringLiteral("i1"), [](Asset& a) { a.rating = 0; });
    store->patchLoadedAsset(QStringLiteral("i3"), [](Asset& a) { a.rating = 3; });
    store->refreshDisplayed();
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i5", "i3"}));
    // A changed name has to reach whatever the search matches against, so that "moon" finds i5
    // under its new name. The rating filter from before is still active, and i5 passes it with 5.
    store->patchLoadedAsset(QStringLiteral("i5"), [](Asset& a) { a.name = QStringLiteral("Moonrise"); });
    store->setSearchText(QStringLiteral("moon"));
    store->refreshDisplayed();
    EXPECT_EQ(ids(store->displayedAssets()), QStringList{"i5"});
}

} // namespace

namespace {

// The lists the store hands out name loaded records by place. One kept across items added in place,
// items removed and a full reload still names the items it named (not whatever moved into their
// places), and one kept across an edit shows the edited item where it was.
TEST_F(StoreTest, ListsHandedOutKeepNamingTheirItemsWhileRecordsChange) {
    auto store = makeStore();
    seed(*store);
    const QStringList all{"i6", "i5", "i4", "i3", "i2", "i1"};
    // These are copies of the lists, not references into the store, so they can be compared later
    // with what they held at this point.
    const ItemList shownAtFirst = store->displayedAssets();
    const ItemList listedAtFirst = store->assets();
    ASSERT_EQ(ids(shownAtFirst), all);

    store->patchLoadedAsset(QStringLiteral("i4"), [](Asset& a) { a.rating = 2; });
    // i4 is at position 2 in i6, i5, i4. Through a list the new rating is visible, unlike through
    // an AssetPtr taken earlier, which keeps the old record.
    EXPECT_EQ(shownAtFirst[2]->id, QStringLiteral("i4"));
    EXPECT_EQ(shownAtFirst[2]->rating, 2);

    write(*store, [](sql::Connection& c) {
        Asset a = test::makeAsset(QStringLiteral("i7"), QStringLiteral("Newest"));
        // Later than the import times of the seeded items, so i7 belongs at the front and the
        // positions of the others shift by one.
        a.importedAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        a.insert(c);
    });
    // Adds the row without a full reload. The caller writes the row first, since the store is
    // given nothing but the id.
    store->recordsAdded({QStringLiteral("i7")});
    const ItemList shownAfterAdding = store->displayedAssets();
    EXPECT_EQ(ids(shownAfterAdding), QStringList{"i7"} + all);
    EXPECT_EQ(ids(store->assets()), QStringList{"i7"} + all);

    write(*store, [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM asset WHERE id IN ('i5', 'i2')")); });
    // i5 and i2 lie in the middle of the list, so the items after them move up. Lists copied
    // earlier must not follow that shift.
    store->recordsRemoved({QStringLiteral("i5"), QStringLiteral("i2")});
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i7", "i6", "i4", "i3", "i1"}));
    EXPECT_EQ(ids(store->assets()), (QStringList{"i7", "i6", "i4", "i3", "i1"}));

    store->reloadAll();
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i7", "i6", "i4", "i3", "i1"}));
    store->patchLoadedAsset(QStringLiteral("i6"), [](Asset& a) { a.rating = 4; });
    EXPECT_EQ(store->displayedAssets()[1]->rating, 4);

    for (const auto& [list, expected] : {std::pair{&shownAtFirst, all}, {&listedAtFirst, all},
                                        {&shownAfterAdding, QStringList{"i7"} + all}}) {
        EXPECT_EQ(ids(*list), expected);
        // Walks the iterators as well, since their range has to agree with the size even after the
        // store's own records have changed.
        EXPECT_EQ(std::distance(list->begin(), list->end()), qsizetype(expected.size()));
    }
    // Records read again are new records: the edit after the reload is not in the lists kept before it.
    EXPECT_EQ(shownAtFirst[0]->rating, 0);
}

// "All Items" and a list shown without a search share their handles with the lists handed out. Items
// added and removed while another source is shown (as many as before) and a search typed and cleared
// must not leave a list naming the items of before.
TEST_F(StoreTest, AllItemsAfterChangesElsewhereListsEveryItemOnce) {
    auto store = makeStore();
    seed(*store);
    const ItemList allAtFirst = store->assets();
    // While F2 is shown, i7 is added and i5 removed, so the library has 6 items before and after.
    // A list reused because its length still fits would name i5 and lack i7.
    store->setSelection(Sel::folder(QStringLiteral("F2")));
    write(*store, [](sql::Connection& c) {
        Asset a = test::makeAsset(QStringLiteral("i7"), QStringLiteral("Newest"));
        a.importedAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        a.insert(c);
        c.execute(QStringLiteral("DELETE FROM asset WHERE id = 'i5'"));
    });
    store->recordsAdded({QStringLiteral("i7")});
    store->recordsRemoved({QStringLiteral("i5")});
    store->setSelection(Sel::all());
    const QStringList now{"i7", "i6", "i4", "i3", "i2", "i1"};
    EXPECT_EQ(ids(store->assets()), now);
    EXPECT_EQ(ids(store->displayedAssets()), now);

    store->setSearchText(QStringLiteral("item"));
    // "item" matches i4 "item 2" and i3 "item 10". Waiting for the size instead of the signal
    // makes sure that the narrowed list itself has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return store->displayedAssets().size() == 2; }));
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i4", "i3"}));
    store->setSearchText(QString());
    ASSERT_TRUE(test::waitUntil([&] { return store->displayedAssets().size() == 6; }));
    EXPECT_EQ(ids(store->displayedAssets()), now);
    // A patch followed by a removal checks that the two kinds of change work together: i3 keeps
    // its place while i6 goes.
    store->patchLoadedAsset(QStringLiteral("i3"), [](Asset& a) { a.name = QStringLiteral("Renamed"); });
    write(*store, [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM asset WHERE id = 'i6'")); });
    store->recordsRemoved({QStringLiteral("i6")});
    EXPECT_EQ(ids(store->assets()), (QStringList{"i7", "i4", "i3", "i2", "i1"}));
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i7", "i4", "i3", "i2", "i1"}));
    // Leaving for another source and coming back rebuilds the shown list, which has to match the
    // one kept up to date in place.
    store->setSelection(Sel::folder(QStringLiteral("F2")));
    store->setSelection(Sel::all());
    EXPECT_EQ(ids(store->displayedAssets()), (QStringList{"i7", "i4", "i3", "i2", "i1"}));
    // The list copied at the start still names i5 and i6, although both have been removed since.
    EXPECT_EQ(ids(allAtFirst), (QStringList{"i6", "i5", "i4", "i3", "i2", "i1"}));
}

} // namespace

namespace {

TEST_F(StoreTest, DeleteKeyRemovesFromTheCollectionOrAsksToDeleteWithControl) {
    auto store = makeStore();
    seed(*store);
    store->itemSelection().selectSingle(QStringLiteral("i6"));
    store->itemSelection().deleteKeyPressed(Qt::NoModifier); // "All Items": nothing happens
    EXPECT_FALSE(store->pendingDelete());
    EXPECT_EQ(store->allCount(), 6);

    store->setSelection(Sel::folder(QStringLiteral("F2")));
    store->itemSelection().selectSingle(QStringLiteral("i1"));
    // In a collection the plain key takes i1 out of F2 and leaves the item in the library: the
    // membership count falls to 0 while the total stays 6.
    store->itemSelection().deleteKeyPressed(Qt::NoModifier);
    const auto members = store->db()->dbQueue().read([](sql::Connection& c) {
        return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId = 'F2'"))
            .value_or(-1);
    });
    EXPECT_EQ(members, 0);
    EXPECT_EQ(store->allCount(), 6);

    store->setSelection(Sel::all());
    store->itemSelection().selectSingle(QStringLiteral("i6"));
    store->itemSelection().deleteKeyPressed(Qt::ControlModifier);
    // With Control the request is only recorded as a pending delete, which leaves room to ask
    // before anything is removed.
    ASSERT_TRUE(store->pendingDelete());
}

} // namespace

namespace {

TEST_F(StoreTest, ANewToastReplacesTheShownOneAndRestartsItsClock) {
    auto store = makeStore();
    int changes = 0;
    QObject::connect(store.get(), &LibraryStore::toastChanged, [&] { ++changes; });
    // Both toasts are shown without returning to the event loop, so the first is still up when the
    // second replaces it.
    store->showToast(QStringLiteral("first"));
    store->showToast(QStringLiteral("second"));
    EXPECT_EQ(store->toast(), QStringLiteral("second"));
    // If the first toast's timer were still running, it could clear the second toast early or add
    // another change to the count.
    ASSERT_TRUE(test::waitUntil([&] { return !store->toast(); }));
    EXPECT_EQ(changes, 3); // shown, replaced, cleared once: the first clearing never ran
}

} // namespace
