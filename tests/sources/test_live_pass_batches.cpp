// The live pass's row writes share transactions (a savepoint per row) when its re-render only writes
// rows: the outcome row by row must be what one transaction per row gives, a failing row included.
#include "catalog/LibraryDatabase.h"
#include "catalog/sql/DatabaseQueue.h"
#include "import/ImportService.h"
#include "session/LibrarySession.h"
#include "sources/LivePass.h"
#include "sources/LiveWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;

namespace {

struct Outcome {
    std::map<QString, std::tuple<QString, bool, double>> rows; // id → path, missing, mtime
    QStringList changed;
    int indexed = 0;
    bool operator==(const Outcome&) const = default;
};

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A folder of six files with rows as a first pass left them; then a, b and c are renamed, d's row is
// flagged missing though its file is there, e's row has no time yet. b's re-point fails after writing.
Outcome runScenario(bool writesOnly, bool closeAfterWalk = false) {
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString root = base + QStringLiteral("/Live");
    const QString library = base + QStringLiteral("/Library");
    QDir().mkpath(root);
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        write(root + u'/' + QLatin1String(name) + QStringLiteral(".png"), QByteArray("content of ") + name);
    std::shared_ptr<LibrarySession> session = LibrarySession::open(library);
    LibraryDatabase& db = session->db();
    const DiskListing listing = LiveWalk::walk(root, root, library);
    db.dbQueue().write([&](sql::Connection& c) {
        for (auto it = listing.files.cbegin(); it != listing.files.cend(); ++it) {
            const QString id = QFileInfo(it.key()).completeBaseName();
            c.execute(QStringLiteral("INSERT INTO asset (id, name, ext, format, kind, storage, sourcePath, mtime, "
                                     "byteSize, fileID, contentHash, createdAt, importedAt, missing) VALUES (?, ?, "
                                     "'png', 'png', 'image', 'referenced', ?, ?, ?, ?, ?, 0, 0, ?)"),
                      {id, id, it.key(), id == QLatin1String("e") ? 0.0 : it->mtime, it->size, it->fileID,
                       ImportService::sha256(it.key()), qint64(id == QLatin1String("d") ? 1 : 0)});
        }
    });
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(QFile::rename(root + u'/' + QLatin1String(name) + QStringLiteral(".png"),
                                  root + u'/' + QLatin1String(name) + QStringLiteral("-moved.png")));

    Outcome out;
    LivePass::Services s = LivePass::standardServices(db, library + QStringLiteral("/assets"),
                                                      [](const QString&) { return true; }, [] { return true; });
    s.volumeIdentity = [](const QString&) { return std::optional<QString>(); };
    s.dismissed = [](const QString&) { return QSet<QString>(); };
    s.reingestWritesOnly = writesOnly;
    s.reingest = [&db](const QString& id, const QString& path) {
        db.dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, missing=0 WHERE id=?"), {path, id});
            if (id == QLatin1String("b")) throw std::runtime_error("render failed");
        });
    };
    s.indexReferenced = [&out](const QString&) -> QString {
        ++out.indexed;
        return {};
    };
    if (closeAfterWalk) s.afterWalk = [&db] { db.dbQueue().closeWrites(std::chrono::milliseconds(1000)); };
    LivePass::Input in;
    in.root = root;
    in.libraryPath = library;
    in.assetsDir = library + QStringLiteral("/assets");
    const LivePass::Result result = LivePass::run(db, in, s);
    out.changed = result.changed;
    out.changed.sort();
    db.dbQueue().read([&](sql::Connection& c) {
        sql::Statement st = c.prepare(QStringLiteral("SELECT id, sourcePath, missing, mtime FROM asset"));
        while (st.step())
            out.rows[st.text(0)] = {st.text(1).mid(root.size()), st.int64(2) != 0, st.real(3) > 0 ? 1.0 : 0.0};
    });
    session->end();
    return out;
}

} // namespace

