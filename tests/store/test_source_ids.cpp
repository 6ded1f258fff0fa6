// The store answers source switches, counts and searches from the records and indexes it loaded once.
// On a generated realistic library these tests hold what it shows against what the catalog's own
// statements return for every source, before and after the edits that patch the indexes in place.
#include "RealisticLibrary.h"

#include "catalog/ItemRemovalQueries.h"
#include "catalog/LibraryDatabase.h"
#include "import/ImportService.h"
#include "platform/MainThread.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "store/StoreDeletion.h"
#include "store/StoreInternal.h"
#include "store/StoreItemEdits.h"
#include "store/StoreMemberships.h"
#include "store/StoreTags.h"
#include "support/TestLibrary.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace ostrel;

namespace {

class SourceIdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench::RealisticLibraryOptions made;
        made.itemCount = 1500;
        lib = bench::makeRealisticLibrary(dir.filePath(QStringLiteral("Library")), made);
        StoreOptions options;
        options.libraryPath = lib.root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.refreshDelayMs = 3600 * 1000; // the tests run the display pass themselves
        store = std::make_unique<LibraryStore>(options);
        ASSERT_NE(store->db(), nullptr);
        // One watched and one live folder over the generated source paths, so the watched, live and
        // unsorted sources have something to leave out.
        store->db()->dbQueue().write([](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt) VALUES ('W', ?, ?)"),
                      {QStringLiteral("/home/user/Pictures/2020"), QDateTime::currentDateTimeUtc()});
            c.execute(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt) VALUES ('L', ?, ?)"),
                      {QStringLiteral("/home/user/Pictures/2021/"), QDateTime::currentDateTimeUtc()});
        });
        store->reloadAll();
    }

    QStringList catalogIds(const QString& sqlText, const std::vector<sql::Value>& args = {}) {
        return store->db()->dbQueue().read([&](sql::Connection& c) {
            sql::Statement statement = c.prepare(sqlText);
            for (size_t i = 0; i < args.size(); ++i)
                statement.bind(int(i) + 1, args[i]);
            QStringList ids;
            while (statement.step())
                ids.append(statement.text(0));
            ids.sort();
            return ids;
        });
    }

    QString prefixOf(const QString& path) {
        QString prefix = store->sourceRootForRows(path);
        return prefix.endsWith(u'/') ? prefix : prefix + u'/';
    }

    // What the catalog lists for a source, by the statements that define each source.
    QStringList expectedIds(const Sel& source) {
        switch (source.kind) {
        case Sel::Kind::all:
        case Sel::Kind::smart:
            return catalogIds(QStringLiteral("SELECT id FROM asset"));
        case Sel::Kind::folder: {
            const QStringList ids = store->descendantFolderIds(source.id);
            std::vector<sql::Value> args(ids.begin(), ids.end());
            return catalogIds(QStringLiteral("SELECT DISTINCT a.id FROM asset a JOIN collectionItem c ON "
                                             "c.assetId = a.id WHERE c.collectionId IN (") +
                                  sql::placeholders(ids.size()) + QStringLiteral(")"),
                              args);
        }
        case Sel::Kind::tag:
            return catalogIds(QStringLiteral("SELECT a.id FROM asset a JOIN assetTag t ON t.assetId = a.id "
                                             "WHERE t.tagId = ?"),
                              {source.id});
        case Sel::Kind::watched:
        case Sel::Kind::live: {
            const QString prefix =
                prefixOf(source.kind == Sel::Kind::watched ? QStringLiteral("/home/user/Pictures/2020")
                                                           : QStringLiteral("/home/user/Pictures/2021/"));
            return catalogIds(
                QStringLiteral("SELECT id FROM asset WHERE substr(sourcePath, 1, length(?)) = ?"),
                {prefix, prefix});
        }
        case Sel::Kind::unsorted: {
            auto [clause, args] = notWatchedClause(*store);
            return catalogIds(
                QStringLiteral("SELECT id FROM asset WHERE id NOT IN (SELECT assetId FROM collectionItem)") +
                    clause,
                args);
        }
        case Sel::Kind::hotFolder:
        case Sel::Kind::duplicates:
            return {};
        }
        return {};
    }

    std::vector<Sel> everySource() {
        std::vector<Sel> sources{Sel::all(),
                                 Sel::unsorted(),
                                 Sel::watched(QStringLiteral("W")),
                                 Sel::live(QStringLiteral("L")),
                                 Sel::hotFolder(QStringLiteral("H")),
                                 Sel::duplicates(),
                                 Sel::folder(QStringLiteral("no such collection")),
                                 Sel::tag(QStringLiteral("no such tag"))};
        for (const Folder& folder : store->folders())
            sources.push_back(Sel::folder(folder.id));
        for (const Tag& tag : store->tags())
            sources.push_back(Sel::tag(tag.id));
        return sources;
    }

    // Every source shows what its statement lists, newest import first; the counts agree too.
    void expectEverySourceMatchesTheCatalog() {
        for (const Sel& source : everySource()) {
            store->setSelection(source);
            QStringList shown;
            QDateTime previous;
            bool ordered = true;
            for (const AssetPtr& a : store->assets()) {
                shown.append(a->id);
                if (previous.isValid() && a->importedAt > previous) ordered = false;
                previous = a->importedAt;
            }
            EXPECT_TRUE(ordered) << int(source.kind) << " " << source.id.toStdString();
            shown.sort();
            ASSERT_EQ(shown, expectedIds(source)) << int(source.kind) << " " << source.id.toStdString();
            EXPECT_EQ(store->displayedAssets().toVector(), store->assets().toVector());
        }
        const int unsorted = int(expectedIds(Sel::unsorted()).size());
        EXPECT_EQ(store->unsortedCount(), unsorted);
        EXPECT_EQ(store->allCount(), lib.itemCount);
        EXPECT_EQ(store->allCount(), int(expectedIds(Sel::all()).size()));
        for (const Folder& folder : store->folders()) {
            const int direct =
                int(catalogIds(QStringLiteral("SELECT assetId FROM collectionItem WHERE collectionId = ?"),
                               {folder.id})
                        .size());
            EXPECT_EQ(store->folderCounts().value(folder.id), direct) << folder.id.toStdString();
            EXPECT_EQ(store->cumulativeFolderCounts().value(folder.id),
                      int(expectedIds(Sel::folder(folder.id)).size()))
                << folder.id.toStdString();
        }
        for (const Tag& tag : store->tags())
            EXPECT_EQ(store->tagCounts().value(tag.id), int(expectedIds(Sel::tag(tag.id)).size()));
    }

    QTemporaryDir dir;
    bench::RealisticLibrary lib;
    std::unique_ptr<LibraryStore> store;
};

