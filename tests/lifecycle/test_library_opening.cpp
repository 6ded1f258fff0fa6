/*
 * Opens libraries through LibrarySession::open in temporary folders prepared in a chosen state,
 * then checks the access granted, the lock record on disk and any backups left behind. The helpers
 * build a catalog that is current or one migration behind, write a lock record, or make the volume
 * look read-only; the tests combine them before opening, because the open call settles lock,
 * backup and migration together. A LibraryDatabase reference taken from a session is good only
 * while that session lives, and destroying the session releases the lock it holds. The read-only
 * probe is shared by the whole process, so its guard must end before an open that is expected to
 * be writable.
 */
#include "catalog/CatalogSchema.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "session/LibrarySession.h"
#include "platform/ProcessProbe.h"
#include "platform/VolumeInfo.h"
#include "support/TestLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "catalog/LockRecords.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

using namespace ostrel;
using namespace ostrel::test;
using Access = LibraryDatabase::Access;
using LockWait = LibraryDatabase::LockWait;

namespace {

// A file that is missing or can't be opened gives the same empty array as an empty file, so
// comparisons of two reads mean something only when the file is known to exist.
QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries are included so that the lock file, whose name starts with a dot, is listed too.
// Sorting by name lets callers compare against a fixed list.
QStringList entries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A catalog at the schema before the last migration, as an older copy of the application left it.
void makeCatalogBeforeLastMigration(const QString& root) {
    // SQLite creates a missing database file but not a missing folder, so the folder has to come
    // first.
    QDir().mkpath(root);
    sql::Connection db(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadWriteCreate);
    catalogMigrator().migrate(db);
    // The catalog is migrated fully and then taken one step back. Both statements are needed: the
    // deleted row makes the migrator count the step as pending, and the dropped column gives the
    // table its earlier shape.
    db.exec(QStringLiteral("DELETE FROM schemaMigration WHERE identifier = 'v24-watch-provenance'"));
    db.exec(QStringLiteral("ALTER TABLE asset DROP COLUMN watchFolderId"));
}

// Migrating takes a while (one transaction per migration), so an up-to-date catalog is built once and copied.
void makeCurrentCatalog(const QString& root) {
    // Declared before templatePath, whose initializer uses it. Both are static, so the folder
    // outlives the single test and later tests copy from the same file.
    static QTemporaryDir templateDir;
    // The lambda runs on the first call only. Its connection goes out of scope before the path is
    // handed back, so the file is closed by the time it is copied.
    static const QString templatePath = [] {
        const QString path = templateDir.filePath(QStringLiteral("library.sqlite"));
        sql::Connection db(path, sql::OpenMode::ReadWriteCreate);
        catalogMigrator().migrate(db);
        return path;
    }();
    QDir().mkpath(root + QStringLiteral("/assets"));
    // QFile::copy doesn't overwrite, so root must not hold a catalog yet. A failed ASSERT returns
    // from this helper only; the calling test is marked failed but carries on.
    ASSERT_TRUE(QFile::copy(templatePath, root + QStringLiteral("/library.sqlite")));
}

// Opens read-only, so asking can't change the catalog under test. The catalog must already exist.
bool fullyMigrated(const QString& root) {
    sql::Connection db(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadOnly);
    return catalogMigrator().hasCompletedMigrations(db);
}

// Stands in for a read-only volume for as long as it lives.
struct ReadOnlyVolume {
    ReadOnlyVolume() {
        // The probe answers true for any path, but the folder itself stays writable: a test can
        // still put files there with its own calls while the guard lives.
        VolumeInfo::setReadOnlyProbeForTesting([](const QString&) { return true; });
    }
    ~ReadOnlyVolume() { VolumeInfo::setReadOnlyProbeForTesting({}); }
};

// Supplies the pid of a running process that isn't the test itself, for lock records whose holder
// must count as alive.
struct LiveProcess {
    QProcess process;
    LiveProcess() {
        // The process lasts 30 seconds unless killed, so opens that depend on it must happen
        // within that time.
        process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // QProcess reports pid 0 until the process has started, so pid() is usable only after this
        // wait.
        process.waitForStarted();
    }
    ~LiveProcess() {
        // Waiting after the kill collects the ended process, so the QProcess member isn't
        // destroyed while its process still runs.
        process.kill();
        process.waitForFinished();
    }
    qint32 pid() const { return static_cast<qint32>(process.processId()); }
};

// judgedFree is a lock record the caller has already decided to override; left out, the open
// judges the record on disk by itself.
std::shared_ptr<LibrarySession> openSession(const QString& root,
                                            std::optional<LibraryLockInfo> judgedFree = std::nullopt) {
    SessionOptions options;
    options.judgedFree = std::move(judgedFree);
    return LibrarySession::open(root, std::move(options));
}

class LibraryDatabaseTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    // Only a path: the folder doesn't exist until a helper or the open creates it. It is
    // initialized from temp, so temp must stay declared above it.
    QString root = temp.filePath(QStringLiteral("My Library"));
    QString lockPath() const { return root + QStringLiteral("/.ostrel-lock"); }
    void writeLock(const LibraryLockInfo& r) {
        // Lets a test write a lock record before there is any catalog or library folder.
        QDir().mkpath(root);
        ASSERT_TRUE(LibraryLock::write(r, root));
    }
};

} // namespace

