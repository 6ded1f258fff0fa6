// Importing a folder tree (2,000 small pictures in 50 folders) through the import pass, against the
// ingest pipeline called directly on the same files in the same run. The difference is what the pass
// adds: the tree walk, the known-file test, the collections and memberships, the tallies. The pass is
// timed twice: making one item after another, and on the session's ingest workers (as the program runs
// it; under `taskset` they follow the affinity).
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr int folders = 50;
constexpr int filesPerFolder = 40;

// A 128 × 128 picture with noise, so every file is different and decoding costs what a small real
// picture costs.
QImage picture(quint32 seed) {
    QImage image(128, 128, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb(int((x + seed) & 255), int((y * 3) & 255), int(rng.bounded(256)));
    }
    return image;
}

struct Tree {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/import_folder-XXXXXX")};
    QString root;
    QStringList files;

    Tree() {
        root = dir.filePath(QStringLiteral("Shoot"));
        for (int f = 0; f < folders; ++f) {
            const QString folder = root + QStringLiteral("/Day %1").arg(f, 2, 10, QChar(u'0'));
            QDir().mkpath(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                const QString file = folder + QStringLiteral("/IMG_%1.png").arg(i, 4, 10, QChar(u'0'));
                picture(quint32(f * filesPerFolder + i)).save(file, "PNG");
                files.append(file);
            }
        }
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_ImportFolder(benchmark::State& state) {
    double direct = 0;
    double pass = 0;
    double parallel = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The two take turns on fresh libraries so that neither profits from the other's warm caches.
        QTemporaryDir a(QDir::currentPath() + QStringLiteral("/import_folder-lib-XXXXXX"));
        QTemporaryDir b(QDir::currentPath() + QStringLiteral("/import_folder-lib-XXXXXX"));
        QElapsedTimer timer;
        {
            const auto session = LibrarySession::open(a.filePath(QStringLiteral("Library")));
            timer.start();
            for (const QString& file : tree().files)
                ImportService::ingest(file, session->db().assetsPath(), std::nullopt, session->db());
            direct += double(timer.nsecsElapsed()) / 1e9;
        }
        ImportPass::Tallies tallies;
        {
            const auto session = LibrarySession::open(b.filePath(QStringLiteral("Library")));
            ImportPass::Request request;
            request.paths = {tree().root};
            request.assetsDir = session->db().assetsPath();
            request.libraryRoot = ImportPass::resolvedPath(session->root());
            timer.start();
            tallies = ImportPass::run(session->db(), request, [] { return true; });
            pass += double(timer.nsecsElapsed()) / 1e9;
        }
        if (tallies.imported != int(tree().files.size())) state.SkipWithError("the pass missed files");
        {
            QTemporaryDir c(QDir::currentPath() + QStringLiteral("/import_folder-lib-XXXXXX"));
            const auto session = LibrarySession::open(c.filePath(QStringLiteral("Library")));
            ImportPass::Request request;
            request.paths = {tree().root};
            request.assetsDir = session->db().assetsPath();
            request.libraryRoot = ImportPass::resolvedPath(session->root());
            request.workers.post = [session](std::function<void()> job) {
                return session->post(LibrarySession::Queue::ingest, std::move(job));
            };
            request.workers.ahead = 2 * LibrarySession::ingestWorkers();
            timer.start();
            tallies = ImportPass::run(session->db(), request, [] { return true; });
            parallel += double(timer.nsecsElapsed()) / 1e9;
        }
        if (tallies.imported != int(tree().files.size())) state.SkipWithError("the parallel pass missed files");
        ++rounds;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["direct_s"] = direct / rounds;
    state.counters["pass_s"] = pass / rounds;
    state.counters["overhead_pct"] = (pass - direct) / direct * 100.0;
    state.counters["files_per_s_pass"] = double(tree().files.size()) * rounds / pass;
    state.counters["parallel_s"] = parallel / rounds;
    state.counters["speedup"] = pass / parallel;
    state.counters["workers"] = LibrarySession::ingestWorkers();
}

// The second import of the same tree: every file is known, nothing is ingested.
void BM_ReimportKnownTree(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/import_folder-lib-XXXXXX"));
    const auto session = LibrarySession::open(dir.filePath(QStringLiteral("Library")));
    ImportPass::Request request;
    request.paths = {tree().root};
    request.assetsDir = session->db().assetsPath();
    request.libraryRoot = ImportPass::resolvedPath(session->root());
    ImportPass::run(session->db(), request, [] { return true; });
    for (auto _ : state) {
        const ImportPass::Tallies tallies = ImportPass::run(session->db(), request, [] { return true; });
        if (tallies.imported != 0) state.SkipWithError("files imported twice");
    }
}

} // namespace

BENCHMARK(BM_ImportFolder)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReimportKnownTree)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] { tree(); });
}
