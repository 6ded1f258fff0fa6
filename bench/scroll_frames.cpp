// Scrolling a 100,000-item masonry (and a 1,000,000-item one with OSTREL_BENCH_MILLION=1) from top to
// bottom, one viewport height per frame, with the
// window's thumbnails already decoded in the cache: each frame's paint should take at most 16 ms. The
// cold case reads and decodes the thumbnails as the view scrolls and counts the frames that showed a
// tile without its picture.
// Reports the median and worst frame (also in processor time, and which frame was worst) and checks
// that the cache stayed within its two limits.
// The library is the realistic generated one (rows only); its thumbnails stand in as decoded images
// 600 pixels on the longer side, as the import writes them. Runs offscreen.
#include "BenchSupport.h"
#include "RealisticLibrary.h"
#include "WidgetBench.h"

#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"
#include "ui/ThumbCache.h"

#include <QApplication>
#include <QImage>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using namespace ostrel;

struct Fixture {
    QTemporaryDir dir;
    bench::RealisticLibrary made;
    std::unique_ptr<LibraryStore> store;
    bool thumbnails = false;

    // `thumbnails`: every item folder holds a real thumbnail file (RealisticLibraryOptions::thumbnails).
    Fixture(int items, bool withThumbnails) : thumbnails(withThumbnails) {
        made = bench::existingLibrary(items, withThumbnails).value_or(bench::RealisticLibrary{});
        QString root = made.root;
        if (root.isEmpty()) {
            root = dir.filePath(QStringLiteral("Library"));
            bench::RealisticLibraryOptions options;
            options.itemCount = items;
            options.thumbnails = withThumbnails;
            made = bench::makeRealisticLibrary(root, options);
        }
        StoreOptions storeOptions;
        storeOptions.libraryPath = root;
        storeOptions.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(storeOptions);
    }
};

// Processor time of the calling thread in seconds: unlike the wall time, it leaves out the time the
// thread waited for a core, so on a busy machine it tells a frame that had more to do from one that was
// preempted.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One library at a time: the previous one is freed before the next is made.
Fixture& fixture(int items, bool thumbnails = false) {
    static std::unique_ptr<Fixture> instance;
    if (!instance || instance->made.itemCount != items || instance->thumbnails != thumbnails) {
        instance.reset();
        instance = std::make_unique<Fixture>(items, thumbnails);
    }
    return *instance;
}

// The grid pane at the benchmark's window size, showing the store's items in the masonry with tiles
// of the given size; scrolling jumps.
struct MasonryPane {
    GridPane pane;
    AssetGridView& grid;
    MasonryPane(LibraryStore& store, double tile) : pane(store), grid(*pane.gridView()) {
        pane.resize(1440, 952);
        pane.setLayoutMode(LayoutMode::masonry);
        pane.setThumbSize(tile);
        pane.show();
        QApplication::processEvents();
        grid.setScrollDuration(0);
    }
};

// Decoded thumbnails of the shapes a library holds, shared by every key (the cache still costs each
// entry by its own pixels, so its limits are exercised as with distinct images).
std::vector<QImage> thumbnailPool() {
    const QSize shapes[] = {{600, 400}, {400, 600}, {600, 450}, {450, 600},
                            {600, 600}, {600, 100}, {277, 600}, {600, 338}};
    std::vector<QImage> pool;
    int hue = 0;
    for (const QSize& size : shapes) {
        for (int variant = 0; variant < 4; ++variant) {
            QImage image(size, QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, size.width(), size.height());
            gradient.setColorAt(0, QColor::fromHsv(hue % 360, 120, 220));
            gradient.setColorAt(1, QColor::fromHsv((hue + 70) % 360, 160, 110));
            painter.fillRect(image.rect(), gradient);
            hue += 37;
            pool.push_back(image);
        }
    }
    return pool;
}

// The scroll positions of one pass, a viewport height apart from the top to the bottom. A list longer
// than `maxFrames` viewports is scrolled in `bands` runs of contiguous frames spread evenly from its
// top to its bottom (a whole pass over a million items is some 35,000 frames).
std::vector<int> frameTops(int maximum, int step, int maxFrames = 10'000, int bands = 9, int bandFrames = 400) {
    std::vector<int> tops;
    const int frames = maximum / step + 1;
    if (frames <= maxFrames) {
        for (int top = 0; top < maximum; top += step) tops.push_back(top);
        tops.push_back(maximum);
        return tops;
    }
    for (int band = 0; band < bands; ++band) {
        const qint64 start = qint64(maximum - bandFrames * step) * band / (bands - 1);
        for (int frame = 0; frame < bandFrames; ++frame) tops.push_back(int(start) + frame * step);
    }
    return tops;
}

