// A watched folder shaped like a photo folder (years, months and days of mostly small pictures, some
// larger ones and a few PNGs), at the store as the program runs it:
//   - the first pass, from adding the folder until its last item is in the catalog (files per second);
//   - one new file written into a day folder of that tree, from the write until its item is in the
//     catalog, against the same in a watched folder of five files, alternating (the watcher's quiet time
//     and the settle retry are the same for both: the difference is what the tree's size costs);
//   - the pass over the tree unchanged, against a bare lstat walk of the same tree, alternating.
// OSTREL_BENCH_FILES sets the number of pictures (100,000 by default). Run it from a folder on the disk
// to measure (the tree and the library are made in the current folder). With OSTREL_BENCH_DIR the tree
// and the library are made there and kept: a later run (another build, for a baseline) finds them and
// skips making the tree and the first pass.
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "folders/FolderWatcher.h"
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "folders/WatchedPass.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

using namespace ostrel;

namespace {

int fileCount() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("OSTREL_BENCH_FILES", &ok);
    return ok && n > 0 ? n : 100000;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Sets the file's times `age` seconds back, so a pass finds it settled.
void backdate(const QString& file, int age) {
    const time_t when = time(nullptr) - age;
    utimbuf times{when, when};
    ::utime(QFile::encodeName(file).constData(), &times);
}

// One picture: mostly 160–320 px phone-sized snapshots as JPEG, one in five a small PNG (a screenshot or
// an icon), one in ten a larger JPEG of up to 640 px.
void writePicture(const QString& path, int i, std::mt19937& random) {
    const int kind = i % 10;
    const int side = kind == 9 ? 480 + int(random() % 161) : kind < 2 ? 64 + int(random() % 97) : 160 + int(random() % 161);
    const QSize size(side, side * 3 / 4);
    const QImage image = bench::grainyGradient(size, i, random);
    QImageWriter writer(path, kind < 2 ? "png" : "jpeg");
    if (kind >= 2)
        writer.setQuality(85);
    writer.write(image);
}

// Where the tree and the library go: OSTREL_BENCH_DIR, kept, or a folder removed at the end.
QString workFolder() {
    static QTemporaryDir scratch{QDir::currentPath() + QStringLiteral("/watched_folder-XXXXXX")};
    const QString kept = qEnvironmentVariable("OSTREL_BENCH_DIR");
    if (kept.isEmpty())
        return FolderWatcher::canonical(scratch.path());
    QDir().mkpath(kept);
    return FolderWatcher::canonical(kept);
}

// Photos/<year>/<year>-<month>/<day>/, a day holding between 5 and 200 pictures.
struct PhotoTree {
    QString root;
    QString small;
    QStringList dayFolders;
    int files = 0;

    PhotoTree() {
        root = workFolder() + QStringLiteral("/Photos");
        small = workFolder() + QStringLiteral("/Scans");
        const int wanted = fileCount();
        const QString made = workFolder() + QStringLiteral("/tree-made-%1").arg(wanted);
        std::mt19937 layout(7);
        std::vector<std::pair<QString, int>> days;
        for (int total = 0, day = 0; total < wanted; ++day) {
            const int count = std::min(wanted - total, 5 + int(layout() % 196));
            const int year = 2012 + day / 120;
            const int month = 1 + (day / 10) % 12;
            const QString folder = root + QStringLiteral("/%1/%1-%2/%3").arg(year).arg(month, 2, 10, QChar(u'0')).arg(day % 10 * 3 + 1, 2, 10, QChar(u'0'));
            days.emplace_back(folder, total);
            total += count;
            dayFolders.append(folder);
        }
        files = wanted;
        if (QFile::exists(made))
            return;
        for (const auto& [folder, first] : days)
            QDir().mkpath(folder);
        std::atomic<size_t> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < std::max(2, QThread::idealThreadCount()); ++t)
            writers.emplace_back([&, t] {
                std::mt19937 random(quint32(t + 1));
                for (size_t d = next++; d < days.size(); d = next++) {
                    const int end = d + 1 < days.size() ? days[d + 1].second : wanted;
                    for (int i = days[d].second; i < end; ++i)
                        writePicture(days[d].first + QStringLiteral("/IMG_%1.%2").arg(i, 6, 10, QChar(u'0')).arg(i % 10 < 2 ? "png" : "jpg"),
                                     i, random);
                }
            });
        for (auto& w : writers)
            w.join();
        QDir().mkpath(small);
        std::mt19937 random(99);
        for (int i = 0; i < 5; ++i)
            writePicture(small + QStringLiteral("/scan%1.jpg").arg(i), 2 + i, random);
        // Everything settled, as a folder the user has had for a while.
        std::vector<QString> stack{root, small};
        while (!stack.empty()) {
            const QString folder = stack.back();
            stack.pop_back();
            for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
                if (entry.isDir())
                    stack.push_back(entry.filePath());
                else
                    backdate(entry.filePath(), 3600);
            }
        }
        QFile(made).open(QIODevice::WriteOnly);
    }
};

PhotoTree& tree() {
    static PhotoTree t;
    return t;
}

