// A hot folder's drain pass over 1,000 settled JPEGs (their first sightings aged by the injected clock)
// against importing the same files through the import pass in the same run. Both copy every file into
// a fresh library; the drain also routes, writes the folder's settings and moves each original away.
// OSTREL_BENCH_FILES sets the number of files (1,000 by default).
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "folders/FolderWatcher.h"
#include "folders/HotDrain.h"
#include "folders/KeptOriginals.h"
#include "import/ImportPass.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <thread>

using namespace ostrel;

namespace {

int fileCount() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("OSTREL_BENCH_FILES", &ok);
    return ok && n > 0 ? n : 1000;
}

// Phone-snapshot JPEGs (1600 × 1200, grainy gradients), made once.
struct Corpus {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/hot_drain-XXXXXX")};
    QStringList files;
    qint64 bytes = 0;

    explicit Corpus(int count) {
        files.resize(count);
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&, t] {
                std::mt19937 random(quint32(t + 1));
                for (int i = t; i < count; i += 4) {
                    const QString path = dir.path() + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QChar(u'0'));
                    QImageWriter writer(path, "jpeg");
                    writer.setQuality(88);
                    writer.write(bench::grainyGradient(QSize(1600, 1200), i, random));
                    files[i] = path;
                }
            });
        for (auto& w : workers)
            w.join();
        for (const QString& f : files)
            bytes += QFileInfo(f).size();
    }
};

Corpus& corpus() {
    static Corpus c(fileCount());
    return c;
}

// A copy of the corpus in `folder` (hard links would share the originals the drain moves away).
void fill(const QString& folder) {
    QDir().mkpath(folder);
    for (const QString& file : corpus().files)
        QFile::copy(file, folder + u'/' + QFileInfo(file).fileName());
}

void BM_HotDrain(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work(QDir::currentPath() + QStringLiteral("/hot_drain-run-XXXXXX"));
        const QString root = FolderWatcher::canonical(work.path()) + QStringLiteral("/Hot");
        const QString trash = work.path() + QStringLiteral("/Trash");
        QDir().mkpath(trash);
        fill(root);
        const auto session = LibrarySession::open(work.path() + QStringLiteral("/Library"));
        HotMemories memories;
        KeptOriginals kept(KeptOriginals::inMemory());
        HotDrain::Input input;
        input.folderId = QStringLiteral("H");
        input.root = root;
        input.libraryRoot = FolderWatcher::canonical(session->root());
        input.assetsDir = session->db().assetsPath();
        input.keptKey = QStringLiteral("bench");
        input.cfg.tags = {QStringLiteral("hot")};
        input.cfg.renameTemplate = QStringLiteral("{name}-{n}");
        // Past the one-second settle rule of the copies just written; their first sightings are then
        // made by the unmeasured pass and aged by ten seconds for the measured one.
        double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 2;
        HotDrain::Hooks hooks;
        hooks.active = [] { return true; };
        hooks.volumeIdentity = [](const QString&) { return std::optional<QString>(); };
        hooks.now = [&now] { return now; };
        const std::optional<FolderHandle> trashFolder = FolderHandle::open(trash);
        hooks.trash = [&trashFolder](const FolderHandle& folder, const QString& name, const FolderHandle::Identity&) {
            if (!trashFolder || !folder.moveTo(name, *trashFolder, name))
                throw std::runtime_error("not moved");
        };
        hooks.removeItem = [](const QString&) { return false; };
        hooks.refreshSidecar = [&session](const QString& id) { session->queueSidecarRewrite(id); };
        // The first sightings, aged past the settle time by the clock.
        HotDrain::run(session->db(), memories, kept, input, hooks);
        now += 10;
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const HotDrain::Result result = HotDrain::run(session->db(), memories, kept, input, hooks);
        session->drainFor(LibrarySession::Queue::sidecar, std::chrono::minutes(5));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.counters["imported"] = result.tallies.imported;
        state.counters["files_per_s"] = double(result.tallies.imported) / seconds;
        state.PauseTiming();
        session->end();
        state.ResumeTiming();
    }
    state.counters["files"] = double(corpus().files.size());
    state.counters["kB_per_file"] = double(corpus().bytes) / double(corpus().files.size()) / 1e3;
}

void BM_ImportPass(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work(QDir::currentPath() + QStringLiteral("/hot_drain-import-XXXXXX"));
        const QString folder = FolderWatcher::canonical(work.path()) + QStringLiteral("/Dropped");
        fill(folder);
        const auto session = LibrarySession::open(work.path() + QStringLiteral("/Library"));
        ImportPass::Request request;
        for (const QString& file : corpus().files)
            request.paths.append(folder + u'/' + QFileInfo(file).fileName());
        request.assetsDir = session->db().assetsPath();
        request.libraryRoot = FolderWatcher::canonical(session->root());
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const ImportPass::Tallies tallies = ImportPass::run(session->db(), request, [] { return true; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.counters["imported"] = tallies.imported;
        state.counters["files_per_s"] = double(tallies.imported) / seconds;
        state.PauseTiming();
        session->end();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ImportPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HotDrain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    corpus();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