TEST_F(LibraryDatabaseTest, NewFolderBecomesAWritableLockedLibraryWithoutBackups) {
    auto session = openSession(root);
    // A pointer into the session, dangling once the session is reset below. The checks after that
    // point use held, which is a copy.
    LibraryDatabase* db = &session->db();
    EXPECT_EQ(db->access(), Access::writable);
    EXPECT_FALSE(db->lockWait());
    EXPECT_FALSE(db->priorLock());
    // The full listing shows both what was created and what wasn't: a brand-new catalog runs its
    // migrations without leaving a Backups folder.
    EXPECT_EQ(entries(root), (QStringList{QStringLiteral(".ostrel-lock"), QStringLiteral("assets"),
                                          QStringLiteral("library.sqlite")}));
    EXPECT_TRUE(fullyMigrated(root));

    const auto held = db->heldLock();
    ASSERT_TRUE(held);
    // The record kept in memory and the one on disk must be equal, since ownership is later
    // decided by comparing the two.
    EXPECT_EQ(LibraryLock::read(root), held);
    EXPECT_EQ(held->host, LibraryLock::thisHost());
    EXPECT_EQ(held->pid, ProcessProbe::currentPid());
    EXPECT_EQ(db->libraryId(), held->libraryId);

    // The shared connection works and writes go through.
    db->dbQueue().write([](sql::Connection& c) { test::makeAsset(QStringLiteral("A1")).insert(c); });
    EXPECT_EQ(db->dbQueue().read([](sql::Connection& c) {
        return c.scalarInt(QStringLiteral("SELECT count(*) FROM asset"));
    }),
              1);

    session.reset(); // destruction releases the lock
    // Releasing keeps the file and marks it released under the same token. It also notes the
    // catalog's modification time, which another machine can compare with its synced copy.
    const auto after = LibraryLock::read(root);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->released);
    EXPECT_EQ(after->token, held->token);
    EXPECT_TRUE(after->catalogModified);
}

