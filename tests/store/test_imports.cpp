// Importing dropped and chosen files and folders through the store: collections made for a folder
// tree, items already in the library, the summary toasts word for word, and the busy counters.
#include "OrganiseFixture.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "session/CatalogRebuild.h"
#include "store/FileChooser.h"
#include "store/StoreImports.h"
#include "support/SeededImages.h"

#include <QImage>

#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

// Drives imports against a library on disk: a test writes files into a temporary source directory,
// drops paths on the store, waits for the pass to end, then compares the toast with the catalog's
// rows. The pass runs on the session's import queue, so results may be read only once the
// in-flight flag has cleared. The collection selected at the moment of the drop decides where
// items and new collections go, which is why tests select before importing. The later tests call
// the functions of ImportPass directly, with paths and tallies made by hand.
class ImportTest : public OrganiseTest {
protected:
    QTemporaryDir source;

    QString src(const QString& relative) const { return source.filePath(relative); }

    // A small PNG whose content depends on `seed`, so every file is a different item.
    QString png(const QString& relative, int seed) {
        // Writing to a path already used, with another seed, changes that file's content;
        // KnownPathsAreComparedByContent relies on this.
        return writeSeededPng(src(relative), seed);
    }

    // mkpath also makes the missing parents, so "Empty2/inner" creates both levels.
    void dir(const QString& relative) { QDir().mkpath(src(relative)); }

    // Runs one import and waits for its summary.
    void import(const QStringList& paths) {
        const QString before = toast();
        store->imports().importURLs(paths);
        // A timeout leaves this helper only, not the calling test, whose own checks still run
        // afterwards.
        ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }, 60000));
        (void)before;
    }

    qint64 items() { return count(QStringLiteral("SELECT count(*) FROM asset")); }
    // Expects a name used once in the library, as the query neither orders the rows nor looks at
    // the parent.
    QString folderId(const QString& name) {
        return text(QStringLiteral("SELECT id FROM folder WHERE name = ?"), {name});
    }
    // Sorted by name, so a comparison does not depend on the order of linking; an item's name is
    // its file name without the extension.
    QStringList membersOf(const QString& collection) {
        return texts(QStringLiteral("SELECT a.name FROM collectionItem ci JOIN asset a ON a.id = ci.assetId "
                                    "WHERE ci.collectionId = ? ORDER BY a.name"),
                     {collection});
    }
};

TEST_F(ImportTest, FolderTreeBecomesNestedCollectionsAndASecondImportAddsNothing) {
    addFolder(QStringLiteral("T"), QStringLiteral("Target"));
    store->loadFolders();
    // The selection makes T the parent of the collection created for the dropped folder.
    store->setSelection(Sel::folder(QStringLiteral("T")));
    png(QStringLiteral("A/1.png"), 1);
    png(QStringLiteral("A/B/2.png"), 2);
    dir(QStringLiteral("A/Empty"));
    png(QStringLiteral("A/.hidden.png"), 3);

    import({src(QStringLiteral("A"))});
    // The 2 are 1.png and 2.png; the hidden file is left out without being reported as skipped or
    // failed.
    EXPECT_EQ(toast(), QStringLiteral("Imported 2 files"));
    EXPECT_EQ(items(), 2);
    const QString a = folderId(QStringLiteral("A"));
    const QString b = folderId(QStringLiteral("B"));
    // The dropped folder itself becomes a collection below T, rather than its contents being
    // poured into T.
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM folder WHERE id = ?"), {a}), QStringLiteral("T"));
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM folder WHERE id = ?"), {b}), a);
    // Folders without files below the top still get their collection.
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM folder WHERE name = 'Empty'")), a);
    // A collection holds just the files directly in its folder, so item 2 appears under B and not
    // under A.
    EXPECT_EQ(membersOf(a), QStringList{QStringLiteral("1")});
    EXPECT_EQ(membersOf(b), QStringList{QStringLiteral("2")});
    EXPECT_TRUE(membersOf(QStringLiteral("T")).isEmpty());
    // Board files of the touched collections were written.
    EXPECT_TRUE(QFile::exists(boardPath(a)));
    EXPECT_TRUE(QFile::exists(boardPath(b)));
    EXPECT_FALSE(store->imports().isImporting());

    import({src(QStringLiteral("A"))});
    EXPECT_EQ(toast(), QStringLiteral("Nothing new to import (already in the library)"));
    EXPECT_EQ(items(), 2);
    // The 4 are T, A, B and Empty: the second import found the existing collections and made no
    // duplicates.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM folder")), 4);
}

