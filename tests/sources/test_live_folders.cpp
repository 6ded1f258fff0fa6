// Live folders end to end over one temporary library: two live folders of small images, the pass after
// each change on disk, and the operations the views reach. The drive identity and the case-sensitivity
// probes are fakes; the walk, the catalog and the renderers are real.
#include "lifecycle/LifecycleFixture.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "folders/FolderWatcher.h"
#include "folders/SourceFolders.h"
#include "platform/MountMonitor.h"
#include "platform/PathProbe.h"
#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"
#include "sources/LiveFolders.h"
#include "sources/SourcePanels.h"
#include "store/LibraryStore.h"
#include "store/StoreImports.h"
#include "support/TestLibrary.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class ScriptedSourcePanels : public SourcePanels {
public:
    std::optional<QString> next;
    QStringList prompts;
    void chooseSourceFolder(const QString& prompt, const QString& message, Chosen chosen) override {
        prompts.append(prompt + u'|' + message);
        chosen(next);
    }
    void chooseSourceFile(const QString& prompt, Chosen chosen) override {
        prompts.append(prompt);
        chosen(next);
    }
};

struct Row {
    QString id;
    bool missing = false;
    QString storage;
    QString contentHash;
};

class LiveFolderScenario : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString library, a, b;
    QueuedAlerts alerts;
    ScriptedSourcePanels panels;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<SourceFolders> sources;
    std::unique_ptr<LiveFolders> live;
    std::optional<QString> volume; // the drive as the live pass reads it: the real one unless a test says
    std::optional<bool> caseInsensitive = false;
    std::function<void()> afterWalk;
    int passes = 0;

    void SetUp() override {
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        library = base + QStringLiteral("/Library");
        a = base + QStringLiteral("/Pics");
        b = base + QStringLiteral("/More");
        QDir().mkpath(a);
        QDir().mkpath(b);
        LibrarySession::open(library, quickSessions());
        StoreOptions options;
        options.libraryPath = library;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        options.toastDurationMs = 100000;
        store = std::make_unique<LibraryStore>(options);
        sources = std::make_unique<SourceFolders>(*store);
        live = std::make_unique<LiveFolders>(*store, alerts);
        live->setSourceFolders(sources.get());
        volume = FolderWatcher::volumeIdentity(a);
        live->setPanels(&panels);
        live->setVolumeProbe([this](const QString&) { return volume; });
        live->setPassServices([this](LivePass::Services& s) {
            s.volumeIdentity = [this](const QString&) { return volume; };
            s.caseInsensitive = [this](const QString&) { return caseInsensitive; };
            s.afterWalk = [this] {
                if (afterWalk) afterWalk();
            };
        });
        QObject::connect(live.get(), &LiveFolders::passFinished, [this] { ++passes; });
    }
    void TearDown() override {
        live.reset();
        sources.reset();
        store.reset();
    }

    static void image(const QString& path, QColor color, int size = 8) {
        QDir().mkpath(QFileInfo(path).path());
        QImage img(size, size, QImage::Format_RGB32);
        img.fill(color);
        ASSERT_TRUE(img.save(path, "PNG"));
    }
    // Waits for the passes started so far, then for the busy count to settle.
    void settle(int expectedPasses) {
        ASSERT_TRUE(waitUntil([&] { return passes >= expectedPasses; }, 20000)) << passes;
        ASSERT_TRUE(waitUntil([&] { return store->imports().busyCount() == 0; }, 20000));
    }
    void pass(const QString& folder) {
        const int before = passes;
        live->reconcileLiveFolder(folder);
        settle(before + 1);
    }
    void add(const QString& folder) {
        const int before = passes;
        live->addLiveFolderAt(folder);
        settle(before + 1);
    }
    QHash<QString, Row> rows() {
        return store->db()->dbQueue().read([](sql::Connection& c) {
            QHash<QString, Row> out;
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT sourcePath, id, missing, storage, contentHash FROM asset ORDER BY sourcePath"));
            while (s.step())
                out.insert(s.text(0), Row{s.text(1), s.int64(2) != 0, s.text(3), s.text(4)});
            return out;
        });
    }
    qint64 count(const QString& sql) {
        return store->db()->dbQueue().read([&](sql::Connection& c) { return c.scalarInt(sql).value_or(-1); });
    }
    // Every file under the two folders with its bytes' digest: passes never change them.
    QMap<QString, QByteArray> fingerprint() {
        QMap<QString, QByteArray> out;
        for (const QString& folder : {a, b}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat st {};
                if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    out.insert(path, QByteArray("not a regular file")); // never opened: a FIFO would block
                    continue;
                }
                QFile f(path);
                out.insert(path, f.open(QIODevice::ReadOnly)
                                     ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                     : QByteArray("unreadable"));
            }
        }
        return out;
    }
    // Folder A holding one image, added, then renamed beside itself to `newName` (on a case-blind volume,
    // or as a mount point renamed): the item's id and A's new path.
    struct Renamed {
        QString id;
        QString folder;
    };
    Renamed addOneAndRenameFolder(const QString& relative, const QString& newName) {
        image(a + relative, Qt::red);
        add(a);
        Renamed out{rows()[a + relative].id, QFileInfo(a).path() + u'/' + newName};
        EXPECT_TRUE(QDir().rename(a, out.folder));
        return out;
    }
    QString liveId(const QString& path) {
        for (const LiveFolder& f : store->liveFolders())
            if (f.path == path) return f.id;
        return {};
    }
};