TEST_F(SourceIdsTest, EverySourceShowsWhatTheCatalogLists) {
    ASSERT_GT(lib.memberships, 0);
    ASSERT_GT(int(expectedIds(Sel::watched(QStringLiteral("W"))).size()), 0);
    ASSERT_GT(int(expectedIds(Sel::live(QStringLiteral("L"))).size()), 0);
    expectEverySourceMatchesTheCatalog();
}

TEST_F(SourceIdsTest, EditsKeepEverySourceAndCountInStepWithTheCatalog) {
    // Unsorted items, members of the collection already, and items inside a nested collection.
    const QStringList unsorted = expectedIds(Sel::unsorted()).mid(0, 5);
    const QStringList members = expectedIds(Sel::folder(lib.midCollectionId)).mid(0, 3);
    std::optional<QString> nested;
    for (const Folder& folder : store->folders())
        if (folder.parentId) nested = folder.id;
    ASSERT_TRUE(nested);
    store->setSelection(Sel::unsorted());
    store->memberships().addToCollection(unsorted + members, lib.midCollectionId);
    store->memberships().addToCollection(expectedIds(Sel::all()).mid(100, 20), *nested);
    store->memberships().addToCollection(unsorted.mid(0, 1), *nested);
    EXPECT_EQ(store->assets().size(), expectedIds(Sel::unsorted()).size());
    store->tagEdits().renameTag(lib.busiestTagId, QStringLiteral("  Aardvark renamed "));
    store->itemEdits().setRating(expectedIds(Sel::all()).first(), 4);
    expectEverySourceMatchesTheCatalog();
    const auto busiest = std::find_if(store->tags().begin(), store->tags().end(),
                                      [&](const Tag& t) { return t.id == lib.busiestTagId; });
    ASSERT_NE(busiest, store->tags().end());
    EXPECT_EQ(busiest->name, "Aardvark renamed");
    // The tags patched in place equal the tags read again from the catalog.
    const auto patchedTags = store->tags();
    auto tagsOfEveryItem = [&] {
        std::vector<std::vector<Tag>> out;
        for (const QString& id : expectedIds(Sel::all()))
            out.push_back(store->tagsOf(id));
        return out;
    };
    const auto patchedByAsset = tagsOfEveryItem();
    const auto patchedCounts = store->tagCounts();
    store->loadTags();
    EXPECT_EQ(store->tags(), patchedTags);
    EXPECT_TRUE(tagsOfEveryItem() == patchedByAsset);
    EXPECT_EQ(store->tagCounts(), patchedCounts);

    // An item written by other work comes first: reading the records alone moves every handle by one,
    // and the taggings kept follow their items.
    store->db()->dbQueue().write([](sql::Connection& c) {
        Asset newest = test::makeAsset(QStringLiteral("written-elsewhere"));
        newest.importedAt = QDateTime::currentDateTimeUtc().addYears(1);
        newest.insert(c);
    });
    store->loadAssets();
    ASSERT_EQ(store->allCount(), lib.itemCount + 1);
    lib.itemCount += 1;
    const auto followed = tagsOfEveryItem();
    expectEverySourceMatchesTheCatalog();
    store->loadTags();
    EXPECT_TRUE(tagsOfEveryItem() == followed);
}