// A folder of small files is walked faster than the clock ticks, so items share their import stamp.
// They show in one order: the one the import added them in, after the library is read again (as at the
// next start) and after the catalog was rebuilt from the items' files.
TEST_F(ImportTest, ItemsOfOneMillisecondKeepTheirOrderThroughARestartAndARebuild) {
    for (int i = 0; i < 40; ++i)
        png(QStringLiteral("Many/%1.png").arg(i, 2, 10, QLatin1Char('0')), 200 + i);
    import({src(QStringLiteral("Many"))});
    auto shown = [&] {
        QStringList ids;
        for (const AssetPtr& item : store->displayedAssets())
            ids << item->id;
        // Ids are compared, not names, so the rebuild has to bring back the same ids as well as
        // the same order.
        return ids;
    };
    const QStringList imported = shown();
    ASSERT_EQ(imported.size(), 40);
    // At least one item needs a nonzero importOrder, or the comparisons below would never test how
    // equal stamps are ordered.
    EXPECT_GT(count(QStringLiteral("SELECT count(*) FROM asset WHERE importOrder > 0")), 0);

    // Drops the order held in memory, so it has to come from the catalog's rows.
    store->reloadAll();
    EXPECT_EQ(shown(), imported);

    // The store must let go of the database before its files are deleted; an open connection would
    // go on using the removed files.
    store.reset();
    // SQLite's -wal and -shm files belong to the main file and go with it. The items' own files
    // stay, as the rebuild reads them.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(options.libraryPath + QStringLiteral("/library.sqlite") + QLatin1String(suffix));
    store = std::make_unique<LibraryStore>(options);
    ASSERT_EQ(CatalogRebuild::rebuildItems(*store->db(), {}).inserted, 40);
    store->reloadAll();
    // The catalog was deleted, so the order among equal stamps must also be kept in the items'
    // files.
    EXPECT_EQ(shown(), imported);
}