TEST_F(LiveFolderScenario, AddingIndexesOnlyTheFolderFilesItShows) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    image(a + QStringLiteral("/sub/two.png"), Qt::green);
    image(a + QStringLiteral("/.hidden.png"), Qt::blue);
    image(a + QStringLiteral("/half.png.part"), Qt::blue);
    image(a + QStringLiteral("/Thing.app/inside.png"), Qt::blue);
    image(a + QStringLiteral("/late.download/inside.png"), Qt::blue);
    image(b + QStringLiteral("/elsewhere.png"), Qt::yellow);
    ASSERT_EQ(::symlink(QFile::encodeName(b + QStringLiteral("/elsewhere.png")).constData(),
                        QFile::encodeName(a + QStringLiteral("/link.png")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(a + QStringLiteral("/pipe.png")).constData(), 0600), 0);
    const QString newline = a + QStringLiteral("/two\nlines.png");
    image(newline, Qt::cyan);
    const auto before = fingerprint();

    add(a);
    const QHash<QString, Row> found = rows();
    EXPECT_EQ(QSet<QString>(found.keyBegin(), found.keyEnd()),
              (QSet<QString>{a + QStringLiteral("/one.png"), a + QStringLiteral("/sub/two.png"), newline}));
    for (const Row& row : found)
        EXPECT_EQ(row.storage, QStringLiteral("referenced"));
    EXPECT_EQ(store->liveFolders().size(), 1u);
    EXPECT_EQ(store->imports().busyCount(), 0);
    EXPECT_EQ(fingerprint(), before);

    // An unchanged folder: a second pass writes nothing and adds nothing.
    pass(a);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(LiveFolderScenario, RenameEditMoveReplaceAndDeleteKeepTheItems) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    image(a + QStringLiteral("/two.png"), Qt::green, 10);
    image(b + QStringLiteral("/three.png"), Qt::blue, 12);
    add(a);
    add(b);
    const QHash<QString, Row> first = rows();
    ASSERT_EQ(first.size(), 3u);
    const QString one = first[a + QStringLiteral("/one.png")].id;
    const QString two = first[a + QStringLiteral("/two.png")].id;
    const QString three = first[b + QStringLiteral("/three.png")].id;

    // Renamed inside the folder.
    ASSERT_TRUE(QFile::rename(a + QStringLiteral("/one.png"), a + QStringLiteral("/uno.png")));
    pass(a);
    EXPECT_EQ(rows()[a + QStringLiteral("/uno.png")].id, one);
    EXPECT_EQ(rows().size(), 3u);

    // Edited in place: re-rendered under the same id.
    const QString oldHash = rows()[a + QStringLiteral("/two.png")].contentHash;
    image(a + QStringLiteral("/two.png"), Qt::magenta, 16);
    setModified(a + QStringLiteral("/two.png"), 1900000000);
    pass(a);
    EXPECT_EQ(rows()[a + QStringLiteral("/two.png")].id, two);
    EXPECT_NE(rows()[a + QStringLiteral("/two.png")].contentHash, oldHash);

    // Moved across live folders: B's pass first sees the file gone, A's pass finds it arrived.
    ASSERT_TRUE(QFile::rename(b + QStringLiteral("/three.png"), a + QStringLiteral("/three.png")));
    pass(a);
    EXPECT_EQ(rows()[a + QStringLiteral("/three.png")].id, three);
    EXPECT_FALSE(rows().contains(b + QStringLiteral("/three.png")));

    // Moved within the folder and replaced at its old place by another file: the item follows its
    // file, the newcomer is a new item.
    QDir().mkpath(a + QStringLiteral("/kept"));
    ASSERT_TRUE(QFile::rename(a + QStringLiteral("/uno.png"), a + QStringLiteral("/kept/uno.png")));
    image(a + QStringLiteral("/uno.png"), Qt::darkGreen, 20);
    pass(a);
    EXPECT_EQ(rows()[a + QStringLiteral("/kept/uno.png")].id, one);
    ASSERT_TRUE(rows().contains(a + QStringLiteral("/uno.png")));
    EXPECT_NE(rows()[a + QStringLiteral("/uno.png")].id, one);

    // Deleted: flagged missing, never removed; back again: the flag goes.
    const auto kept = fingerprint();
    ASSERT_TRUE(QFile::rename(a + QStringLiteral("/two.png"), dir.filePath(QStringLiteral("aside.png"))));
    pass(a);
    EXPECT_TRUE(rows()[a + QStringLiteral("/two.png")].missing);
    EXPECT_EQ(rows()[a + QStringLiteral("/two.png")].id, two);
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("aside.png")), a + QStringLiteral("/two.png")));
    pass(a);
    EXPECT_FALSE(rows()[a + QStringLiteral("/two.png")].missing);
    EXPECT_EQ(fingerprint(), kept);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 4);
    EXPECT_EQ(store->imports().busyCount(), 0);
}