void BM_ScrollMasonryFrames(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(1)));
    LibraryStore& store = *f.store;
    ThumbCache& cache = ThumbCache::shared();
    cache.removeAll();
    MasonryPane shown(store, double(state.range(0)));
    AssetGridView& grid = shown.grid;
    QWidget& viewport = *grid.viewport();
    QScrollBar& bar = *grid.verticalScrollBar();
    const std::vector<QImage> pool = thumbnailPool();
    const QString root = store.db()->root();
    QImage frame(viewport.size(), QImage::Format_ARGB32_Premultiplied);
    // Every item placed before the pass (a long masonry places the rest in idle turns), then the first
    // showing's requests for files this generated library does not have may land; the pass leaves the
    // top so that it meets the first rows afresh.
    while (!grid.placementComplete())
        QApplication::processEvents();
    cache.waitForIdle(10000);
    QApplication::processEvents();
    bar.setValue(bar.maximum() / 2);
    viewport.render(&frame);
    grid.waitForFitting(5000);

    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<double> betweenCpuTimes;
    // The worst frame: its place in the pass and whether it was the first after a jump (the pass's
    // first frame, or the first of a band), where no tile had its fitted thumbnail yet.
    double worst = -1;
    size_t worstFrame = 0;
    bool worstAfterJump = false;
    bool withinLimits = true;
    int framesAskingDisk = 0;
    qint64 peakCost = 0;
    int peakCount = 0;
    size_t items = grid.items().size();
    for (auto _ : state) {
        // One pass from the top to the bottom, a viewport height at a time; the iteration's time is
        // the sum of its frames' paints.
        double pass = 0;
        const std::vector<int> tops = frameTops(bar.maximum(), viewport.height());
        for (size_t at = 0; at < tops.size(); ++at) {
            const int top = tops[at];
            // Outside the timing: scroll and have the window's thumbnails decoded in the cache.
            bar.setValue(top);
            for (const int index : grid.tileLayout()->itemsInWindow(bar.value(), viewport.height())) {
                const Asset& asset = *grid.items()[size_t(index)];
                const QString key =
                    ThumbCache::key(AssetGridView::thumbnailPath(root, asset.id), asset.contentHash.hex());
                if (!cache.image(key)) cache.set(pool[size_t(index) % pool.size()], key);
            }
            // The idle time between frames, in which the tiles of the band below were scaled for their
            // frames and their captions shortened on the view's fitting threads. What the GUI thread
            // does meanwhile (taking the answers in, laying the short captions out) is counted apart.
            const double betweenStart = threadSeconds();
            grid.waitForFitting(5000);
            betweenCpuTimes.push_back(threadSeconds() - betweenStart);
            const double cpuStart = threadSeconds();
            const auto start = std::chrono::steady_clock::now();
            viewport.render(&frame);
            const auto end = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(end - start).count();
            cpuTimes.push_back(threadSeconds() - cpuStart);
            pass += seconds;
            times.push_back(seconds);
            if (seconds > worst) {
                worst = seconds;
                worstFrame = times.size() - 1;
                worstAfterJump = at == 0 || tops[at] - tops[at - 1] != viewport.height();
            }
            peakCost = std::max(peakCost, cache.totalCost());
            peakCount = std::max(peakCount, cache.count());
            withinLimits = withinLimits && cache.count() <= cache.limits().maxCount &&
                           cache.totalCost() <= cache.limits().maxCost;
            if (grid.pendingThumbnails() != 0) ++framesAskingDisk; // a thumbnail was not cached after all
        }
        state.SetIterationTime(pass);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["p99_ms"] =
        times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1000;
    state.counters["worst_ms"] = times.empty() ? 0 : times.back() * 1000;
    std::sort(cpuTimes.begin(), cpuTimes.end());
    state.counters["p99_cpu_ms"] =
        cpuTimes.empty() ? 0 : cpuTimes[std::min(cpuTimes.size() - 1, cpuTimes.size() * 99 / 100)] * 1000;
    state.counters["worst_cpu_ms"] = cpuTimes.empty() ? 0 : cpuTimes.back() * 1000;
    // The GUI thread's own time between two frames, for the frame after: frame and this together are
    // what a scroll of a viewport per frame asks of it.
    std::sort(betweenCpuTimes.begin(), betweenCpuTimes.end());
    state.counters["between_cpu_median_ms"] =
        betweenCpuTimes.empty() ? 0 : betweenCpuTimes[betweenCpuTimes.size() / 2] * 1000;
    state.counters["between_cpu_p99_ms"] =
        betweenCpuTimes.empty()
            ? 0
            : betweenCpuTimes[std::min(betweenCpuTimes.size() - 1, betweenCpuTimes.size() * 99 / 100)] * 1000;
    state.counters["worst_frame"] = double(worstFrame);
    state.counters["worst_after_jump"] = worstAfterJump ? 1 : 0;
    state.counters["frames"] = double(times.size());
    state.counters["frames_over_16ms"] =
        double(times.end() - std::upper_bound(times.begin(), times.end(), 0.016));
    state.counters["items"] = double(items);
    state.counters["peak_cache_entries"] = double(peakCount);
    state.counters["peak_cache_MiB"] = double(peakCost) / (1024.0 * 1024.0);
    state.counters["within_limits"] = withinLimits ? 1 : 0;
    state.counters["frames_asking_disk"] = framesAskingDisk;
    cache.removeAll();
}

