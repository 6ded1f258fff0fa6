// Importing camera-size JPEGs into an empty library against a baseline of the command-line tools doing
// the least the import must do (copy, hash, reduced decode), one file after another, plus the split of
// one import into its steps, and the import pass over the same files made on the session's ingest
// workers beside the same pass making one item after another. OSTREL_BENCH_FILES sets the number of
// files (200 by default).
#include "BenchSupport.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "import/ImageSource.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "session/LibrarySession.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

using namespace ostrel;

namespace {

// At four bytes a pixel one picture is 96 MB in memory. The width must stay even, because photo()
// writes two pixels per step.
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// A photograph-like picture: smooth light across the frame, shapes with edges, and sensor-like noise,
// so the JPEG has the size and decoding cost of a real camera file (not flat colour).
QImage photo(int seed) {
    // The same seed gives the same picture, as long as the draws keep their order: the disc's
    // centre first (x, then y), then one number for each pair of pixels.
    QImage image(photoWidth, photoHeight, QImage::Format_RGB32);
    QRandomGenerator rng{quint32(seed)};
    const int cx = int(rng.bounded(photoWidth));
    const int cy = int(rng.bounded(photoHeight));
    for (int y = 0; y < photoHeight; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // One random number serves two neighbouring pixels. The disc test, the stripes and the
        // colour ramps use the even x for both, so only the noise differs within a pair. With an
        // odd width the last pair would write past the row.
        for (int x = 0; x < photoWidth; x += 2) {
            const quint32 noise = rng.generate();
            const int dx = x - cx;
            const int dy = y - cy;
            const bool disc = dx * dx + dy * dy < 1200 * 1200;
            // Diagonal bands in eight steps from 0 to 42. At x = 370, y = 106 the sum is 10 + 2 =
            // 12, which & 7 makes 4, so 24 is added to red and blue.
            const int stripes = ((x / 37 + y / 53) & 7) * 6;
            for (int k = 0; k < 2; ++k) {
                // Five bits of byte k, shifted to the range -16 to 15. The same n goes to all
                // three channels, so the grain changes brightness more than hue.
                const int n = int((noise >> (8 * k)) & 31) - 16;
                // The clamp is needed at both ends: inside the disc red can reach 200 + 42 + 15 =
                // 257, and at the left edge it can fall to -16. qRgb would keep only the low eight
                // bits of such values.
                const int r = std::clamp((disc ? 200 : x * 180 / photoWidth) + stripes + n, 0, 255);
                const int g = std::clamp((disc ? 90 : y * 200 / photoHeight) + n, 0, 255);
                const int b = std::clamp(((x ^ y) & 63) + 60 + stripes + n, 0, 255);
                row[x + k] = qRgb(r, g, b);
            }
        }
    }
    return image;
}

// The pictures live as long as this object, since its temporary directory is deleted with it.
struct Corpus {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/import_jpegs-XXXXXX")};
    QStringList files;
    qint64 bytes = 0;

    explicit Corpus(int count) {
        std::vector<std::thread> workers;
        // Sized before the threads start, so each one only assigns its own slots and the list
        // never reallocates under them.
        files.resize(count);
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&, t] {
                // Worker t takes every fourth index: with 10 files, worker 1 makes 1, 5 and 9. No
                // index is shared, and the seed is the index, so the pictures do not depend on how
                // the threads are scheduled.
                for (int i = t; i < count; i += 4) {
                    const QString path = dir.path() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
                    QImageWriter writer(path, "jpeg");
                    writer.setQuality(92);
                    writer.write(photo(i));
                    files[i] = path;
                }
            });
        // The sizes can be read only after the join, when every writer has finished and every path
        // is set.
        for (auto& w : workers) w.join();
        for (const QString& f : files) bytes += QFileInfo(f).size();
    }
};

int fileCount() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("OSTREL_BENCH_FILES", &ok);
    // An unset, non-numeric, zero or negative value falls back to 200.
    return ok && n > 0 ? n : 200;
}

Corpus& corpus() {
    // Built on the first call and shared by all benchmarks. Each calls it before its state loop,
    // so making the pictures is not timed.
    static Corpus c(fileCount());
    return c;
}

void BM_Ingest(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        // A fresh library for each iteration, so no file is already known. Opening it falls within
        // the benchmark's own time but not within files_per_s, whose clock starts later.
        QTemporaryDir libraryDir(QDir::currentPath() + QStringLiteral("/import_jpegs-lib-XXXXXX"));
        const auto session = LibrarySession::open(libraryDir.path() + QStringLiteral("/Library"));
        LibraryDatabase& db = session->db();
        QElapsedTimer clock;
        clock.start();
        for (const QString& file : c.files) ImportService::ingest(file, db.assetsPath(), std::nullopt, db);
        state.counters["files_per_s"] = double(c.files.size()) / (double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["files"] = double(c.files.size());
    state.counters["MB_per_file"] = double(c.bytes) / c.files.size() / 1e6;
}

// The import pass over the corpus, one item after another (workers 0) or on the session's ingest
// workers, which follow the process's affinity (run under `taskset` for fewer cores).
void BM_Pass(benchmark::State& state) {
    Corpus& c = corpus();
    // The argument is a switch, not a number of workers; the real number is reported in the
    // "workers" counter.
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        QTemporaryDir libraryDir(QDir::currentPath() + QStringLiteral("/import_jpegs-pass-XXXXXX"));
        const auto session = LibrarySession::open(libraryDir.path() + QStringLiteral("/Library"));
        ImportPass::Request request;
        request.paths = c.files;
        request.assetsDir = session->db().assetsPath();
        request.libraryRoot = ImportPass::resolvedPath(session->root());
        if (parallel) {
            request.workers.post = [session](std::function<void()> job) {
                return session->post(LibrarySession::Queue::ingest, std::move(job));
            };
            request.workers.ahead = 2 * LibrarySession::ingestWorkers();
        }
        QElapsedTimer clock;
        clock.start();
        const ImportPass::Tallies tallies = ImportPass::run(session->db(), request, [] { return true; });
        state.counters["files_per_s"] = double(c.files.size()) / (double(clock.nsecsElapsed()) / 1e9);
        // A pass that left files out would look faster than it is, so the run is marked as failed.
        if (tallies.imported != int(c.files.size())) state.SkipWithError("the pass missed files");
    }
    state.counters["workers"] = parallel ? LibrarySession::ingestWorkers() : 1;
}