TEST(LivePassBatches, RowsWrittenTogetherEndAsTheyWouldOneByOne) {
    const Outcome alone = runScenario(false);
    const Outcome batched = runScenario(true);
    // The expected outcome, checked once on the row-by-row run.
    EXPECT_EQ(alone.rows.at("a"), std::make_tuple(QStringLiteral("/a-moved.png"), false, 1.0));
    EXPECT_EQ(alone.rows.at("b"), std::make_tuple(QStringLiteral("/b.png"), false, 1.0)); // undone, not missing
    EXPECT_EQ(alone.rows.at("c"), std::make_tuple(QStringLiteral("/c-moved.png"), false, 1.0));
    EXPECT_EQ(alone.rows.at("d"), std::make_tuple(QStringLiteral("/d.png"), false, 1.0));
    EXPECT_EQ(alone.rows.at("e"), std::make_tuple(QStringLiteral("/e.png"), false, 1.0));
    EXPECT_EQ(alone.rows.at("f"), std::make_tuple(QStringLiteral("/f.png"), false, 1.0));
    EXPECT_EQ(alone.changed, (QStringList{"a", "c", "d", "e"}));
    EXPECT_EQ(alone.indexed, 0); // b's new path is not indexed while its row failed to follow
    EXPECT_EQ(batched, alone);
}

// The catalog shutting its writes under a running pass (the library closing): every batch is refused
// before it begins, and the pass still ends, having changed nothing.
TEST(LivePassBatches, ACatalogThatRefusesWritesEndsThePassUnchanged) {
    for (const bool writesOnly : {false, true}) {
        const Outcome out = runScenario(writesOnly, true);
        EXPECT_TRUE(out.changed.isEmpty()) << writesOnly;
        EXPECT_EQ(out.rows.at("a"), std::make_tuple(QStringLiteral("/a.png"), false, 1.0)) << writesOnly;
        EXPECT_EQ(out.rows.at("d"), std::make_tuple(QStringLiteral("/d.png"), true, 1.0)) << writesOnly;
        EXPECT_EQ(out.rows.at("e"), std::make_tuple(QStringLiteral("/e.png"), false, 0.0)) << writesOnly;
    }
}

namespace {

// A live folder with catalog rows for its files as a first pass left them, and the pass's services on
// the real disk with calls counted.
struct CountedPass {
    QTemporaryDir dir;
    QString base = QFileInfo(dir.path()).canonicalFilePath();
    QString root = base + QStringLiteral("/Live");
    QString library = base + QStringLiteral("/Library");
    std::shared_ptr<LibrarySession> session;
    std::atomic<bool> open{true};
    QHash<QString, int> hashed;
    QStringList rendered, indexed;
    LivePass::Services services;

    CountedPass() {
        QDir().mkpath(root);
        session = LibrarySession::open(library);
        services = LivePass::standardServices(session->db(), library + QStringLiteral("/assets"),
                                              [](const QString&) { return true; }, [this] { return open.load(); });
        services.volumeIdentity = [](const QString&) { return std::optional<QString>(); };
        services.dismissed = [](const QString&) { return QSet<QString>(); };
        // Files are matched by content alone: a new file may reuse a removed file's inode number.
        services.persistentIdentities = [](const QString&) { return false; };
        services.sha256 = [this, real = services.sha256](const QString& path) {
            ++hashed[path];
            return real(path);
        };
        services.reingest = [this](const QString&, const QString& path) { rendered << path; };
        services.indexReferenced = [this](const QString& path) {
            indexed << path;
            return QString();
        };
    }
    ~CountedPass() { session->end(); }