TEST_F(LiveFolderScenario, ACaseOnlyRenameOnACaseBlindVolumeRespellsThePaths) {
    const auto [id, lower] = addOneAndRenameFolder(QStringLiteral("/one.png"), QStringLiteral("pics"));
    // What a case-blind volume answers: the stored spelling still leads to the folder.
    store->db()->dbQueue().write([&](sql::Connection& c) {
        c.execute(QStringLiteral("UPDATE liveFolder SET path=?"), {lower});
    });
    store->loadLiveFolders();
    caseInsensitive = true;
    pass(lower);
    const QHash<QString, Row> after = rows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[lower + QStringLiteral("/one.png")].id, id);
}

TEST_F(LiveFolderScenario, AnotherDriveUnderTheSameMountPausesTheFolderUntilUseThisDrive) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    const QString id = rows()[a + QStringLiteral("/one.png")].id;
    // Bound here to another drive: a namesake drive is mounted at the same place now.
    sources->bindDriveHere(liveId(a), QStringLiteral("uuid:the-first-drive"));
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/one.png")));
    live->reconcileLiveFolder(a);
    EXPECT_EQ(store->toast(), QStringLiteral("“Pics” is now on a different drive, so it’s paused — choose Use "
                                             "This Drive to resume"));
    EXPECT_TRUE(live->driveChanged(liveId(a)));
    EXPECT_EQ(store->imports().busyCount(), 0);
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing); // nothing ran
    // Once only: the next change passes silently.
    store->showToast(QStringLiteral("other"));
    live->reconcileLiveFolder(a);
    EXPECT_EQ(store->toast(), QStringLiteral("other"));

    const int before = passes;
    live->useThisDrive(liveId(a));
    settle(before + 1);
    EXPECT_FALSE(live->driveChanged(liveId(a)));
    EXPECT_TRUE(rows()[a + QStringLiteral("/one.png")].missing);
    EXPECT_EQ(rows()[a + QStringLiteral("/one.png")].id, id);
}

