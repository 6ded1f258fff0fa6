// Dismissals as the folder passes see them: written before a deletion, kept or withdrawn after it,
// lapsing when the file changes, and following a relocated folder.
#include "catalog/DismissalQueries.h"
#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"
#include "store/StoreDismissals.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;

namespace {

// Every test gets its own fixture object, and with it its own temporary folder, library and
// dismissal table, so the tests may count the whole table and expect exact numbers. The helpers
// below write through the database queue directly, past the store's own calls.
class DismissalTest : public ::testing::Test {
protected:
    // Declared before the store on purpose: members are destroyed in reverse order, so the store
    // goes away before the folder that holds its library is deleted.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    QString watched;

    void SetUp() override {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        QDir().mkpath(dir.filePath(QStringLiteral("watch")));
        // The folder has to exist by now, because canonicalFilePath() returns an empty string for
        // a missing path. Resolving links also matters: where the temporary folder is reached
        // through a link, the plain and the resolved path would not share a prefix.
        watched = QFileInfo(dir.filePath(QStringLiteral("watch"))).canonicalFilePath();
    }

    LibraryDatabase& db() { return *store->db(); }
    void sql(const QString& text, std::initializer_list<sql::Value> args = {}) {
        db().dbQueue().write([&](sql::Connection& c) { c.execute(text, args); });
    }
    // A query that yields no value gives -1, which cannot be mistaken for a real count of zero.
    qint64 count(const QString& text, std::initializer_list<sql::Value> args = {}) {
        return db().dbQueue().read([&](sql::Connection& c) { return c.scalarInt(text, args).value_or(-1); });
    }
    void watch(const QString& path) {
        sql(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt) VALUES (?, ?, ?)"),
            {QString::number(qHash(path)), path, QDateTime::currentDateTimeUtc()});
        // The row was inserted behind the store's back, so the store has to load its folders again
        // before a test relies on them.
        store->loadWatchFolders();
    }
    // The size and time given here go into the item's row only; nothing is written to disk. A test
    // can therefore make the row and the file disagree, or have a row with no file.
    void addItem(const QString& id, const QString& sourcePath, qint64 size = 0, double mtime = 0) {
        Asset a = test::makeAsset(id);
        a.sourcePath = sourcePath;
        a.byteSize = size;
        a.mtime = mtime;
        db().dbQueue().write([&](sql::Connection& c) { a.insert(c); });
    }
    // A failed ASSERT returns from this helper only and the calling test runs on, already marked
    // as failed. The file is closed before its times are set, since a late flush would move the
    // modification time again.
    static void writeFile(const QString& path, const QByteArray& bytes, double mtime) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(mtime);
        // The part after the point becomes nanoseconds: 1000.25 gives 1000 seconds and 250,000,000
        // nanoseconds. This holds for times that are not negative.
        times[0].tv_nsec = times[1].tv_nsec = long((mtime - double(time_t(mtime))) * 1e9);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
};

// The file exists and the item points at it, so the lack of a watched folder is what leaves the
// result and the table empty.
TEST_F(DismissalTest, NoWatchedOrLiveFolderWritesNone) {
    writeFile(watched + QStringLiteral("/a.png"), "abc", 1000);
    addItem(QStringLiteral("a"), watched + QStringLiteral("/a.png"));
    EXPECT_TRUE(store->dismissals().dismissalCandidates({QStringLiteral("a")}, false).isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 0);
}

// Seven items go in and three come out: "a", "b" and "gone". Each of the other four has its own
// reason to be left out, so a wrong count points at one of the rules.
TEST_F(DismissalTest, CandidatesTakeTheLongestRootAndTheFileStamp) {
    const QString inner = watched + QStringLiteral("/inner");
    QDir().mkpath(inner);
    watch(watched);
    watch(inner + u'/'); // a stored root may end in "/"
    writeFile(inner + QStringLiteral("/a.png"), "abcd", 1000.25);
    writeFile(watched + QStringLiteral("/b.png"), "ab", 2000);
    QDir().mkpath(watched + QStringLiteral("/folder.png"));
    addItem(QStringLiteral("a"), inner + QStringLiteral("/a.png"));
    addItem(QStringLiteral("b"), watched + QStringLiteral("/b.png"));
    // There is no such file on disk, so the stamp has to come from the row: 77 bytes and 3000.5.
    addItem(QStringLiteral("gone"), watched + QStringLiteral("/gone.png"), 77, 3000.5);
    addItem(QStringLiteral("dir"), watched + QStringLiteral("/folder.png")); // not a regular file
    addItem(QStringLiteral("elsewhere"), dir.filePath(QStringLiteral("other/c.png")));
    addItem(QStringLiteral("nosource"), QString());
    addItem(QStringLiteral("prefix"),
            watched + QStringLiteral("ish/d.png")); // "/watchish" is not under "/watch"
    // This item has no source path of its own, only a converted original under the watched folder.
    // It must stay out of the first call and appear in the second.
    sql(QStringLiteral(
            "INSERT INTO convertedOriginal (path, assetId, size, mtime) VALUES (?, 'nosource', 5, 6)"),
        {watched + QStringLiteral("/converted.png")});

    const QStringList ids{QStringLiteral("a"),     QStringLiteral("b"),         QStringLiteral("gone"),
                          QStringLiteral("dir"),   QStringLiteral("elsewhere"), QStringLiteral("nosource"),
                          QStringLiteral("prefix")};
    const auto candidates = store->dismissals().dismissalCandidates(ids, false);
    ASSERT_EQ(candidates.size(), 3);
    // Both roots contain this file and the longer one wins. It is expected without the closing
    // slash it was stored with.
    EXPECT_EQ(candidates.value(QStringLiteral("a")).folder, inner);
    EXPECT_EQ(candidates.value(QStringLiteral("a")).stamp.size, 4);
    EXPECT_NEAR(candidates.value(QStringLiteral("a")).stamp.mtime, 1000.25, 0.001);
    EXPECT_EQ(candidates.value(QStringLiteral("b")).folder, watched);
    EXPECT_EQ(candidates.value(QStringLiteral("gone")).stamp, (DismissalRules::FileStamp{77, 3000.5}));
    // Asking for candidates already writes their rows, one for each, before anything is deleted.
    // recordDismissals later settles which of them stay.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 3);

    // Converted originals count only when asked for.
    const auto withConverted = store->dismissals().dismissalCandidates({QStringLiteral("nosource")}, true);
    ASSERT_EQ(withConverted.size(), 1);
    // The converted file is not on disk either, so the size 5 and time 6 of its own row are used.
    EXPECT_EQ(withConverted.value(QStringLiteral("nosource")).stamp, (DismissalRules::FileStamp{5, 6}));
}