// Unsorted is kept as an index beside the collections and tags: the roots of the watched and live
// folders coming and going, and a loaded item whose path is patched into one of them, keep its count
// and its list equal to the catalog's statement without reading the items again.
TEST_F(SourceIdsTest, UnsortedFollowsFolderRootsAndPatchedPaths) {
    store->setSelection(Sel::unsorted());
    const QString first = expectedIds(Sel::all()).first();
    const AssetPtr before = store->loadedAsset(first);
    // The generated library's own live folder goes (the fixture's 'W' and 'L' stay for the other sources).
    ASSERT_EQ(store->liveFolders().size(), 2u);
    store->db()->dbQueue().write(
        [](sql::Connection& c) { c.execute(QStringLiteral("DELETE FROM liveFolder WHERE id <> 'L'")); });
    store->loadLiveFolders();
    EXPECT_EQ(store->unsortedCount(), int(expectedIds(Sel::unsorted()).size()));
    store->db()->dbQueue().write([](sql::Connection& c) {
        c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt) VALUES ('W2', ?, ?)"),
                  {QStringLiteral("/home/user/Pictures/2022"), QDateTime::currentDateTimeUtc()});
    });
    store->loadWatchFolders();
    EXPECT_EQ(store->unsortedCount(), int(expectedIds(Sel::unsorted()).size()));

    // A path patched in place (as a relink or a folder pass patches it) into the watched folder, then out.
    const QStringList unsorted = expectedIds(Sel::unsorted());
    ASSERT_FALSE(unsorted.isEmpty());
    const QString moved = unsorted.first();
    for (const QString& path : {QStringLiteral("/home/user/Pictures/2022/moved.png"), QStringLiteral("/elsewhere/x.png")}) {
        store->db()->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE asset SET sourcePath = ? WHERE id = ?"), {path, moved});
        });
        store->patchLoadedAsset(moved, [&](Asset& a) { a.sourcePath = path; });
        EXPECT_EQ(store->unsortedCount(), int(expectedIds(Sel::unsorted()).size())) << path.toStdString();
    }
    expectEverySourceMatchesTheCatalog();
    EXPECT_EQ(store->loadedAsset(first).get(), before.get()); // nothing was read again
}