TEST_F(LiveFolderScenario, ADrivePulledMidPassWritesNothing) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/one.png")));
    image(a + QStringLiteral("/new.png"), Qt::green);
    afterWalk = [this] { volume = QStringLiteral("uuid:another-drive"); };
    pass(a);
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing);
    EXPECT_FALSE(rows().contains(a + QStringLiteral("/new.png")));
    EXPECT_EQ(store->imports().busyCount(), 0);
}

TEST_F(LiveFolderScenario, UnpluggedFolderFlagsItsItemsAndReplugClearsThem) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    const QString away = dir.filePath(QStringLiteral("unplugged"));
    ASSERT_TRUE(QDir().rename(a, away));
    live->reconcileLiveFolder(a);
    ASSERT_TRUE(waitUntil([&] { return rows()[a + QStringLiteral("/one.png")].missing; }));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 1);
    ASSERT_TRUE(QDir().rename(away, a));
    pass(a);
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing);
}

TEST_F(LiveFolderScenario, ARenamedMountPointIsRelocatedKeepingIds) {
    const auto [id, moved] = addOneAndRenameFolder(QStringLiteral("/sub/one.png"), QStringLiteral("Pics Renamed"));
    const QString folderId = liveId(a);
    // Overlap refusals first: the library, then another live folder.
    live->relocateLiveFolderTo(folderId, library + QStringLiteral("/assets"));
    EXPECT_EQ(store->toast(), QStringLiteral("Choose a folder outside your Ostrel library"));
    add(b);
    live->relocateLiveFolderTo(folderId, b);
    EXPECT_EQ(store->toast(), QStringLiteral("“More” is already a Live Folder"));

    panels.next = moved;
    const int before = passes;
    live->relocateLiveFolder(folderId);
    settle(before + 1);
    EXPECT_EQ(store->toast(), QStringLiteral("Relocated “Pics Renamed”"));
    EXPECT_EQ(rows()[moved + QStringLiteral("/sub/one.png")].id, id);
    EXPECT_FALSE(rows()[moved + QStringLiteral("/sub/one.png")].missing);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 1);
    EXPECT_TRUE(panels.prompts.contains(QStringLiteral("Relocate|Choose the new location of “Pics”.")));
}

TEST_F(LiveFolderScenario, CopyIntoLibraryThenThePassLeavesTheOriginalAlone) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    image(a + QStringLiteral("/two.png"), Qt::green);
    add(a);
    const QString one = rows()[a + QStringLiteral("/one.png")].id;
    bool done = false;
    QObject::connect(live.get(), &LiveFolders::conversionFinished, [&] { done = true; });
    live->copyIntoLibrary({one});
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(store->toast(), QStringLiteral("Copied 1 file into the library"));
    EXPECT_TRUE(QFile::exists(library + QStringLiteral("/assets/") + one + QStringLiteral("/original.png")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset WHERE storage='copied'")), 1);
    pass(a);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 2); // the original is not indexed again
    EXPECT_TRUE(QFile::exists(a + QStringLiteral("/one.png")));
}