TEST_F(DismissalTest, RecordKeepsTheRemovedAndWithdrawsTheRest) {
    watch(watched);
    for (const char* id : {"a", "b"}) {
        const QString path = watched + u'/' + QLatin1String(id) + QStringLiteral(".png");
        writeFile(path, "x", 1000);
        addItem(QLatin1String(id), path);
    }
    const auto candidates =
        store->dismissals().dismissalCandidates({QStringLiteral("a"), QStringLiteral("b")}, false);
    // Both rows exist at this point. Only "a" is reported as removed, so its row stays, while the
    // row of "b" is withdrawn because that item is still in the library.
    store->dismissals().recordDismissals(candidates, {QStringLiteral("a")});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource WHERE path = ?"),
                    {watched + QStringLiteral("/a.png")}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 1);
}

// Each row is stored with 3 bytes and time 1000.0. The size must match exactly, while the time may
// differ by up to half a second either way: 999.5 and 1000.4 stay active, 1000.6 lapses. A file
// that is gone has not changed, so its dismissal holds.
TEST_F(DismissalTest, ActiveDismissalsLapseWhenTheFileChanges) {
    struct Case {
        const char* name;
        qint64 size;
        double mtime;
        bool exists;
        bool active;
    } cases[] = {
        {"same", 3, 1000.0, true, true},       {"touched04", 3, 1000.4, true, true},
        {"touched06", 3, 1000.6, true, false}, {"grown", 4, 1000.0, true, false},
        {"earlier05", 3, 999.5, true, true},   {"vanished", 3, 1000.0, false, true},
    };
    for (const Case& c : cases) {
        const QString path = watched + u'/' + QLatin1String(c.name);
        if (c.exists) writeFile(path, QByteArray(int(c.size), 'x'), c.mtime);
        sql(QStringLiteral(
                "INSERT INTO dismissedSource (path, folderPath, size, mtime) VALUES (?, ?, 3, 1000.0)"),
            {path, watched});
    }
    // Under a folder whose name starts the same: never part of the watched folder.
    sql(QStringLiteral(
            "INSERT INTO dismissedSource (path, folderPath, size, mtime) VALUES (?, ?, 3, 1000.0)"),
        {watched + QStringLiteral("ish/x"), watched + QStringLiteral("ish")});

    const QSet<QString> active = DismissalRules::activeDismissals(db(), watched);
    // The first call has already deleted the lapsed rows, so this one reads what is left. It must
    // give the same set for a folder written with a closing slash.
    EXPECT_EQ(DismissalRules::activeDismissals(db(), watched + u'/'), active);
    for (const Case& c : cases) {
        const QString path = watched + u'/' + QLatin1String(c.name);
        EXPECT_EQ(active.contains(path), c.active) << c.name;
        // A lapsed dismissal is removed from the table as well as left out of the result, so it
        // cannot come back if the file later regains its old stamp.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource WHERE path = ?"), {path}),
                  c.active ? 1 : 0)
            << c.name;
    }
    EXPECT_FALSE(active.contains(watched + QStringLiteral("ish/x")));
}

TEST_F(DismissalTest, RemapMovesTheFolderAndDropsRowsNotUnderIt) {
    sql(QStringLiteral("INSERT INTO dismissedSource (path, folderPath) VALUES ('/A/x.png', '/A'), "
                       "('/elsewhere/y.png', '/A'), ('/B/x.png', '/B'), ('/C/z.png', '/C')"));
    // Moving /A to /B turns /A/x.png into /B/x.png, a path that already has a row, and the two
    // must end as one. The row for /elsewhere/y.png names /A as its folder but does not lie under
    // it, so it is dropped. /C is untouched, which leaves two rows of four.
    db().dbQueue().write([](sql::Connection& c) {
        DismissalQueries::remapDismissals(c, QStringLiteral("/A"), QStringLiteral("/B"));
    });
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT COUNT(*) FROM dismissedSource WHERE path = '/B/x.png' AND folderPath = '/B'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource WHERE folderPath = '/A'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dismissedSource")), 2);
}

} // namespace