TEST_F(ImportTest, ExistingFilesAreLinkedToTheCollectionOfTheirLevel) {
    const QString one = png(QStringLiteral("Set/one.png"), 11);
    const QString two = png(QStringLiteral("Set/Sub/two.png"), 12);
    import({one, two}); // into no collection
    EXPECT_EQ(toast(), QStringLiteral("Imported 2 files"));

    addFolder(QStringLiteral("T"), QStringLiteral("Target"));
    store->loadFolders();
    store->setSelection(Sel::folder(QStringLiteral("T")));
    // The one new file in the tree; one.png and two.png are already items, which gives 1 imported
    // and 2 existing.
    png(QStringLiteral("Set/three.png"), 13);
    import({src(QStringLiteral("Set"))});
    // Existing files join the collection of the folder that holds them; the summary names the
    // dropped folder's collection.
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file; added 2 existing items to Set"));
    // The toast names Set alone, yet its count of 2 covers both levels: one.png joined Set and
    // two.png joined Sub.
    EXPECT_EQ(membersOf(folderId(QStringLiteral("Set"))),
              (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    EXPECT_EQ(membersOf(folderId(QStringLiteral("Sub"))), QStringList{QStringLiteral("two")});
}

TEST_F(ImportTest, SummaryToastsOfSingleDrops) {
    addFolder(QStringLiteral("T"), QStringLiteral("Target"));
    store->loadFolders();
    // T exists but is not selected, so dropping this file again links nothing and the toast says
    // there is nothing new.
    const QString known = png(QStringLiteral("known.png"), 21);
    import({known});
    ASSERT_EQ(toast(), QStringLiteral("Imported 1 file"));

    dir(QStringLiteral("Empty"));
    dir(QStringLiteral("Empty2/inner"));
    dir(QStringLiteral("Only hidden"));
    png(QStringLiteral("Only hidden/.x.png"), 22);
    // A folder named like an app is skipped as one package; icon.png inside it is neither imported
    // nor counted.
    dir(QStringLiteral("Tool.app/Contents"));
    png(QStringLiteral("Tool.app/Contents/icon.png"), 23);

    struct Case {
        QStringList paths;
        QString toast;
    };
    // The cases share one library because none of them adds an item or a collection, which the
    // counts after the loop confirm.
    const std::vector<Case> cases{
        {{src(QStringLiteral("Empty"))}, QStringLiteral("No files found in “Empty”")},
        {{src(QStringLiteral("Empty2"))}, QStringLiteral("No files found in “Empty2”")},
        {{src(QStringLiteral("Only hidden"))}, QStringLiteral("No files found in “Only hidden”")},
        {{src(QStringLiteral("Empty")), src(QStringLiteral("Empty2"))},
         QStringLiteral("No files found in 2 folders")},
        {{src(QStringLiteral("Empty")), known},
         QStringLiteral("Nothing new to import (already in the library); no files found in “Empty”")},
        {{src(QStringLiteral("Tool.app"))},
         QStringLiteral("Skipped 1 package (apps and bundles can’t be imported)")},
        {{root()}, QStringLiteral("Nothing new to import (already in the library)")},
        {{root() + QStringLiteral("/boards")},
         QStringLiteral("Nothing new to import (already in the library)")},
        {{src(QStringLiteral("gone.png"))}, QStringLiteral("Couldn’t import 1 file")},
    };
    for (const Case& c : cases) {
        // Several cases in a row expect the same text, so the toast is overwritten first;
        // otherwise a case that showed nothing would pass on the previous message.
        store->showToast(QStringLiteral("-"));
        import(c.paths);
        EXPECT_EQ(toast(), c.toast) << c.paths.join(u',').toStdString();
    }
    EXPECT_EQ(items(), 1);
    // Just T. A dropped folder without files gets no collection, unlike an empty folder inside a
    // tree that has some.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM folder")), 1);

    // A file whose ingest fails is counted beside the ones imported.
    import({png(QStringLiteral("new.png"), 24), src(QStringLiteral("vanished.png"))});
    // A failure beside a success is worded differently from a failure alone, which reads "Couldn’t
    // import 1 file".
    EXPECT_EQ(toast(), QStringLiteral("Imported 1; 1 couldn’t be read"));

    // An empty list does nothing at all.
    store->showToast(QStringLiteral("-"));
    // Called directly and not through import(), since no pass should start and there is nothing to
    // wait for.
    store->imports().importURLs({});
    EXPECT_EQ(toast(), QStringLiteral("-"));
    EXPECT_FALSE(store->imports().isImporting());
}

TEST_F(ImportTest, AnOriginalDroppedFromInsideTheLibraryAddsItsItem) {
    import({png(QStringLiteral("inside.png"), 31)});
    const QString id = text(QStringLiteral("SELECT id FROM asset"));
    // The library's copy lies in a folder named by the item's id, so this path is inside the
    // library and belongs to one item.
    const QString original = root() + QStringLiteral("/assets/") + id + QStringLiteral("/original.png");
    ASSERT_TRUE(QFile::exists(original));

    import({original}); // no collection selected: nothing happens
    EXPECT_EQ(toast(), QStringLiteral("Nothing new to import (already in the library)"));

    addFolder(QStringLiteral("T"), QStringLiteral("Picks"));
    store->loadFolders();
    store->setSelection(Sel::folder(QStringLiteral("T")));
    import({original});
    // The same drop as before, but with a collection selected it links the item; the toast shows
    // the collection's name, not its id T.
    EXPECT_EQ(toast(), QStringLiteral("Added 1 existing item to Picks"));
    import({root() + QStringLiteral("/library.sqlite")}); // elsewhere in the library: links nothing
    EXPECT_EQ(toast(), QStringLiteral("Nothing new to import (already in the library)"));
    EXPECT_EQ(items(), 1);
}

TEST_F(ImportTest, KnownPathsAreComparedByContent) {
    const QString file = png(QStringLiteral("photo.png"), 41);
    import({file, file}); // the same file twice in one drop makes one item
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file"));
    png(QStringLiteral("photo.png"), 42); // changed since: a new item
    import({file});
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file"));
    QFile::copy(file, src(QStringLiteral("copy.png"))); // same content at a new path: a new item
    import({src(QStringLiteral("copy.png"))});
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file"));
    // Two items come from photo.png, with seeds 41 and 42, and one from copy.png, which also holds
    // the content of seed 42.
    EXPECT_EQ(items(), 3);

    // A path matching two items links the one whose content matches the file now.
    addFolder(QStringLiteral("T"), QStringLiteral("Picks"));
    store->loadFolders();
    store->setSelection(Sel::folder(QStringLiteral("T")));
    import({file});
    // The item from copy.png has the same content but another source path, so it is not linked and
    // the count stays at 1.
    EXPECT_EQ(toast(), QStringLiteral("Added 1 existing item to Picks"));
    const QString hash = ImportService::sha256(file);
    // The list must hold exactly one hash: the older item of this path would add a different one,
    // and the copy would add the same one twice.
    EXPECT_EQ(texts(QStringLiteral(
                  "SELECT a.contentHash FROM collectionItem ci JOIN asset a ON a.id = ci.assetId")),
              QStringList{hash});
}

TEST_F(ImportTest, LinksAndLoopsInsideATreeAreNotFollowed) {
    png(QStringLiteral("Tree/a.png"), 51);
    png(QStringLiteral("Outside/b.png"), 52);
    // Resolves to the folder that holds Tree, so following it would lead back into Tree and also
    // reach Outside.
    ASSERT_EQ(::symlink("..", QFile::encodeName(src(QStringLiteral("Tree/up"))).constData()), 0);
    // Following this link would import b.png and raise the count to 2.
    ASSERT_EQ(::symlink(QFile::encodeName(src(QStringLiteral("Outside/b.png"))).constData(),
                        QFile::encodeName(src(QStringLiteral("Tree/b-link.png"))).constData()),
              0);
    // Even an empty folder counts as a package here; its name decides, not its contents.
    dir(QStringLiteral("Tree/Kit.bundle"));
    import({src(QStringLiteral("Tree"))});
    EXPECT_EQ(toast(),
              QStringLiteral("Imported 1 file; skipped 1 package (apps and bundles can’t be imported)"));
    EXPECT_EQ(items(), 1);
}

TEST_F(ImportTest, AFolderHoldingTheLibraryIsWalkedWithoutIt) {
    // A library inside the dropped folder: made by a second store on the same machine.
    QTemporaryDir outer;
    png(QStringLiteral("unused.png"), 60);
    options.libraryPath = outer.filePath(QStringLiteral("Lib"));
    // The fixture's first store is closed before another is opened on the new path.
    store.reset();
    store = std::make_unique<LibraryStore>(options);
    ASSERT_NE(store->db(), nullptr);
    QFile::copy(src(QStringLiteral("unused.png")), outer.filePath(QStringLiteral("top.png")));
    // The second argument is the library to leave out, passed in resolved form; top.png is what
    // makes the answer true.
    ASSERT_TRUE(ImportPass::folderHasFiles(outer.path(), ImportPass::resolvedPath(root())));
    import({outer.path()});
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file"));
    EXPECT_EQ(items(), 1);
    // Only the library below it: nothing to find.
    QFile::remove(outer.filePath(QStringLiteral("top.png")));
    // The library now holds an imported item, yet its files do not count as files of the outer
    // folder.
    EXPECT_FALSE(ImportPass::folderHasFiles(outer.path(), ImportPass::resolvedPath(root())));
}

TEST_F(ImportTest, UnreadableFoldersAreSkippedAndSaid) {
    // Root ignores permission bits and could read the locked folder, so the expected skip would
    // not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions don't keep root out";
    png(QStringLiteral("Mixed/ok.png"), 71);
    png(QStringLiteral("Mixed/Locked/no.png"), 72);
    ::chmod(QFile::encodeName(src(QStringLiteral("Mixed/Locked"))).constData(), 0);
    import({src(QStringLiteral("Mixed"))});
    ::chmod(QFile::encodeName(src(QStringLiteral("Mixed/Locked"))).constData(), 0700);
    // The folder's permissions are already restored, which lets the temporary directory delete the
    // tree afterwards.
    EXPECT_EQ(toast(), QStringLiteral("Imported 1 file; skipped 1 folder that couldn’t be read"));
}

TEST_F(ImportTest, ViewOnlyRefusesAndBusyCountersStayBalanced) {
    const QString file = png(QStringLiteral("x.png"), 81);
    int importSignals = 0;
    int busySignals = 0;
    QObject::connect(store.get(), &LibraryStore::importInFlightChanged, [&] { ++importSignals; });
    QObject::connect(store.get(), &LibraryStore::isImportingChanged, [&] { ++busySignals; });
    store->enterViewOnly(LibraryStore::ViewOnlyReason::openInOtherCopy);
    const int refusals = store->viewOnlyRefusals();
    store->imports().importURLs({file});
    // Compared with the count taken after entering view-only, so a refusal counted before the drop
    // does not matter.
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 1);
    EXPECT_EQ(toast(), ViewOnly::toastText(LibraryStore::ViewOnlyReason::openInOtherCopy));
    // The refusal comes before the import counter is touched, so nothing needs to be undone.
    EXPECT_EQ(importSignals, 0);
    store->setViewOnlyReason(std::nullopt);

    store->imports().importURLs({file});
    // Both flags are already set when importURLs returns, before any result of the pass is known.
    EXPECT_TRUE(store->imports().importInFlight());
    EXPECT_TRUE(store->imports().isImporting());
    ASSERT_TRUE(waitUntil([&] { return !store->imports().isImporting(); }, 60000));
    // One signal for the start and one for the end; the refused drop added none.
    EXPECT_EQ(importSignals, 2);
    EXPECT_EQ(busySignals, 2);
    // Counters never go below zero; every change is republished.
    store->imports().endImportBusy();
    // The call above had no matching start, so a plain decrement would leave -1 here.
    EXPECT_EQ(store->imports().importBusyCount(), 0);
    EXPECT_EQ(store->imports().busyCount(), 0);
    // The third signal comes from that extra call, although the count stayed at 0.
    EXPECT_EQ(importSignals, 3);
}

TEST_F(ImportTest, AnImportStoppedByViewOnlySaysSo) {
    for (int i = 0; i < 6; ++i)
        png(QStringLiteral("Many/%1.png").arg(i), 90 + i);
    // The pass waits behind this job until the library has turned view-only.
    std::promise<void> go;
    // A shared future can be copied, and so can the job that captures it.
    std::shared_future<void> ready = go.get_future().share();
    store->session()->post(LibrarySession::Queue::import, [ready] { ready.wait(); });
    store->imports().importURLs({src(QStringLiteral("Many"))});
    // Must come after importURLs, which would otherwise refuse the drop outright, and before the
    // queue is released, or files could be imported first.
    store->enterViewOnly(LibraryStore::ViewOnlyReason::moved);
    // Without this the blocked job never ends and the wait below times out.
    go.set_value();
    ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }, 60000));
    EXPECT_EQ(toast(), QStringLiteral("Import stopped — this library was moved or renamed while open"));
    // The library turned view-only before the pass could begin, so not even the first of the 6
    // files was added.
    EXPECT_EQ(items(), 0);
}