// The search over the folded index finds what testing each record's texts finds, for short and long,
// accented, non-Latin and absent needles, and when a longer text narrows the previous result.
TEST_F(SourceIdsTest, SearchShowsWhatTestingEveryRecordShows) {
    store->setSelection(Sel::all());
    const std::vector<AssetPtr> all = store->assets().toVector();
    const QStringList needles{QStringLiteral("e"),          QStringLiteral("E"),     QStringLiteral("po"),
                              QStringLiteral("por"),        QStringLiteral("porT"),  QStringLiteral("café"),
                              QStringLiteral("cafe\u0301"), QStringLiteral("zz"),    QStringLiteral("の"),
                              QStringLiteral("🌿"),          QStringLiteral(" a "),   QStringLiteral("a\n"),
                              QStringLiteral("İ"),          QStringLiteral("qqqqqq")};
    for (const QString& text : needles) {
        store->setSearchText(text);
        store->refreshDisplayed();
        Display::PassInput input;
        input.searchText = text;
        input.tagsOf = [&](const QString& id) { return store->tagsOf(id); };
        const std::vector<AssetPtr> expected = Display::filterAssets(all, input);
        EXPECT_EQ(store->displayedAssets().toVector(), expected) << text.toStdString();
    }
    // An edit changes what a narrowed search finds.
    store->setSearchText(QStringLiteral("x"));
    store->refreshDisplayed();
    const QString id = all.back()->id;
    store->itemEdits().rename(id, QStringLiteral("xylophone"));
    store->setSearchText(QStringLiteral("xyl"));
    store->refreshDisplayed();
    const auto& shown = store->displayedAssets();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const AssetPtr& a) { return a->id == id; }));
}

} // namespace

namespace {

// Imports, clips, screenshots and items changed in place join the loaded records and indexes without
// a full reload: after each, the source shown then (with its search) and every other source and count
// agree with the catalog, and the records nobody wrote are still the very records loaded at first.
class WrittenItemsTest : public SourceIdsTest {
protected:
    QTemporaryDir files;

    QString png(const QString& relative, int seed, int width = 8, int height = 8) {
        const QString path = files.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(uint(0xFF000000u | uint(seed * 2654435761u))));
        image.setPixel(seed % width, (seed / width) % height, qRgb(seed % 256, 7, 9));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    void import(const QStringList& paths) {
        store->imports().importURLs(paths);
        ASSERT_TRUE(test::waitUntil([&] { return !store->imports().importInFlight(); }, 60000));
    }

    int catalogCount() { return int(expectedIds(Sel::all()).size()); }

    // The source shown when the items arrived, with its search, shows what the catalog and a full
    // display pass over it show; then every source.
    void expectInStepWithTheCatalog(const char* step) {
        SCOPED_TRACE(step);
        lib.itemCount = catalogCount();
        const Sel shownSource = store->selection().value_or(Sel::all());
        QStringList shown;
        for (const AssetPtr& a : store->assets())
            shown.append(a->id);
        QStringList sorted = shown;
        sorted.sort();
        EXPECT_EQ(sorted, expectedIds(shownSource));
        Display::PassInput input;
        input.searchText = store->searchText();
        input.tagsOf = [&](const QString& id) { return store->tagsOf(id); };
        EXPECT_EQ(store->displayedAssets().toVector(), Display::filterAssets(store->assets().toVector(), input));
        const QString searched = store->searchText();
        store->setSearchText(QString());
        store->refreshDisplayed();
        expectEverySourceMatchesTheCatalog();
        store->setSelection(shownSource);
        store->setSearchText(searched);
        store->refreshDisplayed();
        for (const auto& [id, record] : untouched)
            EXPECT_EQ(store->loadedAsset(id).get(), record.get()) << "read again: " << id.toStdString();
    }

