// The live folder pass at scale.
//
// live_pass_unchanged: 100,000 small files in 1,000 folders, every one already indexed (rows seeded from
// a walk, nothing rendered): one pass must write, hash and render nothing. Beside it, the bare walk of
// the same tree, which is the floor the pass stands on.
//
// heal_moves: 1,000 of the files renamed inside the folder (on the build folder's file system, which
// keeps inode numbers across renames): each renamed item must be followed by identity, never by hashing;
// the re-render is stubbed to the row update it ends in, and one real re-render's cost is reported
// beside it.
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "import/ImportService.h"
#include "session/LibrarySession.h"
#include "sources/LivePass.h"
#include "sources/LiveWalk.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr int folders = 1000;
constexpr int filesPerFolder = 100;

struct Fixture {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/live_pass-XXXXXX")};
    QString root;
    QString library;
    std::shared_ptr<LibrarySession> session;

    Fixture() {
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Live");
        library = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Library");
        for (int f = 0; f < folders; ++f) {
            const QString folder = root + QStringLiteral("/f%1").arg(f, 4, 10, QChar(u'0'));
            QDir().mkpath(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                QFile file(folder + QStringLiteral("/img%1.png").arg(i, 3, 10, QChar(u'0')));
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray::number(f * filesPerFolder + i));
            }
        }
        session = LibrarySession::open(library);
        seed();
    }

    // One referenced row per file, as a first pass would have left them.
    void seed() {
        const DiskListing listing = LiveWalk::walk(root, root, library);
        session->db().dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM asset"));
            int n = 0;
            for (auto it = listing.files.cbegin(); it != listing.files.cend(); ++it, ++n)
                c.execute(QStringLiteral(
                              "INSERT INTO asset (id, name, ext, format, kind, storage, sourcePath, mtime, byteSize, fileID, "
                              "contentHash, createdAt, importedAt) VALUES (?, ?, 'png', 'png', 'image', 'referenced', ?, ?, "
                              "?, ?, ?, 0, 0)"),
                          {QStringLiteral("item-%1").arg(n), QStringLiteral("img"), it.key(), it->mtime, it->size,
                           it->fileID, QStringLiteral("%1").arg(n, 64, 10, QChar(u'0'))});
        });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Counters {
    int hashes = 0;
    int renders = 0;
    int indexes = 0;
};

LivePass::Services services(Fixture& f, Counters& counts) {
    LivePass::Services s = LivePass::standardServices(
        f.session->db(), f.library + QStringLiteral("/assets"), [](const QString&) { return true; },
        [] { return true; });
    s.volumeIdentity = [](const QString&) { return std::optional<QString>(); };
    s.reingestWritesOnly = true; // the stub below renders nothing
    s.dismissed = [](const QString&) { return QSet<QString>(); };
    s.sha256 = [&counts](const QString& path) {
        ++counts.hashes;
        return ImportService::sha256(path);
    };
    // The re-render stubbed to the row update it ends in.
    LibraryDatabase* db = &f.session->db();
    s.reingest = [&counts, db](const QString& id, const QString& path) {
        ++counts.renders;
        db->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE asset SET sourcePath=?, mtime=?, fileID=?, missing=0 WHERE id=?"),
                      {path, ImportService::sourceMTime(path), ImportService::fileID(path), id});
        });
    };
    s.indexReferenced = [&counts](const QString&) -> QString {
        ++counts.indexes;
        return {};
    };
    return s;
}

LivePass::Input input(Fixture& f) {
    LivePass::Input in;
    in.root = f.root;
    in.libraryPath = f.library;
    in.assetsDir = f.library + QStringLiteral("/assets");
    in.sameDrive = true;
    return in;
}

void live_pass_unchanged(benchmark::State& state) {
    Fixture& f = fixture();
    Counters counts;
    const LivePass::Services s = services(f, counts);
    for (auto _ : state) {
        const LivePass::Result result = LivePass::run(f.session->db(), input(f), s);
        benchmark::DoNotOptimize(result);
    }
    state.counters["files"] = folders * filesPerFolder;
    state.counters["hashes"] = counts.hashes;
    state.counters["renders"] = counts.renders + counts.indexes;
}

void bare_walk(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(LiveWalk::walk(f.root, f.root, f.library));
}

void heal_moves(benchmark::State& state) {
    Fixture& f = fixture();
    Counters counts;
    const LivePass::Services s = services(f, counts);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 1,000 files renamed, one in each folder.
        for (int k = 0; k < 1000; ++k) {
            const QString folder = f.root + QStringLiteral("/f%1").arg(k, 4, 10, QChar(u'0'));
            const QString from = folder + (round == 0 ? QStringLiteral("/img000.png")
                                                      : QStringLiteral("/moved%1.png").arg(round - 1));
            QFile::rename(from, folder + QStringLiteral("/moved%1.png").arg(round));
        }
        ++round;
        state.ResumeTiming();
        benchmark::DoNotOptimize(LivePass::run(f.session->db(), input(f), s));
    }
    state.counters["followed"] = double(counts.renders) / double(round);
    state.counters["hashes"] = counts.hashes;
    state.counters["indexed"] = counts.indexes;
}

void one_real_rerender(benchmark::State& state) {
    Fixture& f = fixture();
    const QString picture = f.dir.filePath(QStringLiteral("picture.png"));
    QImage image(1024, 768, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(picture, "PNG");
    const QString id = ImportService::indexReferenced(picture, f.library + QStringLiteral("/assets"), std::nullopt,
                                                      f.session->db())
                           .id;
    for (auto _ : state)
        ImportService::reingest(id, picture, f.library + QStringLiteral("/assets"), f.session->db(), false);
}

} // namespace

BENCHMARK(bare_walk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(live_pass_unchanged)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(heal_moves)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(one_real_rerender)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] { fixture(); });
}