TEST_F(ImportTest, TheOpenPanelsAskForFilesOrFoldersAndImportTheChoice) {
    // Stands in for the panel: it keeps the request for comparison and answers within the call, so
    // no dialog is needed.
    struct Chooser : FileChooser {
        Request asked;
        QStringList answer;
        void choose(const Request& request, Chosen chosen) override {
            asked = request;
            chosen(answer);
        }
    } chooser;
    store->imports().setFileChooser(&chooser);
    chooser.answer = {png(QStringLiteral("picked.png"), 99)};
    store->imports().chooseAndImport();
    // The first field tells the two panels apart, false for files and true for folders; the other
    // two are the same for both.
    EXPECT_EQ(chooser.asked, (FileChooser::Request{false, true, QStringLiteral("Import")}));
    ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }, 60000));
    EXPECT_EQ(items(), 1);

    // An empty answer must start no import, so the flag is checked at once without waiting.
    chooser.answer = {};
    store->imports().chooseAndImportFolder();
    EXPECT_EQ(chooser.asked, (FileChooser::Request{true, true, QStringLiteral("Import")}));
    EXPECT_FALSE(store->imports().importInFlight());
}

// ---- The pass's pieces on their own ----------------------------------------------------------------

TEST(ImportPassPieces, NamesSortByScalarValuesOfTheirComposedForm) {
    QStringList names{QStringLiteral("b.png"), QStringLiteral("A.png"), QStringLiteral("a.png"),
                      QStringLiteral("10.png"), QStringLiteral("9.png")};
    ImportPass::sortNames(names);
    // Names compare character by character, not as numbers: "1" comes before "9", so 10.png
    // precedes 9.png, and capitals precede small letters.
    EXPECT_EQ(names, (QStringList{QStringLiteral("10.png"), QStringLiteral("9.png"), QStringLiteral("A.png"),
                                  QStringLiteral("a.png"), QStringLiteral("b.png")}));
    // U+1F600 (a surrogate pair in UTF-16) sorts after U+FF21 by scalar value, not before it.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // In UTF-16 the emoji begins with 0xD83D, below 0xFF21, so comparing code units would put it
    // first; its scalar value 0x1F600 is the larger.
    const QString fullwidthA = QString::fromUcs4(U"\uFF21");
    EXPECT_TRUE(ImportPass::nameLess(fullwidthA, emoji));
    EXPECT_FALSE(ImportPass::nameLess(emoji, fullwidthA));
    // Canonically equivalent names are equal (the sort keeps their order).
    const QString composed = QString::fromUcs4(U"\u00E9");
    const QString decomposed = QString::fromUcs4(U"e\u0301");
    EXPECT_FALSE(ImportPass::nameLess(composed, decomposed));
    EXPECT_FALSE(ImportPass::nameLess(decomposed, composed));
    QStringList equal{decomposed, composed};
    ImportPass::sortNames(equal);
    // QString equality does not normalise, so this also shows that each name keeps its own
    // spelling.
    EXPECT_EQ(equal, (QStringList{decomposed, composed}));
}