TEST_F(LiveFolderScenario, RelinkingAMissingItemPointsItAtTheChosenFile) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    image(a + QStringLiteral("/two.png"), Qt::green, 10);
    add(a);
    const QString one = rows()[a + QStringLiteral("/one.png")].id;
    const QString outside = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/found/one-again.png");
    image(outside, Qt::darkRed, 14);
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/one.png")));
    pass(a);

    bool done = false;
    QObject::connect(live.get(), &LiveFolders::relinkFinished, [&] { done = true; });
    panels.next = outside;
    live->relinkAsset(one);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(store->toast(), QStringLiteral("Relinked"));
    EXPECT_EQ(rows()[outside].id, one);
    EXPECT_FALSE(rows()[outside].missing);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM relinkedSource")), 1);

    // Another item's file: the alert, nothing written.
    done = false;
    live->relinkAsset(one, a + QStringLiteral("/two.png"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_FALSE(alerts.asked.empty());
    EXPECT_EQ(alerts.asked.back().message, QStringLiteral("This file is already in your library"));
    EXPECT_EQ(rows()[outside].id, one);
    EXPECT_EQ(store->imports().busyCount(), 0);
}

TEST_F(LiveFolderScenario, RemovingAFolderAsksThenRemovesItsItemsAndLeavesItsFiles) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    add(b);
    const auto before = fingerprint();
    alerts.answers = {1}; // "Remove" after "Copy into Library First"
    live->requestRemoveLiveFolder(liveId(a));
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Remove Live Folder?"));
    EXPECT_EQ(alerts.asked[0].buttons, (QStringList{QStringLiteral("Copy into Library First"),
                                                    QStringLiteral("Remove"), QStringLiteral("Cancel")}));
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("SELECT COUNT(*) FROM asset")) == 0; }));
    EXPECT_EQ(store->liveFolders().size(), 1u);
    // An empty folder goes without a question.
    live->requestRemoveLiveFolder(liveId(b));
    EXPECT_EQ(alerts.asked.size(), 1u);
    EXPECT_TRUE(store->liveFolders().empty());
    EXPECT_EQ(fingerprint(), before);
}

// A mount table the test writes: each mount point with its type, ids in order so a rewrite with a
// mount point at another place in the list is a new mount.
void writeMounts(const QString& file, const QList<std::pair<QString, QString>>& mounts, int firstId) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
    int id = firstId;
    for (const auto& [point, type] : mounts)
        out.write(QByteArray::number(id++) + " 1 0:50 / " + QFile::encodeName(point) + " rw - " + type.toUtf8() +
                  " src rw\n");
}

TEST_F(LiveFolderScenario, UnmountAndRemountLeadToOneRootCheckThatFlagsAndHeals) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    image(b + QStringLiteral("/two.png"), Qt::green);
    add(a);
    add(b);
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    writeMounts(table, {{a, QStringLiteral("ext4")}}, 10);
    MountMonitor monitor({table, false});
    sources->setMountMonitor(&monitor);
    const auto before = fingerprint();

    // A's drive is pulled: the unmount schedules the check; the check (run here in place of its timer)
    // flags A's items missing and leaves B alone.
    const QString away = dir.filePath(QStringLiteral("unplugged"));
    ASSERT_TRUE(QDir().rename(a, away));
    writeMounts(table, {}, 20);
    monitor.reread();
    EXPECT_TRUE(sources->sourceRootCheckPending());
    int ran = passes;
    sources->checkSourceRoots(true);
    ASSERT_TRUE(waitUntil([&] { return rows()[a + QStringLiteral("/one.png")].missing; }));
    EXPECT_FALSE(rows()[b + QStringLiteral("/two.png")].missing);
    EXPECT_EQ(passes, ran); // B had no pass, A's was the missing flag only
    // Still gone at the next check: nothing new to do.
    sources->checkSourceRoots(true);
    EXPECT_EQ(passes, ran);

    // Plugged back in: A came back, and B lies under a volume mounted since (its contents may differ).
    ASSERT_TRUE(QDir().rename(away, a));
    writeMounts(table, {{a, QStringLiteral("ext4")}, {b, QStringLiteral("ext4")}}, 30);
    monitor.reread();
    EXPECT_TRUE(sources->sourceRootCheckPending());
    ran = passes;
    sources->checkSourceRoots(true);
    settle(ran + 2);
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing);
    EXPECT_FALSE(rows()[b + QStringLiteral("/two.png")].missing);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 2);
    EXPECT_EQ(fingerprint(), before);
}

TEST_F(LiveFolderScenario, AFolderAbsentAtOpeningIsPassedWhenItAppears) {
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    writeMounts(table, {}, 10);
    MountMonitor monitor({table, false});
    sources->setMountMonitor(&monitor);
    const QString away = dir.filePath(QStringLiteral("share-not-up"));
    ASSERT_TRUE(QDir().rename(a, away));
    sources->checkSourceRoots(false); // as when the library opens: only records what is absent
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing);

    ASSERT_TRUE(QDir().rename(away, a));
    image(a + QStringLiteral("/new.png"), Qt::blue);
    const int ran = passes;
    sources->checkSourceRoots(true); // after activation or a wake
    settle(ran + 1);
    EXPECT_TRUE(rows().contains(a + QStringLiteral("/new.png")));
}