TEST_F(LibraryDatabaseTest, MigrationKeepsTheNewCopyAndTheFourNewestEarlierOnes) {
    makeCatalogBeforeLastMigration(root);
    const QString backups = root + QStringLiteral("/Backups");
    // Created oldest first, so creation dates and names agree.
    QStringList earlier;
    // Gives pre-migration-20200101-120000 up to pre-migration-20200106-120000, so earlier[0] is
    // the oldest by name as well as by creation.
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("pre-migration-2020010%1-120000").arg(i);
        ASSERT_TRUE(QDir().mkpath(backups + u'/' + name));
        earlier << name;
    }
    // A folder that doesn't follow the backup naming must survive the pruning and must not use up
    // one of the kept places.
    ASSERT_TRUE(QDir().mkpath(backups + QStringLiteral("/keep-me")));

    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    EXPECT_TRUE(fullyMigrated(root));

    QStringList left = entries(backups);
    EXPECT_TRUE(left.contains(QStringLiteral("keep-me")));
    // Six earlier copies plus the new one make seven. Five are kept, the new one and earlier[2] to
    // earlier[5], so the two oldest go.
    EXPECT_FALSE(left.contains(earlier[0]));
    EXPECT_FALSE(left.contains(earlier[1]));
    for (int i = 2; i < 6; ++i)
        EXPECT_TRUE(left.contains(earlier[i])) << earlier[i].toStdString();
    // With the known names taken out, whatever remains must be the copy made by this open. Its
    // name holds the current time and can't be predicted, hence the pattern check.
    left.removeAll(QStringLiteral("keep-me"));
    for (const QString& e : earlier)
        left.removeAll(e);
    ASSERT_EQ(left.size(), 1);
    const QString fresh = left.first();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^pre-migration-\\d{8}-\\d{6}$")).match(fresh).hasMatch());
    // The copy is the catalog before migrating: only the catalog file, with the old schema.
    EXPECT_EQ(entries(backups + u'/' + fresh), QStringList{QStringLiteral("library.sqlite")});
    // Opened read-only so that looking at the backup leaves it as it was.
    sql::Connection copy(backups + u'/' + fresh + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadOnly);
    EXPECT_FALSE(catalogMigrator().hasCompletedMigrations(copy));
}

TEST_F(LibraryDatabaseTest, UpToDateCatalogTakesNoCopy) {
    makeCurrentCatalog(root);
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Backups")));
}

TEST_F(LibraryDatabaseTest, LocksOfOtherCopiesAndMachines) {
    LiveProcess live;
    const QString here = LibraryLock::thisHost();
    // The first four rows must be refused and the last two taken over. The 295 s and 301 s rows
    // sit on either side of the age at which a silent holder on another machine is reported as
    // LockWait::holder; even then the library stays locked and isn't taken over by itself.
    struct Case {
        const char* what;
        LibraryLockInfo prior;
        Access access;
        std::optional<LockWait> wait;
    };
    // Heartbeats are given as ages and stamped just before each open.
    const Case cases[] = {
        {"live copy on this machine", lockRecord(here, live.pid(), 10), Access::lockedHere, std::nullopt},
        {"another machine, fresh", lockRecord(otherHost, 7, 10), Access::lockedElsewhere, std::nullopt},
        {"another machine, 295 s", lockRecord(otherHost, 7, 295), Access::lockedElsewhere, std::nullopt},
        {"another machine, 301 s", lockRecord(otherHost, 7, 301), Access::lockedElsewhere, LockWait::holder},
        {"our own process", lockRecord(here, ProcessProbe::currentPid(), 0), Access::writable, std::nullopt},
        {"released here", lockRecord(here, live.pid(), 0, true), Access::writable, std::nullopt},
    };
    // Taken by value because the heartbeat is rewritten below and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lib"));
        makeCurrentCatalog(path);
        // Turns the age into a time: 295 becomes the moment 295 seconds before now. Doing it here,
        // after the catalog is built, keeps slow setup from pushing that row past the limit.
        c.prior.heartbeat = now() - c.prior.heartbeat;
        ASSERT_TRUE(LibraryLock::write(c.prior, path));
        // Kept as raw bytes, so that even a rewrite with equal contents in another layout would
        // show up.
        const QByteArray before = readRaw(path + QStringLiteral("/.ostrel-lock"));

        auto session = openSession(path);
        LibraryDatabase& db = session->db();
        EXPECT_EQ(db.access(), c.access);
        EXPECT_EQ(db.lockWait(), c.wait);
        // The record found is reported in the writable cases too, although the file by then holds
        // our own.
        EXPECT_EQ(db.priorLock(), c.prior);
        EXPECT_EQ(db.libraryId(), QStringLiteral("LIBRARY-ID"));
        if (c.access == Access::writable) {
            ASSERT_TRUE(db.heldLock());
            // Taking over issues a new token, which is how the former holder can tell the lock is
            // no longer its own. The library id is carried over, as it belongs to the library and
            // not to the holder.
            EXPECT_NE(db.heldLock()->token, c.prior.token);
            EXPECT_EQ(db.heldLock()->libraryId, c.prior.libraryId);
        } else {
            EXPECT_FALSE(db.heldLock());
            EXPECT_EQ(readRaw(path + QStringLiteral("/.ostrel-lock")), before);
            // A refused lock must also be enforced on the shared connection, so a write fails
            // there rather than relying on callers to check access().
            EXPECT_THROW(db.dbQueue().write([](sql::Connection& conn) {
                conn.exec(QStringLiteral("INSERT INTO tag (id, name) VALUES ('t', 'n')"));
            }),
                         sql::DatabaseError);
        }
    }
}

