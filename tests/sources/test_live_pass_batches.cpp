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

#include <chrono>
#include <map>
#include <stdexcept>
#include <tuple>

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
