// Rebuilding a library's catalog from its files after the catalog was deleted: item sidecars (with
// tags, collections, lineage) and board files (memberships, cards, elements). Reports items per second;
// 100,000 items run only with OSTREL_BENCH_LARGE=1 (generating them takes minutes).
#include "BenchSupport.h"
#include "RebuildFixture.h"

#include "session/CatalogRebuild.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QFile>

#include <map>
#include <memory>

using namespace ostrel;

namespace {

struct GeneratedLibrary {
    QString root;
};

// One library per size, generated once through the application's writers.
const GeneratedLibrary& library(int items) {
    static std::map<int, GeneratedLibrary> made;
    auto it = made.find(items);
    if (it != made.end()) return it->second;
    // OSTREL_BENCH_KEEP names a folder where generated libraries stay between runs (profiling the
    // large one would otherwise wait minutes for its generation each time).
    const QString keep = qEnvironmentVariable("OSTREL_BENCH_KEEP");
    const QDir base(keep.isEmpty() ? bench::folder().path() : keep);
    GeneratedLibrary lib{base.filePath(QStringLiteral("Library%1").arg(items))};
    const QString complete = lib.root + QStringLiteral("/.generated");
    if (keep.isEmpty() || !QFile::exists(complete)) {
        QDir(lib.root).removeRecursively();
        {
            std::shared_ptr<LibrarySession> session = LibrarySession::open(lib.root);
            test::fillLibrary(session->db(), items, std::max(20, items / 500));
        }
        QFile(complete).open(QIODevice::WriteOnly);
    }
    return made.emplace(items, lib).first->second;
}

void deleteCatalog(const QString& root) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(root + QStringLiteral("/library.sqlite") + QLatin1String(suffix));
}

void BM_Rebuild(benchmark::State& state) {
    const int items = int(state.range(0));
    const GeneratedLibrary& lib = library(items);
    int inserted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        deleteCatalog(lib.root);
        std::shared_ptr<LibrarySession> session = LibrarySession::open(lib.root);
        state.ResumeTiming();
        const CatalogRebuild::ItemReport report = CatalogRebuild::rebuildItems(session->db(), {});
        const CatalogRebuild::BoardReport boards =
            CatalogRebuild::mergeBoardFiles(session->db(), report.recoveredPlaceholders, report.remap);
        benchmark::DoNotOptimize(boards.unread);
        inserted = report.inserted;
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    if (inserted != items) state.SkipWithError("not every item came back");
    state.counters["items/s"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Rebuild)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIntValue("OSTREL_BENCH_LARGE") == 1)
        BENCHMARK(BM_Rebuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    return bench::run(argc, argv);
}