TEST_F(LibraryDatabaseTest, EndedProcessOfThisMachineIsTakenOver) {
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ended.waitForFinished();
    makeCurrentCatalog(root);
    writeLock(lockRecord(LibraryLock::thisHost(), static_cast<qint32>(ended.processId()), now()));
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    ASSERT_TRUE(db.heldLock());
    // Taking over replaces the token on disk with ours but keeps the library id from the record
    // that was found.
    EXPECT_EQ(LibraryLock::read(root)->libraryId, QStringLiteral("LIBRARY-ID"));
    EXPECT_EQ(LibraryLock::read(root)->token, db.heldLock()->token);
}

TEST_F(LibraryDatabaseTest, HeldLockWithPendingMigrationsNeedsAnUpgrade) {
    LiveProcess live;
    makeCatalogBeforeLastMigration(root);
    QDir().mkpath(root + QStringLiteral("/assets"));
    writeLock(lockRecord(LibraryLock::thisHost(), live.pid(), now()));
    try {
        auto session = openSession(root);
        LibraryDatabase& db = session->db();
        // Reached only if the open didn't throw. FAIL returns from the test, so the checks below
        // always follow a caught error.
        FAIL() << "opened";
    } catch (const LibraryOpenError& error) {
        EXPECT_EQ(error.kind(), LibraryOpenError::Kind::readOnlyNeedsUpgrade);
        // Tells this case, where another holder is in the way, from a read-only volume, which
        // gives the same kind with held() false.
        EXPECT_TRUE(error.held());
        EXPECT_EQ(error.root(), QDir::cleanPath(root));
    }
    // The refused open must leave the catalog as it was: neither migrated nor copied to Backups.
    EXPECT_FALSE(fullyMigrated(root));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Backups")));
}

TEST_F(LibraryDatabaseTest, ReleasedByAnotherMachineWaitsForTheSyncedCatalog) {
    makeCurrentCatalog(root);
    const QString catalog = root + QStringLiteral("/library.sqlite");
    const QDateTime fileTime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        QFile f(catalog);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // QFile sets a file time only on an open file. The time is pinned so that the difference
        // from the lock record below is exact.
        ASSERT_TRUE(f.setFileTime(fileTime, QFileDevice::FileModificationTime));
    }
    // The record is already released, so its heartbeat, 5000 seconds old, isn't what holds the
    // open back; the catalog time is.
    LibraryLockInfo released = lockRecord(otherHost, 7, now() - 5000, true);
    // The record says the catalog was last changed 3.4 s after the time of the file here, so this
    // copy counts as not yet synced.
    released.catalogModified = 1700000003.4;
    writeLock(released);
    {
        auto session = openSession(root);
        LibraryDatabase& db = session->db();
        EXPECT_EQ(db.access(), Access::lockedElsewhere);
        EXPECT_EQ(db.lockWait(), LockWait::sync);
        EXPECT_FALSE(db.heldLock());
    }
    {
        QFile f(catalog);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The file is now 0.4 s short of the recorded time and is accepted. The comparison
        // therefore has to tolerate a fraction of a second, as file times may be stored more
        // coarsely than the record.
        ASSERT_TRUE(f.setFileTime(fileTime.addSecs(3), QFileDevice::FileModificationTime));
    }
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    EXPECT_FALSE(db.lockWait());
    EXPECT_EQ(db.libraryId(), QStringLiteral("LIBRARY-ID"));
}

