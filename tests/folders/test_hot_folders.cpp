// Hot folders through the store with real inotify, an injected clock, drive probe and Trash: the drain
// pass with its settings, memories, roll-backs and summary, the backlog, and the bad input around them.
#include "folders/HotDestination.h"
#include "folders/HotDrain.h"
#include "folders/HotFolders.h"
#include "folders/KeptOriginals.h"
#include "folders/SourceFolders.h"
#include "store/OrganiseFixture.h"
#include "support/SeededImages.h"

#include "catalog/DiskFolders.h"
#include "import/ImportService.h"
#include "platform/Trash.h"
#include "platform/Uuid.h"
#include "store/StoreImports.h"

#include <QSettings>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace ostrel::test {
namespace {

// A Trash that moves files into a folder of the test, or refuses while told to.
class TestTrash : public Trash {
public:
    explicit TestTrash(QString folder) : folder_(std::move(folder)) { QDir().mkpath(folder_); }
    // Set by the test and read by passes that work on another thread, hence atomic.
    std::atomic<bool> refuse{false};
    bool volumeHasTrash(const QString&) override { return true; }
    // Numbers each file it takes, so two files of the same name can both be kept: a.png becomes
    // 1-a.png and the next one 2-a.png.
    void moveToTrash(const QString& path) override {
        if (refuse)
            throw TrashError(QStringLiteral("refused"));
        std::lock_guard lock(mutex_);
        const QString target = folder_ + u'/' + QString::number(++n_) + u'-' + QFileInfo(path).fileName();
        if (!QFile::rename(path, target))
            throw TrashError(QStringLiteral("could not move"));
    }
    // Works from an open folder and not from a path, so a folder swapped under the same path can't
    // redirect it.
    void moveToTrash(const FolderHandle& folder, const QString& name, const FolderHandle::Identity& expected) override {
        if (refuse)
            throw TrashError(QStringLiteral("refused"));
        std::lock_guard lock(mutex_);
        const std::optional<FolderHandle> target = FolderHandle::open(folder_);
        const std::optional<struct stat> st = folder.stat(name);
        // The name is looked up again inside the open folder and must still be the expected file.
        // If another file has taken the name, it stays where it is and the pass is told of a
        // failure.
        if (!target || !st || FolderHandle::Identity::of(*st) != expected ||
            !folder.moveTo(name, *target, QString::number(++n_) + u'-' + name))
            throw TrashError(QStringLiteral("could not move"));
    }
    // The original names, without the number put in front: section from the first dash on keeps
    // later dashes, so 3-a-b.png gives a-b.png. It reads the folder without the lock, so call it
    // once the passes are over.
    QStringList names() const {
        QStringList out;
        for (const QString& name : QDir(folder_).entryList(QDir::Files))
            out.append(name.section(u'-', 1));
        out.sort();
        return out;
    }

private:
    QString folder_;
    std::mutex mutex_;
    int n_ = 0;
};

class HotFoldersTest : public OrganiseTest {
protected:
    QTemporaryDir disk;
    std::unique_ptr<SourceFolders> sources;
    std::unique_ptr<HotFolders> hot;
    std::shared_ptr<TestTrash> trash;
    // Added to the real time: each finished pass moves the clock on by 5 s, as if the settle retry
    // came that much later, so a first sighting is old enough by the next pass.
    std::shared_ptr<std::atomic<double>> offset = std::make_shared<std::atomic<double>>(0);
    // Passes finished so far, counted by the handler in makeDomains. Read it before asking for a
    // pass and hand the value to settle().
    int finished = 0;
    // The last result list shown: its title first, then its lines.
    QStringList details;
    QStringList toasts; // every toast shown, in order

    void SetUp() override {
        OrganiseTest::SetUp();
        QObject::connect(store.get(), &LibraryStore::toastChanged, [this] {
            // Clearing the toast with an empty text is not recorded, so the list holds nothing but
            // messages.
            if (store->toast() && !store->toast()->isEmpty())
                toasts.append(*store->toast());
        });
        makeDomains();
    }
    // Also serves as a relaunch after dropDomains(): the memories of `hot` start empty while the
    // database, the settings file and the clock offset carry on. The new TestTrash accepts files
    // again and counts from 1 in the same folder, so it suits a relaunch before which nothing was
    // trashed.
    void makeDomains() {
        sources = std::make_unique<SourceFolders>(*store);
        hot = std::make_unique<HotFolders>(*store, *sources);
        trash = std::make_shared<TestTrash>(dir.filePath(QStringLiteral("Trash")));
        hot->setTrash(trash);
        // A short delay between a pass that left unsettled files and its retry keeps the waits in
        // these tests short.
        hot->setSettleRetryMs(150);
        // Captures the shared pointer by value, so the clock can still be read for as long as
        // `hot` keeps it. The result is in seconds. A file first seen at T is not old enough in
        // that pass; the handler below then adds 5, and a retry 0.15 s later reads about T + 5.15.
        hot->setClock([offset = offset] {
            return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + offset->load();
        });
        hot->setResultDetails([this](const QString& title, const QStringList& lines) { details = QStringList{title} + lines; });
        QObject::connect(hot.get(), &HotFolders::passFinished, [this] {
            ++finished;
            *offset = offset->load() + 5;
        });
        // The catch-up after opening runs now, before the test registers its folders.
        QCoreApplication::processEvents();
    }
    // `hot` was given `sources` and has to go first.
    void dropDomains() {
        hot.reset();
        sources.reset();
    }
    void TearDown() override {
        dropDomains();
        OrganiseTest::TearDown();
    }

    // Makes nothing on disk, so a test can name files that should be gone.
    QString path(const QString& relative) const { return FolderWatcher::canonical(disk.path()) + u'/' + relative; }

    // A small PNG whose content depends on `seed`, dated 10 s ago.
    QString png(const QString& relative, int seed) {
        const QString file = writeSeededPng(path(relative), seed);
        // A file modified less than a second ago counts as still being written. Ten seconds takes
        // that check out of the way, so what remains is the wait after the first sighting.
        backdate(file, 10);
        return file;
    }
    // Sets both times in whole seconds. Tests also use it to give a file a new stamp.
    static void backdate(const QString& file, int age) {
        const time_t when = time(nullptr) - age;
        utimbuf times{when, when};
        ::utime(QFile::encodeName(file).constData(), &times);
    }

    // A hot folder at `relative` with these settings, turned on here.
    QString addHot(const QString& relative, const HotFolderConfig& cfg) {
        QDir().mkpath(path(relative));
        const QString id = newUuid();
        exec("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES (?, ?, ?, ?)",
             {id, path(relative), QStringLiteral("2026-01-01 00:00:00.000"), QString::fromUtf8(cfg.toJsonText())});
        // Without this mark the row would look like a folder set up on another computer, which is
        // paused here.
        sources->markSourceFoldersUsedHere({id});
        // The row was inserted directly; the store sees it after this load.
        store->loadInboxFolders();
        return id;
    }
    static HotFolderConfig started() {
        HotFolderConfig cfg;
        cfg.started = true;
        return cfg;
    }