    // Records no step writes: a full reload would replace them.
    std::vector<std::pair<QString, AssetPtr>> untouched;
    void SetUp() override {
        SourceIdsTest::SetUp();
        ASSERT_TRUE(files.isValid());
        const QStringList all = expectedIds(Sel::all());
        for (int i = 0; i < all.size(); i += 97)
            untouched.emplace_back(all[i], store->loadedAsset(all[i]));
    }
};

TEST_F(WrittenItemsTest, ImportsClipsScreenshotsAndReingestsPatchTheLoadedState) {
    // Files dropped on a collection that is shown, with a search that finds one of them.
    store->setSelection(Sel::folder(lib.midCollectionId));
    store->setSearchText(QStringLiteral("zebra"));
    store->refreshDisplayed();
    import({png(QStringLiteral("zebra stripes.png"), 1), png(QStringLiteral("plain.png"), 2)});
    EXPECT_EQ(catalogCount(), 1502);
    ASSERT_EQ(store->displayedAssets().size(), 1u);
    EXPECT_EQ(store->displayedAssets().front()->name, QStringLiteral("zebra stripes"));
    expectInStepWithTheCatalog("files into a shown collection");

    // A folder tree dropped while the unsorted items show: new nested collections hold the items.
    store->setSearchText(QString());
    store->setSelection(Sel::unsorted());
    png(QStringLiteral("Trip/a.png"), 3);
    png(QStringLiteral("Trip/Day 2/b.png"), 4);
    png(QStringLiteral("Trip/Day 2/c.png"), 5);
    QDir().mkpath(files.filePath(QStringLiteral("Trip/Empty")));
    import({files.filePath(QStringLiteral("Trip"))});
    EXPECT_EQ(catalogCount(), 1505);
    const auto trip = std::find_if(store->folders().begin(), store->folders().end(),
                                   [](const Folder& f) { return f.name == QLatin1String("Trip"); });
    ASSERT_NE(trip, store->folders().end());
    EXPECT_EQ(store->cumulativeFolderCounts().value(trip->id), 3);
    expectInStepWithTheCatalog("a folder tree");

    // A file already in the library dropped on a nested collection that shows: the existing item is
    // added to it, and a new file with it.
    std::optional<QString> nested;
    for (const Folder& folder : store->folders())
        if (folder.parentId && folder.name != QLatin1String("Day 2") && folder.name != QLatin1String("Empty"))
            nested = folder.id;
    ASSERT_TRUE(nested);
    store->setSelection(Sel::folder(*nested));
    const int before = int(store->assets().size());
    import({files.filePath(QStringLiteral("plain.png")), png(QStringLiteral("more.png"), 6)});
    EXPECT_EQ(catalogCount(), 1506);
    EXPECT_EQ(int(store->assets().size()), before + 2);
    expectInStepWithTheCatalog("an existing file and a new one into a collection");

    // A browser clip and a screenshot while All Items shows.
    store->setSelection(Sel::all());
    {
        QImage image(12, 10, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        ClipPayload payload;
        payload.dataBase64 = QString::fromLatin1(bytes.toBase64());
        payload.filename = QStringLiteral("clipped.png");
        payload.sourceURL = QStringLiteral("https://example.com/x.png");
        std::atomic<int> replies{0};
        store->imports().handleClip(std::move(payload), [&](const ClipOutcome&) { ++replies; });
        ASSERT_TRUE(
            test::waitUntil([&] { return replies == 1 && !store->imports().importInFlight(); }, 30000));
    }
    EXPECT_EQ(store->assets().front()->name, QStringLiteral("clipped"));
    expectInStepWithTheCatalog("a clip");
    store->imports().ingestScreenshot(png(QStringLiteral("shot.png"), 7), QStringLiteral("Screenshot 1"));
    ASSERT_TRUE(test::waitUntil([&] { return !store->imports().importInFlight(); }, 30000));
    EXPECT_EQ(store->assets().front()->name, QStringLiteral("Screenshot 1"));
    expectInStepWithTheCatalog("a screenshot");

    // Re-ingested in place from other content: new facts, same handle, every source in step.
    const QStringList zebras =
        catalogIds(QStringLiteral("SELECT id FROM asset WHERE name = 'zebra stripes'"));
    ASSERT_EQ(zebras.size(), 1);
    const QString zebra = zebras.first();
    ImportService::reingest(zebra, png(QStringLiteral("wide.png"), 8, 40, 10), store->db()->assetsPath(),
                            *store->db(), true);
    store->setSelection(Sel::folder(lib.midCollectionId));
    store->recordsChanged({zebra});
    EXPECT_EQ(store->loadedAsset(zebra)->width, 40);
    expectInStepWithTheCatalog("a re-ingest");

    // Changed in place by other work: a loaded item leaves its collections, gains a tag, moves under the
    // live folder and is renamed; another leaves the unsorted items; all while its sources show.
    const QString moved = expectedIds(Sel::folder(lib.midCollectionId)).first();
    const QString sorted = expectedIds(Sel::unsorted()).first();
    std::erase_if(untouched,
                  [&](const auto& entry) { return entry.first == moved || entry.first == sorted; });
    store->setSelection(Sel::tag(lib.midTagId));
    store->setSearchText(QStringLiteral("renamed"));
    store->refreshDisplayed();
    store->db()->dbQueue().write([&](sql::Connection& c) {
        c.execute(QStringLiteral("DELETE FROM collectionItem WHERE assetId = ?"), {moved});
        c.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                  {moved, lib.midTagId});
        c.execute(QStringLiteral("UPDATE asset SET name = 'renamed elsewhere', sourcePath = ? WHERE id = ?"),
                  {QStringLiteral("/home/user/Pictures/2021/moved.png"), moved});
        c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                  {lib.smallCollectionId, sorted});
    });
    store->recordsChanged({moved, sorted});
    ASSERT_EQ(store->displayedAssets().size(), 1u);
    EXPECT_EQ(store->displayedAssets().front()->id, moved);
    expectInStepWithTheCatalog("items changed in place");
    store->setSearchText(QString());
    store->setSelection(Sel::live(QStringLiteral("L")));
    const auto& live = store->assets();
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const AssetPtr& a) { return a->id == moved; }));

    // Many at once, so the shown lists are merged in one pass: a folder of 24 files dropped on All
    // Items with a search, then 40 items of a shown collection changed elsewhere, half renamed to what
    // the search finds and half taken out of the collection.
    store->setSelection(Sel::all());
    store->setSearchText(QStringLiteral("many"));
    store->refreshDisplayed();
    for (int i = 0; i < 24; ++i)
        png(QStringLiteral("Batch/%1 %2.png").arg(i % 2 ? "many" : "few").arg(i), 100 + i);
    import({files.filePath(QStringLiteral("Batch"))});
    EXPECT_EQ(store->displayedAssets().size(), 12u);
    expectInStepWithTheCatalog("a folder of many files");
    store->setSelection(Sel::folder(lib.midCollectionId));
    const QStringList many = expectedIds(Sel::folder(lib.midCollectionId)).mid(1, 40);
    ASSERT_EQ(many.size(), 40);
    store->db()->dbQueue().write([&](sql::Connection& c) {
        for (int i = 0; i < many.size(); ++i) {
            if (i % 2)
                c.execute(QStringLiteral("UPDATE asset SET name = 'many more' WHERE id = ?"), {many[i]});
            else
                c.execute(QStringLiteral("DELETE FROM collectionItem WHERE assetId = ? AND collectionId = ?"),
                          {many[i], lib.midCollectionId});
        }
    });
    std::erase_if(untouched, [&](const auto& entry) { return many.contains(entry.first); });
    store->recordsChanged(many);
    expectInStepWithTheCatalog("many items changed at once");
}

} // namespace