TEST_F(LibraryDatabaseTest, JudgedFreeRecordSkipsTheVerdictOnlyWhenEqual) {
    makeCurrentCatalog(root);
    const LibraryLockInfo fresh = lockRecord(otherHost, 7, now());
    writeLock(fresh);
    LibraryLockInfo differs = fresh;
    // One second of difference stands for a holder that has refreshed its heartbeat since the
    // caller judged the record.
    differs.heartbeat += 1;
    {
        // This open is refused and leaves the lock file alone, which the second open needs: it
        // must still find the record equal to fresh.
        auto session = openSession(root, differs);
        LibraryDatabase& db = session->db();
        EXPECT_EQ(db.access(), Access::lockedElsewhere);
    }
    // The same live-looking record is now overridden, because what is on disk is exactly what the
    // caller judged.
    auto session = openSession(root, fresh);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    ASSERT_TRUE(db.heldLock());
}

TEST_F(LibraryDatabaseTest, LockFileOfTheSizeLimitIsIgnored) {
    makeCurrentCatalog(root);
    const QByteArray body = LibraryLock::encode(lockRecord(otherHost, 7, now()));
    QFile f(lockPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Pads the valid record with spaces to exactly 65536 bytes. Trailing spaces don't spoil the
    // contents, so it is the size that makes the open ignore it.
    f.write(body + QByteArray(65536 - body.size(), ' '));
    f.close();
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_FALSE(db.priorLock());
    EXPECT_EQ(db.access(), Access::writable);
    // The ignored record passes nothing on, so the library gets a different id.
    EXPECT_NE(db.libraryId(), QStringLiteral("LIBRARY-ID"));
}

TEST_F(LibraryDatabaseTest, ReadOnlyVolume) {
    makeCurrentCatalog(root);
    // Lives to the end of the test, so the older catalog and the empty folder further down are
    // opened under it too.
    ReadOnlyVolume volume;
    {
        auto session = openSession(root);
        LibraryDatabase& db = session->db();
        EXPECT_EQ(db.access(), Access::readOnly);
        EXPECT_FALSE(db.heldLock());
        // There is no record to take an id from and none is written, so the id stays unset.
        EXPECT_FALSE(db.libraryId());
        EXPECT_FALSE(QFileInfo::exists(lockPath()));
        // Releasing without a held lock must not create a lock file.
        db.releaseLock();
        EXPECT_FALSE(QFileInfo::exists(lockPath()));
    }
    writeLock(lockRecord(otherHost, 7, now()));
    {
        auto session = openSession(root);
        LibraryDatabase& db = session->db();
        // The volume decides before the lock does: a fresh record of another machine would
        // otherwise give lockedElsewhere. The record is still read for its library id.
        EXPECT_EQ(db.access(), Access::readOnly);
        EXPECT_EQ(db.libraryId(), QStringLiteral("LIBRARY-ID"));
    }

    QTemporaryDir old;
    const QString oldRoot = old.filePath(QStringLiteral("old"));
    makeCatalogBeforeLastMigration(oldRoot);
    QDir().mkpath(oldRoot + QStringLiteral("/assets"));
    try {
        auto session = openSession(oldRoot);
        LibraryDatabase& db = session->db();
        FAIL() << "opened";
    } catch (const LibraryOpenError& error) {
        EXPECT_EQ(error.kind(), LibraryOpenError::Kind::readOnlyNeedsUpgrade);
        EXPECT_FALSE(error.held());
    }
    // No catalog at all in a folder that cannot be written: the open itself fails.
    QTemporaryDir empty;
    EXPECT_THROW(openSession(empty.path()), sql::DatabaseError);
}

TEST_F(LibraryDatabaseTest, CatalogWithAHotJournal) {
    // Copy the catalog and its journal while a write transaction that has spilled pages into the catalog
    // is open: the copy holds a hot journal, as a crash mid-write leaves it.
    makeCurrentCatalog(root);
    auto crashCopy = [&](const QString& target) {
        QDir().mkpath(target + QStringLiteral("/assets"));
        sql::Connection writer(root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadWriteCreate);
        // With room for about one page, SQLite has to write changed pages into the catalog before
        // the commit, which puts the originals into the journal first.
        writer.exec(QStringLiteral("PRAGMA cache_size = 1"));
        writer.exec(QStringLiteral("BEGIN IMMEDIATE"));
        // 3000 names of 200 digits come to about 600,000 bytes, far more than the cache holds.
        writer.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                           "INSERT INTO tag (id, name) SELECT 'tag-' || i, printf('%0200d', i) FROM n"));
        // Both files must be copied before the rollback, which ends the transaction and restores
        // the source. The source is then clean for the next call.
        for (const char* name : {"library.sqlite", "library.sqlite-journal"})
            ASSERT_TRUE(QFile::copy(root + u'/' + QLatin1String(name), target + u'/' + QLatin1String(name)));
        writer.exec(QStringLiteral("ROLLBACK"));
    };

    QTemporaryDir a, b, c;
    crashCopy(a.path());
    crashCopy(b.path());
    crashCopy(c.path());
    {
        // The guard is confined to this block; the opens of b and c need the real probe.
        ReadOnlyVolume volume;
        try {
            auto session = openSession(a.path());
            LibraryDatabase& db = session->db();
            FAIL() << "opened";
        } catch (const LibraryOpenError& error) {
            EXPECT_EQ(error.kind(), LibraryOpenError::Kind::notClosedCleanlyReadOnly);
        }
    }
    // Locked by another machine, the library is opened for reading only, and SQLite can't roll the
    // journal back that way. Its own error code comes through instead of a LibraryOpenError.
    ASSERT_TRUE(LibraryLock::write(lockRecord(otherHost, 7, now()), b.path()));
    try {
        auto session = openSession(b.path());
        LibraryDatabase& db = session->db();
        FAIL() << "opened";
    } catch (const sql::DatabaseError& error) {
        EXPECT_EQ(error.extendedCode(), SQLITE_READONLY_ROLLBACK);
    }
    // A writable open lets SQLite roll the journal back, so none of the 3000 uncommitted tags
    // remain.
    auto session = openSession(c.path());
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    EXPECT_EQ(db.dbQueue().read([](sql::Connection& conn) {
        return conn.scalarInt(QStringLiteral("SELECT count(*) FROM tag"));
    }),
              0);
}