// The store as the program runs it, with both folders watched once the first pass is measured.
struct World {
    std::unique_ptr<LibraryStore> store;
    WatchedFolders* watched = nullptr;
    int finished = 0;

    World() {
        StoreOptions options;
        options.libraryPath = workFolder() + QStringLiteral("/Library");
        options.settingsFile = workFolder() + QStringLiteral("/prefs.ini");
        store = std::make_unique<LibraryStore>(options);
        SourceFolders::install(*store);
        watched = &WatchedFolders::install(*store);
        QObject::connect(watched, &WatchedFolders::passFinished, [this] { ++finished; });
    }
    LibraryDatabase& db() { return store->session()->db(); }

    bool recorded(const QString& file) {
        return db().dbQueue().read([&](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT count(*) FROM asset WHERE sourcePath = ?"), {file}).value_or(0) > 0;
        });
    }
    qint64 items() {
        return db().dbQueue().read([](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT count(*) FROM asset")).value_or(0);
        });
    }
    // Runs the event loop until no pass or retry is left (and at least one pass ran since `before`).
    void settle(int before) {
        while (finished <= before || watched->passesRunning() > 0 || watched->settleRetryPending()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
    }
};

World& world() {
    static World w;
    return w;
}

bool firstPassDone = false;

void firstPass() {
    if (firstPassDone)
        return;
    firstPassDone = true;
    World& w = world();
    if (w.store->watchFolders().size() == 2)
        return; // made by an earlier run in OSTREL_BENCH_DIR
    const int before = w.finished;
    w.watched->addWatchFolderAt(tree().root);
    w.settle(before);
    const int again = w.finished;
    w.watched->addWatchFolderAt(tree().small);
    w.settle(again);
}

// CPU seconds of every thread of the process so far.
double processSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Besides the time waited, the processor time the pass took: on a machine shared with other work the
// wall clock shows the share of the cores the pass got, the processor time what each file costs.
void BM_FirstPass(benchmark::State& state) {
    World& w = world();
    double cpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double before = processSeconds();
        firstPass();
        cpu = processSeconds() - before;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    const qint64 items = w.items();
    state.counters["files"] = tree().files;
    state.counters["items"] = double(items);
    state.counters["files_per_s"] = benchmark::Counter(double(tree().files), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_file"] = cpu * 1000 / tree().files;
    state.counters["files_per_cpu_s"] = tree().files / cpu;
}

// The write of one new picture until its item is in the catalog.
double landing(const QString& file, int seed) {
    World& w = world();
    std::mt19937 random{quint32(seed)};
    QElapsedTimer timer;
    timer.start();
    writePicture(file, 3, random);
    while (!w.recorded(file)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
        if (timer.elapsed() > 60000)
            break;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    w.settle(w.finished - 1); // the passes the write started are over before the next write
    return seconds;
}

void BM_NewFileLands(benchmark::State& state) {
    firstPass();
    std::vector<double> inTree, inSmall;
    QStringList written;
    int n = 0;
    for (auto _ : state) {
        const QString day = tree().dayFolders[size_t(n * 7919) % size_t(tree().dayFolders.size())];
        const QString name = QStringLiteral("NEW_%1_%2.jpg").arg(QCoreApplication::applicationPid()).arg(n);
        inTree.push_back(landing(day + u'/' + name, n));
        inSmall.push_back(landing(tree().small + u'/' + name, n));
        written << day + u'/' + name << tree().small + u'/' + name;
        state.SetIterationTime(inTree.back());
        ++n;
    }
    // The folders as they were, for the next run (their items are only marked missing).
    World& w = world();
    const int before = w.finished;
    for (const QString& file : std::as_const(written))
        QFile::remove(file);
    w.settle(before);
    state.counters["tree_ms"] = median(inTree) * 1000;
    state.counters["five_files_ms"] = median(inSmall) * 1000;
    state.counters["later_ms"] = (median(inTree) - median(inSmall)) * 1000;
}

void BM_UnchangedPass(benchmark::State& state) {
    firstPass();
    World& w = world();
    WatchedPass::Input in;
    in.root = tree().root;
    in.libraryPath = FolderWatcher::canonical(w.store->session()->root());
    in.assetsDir = w.db().assetsPath();
    in.folderId = w.store->watchFolders().empty() ? QString() : w.store->watchFolders().front().id;
    in.allowMirrorDelete = true;
    in.libraryHasTrash = true;
    std::vector<double> pass, walk;
    int hashes = 0;
    size_t added = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(bench::bareLstatWalk(tree().root));
        walk.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        const WatchedPass::Result result = WatchedPass::run(w.db(), in, {});
        pass.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(pass.back());
        hashes += result.hashes;
        added += size_t(result.added.size());
    }
    state.counters["pass_ms"] = median(pass) * 1000;
    state.counters["walk_ms"] = median(walk) * 1000;
    state.counters["pass_per_walk"] = median(pass) / median(walk);
    state.counters["hashes"] = hashes;
    state.counters["added"] = double(added);
}

BENCHMARK(BM_FirstPass)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_NewFileLands)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

} // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, [] { tree(); });
}