// The program quitting (the library's session ending) while a new folder's files are being indexed:
// the pass stops at its next file, the session's end waits for it within its bound, and nothing is
// written in the library once its lock is released.
TEST_F(LiveFolderScenario, EndingTheLibraryStopsAnIndexingPassAtItsNextFile) {
    for (int i = 0; i < 12; ++i)
        image(a + QStringLiteral("/p%1.png").arg(i), QColor(i * 20, 0, 0));
    std::atomic<int> indexed{0};
    live->setPassServices([this, &indexed](LivePass::Services& s) {
        s.volumeIdentity = [this](const QString&) { return volume; };
        s.caseInsensitive = [this](const QString&) { return caseInsensitive; };
        s.indexReferenced = [&indexed, real = s.indexReferenced, writesOpen = s.writesOpen](const QString& path) {
            // The first file is still being indexed when the library begins to close.
            if (indexed++ == 0)
                for (int i = 0; i < 10000 && writesOpen(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return real(path);
        };
    });
    live->addLiveFolderAt(a);
    ASSERT_TRUE(waitUntil([&] { return indexed.load() > 0; }, 20000));
    const std::shared_ptr<LibrarySession> session = store->session();
    EXPECT_TRUE(session->end()) << "the pass outlived the drain bound";
    EXPECT_EQ(indexed.load(), 1);
    // Nothing left half-made in the library.
    const QStringList staging = QDir(library + QStringLiteral("/assets")).entryList({QStringLiteral(".staging-*")},
                                                                                   QDir::AllEntries | QDir::Hidden);
    EXPECT_TRUE(staging.isEmpty()) << staging.join(u' ').toStdString();
    EXPECT_TRUE(session->queue(LibrarySession::Queue::import).drainFor(std::chrono::milliseconds(0)));
}

TEST_F(LiveFolderScenario, AShareThatStopsAnsweringNeverHoldsTheCaller) {
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    writeMounts(table, {{a, QStringLiteral("nfs4")}}, 10);
    MountMonitor monitor({table, false});
    sources->setMountMonitor(&monitor);
    std::mutex mutex;
    std::condition_variable cv;
    bool hang = false;
    int calls = 0;
    sources->setPathProbe(std::make_unique<PathProbe>(
        std::chrono::milliseconds(50), [&](const QString& path) -> std::optional<QString> {
            std::unique_lock lock(mutex);
            ++calls;
            cv.wait(lock, [&] { return !hang; });
            return PathProbe::resolveDirectory(path);
        }));
    volume = std::nullopt; // a share has no drive identity
    image(a + QStringLiteral("/one.png"), Qt::red);
    add(a);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(store->liveFolders().front().volumeID.isEmpty()); // runs unbound

    {
        std::lock_guard lock(mutex);
        hang = true;
    }
    int asked = 0;
    {
        std::lock_guard lock(mutex);
        asked = calls;
    }
    const int ran = passes;
    live->reconcileLiveFolder(a);
    EXPECT_TRUE(sources->onUnansweringMount(a));
    // While the call is out, nothing more is asked of that mount: the answer is "not there" at once.
    live->reconcileLiveFolder(a);
    sources->checkSourceRoots(true);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, asked + 1);
        hang = false;
    }
    cv.notify_all();
    // No answer counted as not there: the items are flagged missing (never removed), and no pass ran.
    ASSERT_TRUE(waitUntil([&] { return rows()[a + QStringLiteral("/one.png")].missing; }));
    ASSERT_TRUE(waitUntil([&] { return !sources->onUnansweringMount(a); }));
    EXPECT_EQ(passes, ran);
    EXPECT_FALSE(live->driveChanged(liveId(a)));
    // Answering again: the next check sees it return and its pass clears the flags.
    sources->checkSourceRoots(true);
    settle(ran + 1);
    EXPECT_FALSE(rows()[a + QStringLiteral("/one.png")].missing);
    EXPECT_EQ(rows().size(), 1u);
}

} // namespace