TEST_F(LibraryDatabaseTest, ReleaseLockOnceAndAdoptLibraryId) {
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    const auto held = db.heldLock();
    ASSERT_TRUE(held);

    // A null id and the id already in use both count as nothing to adopt, so the held record stays
    // equal to the first copy.
    db.adoptLibraryId(QString());
    db.adoptLibraryId(held->libraryId);
    EXPECT_EQ(db.heldLock(), held);
    db.adoptLibraryId(QStringLiteral("RECOVERED-ID"));
    EXPECT_EQ(db.libraryId(), QStringLiteral("RECOVERED-ID"));
    EXPECT_EQ(LibraryLock::read(root)->libraryId, QStringLiteral("RECOVERED-ID"));
    // Adoption rewrites the record under the same token, so the lock remains ours.
    EXPECT_EQ(LibraryLock::read(root)->token, held->token);

    // Another copy took the lock over: adoption writes nothing.
    LibraryLockInfo taken = *LibraryLock::read(root);
    // A changed token alone marks the record as someone else's; the other fields are still ours.
    taken.token = QStringLiteral("OTHER");
    ASSERT_TRUE(LibraryLock::write(taken, root));
    const auto before = db.heldLock();
    db.adoptLibraryId(QStringLiteral("SECOND-ID"));
    // The id in memory must not move either, or it would differ from the record on disk.
    EXPECT_EQ(db.heldLock(), before);
    EXPECT_EQ(LibraryLock::read(root), taken);

    // Puts our own record back, so that the release below finds its token on disk.
    ASSERT_TRUE(LibraryLock::write(*before, root));
    db.releaseLock();
    EXPECT_FALSE(db.heldLock());
    const QByteArray released = readRaw(lockPath());
    EXPECT_TRUE(LibraryLock::decode(released)->released);
    db.releaseLock();
    // Compared as bytes: a second release must not write the record again, not even with a newer
    // time.
    EXPECT_EQ(readRaw(lockPath()), released);
    db.adoptLibraryId(QStringLiteral("THIRD-ID")); // nothing held: nothing happens
    EXPECT_EQ(readRaw(lockPath()), released);
}