TEST(ImportPassPieces, PathRelations) {
    using O = ImportPass::Overlap;
    const QString lib = QStringLiteral("/data/Lib");
    EXPECT_EQ(ImportPass::overlap(QStringLiteral("/data/Lib/"), lib), O::same);
    EXPECT_EQ(ImportPass::overlap(QStringLiteral("/data/Lib/assets/x"), lib), O::folderInsideLibrary);
    EXPECT_EQ(ImportPass::overlap(QStringLiteral("/data"), lib), O::libraryInsideFolder);
    // "/data/Library" begins with the text "/data/Lib" but is a sibling, so a plain prefix test
    // would be wrong.
    EXPECT_EQ(ImportPass::overlap(QStringLiteral("/data/Library"), lib), O::none);
    EXPECT_TRUE(ImportPass::isUnder(QStringLiteral("/a/b"), QStringLiteral("/a/")));
    EXPECT_FALSE(ImportPass::isUnder(QStringLiteral("/ab"), QStringLiteral("/a")));
}

TEST(ImportPassPieces, SummaryToastParts) {
    ImportPass::Tallies t;
    auto toast = [&](qsizetype dropped = 1) {
        // Looks up a collection's name by id; no value means that the name cannot be found.
        return ImportPass::summaryToast(t, dropped, [](const QString& id) -> std::optional<QString> {
            if (id == QLatin1String("known")) return QStringLiteral("Mood");
            return std::nullopt;
        });
    };
    t.imported = 3;
    t.linked = {2, {QStringLiteral("known")}};
    EXPECT_EQ(toast(), QStringLiteral("Imported 3 files; added 2 existing items to Mood"));
    t.linked.collections = {QStringLiteral("gone")};
    // One collection without a name falls back to "the collection".
    EXPECT_EQ(toast(), QStringLiteral("Imported 3 files; added 2 existing items to the collection"));
    t.linked.collections = {QStringLiteral("known"), QStringLiteral("gone")};
    // With two collections the toast gives their number, even though one of the names is known.
    EXPECT_EQ(toast(), QStringLiteral("Imported 3 files; added 2 existing items to 2 collections"));
    t.linked = {};
    t.packages = 2;
    t.emptyFolders = {QStringLiteral("E")};
    // The imported count of 3 remains, as only the linked part was cleared. Parts are joined by
    // semicolons in a fixed order.
    EXPECT_EQ(toast(3), QStringLiteral("Imported 3 files; skipped 2 packages (apps and bundles can’t be "
                                       "imported); no files found in “E”"));
    t = {};
    t.failed = 2;
    EXPECT_EQ(toast(), QStringLiteral("Couldn’t import 2 files"));
    t = {};
    t.linked = {1, {}};
    // The same words began in lower case after an imported part; the first part of a toast gets
    // the capital.
    EXPECT_EQ(toast(), QStringLiteral("Added 1 existing item to the collection"));
    t = {};
    t.loopedFolders = 1;
    EXPECT_EQ(toast(), QStringLiteral("Skipped 1 folder that led back into the tree"));
}