    // Waits until a pass has run after `before` and no pass or retry is left.
    void settle(int before) {
        // `before` has to be read ahead of the request, or a quick pass could be missed and this
        // would wait for a further one. A failed ASSERT ends this helper, not the test that called
        // it.
        ASSERT_TRUE(waitUntil([&] { return finished > before; }, 15000)) << "no pass ran";
        // The first pass usually just notes new files and sets a retry, so one finished pass is
        // not the end. The import is done when nothing runs and no retry is pending.
        ASSERT_TRUE(waitUntil([&] { return hot->passesRunning() == 0 && !hot->settleRetryPending(); }, 20000));
        waitUntil([] { return false; }, 400); // a watcher report of the pass's own last events
        // Checked again, because a report that came in during the pause may have started another
        // pass.
        ASSERT_TRUE(waitUntil([&] { return hot->passesRunning() == 0 && !hot->settleRetryPending(); }, 20000));
    }
    // Asks for the pass directly, without the watcher, and returns when it and its retries are
    // over. It fails if no pass starts, so tests about refused folders call drainInboxFolder
    // themselves.
    void drain(const QString& relative, bool manual = false) {
        const int before = finished;
        hot->drainInboxFolder(path(relative), manual);
        settle(before);
    }

    qint64 items() { return count(QStringLiteral("SELECT count(*) FROM asset")); }
    QSettings prefs() const { return QSettings(options.settingsFile, QSettings::IniFormat); }
};

TEST_F(HotFoldersTest, SettledFilesAreImportedWithTheFolderSettingsAndTheirOriginalsTrashed) {
    addFolder("dest", "Inbox");
    HotFolderConfig cfg = started();
    cfg.destinationCollectionId = "dest";
    // Tags are trimmed and blank ones dropped, so these three strings give two tags, “hot” and
    // “drop”.
    cfg.tags = {"  hot ", "\t", "drop"};
    cfg.rating = 4;
    cfg.renameTemplate = "{name}-{n}";
    const QString id = addHot("Drop", cfg);
    // The counter starts at 7. alpha.png comes first by name and takes 7, beach.png takes 8, and 9
    // is stored for the next file.
    exec("INSERT INTO hotFolderCounter (inboxId, nextSeq) VALUES (?, 7)", {id});
    png("Drop/beach.png", 1);
    png("Drop/alpha.png", 2);
    png("Drop/.hidden.png", 3);
    png("Drop/sub/deep.png", 4); // subfolders are not drained without subfolder collections
    drain("Drop");

    EXPECT_EQ(items(), 2);
    // Name order gives the counter's numbers.
    EXPECT_EQ(texts("SELECT name FROM asset ORDER BY name"), (QStringList{"alpha-7", "beach-8"}));
    EXPECT_EQ(count("SELECT nextSeq FROM hotFolderCounter WHERE inboxId = ?", {id}), 9);
    // Checks the rating, the collection and the emptied sourcePath in one query, so both items
    // have to meet all three.
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE rating = 4 AND sourcePath = '' AND folderId = 'dest'"), 2);
    EXPECT_EQ(texts("SELECT DISTINCT t.name FROM tag t JOIN assetTag a ON a.tagId = t.id ORDER BY t.name"),
              (QStringList{"drop", "hot"}));
    EXPECT_EQ(trash->names(), (QStringList{"alpha.png", "beach.png"}));
    EXPECT_TRUE(QFileInfo::exists(path("Drop/.hidden.png")));
    EXPECT_TRUE(QFileInfo::exists(path("Drop/sub/deep.png")));
    EXPECT_EQ(toast(), "Imported 2 files to the library");
    // Reached the loaded state as records added, with their tags.
    EXPECT_EQ(store->assets().size(), 2u);
    EXPECT_EQ(store->tags().size(), 2u);
    // The counts are kept in memory next to the database. Two items with both tags must give 2 for
    // each tag.
    for (const Tag& tag : store->tags())
        EXPECT_EQ(store->tagCounts().value(tag.id), 2) << tag.name.toStdString();
    // The import was announced while it ran and has to be taken back at the end.
    EXPECT_EQ(store->imports().busyCount(), 0);
    // The sidecar carries the settings.
    const QString beach = text("SELECT id FROM asset WHERE name = 'beach-8'");
    EXPECT_EQ(sidecar(beach).value("rating").toInt(), 4);
}

TEST_F(HotFoldersTest, AFileIsImportedOnlyAfterItHasSettledAndThroughTheWatcher) {
    addHot("Drop", started());
    sources->armSourceWatches();
    // Arming finishes later, so the file may be written only once the root is registered; nothing
    // else in this test asks for a pass.
    ASSERT_TRUE(waitUntil([&] { return sources->watcher().roots().size() == 1; }, 5000));
    // Without an aged first sighting nothing is imported: a frozen clock keeps it new.
    *offset = 0;
    // Removes the fixture's own handler, which would move the clock on after each pass. `finished`
    // stands still from here, so settle() can't be used in this test.
    QObject::disconnect(hot.get(), &HotFolders::passFinished, nullptr, nullptr);
    // With a clock that stands still, the time since the first sighting stays 0 however many
    // passes look at the file.
    hot->setClock([] { return 2'000'000'000.0; });
    int passes = 0;
    QObject::connect(hot.get(), &HotFolders::passFinished, [&] { ++passes; });
    png("Drop/a.png", 1);
    // One pass could be explained by the watcher alone; the second shows that the retry keeps
    // coming while the file is new.
    ASSERT_TRUE(waitUntil([&] { return passes >= 2; }, 15000)); // the watcher's pass and a settle retry
    EXPECT_EQ(items(), 0);
    EXPECT_TRUE(hot->settleRetryPending());

    // Time moves on: the retry imports it.
    auto now = std::make_shared<std::atomic<double>>(2'000'000'000.0);
    // Starts at the same reading as the frozen clock. The next pass still finds an age of 0 and
    // its handler adds 5, so the pass after that sees a sighting 5 s old and imports the file.
    hot->setClock([now] { return now->load(); });
    QObject::connect(hot.get(), &HotFolders::passFinished, [now] { *now = now->load() + 5; });
    ASSERT_TRUE(waitUntil([&] { return items() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return hot->passesRunning() == 0 && !hot->settleRetryPending(); }, 15000));
    EXPECT_EQ(trash->names(), QStringList{"a.png"});
    EXPECT_EQ(toast(), "Imported 1 file to the library");
}

TEST_F(HotFoldersTest, ANotStartedFolderOnlyDrainsOnRunNow) {
    HotFolderConfig cfg;
    cfg.started = false;
    const QString id = addHot("Wait", cfg);
    png("Wait/a.png", 1);
    EXPECT_TRUE(hot->hotFolderIsPaused(id));
    EXPECT_FALSE(hot->hotFolderIsPaused("no-such-id"));
    const int tick = hot->hotFolderDropTick();
    hot->drainInboxFolder(path("Wait"), false);
    hot->drainInboxFolder(path("Wait"), false);
    // Each request moves the tick on, even though the folder has not been started and no pass
    // follows.
    EXPECT_EQ(hot->hotFolderDropTick(), tick + 2);
    EXPECT_EQ(hot->passesRunning(), 0);
    // The file is still reported as waiting, which is what tells the user that Run Now has
    // something to do.
    EXPECT_EQ(hot->backlogNow(id).waiting, 1);

    const int before = finished;
    hot->runNow(id); // a manual pass; its settle retry stays manual
    settle(before);
    EXPECT_EQ(items(), 1);
    // Equal to a default backlog: the file is neither waiting nor listed under any of the
    // memories.
    EXPECT_EQ(hot->backlogNow(id), HotFolderBacklog{});
}

TEST_F(HotFoldersTest, ATrashThatRefusesRollsBackOnceAndRunNowTriesAgain) {
    const QString id = addHot("Drop", started());
    png("Drop/a.png", 1);
    png("Drop/b.png", 2);
    // The files are imported first and their originals trashed afterwards, so a refusal here has
    // to undo finished imports.
    trash->refuse = true;
    drain("Drop");
    EXPECT_EQ(items(), 0);
    // No collection made for the import may be left behind either.
    EXPECT_EQ(count("SELECT count(*) FROM folder"), 0);
    EXPECT_TRUE(QFileInfo::exists(path("Drop/a.png")) && QFileInfo::exists(path("Drop/b.png")));
    EXPECT_EQ(toast(), "Couldn’t move 2 files to the Trash, so they weren’t imported. They’ll stay in the Hot Folder");
    // Rolling back covers the item's folder on disk as well as its row.
    EXPECT_EQ(QDir(store->db()->assetsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
    // The two files are now remembered as untrashable and no longer count as waiting, so they
    // can't be imported and rolled back again by each pass.
    const HotFolderBacklog backlog = hot->backlogNow(id);
    EXPECT_EQ(backlog.untrashable, (QStringList{path("Drop/a.png"), path("Drop/b.png")}));
    EXPECT_EQ(backlog.waiting, 0);

    // Later automatic passes leave them alone without a note.
    store->showToast("");
    // The pass does run, as drain() requires, but has nothing to say about files it already
    // reported.
    drain("Drop");
    EXPECT_EQ(toast(), "");
    EXPECT_EQ(items(), 0);

    // Run Now forgets them: with a Trash that works again they are imported.
    trash->refuse = false;
    const int before = finished;
    hot->runNow(id);
    settle(before);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(toast(), "Imported 2 files to the library");
}

TEST_F(HotFoldersTest, AnItemThatCannotBeRolledBackIsKeptAndItsOriginalRememberedAcrossLaunches) {
    addHot("Drop", started());
    png("Drop/a.png", 1);
    trash->refuse = true;
    // With deletes blocked, the roll-back fails after the Trash has refused. The item then stays
    // in the library, and its original must be remembered so that it is not imported a second
    // time.
    failUpdatesOf("asset", "DELETE");
    drain("Drop");
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(store->assets().size(), 1u);
    EXPECT_EQ(toast(), "Imported, but the original couldn’t be moved to the Trash and is still in the Hot Folder");
    // One JSON text in the settings, under the library's key.
    const QString stored = prefs().value(KeptOriginals::preferenceKey).toString();
    // The outer object is keyed by library and each value by file path; one library and one kept
    // original are expected.
    const QJsonObject all = QJsonDocument::fromJson(stored.toUtf8()).object();
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all.begin()->toObject().contains(path("Drop/a.png")));

    // A new launch (fresh memories) still leaves it alone.
    dropDomains();
    makeDomains();
    // The Trash works again from here, so the original stays put because it is remembered and not
    // because it can't be moved.
    trash->refuse = false;
    store->showToast("");
    drain("Drop");
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(toast(), "");
    const QString folder = store->inboxFolders().front().id;
    EXPECT_EQ(hot->backlogNow(folder).alreadyImported, QStringList{path("Drop/a.png")});

    // Replaced with other content, it is imported and its entry is gone.
    exec("DROP TRIGGER injected_asset_DELETE");
    // The new content has a new stamp, which no longer matches the remembered one, so the file is
    // treated as a new arrival.
    png("Drop/a.png", 2);
    drain("Drop");
    EXPECT_EQ(items(), 2);
    // The last entry went, and the whole preference goes with it.
    EXPECT_EQ(prefs().value(KeptOriginals::preferenceKey).toString(), QString());
}

TEST_F(HotFoldersTest, AFailedImportIsRememberedUntilTheFileChanges) {
    // A full disk, or any failing write of the item, makes the import throw.
    const QString id = addHot("Drop", started());
    png("Drop/a.png", 1);
    failUpdatesOf("asset", "INSERT");
    drain("Drop");
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(toast(), "Couldn’t import 1 file — check permissions or disk space. It’ll stay in the Hot Folder");
    // Counted apart from waiting files, because the pass will not take this one again by itself.
    EXPECT_EQ(hot->backlogNow(id).importFailed, 1);
    // A failed insert must not leave the copied files of the item behind.
    EXPECT_EQ(QDir(store->db()->assetsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
    exec("DROP TRIGGER injected_asset_INSERT");
    store->showToast("");
    drain("Drop");
    EXPECT_EQ(items(), 0) << "unchanged, it is not tried again";
    // Touched by 0.4 s it still matches; by 2 s it is tried again.
    const QString file = path("Drop/a.png");
    const auto stamp = HotAdmission::fileStamp(file);
    ASSERT_TRUE(stamp);
    // Moves the file's time by 0.4 s, inside the half second within which stamps match. The time
    // has to be split for the call: 100.4 becomes 100 s and about 400,000,000 ns. utimensat is
    // used because utime knows whole seconds only.
    struct timespec times[2];
    for (auto& t : times) {
        const double when = stamp->mtime + 0.4;
        t.tv_sec = time_t(when);
        t.tv_nsec = long((when - double(t.tv_sec)) * 1e9);
    }
    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
    drain("Drop");
    EXPECT_EQ(items(), 0);
    // The file was dated 10 s before it was written and is now dated 8 s before the present, so
    // its time moved by at least 2 s and the remembered failure no longer applies.
    backdate(file, 8);
    drain("Drop");
    EXPECT_EQ(items(), 1);
}

TEST_F(HotFoldersTest, FilesStillBeingWrittenWait) {
    addHot("Drop", started());
    // Complete and old enough by itself; it is held back by the .part file beside it that carries
    // its name.
    png("Drop/photo.jpg.png", 1);
    png("Drop/photo.jpg.png.part", 2); // a download beside it
    // Upper case on purpose: an unfinished download is recognised whatever the case of its ending.
    png("Drop/movie.CRDOWNLOAD", 3);
    png("Drop/done.png", 4);
    // Rewritten between the listing and its import: tried again by a later pass.
    bool rewritten = false;
    // The hook runs after the listing and before the imports, in each pass; the flag limits the
    // rewrite to the first one.
    hot->setAfterListingHook([&] {
        if (!rewritten) {
            rewritten = true;
            writeSeededPng(path("Drop/done.png"), 5);
            // Dated 9 s back where the listed version had 10, so the stamps differ by a second or
            // more, beyond the half second that would still match.
            backdate(path("Drop/done.png"), 9);
        }
    });
    drain("Drop");
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(trash->names(), QStringList{"done.png"});
    EXPECT_TRUE(QFileInfo::exists(path("Drop/photo.jpg.png")));
    // The item holds the content of seed 5, the rewritten file. The same seed gives the same
    // bytes, so a fresh copy can serve for comparison.
    EXPECT_EQ(text("SELECT contentHash FROM asset"), ImportService::sha256(writeSeededPng(dir.filePath("probe.png"), 5)));
}

TEST_F(HotFoldersTest, ARootThatVanishesOrChangesDriveMidPassImportsNothing) {
    struct Case {
        const char* name;
        bool vanish;
    };
    for (const Case& c : {Case{"vanished", true}, Case{"drive changed", false}}) {
        SCOPED_TRACE(c.name);
        // The name is also used as the folder's, with the space replaced: “drive changed” becomes
        // drive-changed.
        const QString folder = QString::fromLatin1(c.name).replace(u' ', u'-');
        addHot(folder, started());
        png(folder + "/a.png", 1);
        png(folder + "/b.png", 2);
        // The drive as the entry reads it, then as the pass reads it on its worker: changed in between.
        // Every later probe sees the new drive too.
        auto probes = std::make_shared<std::atomic<int>>(0);
        // fetch_add returns the count before adding, so the first reading sees 0 and gets
        // uuid:one, and later ones get uuid:two. In the vanishing case the answer stays uuid:one,
        // which leaves the missing root as the sole cause.
        hot->setDriveProbe([probes, vanish = c.vanish](const QString&) {
            const bool first = probes->fetch_add(1) == 0;
            return std::optional<QString>(vanish || first ? QStringLiteral("uuid:one") : QStringLiteral("uuid:two"));
        });
        hot->setAfterListingHook([&, folder] {
            // Moves the root away while the pass still holds its listing, so the listed paths no
            // longer lead anywhere.
            if (c.vanish)
                QDir().rename(path(folder), path(folder + "-away"));
        });
        const qint64 before = items();
        const int passes = finished;
        // drain() is not used here, because its settle() insists that no retry is left pending,
        // which need not hold for a root in this state.
        hot->drainInboxFolder(path(folder), false);
        ASSERT_TRUE(waitUntil([&] { return finished > passes && hot->passesRunning() == 0; }, 15000));
        waitUntil([&] { return !hot->settleRetryPending(); }, 3000);
        // A retry pass started by the settle timer may still be finding the root gone or moved; what
        // must not happen is an import left counted as running once the passes are over.
        EXPECT_TRUE(waitUntil([&] { return store->imports().busyCount() == 0 && hot->passesRunning() == 0; }, 15000));
        EXPECT_EQ(items(), before);
        // The hook refers to this round's variables, so it is taken out before the round ends.
        hot->setAfterListingHook({});
    }
}

TEST_F(HotFoldersTest, OddNamesAreImportedAndUnnamableOnesSkipped) {
    HotFolderConfig cfg = started();
    // With subfolder collections the pass walks into folders, so the loop made below would matter
    // if links were followed.
    cfg.subfolderCollections = true;
    addHot("Drop", cfg);
    // Percent signs, underscores and line breaks have to reach the database as they are, although
    // the first two are wildcards in SQL's LIKE.
    png("Drop/100% _done.png", 1);
    png("Drop/line\nbreak.png", 2);
    // The bytes ff fe are not valid UTF-8, so a QString can't carry this name unchanged. That is
    // why the file is made, dated, checked and removed with system calls on raw bytes.
    const QByteArray bad = QFile::encodeName(path("Drop/")) + "bad\xff\xfe.png";
    {
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Writes a real image under an ordinary name and takes its bytes, so the odd file would be
        // importable if it could be named.
        const QByteArray data = [] {
            QFile src(writeSeededPng(QDir::tempPath() + "/ostrel-hot-bad-" + newUuid() + ".png", 3));
            src.open(QIODevice::ReadOnly);
            const QByteArray all = src.readAll();
            src.remove();
            return all;
        }();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
        ::close(fd);
        const time_t when = time(nullptr) - 10;
        utimbuf times{when, when};
        ::utime(bad.constData(), &times);
    }
    // Nothing is reached through a link, and a link loop ends the listing.
    const QString outside = png("Outside/far.png", 4);
    // The target is a proper image of the right age: if the link were followed, an item “far”
    // would show up in the list below.
    QFile::link(outside, path("Drop/link.png"));
    QFile::link(path("Drop"), path("Drop/loop"));
    drain("Drop");
    EXPECT_EQ(texts("SELECT name FROM asset ORDER BY name"), (QStringList{"100% _done", "line\nbreak"}));
    EXPECT_TRUE(QFileInfo::exists(outside));
    struct stat st {};
    // stat by raw bytes is the one check that can see this file.
    EXPECT_EQ(::stat(bad.constData(), &st), 0) << "an unnamable file stays where it is";
    ::unlink(bad.constData()); // the temporary folder can't name it either
}

TEST_F(HotFoldersTest, AKillMidDrainLeavesEachFileImportedOnceOrStillWaiting) {
    // What a killed pass leaves: a file ingested but not yet trashed (its item holds the file's path and
    // content), and a file not reached at all. The next launch's pass imports each exactly once.
    const QString id = addHot("Drop", started());
    const QString ingested = png("Drop/a.png", 1);
    png("Drop/b.png", 2);
    // Does the first half of what a pass does, the import, and leaves out the second half, the
    // Trash.
    ImportService::ingest(ingested, store->db()->assetsPath(), std::nullopt, *store->db(), std::nullopt);
    // Drops the memories and builds new ones, so a.png has to be recognised from the library
    // itself.
    dropDomains();
    makeDomains();
    drain("Drop");
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE contentHash = ?", {ImportService::sha256(ingested)}), 1);
    // Two toasts mean two passes, as notes of a single pass are joined. The known file is reported
    // at once, while b.png has to settle first and is imported by the retry.
    EXPECT_EQ(toasts, (QStringList{"1 file is already in the library, so it was left in the Hot Folder",
                                   "Imported 1 file to the library"}));
    EXPECT_EQ(hot->backlogNow(id).alreadyImported, QStringList{ingested});
    toasts.clear();
    drain("Drop");
    EXPECT_EQ(toasts, QStringList{}) << "reported once per stamp";
}

TEST_F(HotFoldersTest, AManualPassWithSeveralNotesOpensTheResultList) {
    const QString id = addHot("Drop", started());
    const QString known = png("Drop/a.png", 1);
    png("Drop/b.png", 2);
    png("Drop/c.png", 3);
    png("Drop/d.png", 4);
    // The first pass only sees the files; meanwhile a.png reaches the library another way.
    bool once = false;
    hot->setAfterListingHook([&] {
        if (!once) {
            once = true;
            ImportService::ingest(known, store->db()->assetsPath(), std::nullopt, *store->db(), std::nullopt);
        }
    });
    const int before = finished;
    hot->runNow(id);
    settle(before);
    EXPECT_EQ(items(), 4);
    // The toast carries the first note in full and counts the rest.
    EXPECT_EQ(toasts, QStringList{"Imported 3 files to the library; 1 more note"});
    // The list holds both notes in full under a title with the folder's name, in the order of the
    // summary.
    EXPECT_EQ(details, (QStringList{"Results for “Drop”", "Imported 3 files to the library",
                                    "1 file is already in the library, so it was left in the Hot Folder"}));
    // An automatic pass with as much to say shows only the toast.
    details.clear();
    png("Drop/e.png", 5);
    png("Drop/f.png", 6);
    // A Trash that refuses gives the automatic pass something to report, so an empty `details` is
    // down to the kind of pass.
    trash->refuse = true;
    drain("Drop");
    EXPECT_TRUE(details.isEmpty());
}

TEST_F(HotFoldersTest, SubfolderCollectionsMirrorTheTreeAndSkipLibrariesInside) {
    HotFolderConfig cfg = started();
    cfg.subfolderCollections = true;
    addFolder("dest", "Ignored");
    // The chosen collection still takes the files lying directly in the root; files in subfolders
    // go to collections named after their folders.
    cfg.destinationCollectionId = "dest";
    addHot("Drop", cfg);
    png("Drop/top.png", 1);
    png("Drop/a/b/deep.png", 2);
    png("Drop/Lib/assets/x.png", 3);
    // A folder holding both “assets” and “boards” is taken for a library, so x.png beside them is
    // passed over.
    QDir().mkpath(path("Drop/Lib/boards"));
    // No “boards” here: this one is recognised by an “assets” folder with a UUID-named folder in
    // it, which is how items are stored.
    png("Drop/Some/assets/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/original.png", 4);
    drain("Drop");
    EXPECT_EQ(items(), 2);
    const QString b = text("SELECT folderId FROM asset WHERE name = 'deep'");
    EXPECT_EQ(text("SELECT name FROM folder WHERE id = ?", {b}), "b");
    // Goes one step up from b through parentId, so the nesting is checked and not just the two
    // names.
    EXPECT_EQ(text("SELECT f.name FROM folder f JOIN folder c ON c.parentId = f.id WHERE c.id = ?", {b}), "a");
    EXPECT_EQ(text("SELECT folderId FROM asset WHERE name = 'top'"), "dest");
    // dest, a and b. A fourth would mean that one of the skipped trees had left a collection
    // behind.
    EXPECT_EQ(store->folders().size(), 3u);
}

// Someone who may only write in a hot folder swaps a subfolder with a link to a folder elsewhere
// (renameat2 with RENAME_EXCHANGE) while a pass runs: whether the swap comes while the pass walks the
// tree or between its listing and its imports, nothing of the folder elsewhere is imported or moved to
// the Trash. Outside/a.png is a second name of the listed Drop/sub/a.png, so a file found through the
// link would even pass as the one listed.
TEST_F(HotFoldersTest, ASubfolderSwappedForALinkNeverLeadsThePassOutside) {
    enum class When { whileWalking, afterListing };
    for (When when : {When::whileWalking, When::afterListing}) {
        SCOPED_TRACE(when == When::whileWalking ? "while walking" : "after listing");
        // Each round gets its own tree, because the pass moves 0.png away and the swap changes the
        // folders.
        QTemporaryDir area;
        const QString base = FolderWatcher::canonical(area.path());
        const QString drop = base + "/Drop";
        const QString outside = base + "/Outside";
        QDir().mkpath(drop + "/sub");
        QDir().mkpath(outside);
        for (const auto& [file, seed] : {std::pair{drop + "/0.png", 1}, {drop + "/sub/a.png", 2}, {outside + "/secret.png", 3}}) {
            writeSeededPng(file, seed);
            backdate(file, 10);
        }
        ASSERT_EQ(::link(QFile::encodeName(drop + "/sub/a.png"), QFile::encodeName(outside + "/a.png")), 0);
        // The link lies ready beside “sub” so that the two names can be exchanged in one step. At
        // no moment is “sub” missing, which the pass could notice.
        ASSERT_TRUE(QFile::link(outside, drop + "/link"));
        bool swapped = false;
        const auto swap = [&] {
            // The second and later calls do nothing; a further exchange would put the real folder
            // back.
            if (std::exchange(swapped, true)) return;
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(drop + "/sub"), AT_FDCWD,
                                  QFile::encodeName(drop + "/link"), RENAME_EXCHANGE),
                      0);
        };

        // The pass is run directly and not through HotFolders, so its result comes back to the
        // test and each hook can be chosen.
        HotMemories memories;
        KeptOriginals kept(KeptOriginals::inMemory());
        HotDrain::Input input;
        input.folderId = "H";
        input.root = drop;
        input.libraryRoot = FolderWatcher::canonical(root());
        input.assetsDir = store->db()->assetsPath();
        input.keptKey = "k";
        input.cfg = started();
        input.cfg.subfolderCollections = true;
        // No wait after the first sighting, so one run is enough to import what it accepts.
        input.firstSeenGrace = 0;
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        int clockReadings = 0;
        HotDrain::Hooks hooks;
        hooks.active = [] { return true; };
        hooks.volumeIdentity = [](const QString&) { return std::optional<QString>(); };
        // The pass reads the clock once before its walk and again for each file it looks at: the second
        // reading comes while it looks at Drop/0.png, after Drop was listed and before "sub" is entered.
        hooks.now = [&] {
            // The reading is counted in the first round alone, as the condition stops at `when` in
            // the other.
            if (when == When::whileWalking && ++clockReadings == 2) swap();
            return now;
        };
        if (when == When::afterListing) hooks.afterListing = swap;
        // Passes on the open folder and the identity the pass recorded, so the fake Trash checks
        // the file in the same way.
        hooks.trash = [this](const FolderHandle& folder, const QString& name, const FolderHandle::Identity& identity) {
            trash->moveToTrash(folder, name, identity);
        };
        hooks.removeItem = [](const QString&) { return false; };
        const qint64 before = items();
        const HotDrain::Result result = HotDrain::run(*store->db(), memories, kept, input, hooks);
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(QFileInfo::exists(outside + "/secret.png"));
        EXPECT_TRUE(QFileInfo::exists(outside + "/a.png"));
        // Just 0.png. After the swap “sub” is a link, and the real folder goes by the name that
        // was a link when Drop was listed, so sub/a.png is not imported under either name.
        EXPECT_EQ(result.tallies.imported, 1);
        EXPECT_EQ(items() - before, 1);
        EXPECT_EQ(count("SELECT count(*) FROM asset WHERE sourcePath LIKE ?", {outside + "/%"}), 0);
        EXPECT_EQ(count("SELECT count(*) FROM asset WHERE name = 'secret'"), 0);
        EXPECT_FALSE(QFileInfo::exists(drop + "/0.png"));
    }
    // One 0.png from each of the two rounds; neither a.png nor secret.png got there.
    EXPECT_EQ(trash->names(), (QStringList{"0.png", "0.png"}));
}

TEST_F(HotFoldersTest, AFolderInsideALibraryIsNeverDrained) {
    addHot("Other/inbox", started());
    // “assets” and “boards” beside the inbox make “Other” a library, one level above the hot
    // folder.
    QDir().mkpath(path("Other/assets"));
    QDir().mkpath(path("Other/boards"));
    png("Other/inbox/a.png", 1);
    // The second case: a folder inside the library that is open.
    const QString inside = root() + "/Inbox";
    QDir().mkpath(inside);
    writeSeededPng(inside + "/b.png", 2);
    backdate(inside + "/b.png", 10);
    const int before = finished;
    // Asked for as manual passes, to show that Run Now does not get round the refusal either.
    hot->drainInboxFolder(path("Other/inbox"), true);
    hot->drainInboxFolder(inside, true);
    // Nothing is expected to happen, so there is no event to wait for, just time in which a
    // wrongly started pass would show.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(finished, before);
    EXPECT_EQ(hot->passesRunning(), 0);
    EXPECT_EQ(items(), 0);
}

TEST_F(HotFoldersTest, TheBacklogIsCountedOnAWorkerAndDeliveredOnTheMainThread) {
    HotFolderConfig cfg;
    cfg.started = false;
    const QString id = addHot("Drop", cfg);
    png("Drop/a.png", 1);
    png("Drop/b.png", 2);
    png("Drop/c.png.part", 3);
    png("Drop/sub/d.png", 4);
    QObject receiver;
    std::optional<HotFolderBacklog> answer;
    Qt::HANDLE thread = nullptr;
    hot->requestBacklog(id, &receiver, [&](const HotFolderBacklog& b) {
        answer = b;
        thread = QThread::currentThreadId();
    });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    // a.png and b.png. The .part file is unfinished and d.png lies in a subfolder, which this
    // folder's settings do not drain.
    EXPECT_EQ(answer->waiting, 2);
    // The count is made elsewhere, but the callback has to run on this thread because it touches
    // its receiver.
    EXPECT_EQ(thread, QThread::currentThreadId());
    answer.reset();
    // An unknown id still gets its answer, an empty one, so a caller is not left waiting.
    hot->requestBacklog("unknown", &receiver, [&](const HotFolderBacklog& b) { answer = b; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_TRUE(answer->empty());
    // A folder that has gone counts nothing.
    QDir(path("Drop")).removeRecursively();
    // The record still exists here and only the folder on disk is gone.
    EXPECT_TRUE(hot->backlogNow(id).empty());
}

TEST_F(HotFoldersTest, ManyFilesDroppedAtOnceAreEachImportedExactlyOnce) {
    addHot("Burst", started());
    sources->armSourceWatches();
    ASSERT_TRUE(waitUntil([&] { return sources->watcher().roots().size() == 1; }, 5000));
    const int n = 150;
    // The images are written outside the watched folder but on the same disk, so the rename below
    // makes each one appear complete in a single step.
    QTemporaryDir staging(path("staging-XXXXXX"));
    for (int i = 0; i < n; ++i)
        writeSeededPng(staging.filePath(QStringLiteral("f%1.png").arg(i, 4, 10, QChar(u'0'))), i + 10);
    for (int i = 0; i < n; ++i) {
        // Padded to four digits: 7 gives f0007.png. Both loops have to build the name alike.
        const QString name = QStringLiteral("f%1.png").arg(i, 4, 10, QChar(u'0'));
        ASSERT_TRUE(QFile::rename(staging.filePath(name), path("Burst/" + name)));
    }
    ASSERT_TRUE(waitUntil([&] { return items() == n; }, 120000)) << items();
    ASSERT_TRUE(waitUntil([&] { return hot->passesRunning() == 0 && !hot->settleRetryPending(); }, 20000));
    EXPECT_EQ(items(), n);
    // The seeds differ, so the contents do too: 150 items with 150 hashes rule out a file imported
    // twice and another one lost.
    EXPECT_EQ(count("SELECT count(DISTINCT contentHash) FROM asset"), n);
    EXPECT_EQ(trash->names().size(), n);
    EXPECT_EQ(QDir(path("Burst")).entryList(QDir::Files).size(), 0);
}

// ---- destination and metadata on a real catalog ----------------------------------------------------

class HotDestinationTest : public OrganiseTest {
protected:
    QString item(const QString& id) {
        addItems({id});
        return id;
    }
    QString nameOf(const QString& id) { return text("SELECT name FROM asset WHERE id = ?", {id}); }
};

TEST_F(HotDestinationTest, TemplatesNumberNamesAndAvoidCollisions) {
    struct Case {
        const char* pattern;
        qint64 seq;
        QStringList taken; // names other items already have
        const char* file;
        const char* name;
        // The number applyMetadata returns; the counter is then set to the one after it.
        qint64 used;
    };
    // With {n}, a taken name moves the number on: beach-7 is used, so beach-8 is tried. Without
    // {n} the name is first tried plain and then with a number, and the number returned is one
    // above the suffix: “Shot 3” returns 4. An empty template keeps the name even when another
    // item has it. A sequence of 0 is raised to 1. {ext} is the extension passed in, jpg, and not
    // the file's own heic, and {name} loses the last ending only, so a.b.heic gives a.b.
    const Case cases[] = {
        {"{name}-{n}", 7, {}, "/d/beach.jpg", "beach-7", 7},
        {"{name}-{n}", 7, {"beach-7"}, "/d/beach.jpg", "beach-8", 8},
        {"Shot", 3, {}, "/d/x.png", "Shot", 3},
        {"Shot", 3, {"Shot"}, "/d/x.png", "Shot 3", 4},
        {"Shot", 3, {"Shot", "Shot 3"}, "/d/x.png", "Shot 4", 5},
        {"", 5, {"same"}, "/d/same.png", "same", 5},
        {"{n}", 0, {}, "/d/x.png", "1", 1},
        {"{ext}:{name}", 2, {}, "/d/a.b.heic", "jpg:a.b", 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Names taken in the case before would otherwise count as collisions in this one.
        exec("DELETE FROM asset");
        for (const QString& taken : c.taken) {
            const QString other = item(QStringLiteral("other-%1").arg(++n));
            exec("UPDATE asset SET name = ? WHERE id = ?", {taken, other});
        }
        const QString id = item(QStringLiteral("item-%1").arg(++n));
        HotFolderConfig cfg;
        cfg.renameTemplate = c.pattern;
        const auto used = HotDestination::applyMetadata(*store->db(), id, c.file, "jpg", cfg, c.seq, QString("inbox"));
        ASSERT_TRUE(used);
        EXPECT_EQ(*used, c.used);
        EXPECT_EQ(nameOf(id), c.name);
        // The counter follows the call, downwards too: the second case leaves 9 and the third,
        // starting from 3, leaves 4.
        EXPECT_EQ(count("SELECT nextSeq FROM hotFolderCounter WHERE inboxId = 'inbox'"), c.used + 1);
    }
}

TEST_F(HotDestinationTest, AFailedWriteLeavesTheItemAsIngested) {
    const QString id = item("x");
    exec("UPDATE asset SET sourcePath = '/d/x.png', name = 'orig' WHERE id = 'x'");
    // Fails the counter's write. Rating, tags, name and sourcePath belong to the same change, so
    // none of them may remain.
    failUpdatesOf("hotFolderCounter", "INSERT");
    HotFolderConfig cfg;
    cfg.rating = 5;
    cfg.tags = {"t"};
    cfg.renameTemplate = "new";
    EXPECT_FALSE(HotDestination::applyMetadata(*store->db(), id, "/d/x.png", "png", cfg, 1, QString("inbox")));
    EXPECT_EQ(nameOf(id), "orig");
    EXPECT_EQ(text("SELECT sourcePath FROM asset WHERE id = 'x'"), "/d/x.png");
    EXPECT_EQ(count("SELECT count(*) FROM tag"), 0);
    // The failed write left no counter row, and a folder without one starts at 1.
    EXPECT_EQ(HotDestination::nextSeq(*store->db(), "inbox"), 1);
    exec("DROP TRIGGER injected_hotFolderCounter_INSERT");
    exec("INSERT INTO hotFolderCounter (inboxId, nextSeq) VALUES ('neg', -4)");
    // A stored value below 1 is read as 1.
    EXPECT_EQ(HotDestination::nextSeq(*store->db(), "neg"), 1);
}

TEST_F(HotDestinationTest, RoutesFallBackWhenTheirCollectionIsGone) {
    addFolder("dest", "Default");
    addFolder("videos", "Videos");
    HotFolderConfig cfg;
    cfg.destinationCollectionId = "dest";
    // The image route names a collection that does not exist, so images fall back to “dest”; the
    // video route exists and wins over it.
    cfg.kindRoutes = {{"image", "deleted"}, {"video", "videos"}};
    QStringList chain;
    EXPECT_EQ(HotDestination::resolve(*store->db(), "/d/a.png", "/d", cfg, chain), QString("dest"));
    EXPECT_EQ(HotDestination::resolve(*store->db(), "/d/a.mp4", "/d", cfg, chain), QString("videos"));
    cfg.destinationCollectionId = "gone";
    // Route and default are both gone, so no collection is given and the file stays unsorted.
    // `chain` is for folders mirrored from disk and stays empty.
    EXPECT_EQ(HotDestination::resolve(*store->db(), "/d/a.png", "/d", cfg, chain), std::nullopt);
    EXPECT_TRUE(chain.isEmpty());
    cfg.subfolderCollections = true;
    // Now the path below the root decides: a and b are made for /d/a/b, listed in `chain` from the
    // outside in, and the innermost one is the answer.
    const auto b = HotDestination::resolve(*store->db(), "/d/a/b/x.png", "/d", cfg, chain);
    EXPECT_EQ(chain.size(), 2);
    EXPECT_EQ(b, chain.value(1));
    QStringList again;
    EXPECT_EQ(HotDestination::resolve(*store->db(), "/d/a/b/y.png", "/d", cfg, again), b) << "found, not made again";
}

// ---- rules without a store ----------------------------------------------------------------------

TEST(HotAdmissionRules, StampsMatchWithinHalfASecond) {
    struct Case {
        FileStamp a, b;
        bool matches, equal;
    };
    // matches() wants equal sizes and times at most 0.5 s apart, the boundary included, while ==
    // wants the exact time. Matching does not carry over: 100.0 matches 100.4 and 100.4 matches
    // 100.8, but 100.0 does not match 100.8, so it can't replace == in a hash.
    const Case cases[] = {
        {{10, 100.0}, {10, 100.0}, true, true},   {{10, 100.0}, {10, 100.4}, true, false},
        {{10, 100.0}, {10, 100.5}, true, false},  {{10, 100.0}, {10, 100.6}, false, false},
        {{10, 100.0}, {11, 100.0}, false, false}, {{10, 0.0}, {10, -0.0}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.matches(c.b), c.matches) << c.b.mtime;
        EXPECT_EQ(c.a == c.b, c.equal) << c.b.mtime;
    }
    // The two zeros compare equal though their bits differ, and equal keys must have equal hashes
    // or a lookup could miss.
    EXPECT_EQ(qHash(FileStamp{10, 0.0}), qHash(FileStamp{10, -0.0}));
}

TEST(HotAdmissionRules, TheSettleAndCopyPlaceholderBoundaries) {
    const double now = 1'000'000.0;
    EXPECT_TRUE(HotAdmission::recentlyModified(now, now - 0.99));
    EXPECT_FALSE(HotAdmission::recentlyModified(now, now - 1.0));
    // A time in the future does not count as recent, so a file dated ahead of this computer's
    // clock is not held back until the clock catches up.
    EXPECT_FALSE(HotAdmission::recentlyModified(now, now + 10));
    // The check covers a stretch of time around the value and not the exact second: one hour later
    // still counts, 86400 seconds later does not. The other value below is tested on its early
    // side.
    const double placeholder = 443779200.0;
    EXPECT_TRUE(HotAdmission::hasCopyPlaceholderDate(placeholder + 3600));
    EXPECT_FALSE(HotAdmission::hasCopyPlaceholderDate(placeholder + 86400));
    EXPECT_TRUE(HotAdmission::hasCopyPlaceholderDate(-753552000.0 - 100));
    EXPECT_FALSE(HotAdmission::hasCopyPlaceholderDate(std::nullopt));
    // A folder has no stamp, and neither has a path that does not exist.
    EXPECT_FALSE(HotAdmission::fileStamp("/").has_value());
    EXPECT_FALSE(HotAdmission::fileStamp("/nonexistent").has_value());
}

TEST(HotAdmissionRules, LibrariesAndItemFoldersAreRecognisedOnTheWayUp) {
    QTemporaryDir dir;
    const QString base = FolderWatcher::canonical(dir.path());
    QDir().mkpath(base + "/Lib/assets");
    QDir().mkpath(base + "/Lib/boards");
    QDir().mkpath(base + "/Lib/inbox/deeper");
    QDir().mkpath(base + "/Plain/sub");
    // Recognised by position and name, a UUID-named folder directly under “assets”; X has no
    // “boards” folder to give it away.
    const QString item = base + "/X/assets/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(item);
    // The mark sits two levels above the path asked about, so the search has to go all the way up.
    EXPECT_TRUE(HotAdmission::insideOtherLibrary(base + "/Lib/inbox/deeper", base + "/Mine"));
    EXPECT_FALSE(HotAdmission::insideOtherLibrary(base + "/Lib/inbox/deeper", base + "/Lib")) << "the open library is passed over";
    EXPECT_TRUE(HotAdmission::insideOtherLibrary(item, base + "/Mine"));
    EXPECT_FALSE(HotAdmission::insideOtherLibrary(base + "/Plain/sub", base + "/Mine"));
    EXPECT_TRUE(HotAdmission::isItemFolder(item));
    EXPECT_FALSE(HotAdmission::isItemFolder(base + "/X/assets/not-a-uuid"));
    // The temporary QFile closes at the end of the statement and leaves an empty file; the name is
    // all that counts.
    QFile(base + "/Plain/photo.jpg.partial").open(QIODevice::WriteOnly);
    const std::optional<FolderHandle> plain = FolderHandle::open(base + "/Plain");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(HotAdmission::hasInProgressSibling(*plain, "photo.jpg"));
    EXPECT_FALSE(HotAdmission::hasInProgressSibling(*plain, "other.jpg"));
}

TEST(HotSummary, NotesKeepTheirOrderAndAreJoinedIntoOneToast) {
    HotDrain::Tallies t;
    EXPECT_EQ(HotDrain::summaryNotes(t), QStringList{});
    t.imported = 3;
    t.alreadyImported = 1;
    EXPECT_EQ(HotDrain::summaryNotes(t),
              (QStringList{"Imported 3 files to the library",
                           "1 file is already in the library, so it was left in the Hot Folder"}));
    t = {};
    t.heicKept = 1;
    t.heicFailed = 2;
    t.changedNames = {"beach"};
    t.metadataFailed = {"a", "b"};
    t.cutoutSkipped = 1;
    // The order is the summary's own and not that of the assignments above: changed names come
    // first, and failed conversions before those skipped to keep their extra data. One file and
    // several get different wording.
    EXPECT_EQ(HotDrain::summaryNotes(t),
              (QStringList{"“beach” changed while importing — its older version was imported too",
                           "2 HEIC files couldn’t be converted and were imported as HEIC",
                           "1 HEIC file was imported unchanged — converting to JPEG would lose HDR, depth or extra frames",
                           "Background wasn’t removed from 1 file — animated, layered and HDR images are imported unchanged",
                           "Imported 2 files, but their tags and names couldn’t be saved"}));
    EXPECT_EQ(HotDrain::joinToastNotes({}), "");
    EXPECT_EQ(HotDrain::joinToastNotes({"one"}), "one");
    EXPECT_EQ(HotDrain::joinToastNotes({"one", "two"}), "one; 1 more note");
    EXPECT_EQ(HotDrain::joinToastNotes({"one", "two", "three"}), "one; 2 more notes");
}

TEST(KeptOriginalsStore, EntriesAreReadValidatedPrunedAndMovedToTheLibraryKey) {
    QTemporaryDir dir;
    const QString file = dir.filePath("kept.png");
    writeSeededPng(file, 1);
    const auto stamp = HotAdmission::fileStamp(file);
    ASSERT_TRUE(stamp);
    // What `kept` writes can be read back through `storage`, which is how the raw text is checked
    // further down.
    auto storage = KeptOriginals::inMemory();
    // Entries kept under the root path, one invalid and one the library key also has.
    storage.write(QStringLiteral(R"({"/lib":{"%1":[%2,%3],"/x/bad":[1],"/x/both":[1,1]},"lib-id":{"/x/both":[2,2]}})")
                      .arg(file)
                      .arg(stamp->size)
                      .arg(stamp->mtime, 0, 'f', 6));
    KeptOriginals kept(storage);
    // Moves entries kept under the library's path to its id and returns the key to use from then
    // on.
    EXPECT_EQ(kept.migrate("lib-id", "/lib"), "lib-id");
    KeptOriginals::Entries entries = kept.read("lib-id");
    // The test's own file and /x/both; /x/bad has one number where a size and a time are needed,
    // and is dropped.
    EXPECT_EQ(entries.size(), 2);
    // Both keys had this path, and the entry already under the library's id wins over the moved
    // one, [2,2] over [1,1].
    EXPECT_EQ(entries.value("/x/both"), (FileStamp{2, 2}));
    // Compared with matches(), because the time went through text with six decimals and may not
    // come back exactly.
    EXPECT_TRUE(entries.value(file).matches(*stamp));
    EXPECT_FALSE(QJsonDocument::fromJson(storage.read().toUtf8()).object().contains("/lib"));
    // Pruning a folder drops only its own entries that no longer match.
    kept.prune("lib-id", "/x");
    // /x/both does not exist on disk, so it has no stamp to match and goes. The other entry lies
    // outside /x and stays.
    EXPECT_EQ(kept.read("lib-id").size(), 1);
    kept.prune("lib-id", dir.path());
    // The file is unchanged and still matches, so pruning its own folder keeps it.
    EXPECT_EQ(kept.read("lib-id").size(), 1);
    QFile::remove(file);
    kept.prune("lib-id", dir.path());
    EXPECT_TRUE(kept.read("lib-id").isEmpty());
    EXPECT_EQ(storage.read(), "") << "an empty library loses its key, an empty preference goes";
    // Without an id the cleaned path is the key, so different spellings of one folder give the
    // same entry. With an id the path plays no part.
    EXPECT_EQ(KeptOriginals::libraryKey(std::nullopt, "/a/b/../Lib/"), "path:/a/Lib");
    EXPECT_EQ(KeptOriginals::libraryKey(QString("id-1"), "/a/Lib"), "id-1");
}

} // namespace
} // namespace ostrel::test