TEST_F(LibraryDatabaseTest, OriginalUrlStaysInsideTheLibrary) {
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    const QString assets = QDir::cleanPath(root) + QStringLiteral("/assets/");
    // expected is the full path, or nullopt where an id or extension could lead out of the assets
    // folder.
    struct Case {
        const char* id;
        const char* ext;
        const char* storage;
        const char* sourcePath;
        std::optional<QString> expected;
    };
    // For copied files the path is assets, then id, then original.ext, and an empty extension
    // leaves the trailing dot. Only the exact lower-case word referenced uses sourcePath:
    // Referenced falls back to the path inside the library.
    const Case cases[] = {
        {"A1", "png", "copied", "", assets + QStringLiteral("A1/original.png")},
        {"A1", "", "copied", "", assets + QStringLiteral("A1/original.")},
        {"A1", "png", "Referenced", "/elsewhere/x.png", assets + QStringLiteral("A1/original.png")},
        {"A1", "png", "referenced", "/elsewhere/x.png", QStringLiteral("/elsewhere/x.png")},
        {"../x", "png", "copied", "", std::nullopt},
        {"a/b", "png", "copied", "", std::nullopt},
        {"", "png", "copied", "", std::nullopt},
        {"..", "png", "copied", "", std::nullopt},
        {"A1", "../../etc/passwd", "copied", "", std::nullopt},
        {"A1", "..", "copied", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.ext + " " + c.storage);
        Asset a = test::makeAsset(QString::fromUtf8(c.id));
        a.ext = QString::fromUtf8(c.ext);
        a.storage = QString::fromUtf8(c.storage);
        a.sourcePath = QString::fromUtf8(c.sourcePath);
        EXPECT_EQ(db.originalURL(a), c.expected);
    }
    Asset nul = test::makeAsset(QStringLiteral("A1"));
    // Built from a QString because the table's C strings end at the first null character and
    // couldn't carry one inside the extension.
    nul.ext = QStringLiteral("png") + QChar(0) + QStringLiteral("x");
    EXPECT_FALSE(db.originalURL(nul));
}

TEST_F(LibraryDatabaseTest, FolderThatCannotBeCreatedThrows) {
    QFile blocker(temp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of lib is a plain file, so the folder can't be created and the error comes from
    // std::filesystem before there is any catalog.
    EXPECT_THROW(openSession(temp.filePath(QStringLiteral("file/lib"))), std::filesystem::filesystem_error);
    // A plain file where "assets" should be.
    QDir().mkpath(root);
    QFile assets(root + QStringLiteral("/assets"));
    ASSERT_TRUE(assets.open(QIODevice::WriteOnly));
    assets.close();
    EXPECT_THROW(openSession(root), std::filesystem::filesystem_error);
    // The failed open must not leave a lock file behind, which would make the folder look like a
    // library in use.
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

TEST_F(LibraryDatabaseTest, LockThatCannotBeWrittenLeavesTheLibraryWritableWithoutAHeldLock) {
    makeCurrentCatalog(root);
    // A directory at this path can be neither read nor replaced as a lock file, so it exercises
    // both failures in one open.
    ASSERT_TRUE(QDir().mkpath(lockPath())); // a folder where the lock file belongs
    auto session = openSession(root);
    LibraryDatabase& db = session->db();
    EXPECT_EQ(db.access(), Access::writable);
    EXPECT_FALSE(db.priorLock());
    EXPECT_FALSE(db.heldLock());
    // Without a record read or written there is no library id, although the catalog itself is
    // writable.
    EXPECT_FALSE(db.libraryId());
    db.releaseLock();
    // The release had nothing to give up and must not remove or replace what stands at the lock
    // path.
    EXPECT_TRUE(QFileInfo(lockPath()).isDir());
}