TEST_F(ImportTest, FindOrCreateFolderGoesAfterItsSiblingsAndMatchesNamesExactly) {
    addFolder(QStringLiteral("P"), QStringLiteral("Parent"));
    addFolder(QStringLiteral("c0"), QStringLiteral("zero"), QStringLiteral("P"), 0);
    addFolder(QStringLiteral("c1"), QStringLiteral("one"), QStringLiteral("P"), 1);
    addFolder(QStringLiteral("c5"), QStringLiteral("five"), QStringLiteral("P"), 5);
    LibraryDatabase& db = *store->db();
    const auto made = ImportPass::findOrCreateFolder(db, QStringLiteral("new"), QStringLiteral("P"));
    ASSERT_TRUE(made);
    // The siblings have orders 0, 1 and 5, so the new one takes the highest plus one, 6, and not
    // their number, 3.
    EXPECT_EQ(count(QStringLiteral("SELECT sortOrder FROM folder WHERE id = ?"), {*made}), 6);
    EXPECT_EQ(ImportPass::findOrCreateFolder(db, QStringLiteral("new"), QStringLiteral("P")), made);
    EXPECT_EQ(ImportPass::findOrCreateFolder(db, QStringLiteral("one"), QStringLiteral("P")),
              std::optional<QString>(QStringLiteral("c1")));
    const auto upper = ImportPass::findOrCreateFolder(db, QStringLiteral("ONE"), QStringLiteral("P"));
    EXPECT_NE(upper, std::optional<QString>(QStringLiteral("c1")));
    const auto top = ImportPass::findOrCreateFolder(db, QStringLiteral("zero"), std::nullopt);
    ASSERT_TRUE(top);
    // Names are matched among the children of the given parent, so the "zero" below P is not
    // reused at the top level.
    EXPECT_NE(*top, QStringLiteral("c0"));
    // A top-level folder has a NULL parent, which COALESCE turns into text that can be compared.
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(parentId, '<top>') FROM folder WHERE id = ?"), {*top}),
              QStringLiteral("<top>"));
}