namespace {

// Items removed by other work (the duplicates' merges) leave the loaded records and indexes in place:
// every source and count agrees with the catalog afterwards, the records nobody touched are still the
// very records loaded at first, and nothing selected, compared or previewed points at a removed item.
class RemovedItemsTest : public WrittenItemsTest {
protected:
    // Removes the items' rows as a merge does, and moves `moved` into the small collection in the same
    // write (an item the work changed).
    void removeRows(const QStringList& ids, const QStringList& moved = {}) {
        store->db()->dbQueue().write([&](sql::Connection& c) {
            ItemRowDeleter deleter(c);
            for (const QString& id : ids)
                deleter.remove(id);
            for (const QString& id : moved)
                c.execute(QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                          {lib.smallCollectionId, id});
        });
        std::erase_if(untouched, [&](const auto& entry) {
            return ids.contains(entry.first) || moved.contains(entry.first);
        });
    }

    // The tags, taggings, counts and formats equal what the catalog gives when read again.
    void expectTagsAndFormatsAsRead() {
        const auto tagsOfEveryItem = [&] {
            std::vector<std::vector<Tag>> out;
            for (const QString& id : expectedIds(Sel::all()))
                out.push_back(store->tagsOf(id));
            return out;
        };
        const auto patched = tagsOfEveryItem();
        const auto counts = store->tagCounts();
        const QStringList formats = store->formatsAvailable();
        const QStringList models = store->modelsAvailable();
        const QStringList tools = store->toolsAvailable();
        store->loadTags();
        store->loadFormats();
        EXPECT_TRUE(tagsOfEveryItem() == patched);
        EXPECT_EQ(store->tagCounts(), counts);
        EXPECT_EQ(store->formatsAvailable(), formats);
        EXPECT_EQ(store->modelsAvailable(), models);
        EXPECT_EQ(store->toolsAvailable(), tools);
    }
};

TEST_F(RemovedItemsTest, RemovedItemsLeaveEverySourceCountAndIndexInStep) {
    // Members of nested collections, tagged and unsorted items, items under the watched and live
    // folders, and every item of one tag, removed while a collection is shown with a search.
    std::optional<QString> nested;
    for (const Folder& folder : store->folders())
        if (folder.parentId) nested = folder.id;
    ASSERT_TRUE(nested);
    QStringList removed;
    auto take = [&](const QStringList& from, int n) {
        for (const QString& id : from)
            if (n > 0 && !removed.contains(id)) {
                removed.append(id);
                --n;
            }
    };
    take(expectedIds(Sel::folder(*nested)), 3);
    take(expectedIds(Sel::folder(lib.midCollectionId)), 12);
    take(expectedIds(Sel::tag(lib.busiestTagId)), 10);
    take(expectedIds(Sel::unsorted()), 6);
    take(expectedIds(Sel::watched(QStringLiteral("W"))), 4);
    take(expectedIds(Sel::live(QStringLiteral("L"))), 4);
    QString smallestTag;
    for (const Tag& tag : store->tags())
        if (smallestTag.isEmpty() || store->tagCounts().value(tag.id) < store->tagCounts().value(smallestTag))
            smallestTag = tag.id;
    const QStringList lastOfTag = expectedIds(Sel::tag(smallestTag));
    ASSERT_LT(lastOfTag.size(), 40);
    take(lastOfTag, int(lastOfTag.size()));
    // The item shown first, selected with another and compared, previewed.
    store->setSelection(Sel::folder(lib.midCollectionId));
    store->setSearchText(QStringLiteral("e"));
    store->refreshDisplayed();
    ASSERT_GE(store->displayedAssets().size(), 2u);
    const QString shown = store->displayedAssets().front()->id;
    const QString kept = store->displayedAssets().back()->id;
    take({shown}, 1);
    store->itemSelection().setSelectedIDs({shown, kept});
    store->itemSelection().setSelectedAssetID(shown);
    store->display().setCompareSelection({shown, kept});
    store->display().setPreviewAssetID(shown);
    // An unsorted item the same work moved into a collection.
    const QStringList sortedNow = expectedIds(Sel::unsorted()).mid(20, 2);
    removeRows(removed, sortedNow);

    int told = 0;
    std::optional<LibraryStore::ContentChange> change;
    QObject::connect(store.get(), &LibraryStore::contentsChanged, [&](LibraryStore::ContentChange c) {
        ++told;
        change = c;
    });
    store->recordsRemoved(removed, sortedNow);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(change, LibraryStore::ContentChange::itemsDeleted);
    for (const QString& id : removed)
        EXPECT_FALSE(store->loadedAsset(id)) << id.toStdString();
    EXPECT_FALSE(store->tagCounts().contains(smallestTag));
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{kept});
    EXPECT_EQ(store->selectedAssetID(), std::optional<QString>(kept));
    EXPECT_EQ(store->compareSelection(), QSet<QString>{kept});
    // The preview follows the focus to the item kept, or closes; it never shows a removed item.
    EXPECT_TRUE(!store->previewAssetID() || *store->previewAssetID() == kept);
    expectInStepWithTheCatalog("items removed while a collection with a search shows");
    expectTagsAndFormatsAsRead();