void run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    // -1 waits without a limit instead of QProcess's default 30 seconds, which keeps the commands
    // strictly one after another. Starting three processes per file is part of the baseline's
    // time.
    p.waitForFinished(-1);
}

void BM_Baseline(benchmark::State& state) {
    Corpus& c = corpus();
    const QString cp = QStandardPaths::findExecutable(QStringLiteral("cp"));
    const QString sha = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty()) {
        state.SkipWithError("djpeg is not installed (libjpeg-turbo-progs)");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir out(QDir::currentPath() + QStringLiteral("/import_jpegs-cp-XXXXXX"));
        QElapsedTimer clock;
        clock.start();
        int i = 0;
        for (const QString& file : c.files) {
            const QString copy = out.path() + QStringLiteral("/%1.jpg").arg(i++);
            run(cp, {file, copy});
            run(sha, {copy});
            // Reads the copy, as the hash does. At 1/8 a 6000 × 4000 picture decodes to 750 × 500,
            // and the pixels are discarded.
            run(djpeg, {QStringLiteral("-scale"), QStringLiteral("1/8"), QStringLiteral("-outfile"), QStringLiteral("/dev/null"),
                        copy});
        }
        state.counters["files_per_s"] = double(c.files.size()) / (double(clock.nsecsElapsed()) / 1e9);
    }
}

// The steps of one import, each timed on its own (milliseconds per file, as counters).
void BM_OneFileSteps(benchmark::State& state) {
    Corpus& c = corpus();
    QTemporaryDir libraryDir(QDir::currentPath() + QStringLiteral("/import_jpegs-steps-XXXXXX"));
    const auto session = LibrarySession::open(libraryDir.path() + QStringLiteral("/Library"));
    LibraryDatabase& db = session->db();
    const QString file = c.files.front();
    std::map<std::string, double> total;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        // Charges the time since the previous lap to `name` and restarts the clock. Anything
        // placed between two laps therefore counts towards the later one, and the order of the
        // steps matters.
        auto lap = [&](const char* name) {
            total[name] += double(t.nsecsElapsed()) / 1e6;
            t.restart();
        };
        const QString dir = db.assetsPath() + u'/' + newUuid();
        QDir().mkpath(dir);
        const QString copy = dir + QStringLiteral("/original.jpg");
        // Started after the item's folder is made, so that is left out of "copy".
        t.start();
        std::filesystem::copy_file(QFile::encodeName(file).toStdString(), QFile::encodeName(copy).toStdString());
        lap("copy");
        benchmark::DoNotOptimize(ImportService::sha256(copy));
        lap("hash");
        const std::optional<ImageSource> source = ImageSource::open(copy);
        const QImage thumb = source->thumbnail(600, true);
        lap("decode");
        ImportService::writePNG(thumb, dir + QStringLiteral("/thumbnail.png"));
        lap("thumbnail_encode");
        const QString colors = ImportService::dominantColors(*source, 5).join(u',');
        const QString pHash = ImportService::averageHash(*source);
        const QString exif = ImportService::exifJSON(*source);
        lap("palette_hash_exif");
        Asset a;
        // The item's id is the name of its folder, the new UUID, so each round inserts a distinct
        // row although the source file is the same.
        a.id = QFileInfo(dir).fileName();
        a.name = QStringLiteral("IMG");
        a.ext = QStringLiteral("jpg");
        a.format = QStringLiteral("JPG");
        a.colors = colors;
        a.pHash = pHash;
        a.exif = exif;
        a.createdAt = a.importedAt = QDateTime::currentDateTimeUtc();
        db.dbQueue().write([&](sql::Connection& conn) { a.insert(conn); });
        lap("catalog");
        ImportService::writeSidecar(a, {}, dir);
        lap("sidecar");
        ++rounds;
    }
    // The totals run over all rounds, so dividing by their number gives the mean for one file.
    for (const auto& [name, ms] : total) state.counters[name + "_ms"] = ms / rounds;
}

} // namespace

// Real time, because child processes and worker threads do work that the main thread's CPU time
// would not show.
BENCHMARK(BM_Ingest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pass)->Arg(0)->Arg(1)->ArgName("workers")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneFileSteps)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv);
}