TEST_F(ImportTest, KnownFilesUnderASourceRootAreNotRead) {
    ImportPass::SeenSources seen;
    seen.paths = {QStringLiteral("/watched/a.png"), QStringLiteral("/elsewhere/gone.png")};
    // Present but empty: content comparison is on, yet no hash can match, so a true answer below
    // cannot come from one.
    seen.hashes = QHash<QString, QSet<QString>>{};
    seen.folderRoots = {QStringLiteral("/watched")};
    // Below a source root the listed path is enough, although no hash is held for it.
    EXPECT_TRUE(ImportPass::isKnownFile(QStringLiteral("/watched/a.png"), seen));
    EXPECT_TRUE(ImportPass::isKnownFile(QStringLiteral("/elsewhere/gone.png"), seen)); // unreadable
    // Lying below the root is not enough; the path itself must be listed.
    EXPECT_FALSE(ImportPass::isKnownFile(QStringLiteral("/watched/b.png"), seen));
    // Without hashes, a listed path counts as known wherever it lies.
    seen.hashes.reset(); // paths only
    seen.paths.insert(src(QStringLiteral("any")));
    EXPECT_TRUE(ImportPass::isKnownFile(src(QStringLiteral("any")), seen));
}

} // namespace
} // namespace ostrel::test