    // A second removal while All Items shows, of items whose handles lie on both sides of the first;
    // an id the catalog still holds is read again instead, and an unknown one changes nothing.
    store->setSelection(Sel::all());
    const QStringList all = expectedIds(Sel::all());
    const QStringList more{all[0], all[all.size() / 2], all.last()};
    const QString stillThere = all[7];
    removeRows(more);
    std::erase_if(untouched, [&](const auto& entry) { return entry.first == stillThere; });
    store->recordsRemoved(more + QStringList{stillThere, QStringLiteral("never-was")});
    EXPECT_TRUE(store->loadedAsset(stillThere));
    expectInStepWithTheCatalog("items removed while All Items shows");
    expectTagsAndFormatsAsRead();
}

// Deleting items from the library takes them out of the loaded state in place, like other work's
// removals: the records nobody touched stay the very records loaded at first, the items whose parent
// left lose their link in the loaded copies too, and what was selected, compared or previewed lets go.
TEST_F(RemovedItemsTest, DeletingItemsPatchesTheLoadedStateWithoutAReload) {
    const QStringList parents = catalogIds(
        QStringLiteral("SELECT DISTINCT parentId FROM asset WHERE parentId IS NOT NULL AND parentId != ''"));
    ASSERT_GE(parents.size(), 2);
    QStringList doomed = parents.mid(0, 2);
    for (const QString& id : expectedIds(Sel::folder(lib.midCollectionId)).mid(0, 5))
        if (!doomed.contains(id)) doomed.append(id);
    for (const QString& id : expectedIds(Sel::tag(lib.busiestTagId)).mid(0, 5))
        if (!doomed.contains(id)) doomed.append(id);
    for (const QString& id : expectedIds(Sel::unsorted()).mid(0, 3))
        if (!doomed.contains(id)) doomed.append(id);
    std::vector<sql::Value> parentArgs(doomed.begin(), doomed.end());
    QStringList orphans = catalogIds(QStringLiteral("SELECT id FROM asset WHERE parentId IN (") +
                                         sql::placeholders(doomed.size()) + QStringLiteral(")"),
                                     parentArgs);
    orphans.removeIf([&](const QString& id) { return doomed.contains(id); });
    ASSERT_FALSE(orphans.isEmpty());
    std::erase_if(untouched, [&](const auto& entry) {
        return doomed.contains(entry.first) || orphans.contains(entry.first);
    });

    // All Items shown with a search; one doomed item selected with a kept one, compared, previewed.
    store->setSelection(Sel::all());
    store->setSearchText(QStringLiteral("a"));
    store->refreshDisplayed();
    const QString kept = orphans.first();
    store->itemSelection().setSelectedIDs({doomed.first(), kept});
    store->itemSelection().setSelectedAssetID(doomed.first());
    store->display().setCompareSelection({doomed.first(), kept});
    store->display().setPreviewAssetID(doomed.first());

    int told = 0;
    std::optional<LibraryStore::ContentChange> change;
    QObject::connect(store.get(), &LibraryStore::contentsChanged, [&](LibraryStore::ContentChange c) {
        ++told;
        change = c;
    });
    const QSet<QString> removed = store->deletion().deleteFromLibrary(doomed, false);
    EXPECT_EQ(removed, QSet<QString>(doomed.begin(), doomed.end()));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(change, LibraryStore::ContentChange::itemsDeleted);
    for (const QString& id : doomed)
        EXPECT_FALSE(store->loadedAsset(id)) << id.toStdString();
    for (const QString& id : orphans) {
        ASSERT_TRUE(store->loadedAsset(id)) << id.toStdString();
        EXPECT_TRUE(store->loadedAsset(id)->parentId.isEmpty()) << id.toStdString();
    }
    EXPECT_EQ(store->selectedIDs(), QSet<QString>{kept});
    EXPECT_EQ(store->selectedAssetID(), std::optional<QString>(kept));
    EXPECT_EQ(store->compareSelection(), QSet<QString>{kept});
    EXPECT_TRUE(!store->previewAssetID() || *store->previewAssetID() == kept);
    expectInStepWithTheCatalog("items deleted from the library");
    expectTagsAndFormatsAsRead();
}

} // namespace