// Scrolling with cold caches, as a user scrolls a library just opened: the thumbnails are read from
// their files and decoded by the cache as the tiles come near, while the view moves one viewport every
// 16 ms (the event loop runs between frames, as it does between a wheel's steps). Counts the frames
// that showed a tile without its picture and those tiles, and the resident memory less the cache's
// pixels. The library's item folders hold real PNG thumbnails (hard links to a few dozen pictures).
void BM_ScrollMasonryColdFrames(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(1)), true);
    LibraryStore& store = *f.store;
    ThumbCache& cache = ThumbCache::shared();
    MasonryPane shown(store, double(state.range(0)));
    AssetGridView& grid = shown.grid;
    QWidget& viewport = *grid.viewport();
    QScrollBar& bar = *grid.verticalScrollBar();
    QImage frame(viewport.size(), QImage::Format_ARGB32_Premultiplied);
    // Every item placed first: the cold pass measures the pictures, not the placement.
    while (!grid.placementComplete())
        QApplication::processEvents();
    std::vector<double> times;
    int framesWithout = 0, tilesWithout = 0, tilesPainted = 0;
    long peakLessCache = 0;
    for (auto _ : state) {
        cache.waitForIdle(10000);
        cache.removeAll();
        bar.setValue(0);
        double pass = 0;
        const std::vector<int> tops = frameTops(bar.maximum(), viewport.height(), 600, 3, 200);
        for (const int top : tops) {
            const auto frameStart = std::chrono::steady_clock::now();
            bar.setValue(top);
            const auto start = std::chrono::steady_clock::now();
            viewport.render(&frame);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            pass += seconds;
            times.push_back(seconds);
            tilesPainted += int(grid.paintedItems().size());
            tilesWithout += grid.paintedWithoutThumbnail();
            if (grid.paintedWithoutThumbnail() > 0) ++framesWithout;
            // The rest of the frame's 16 ms: decodes and fittings land as they would.
            while (std::chrono::steady_clock::now() - frameStart < std::chrono::milliseconds(16))
                QApplication::processEvents(QEventLoop::AllEvents, 2);
            peakLessCache = std::max(peakLessCache, bench::residentKb() - long(cache.totalCost() / 1024));
        }
        state.SetIterationTime(pass);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["p99_ms"] =
        times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1000;
    state.counters["frames"] = double(times.size());
    state.counters["frames_without_thumbnail"] = framesWithout;
    state.counters["tiles_without_thumbnail_pct"] = tilesPainted ? 100.0 * tilesWithout / tilesPainted : 0;
    state.counters["peak_rss_less_cache_MB"] = double(peakLessCache) / 1024;
    state.counters["decodes"] = cache.decodesStarted();
    cache.removeAll();
}

} // namespace

// One iteration is a whole pass from top to bottom (about 3,500 frames at the default tile size on a
// 1440 × 952 pane; bands spread over the list at a million items); the narrowest tiles put the most
// tiles on screen.
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"tile", "items"});
    std::vector<int64_t> counts{100'000};
    if (qgetenv("OSTREL_BENCH_MILLION") == "1") counts.push_back(1'000'000);
    for (const int64_t items : counts)
        for (const int64_t tile : {168, 110}) b->Args({tile, items});
}

BENCHMARK(BM_ScrollMasonryFrames)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void coldSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"tile", "items"});
    b->Args({168, 100'000});
    if (qgetenv("OSTREL_BENCH_MILLION") == "1") b->Args({168, 1'000'000});
}

BENCHMARK(BM_ScrollMasonryColdFrames)
    ->Apply(coldSizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    return ostrel::bench::runWidgetBenchmarks(argc, argv);
}