    // Rows for every file now in the folder.
    void recordRows() {
        const DiskListing listing = LiveWalk::walk(root, root, library);
        session->db().dbQueue().write([&](sql::Connection& c) {
            for (auto it = listing.files.cbegin(); it != listing.files.cend(); ++it) {
                const QString id = QFileInfo(it.key()).completeBaseName();
                c.execute(QStringLiteral("INSERT INTO asset (id, name, ext, format, kind, storage, sourcePath, "
                                         "mtime, byteSize, fileID, contentHash, createdAt, importedAt) VALUES (?, ?, "
                                         "'png', 'png', 'image', 'referenced', ?, ?, ?, ?, ?, 0, 0)"),
                          {id, id, it.key(), it->mtime, it->size, it->fileID, ImportService::sha256(it.key())});
            }
        });
    }
    LivePass::Result run() {
        LivePass::Input in;
        in.root = root;
        in.libraryPath = library;
        in.assetsDir = library + QStringLiteral("/assets");
        return LivePass::run(session->db(), in, services);
    }
};

} // namespace

// Rows whose files were rewritten (same size, new content) are each compared with the new files of
// their size: each new file is read once for the whole pass, however many rows it is compared with.
TEST(LivePassWork, EachFileIsHashedAtMostOncePerPass) {
    CountedPass pass;
    for (const char* name : {"a", "b", "c"})
        write(pass.root + u'/' + QLatin1String(name) + QStringLiteral(".png"), QByteArray("old ") + name);
    pass.recordRows();
    for (const char* name : {"a", "b", "c"})
        write(pass.root + u'/' + QLatin1String(name) + QStringLiteral(".png"), QByteArray("new ") + name);
    for (int i = 0; i < 6; ++i)
        write(pass.root + QStringLiteral("/n%1.png").arg(i), QByteArray("frsh") + QByteArray::number(i));
    for (const char* name : {"a", "b", "c"}) {
        const QByteArray file = QFile::encodeName(pass.root + u'/' + QLatin1String(name) + QStringLiteral(".png"));
        const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), later, 0), 0);
    }
    const LivePass::Result result = pass.run();
    EXPECT_EQ(result.hashed, 6);
    EXPECT_EQ(pass.hashed.size(), 6);
    for (auto it = pass.hashed.cbegin(); it != pass.hashed.cend(); ++it)
        EXPECT_EQ(*it, 1) << it.key().toStdString();
    EXPECT_EQ(pass.rendered.size(), 3);
    EXPECT_EQ(pass.indexed.size(), 6);
}

// The library closing (quit, switch) under a running pass: whatever the pass is doing, it stops at
// its next file, and a file being hashed stops within its next piece.
TEST(LivePassWork, ALibraryClosingStopsThePassAtItsNextFile) {
    enum class While { hashing, indexing };
    for (const While at : {While::hashing, While::indexing}) {
        SCOPED_TRACE(at == While::hashing ? "while hashing" : "while indexing");
        CountedPass pass;
        write(pass.root + QStringLiteral("/gone.png"), QByteArray(4096, 'g'));
        pass.recordRows();
        QFile::remove(pass.root + QStringLiteral("/gone.png"));
        for (int i = 0; i < 5; ++i) // new files of the vanished row's size: each would be hashed
            write(pass.root + QStringLiteral("/n%1.png").arg(i), QByteArray(4096, char('0' + i)));
        QString partial = QStringLiteral("<not hashed>");
        if (at == While::hashing)
            pass.services.sha256 = [&pass, &partial, real = pass.services.sha256](const QString& path) {
                pass.open = false;
                partial = real(path); // stops before its first piece
                return partial;
            };
        else
            pass.services.indexReferenced = [&pass](const QString& path) {
                pass.indexed << path;
                pass.open = false;
                return QString();
            };
        pass.run();
        if (at == While::hashing) {
            EXPECT_EQ(pass.hashed.size(), 1);
            EXPECT_TRUE(partial.isEmpty());
            EXPECT_TRUE(pass.indexed.isEmpty());
        } else {
            EXPECT_EQ(pass.indexed.size(), 1);
        }
        EXPECT_TRUE(pass.rendered.isEmpty());
    }
}
