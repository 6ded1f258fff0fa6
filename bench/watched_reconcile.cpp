// One reconciliation pass of a watched folder of 100,000 unchanged small files in 2,000 nested folders,
// with the library in step (a copied item recorded for every file), against a bare lstat walk of the
// same tree in the same run; the pass must hash nothing. Also the time to set up the tree's watches.
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "folders/FolderWatcher.h"
#include "folders/WatchedPass.h"
#include "platform/CatalogDate.h"
#include "session/LibrarySession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

using namespace ostrel;

namespace {

constexpr int topFolders = 40;
constexpr int subFolders = 50; // 40 × 50 = 2,000 folders
// 2,000 × 50 gives 100,000 files. The 40 parent folders and the root hold no files of their own,
// so the tree has 2,041 directories in all.
constexpr int filesPerFolder = 50;

struct Fixture {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/watched_reconcile-XXXXXX")};
    QString root;
    std::shared_ptr<LibrarySession> session;
    int files = 0;

    Fixture() {
        // Canonicalised first, then only appended to. The watchFolder row, each asset's sourcePath
        // and the pass's input all start from this one string, so they agree to the letter.
        root = FolderWatcher::canonical(dir.path()) + QStringLiteral("/Watched");
        session = LibrarySession::open(dir.filePath(QStringLiteral("Library")));
        const QDateTime imported = QDateTime::currentDateTimeUtc();
        session->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt, volumeID) VALUES ('W', ?, ?, '')"),
                      {root, formatCatalogDate(imported.addSecs(-60))});
            for (int t = 0; t < topFolders; ++t)
                for (int s = 0; s < subFolders; ++s) {
                    const QString folder = root + QStringLiteral("/t%1/s%2").arg(t).arg(s);
                    QDir().mkpath(folder);
                    for (int f = 0; f < filesPerFolder; ++f) {
                        const QString path = folder + QStringLiteral("/f%1.txt").arg(f);
                        QFile file(path);
                        file.open(QIODevice::WriteOnly);
                        file.write(QByteArray::number(files));
                        file.close();
                        // Read after the close, since QFile buffers its writes: earlier, the size
                        // could still be 0 and the time could change again. File 123 holds the
                        // text 123, so its size is 3.
                        struct stat st {};
                        ::stat(QFile::encodeName(path).constData(), &st);
                        Asset a;
                        a.id = QStringLiteral("A%1").arg(files, 6, 10, QChar(u'0'));
                        a.name = QStringLiteral("f%1").arg(f);
                        a.ext = QStringLiteral("txt");
                        a.format = QStringLiteral("TXT");
                        a.kind = QStringLiteral("document");
                        a.createdAt = imported;
                        a.importedAt = imported;
                        a.byteSize = st.st_size;
                        // Near 1.7 billion seconds a double steps by about 0.24 microseconds, so
                        // the nanoseconds are rounded.
                        a.mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
                        a.sourcePath = path;
                        // Not a digest of the contents but the running number padded to 64 digits:
                        // file 7 gets 63 zeros and a 7, and no two rows share a value.
                        a.contentHash = QStringLiteral("%1").arg(files, 64, 10, QChar(u'0'));
                        // Device and inode joined by a colon, as in 2049:77. The device number is
                        // cut to 32 bits and read as signed, so one with the top bit set comes out
                        // negative.
                        a.fileID = QString::number(qint32(quint32(st.st_dev))) + u':' + QString::number(quint64(st.st_ino));
                        a.insert(c);
                        // Must follow the insert, because it finds the row by its id. W is the
                        // watchFolder row written above and the folderId that input() passes.
                        c.execute(QStringLiteral("UPDATE asset SET watchFolderId = 'W' WHERE id = ?"), {a.id});
                        ++files;
                    }
                }
        });
        // Backdated, so every file is settled.
        QDir().mkpath(root);
    }
};

// Built on the first call and then shared by the three benchmarks, so the tree is written once per
// run. main passes the function itself, so nothing is built before runWithoutGui starts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

WatchedPass::Input input() {
    WatchedPass::Input in;
    in.root = fixture().root;
    in.libraryPath = FolderWatcher::canonical(fixture().session->root());
    in.assetsDir = fixture().session->db().assetsPath();
    in.folderId = QStringLiteral("W");
    in.allowMirrorDelete = true;
    in.libraryHasTrash = true;
    return in;
}

void BM_WatchedPass(benchmark::State& state) {
    WatchedPass::Hooks hooks;
    // The pass's clock runs an hour ahead of the real one, so files written moments ago look at
    // least an hour old to it.
    hooks.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 3600; };
    int hashes = 0;
    size_t added = 0;
    for (auto _ : state) {
        const WatchedPass::Result result = WatchedPass::run(fixture().session->db(), input(), hooks);
        // Sums over the whole run, not averages: with three iterations, one file hashed in each
        // pass would show as 3.
        hashes += result.hashes;
        added += size_t(result.added.size());
    }
    state.counters["files"] = fixture().files;
    state.counters["hashes"] = hashes;
    state.counters["added"] = double(added);
}

void BM_BareLstatWalk(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::bareLstatWalk(fixture().root));
}

// The watcher is made and destroyed inside the loop, so both count towards the time. The counter
// keeps the number from the last iteration.
void BM_SetUpWatches(benchmark::State& state) {
    int watches = 0;
    for (auto _ : state) {
        FolderWatcher watcher;
        watcher.watch(fixture().root);
        watches = watcher.waitUntilApplied();
    }
    state.counters["watches"] = watches;
}

} // namespace

BENCHMARK(BM_WatchedPass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareLstatWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetUpWatches)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv, fixture);
}
