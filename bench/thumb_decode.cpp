// Thumbnails decoded per second: the thumbnail cache's own threads (requests from the GUI thread,
// results delivered back through its event loop) against QImageReader reading the same files in a
// plain loop on one thread. 200 thumbnails of 600 pixels on the long side, PNG and JPEG, photo-like.
#include "BenchSupport.h"
#include "ui/ThumbCache.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace ostrel;

namespace {

const std::vector<QString>& thumbnails() {
    static const std::vector<QString> files = [] {
        std::vector<QString> out;
        std::mt19937 random(23);
        const QSize sizes[] = {{600, 400}, {400, 600}, {600, 450}, {600, 600}, {600, 338}};
        for (int i = 0; i < 200; ++i) {
            const QSize size = sizes[i % std::size(sizes)];
            const QImage image = bench::grainyGradient(size, i, random);
            const bool png = i % 2 == 0;
            const QString path = bench::folder().filePath(QStringLiteral("thumb%1.%2").arg(i).arg(png ? "png" : "jpg"));
            QImageWriter writer(path, png ? "png" : "jpeg");
            if (!png) writer.setQuality(85);
            writer.write(image);
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

void BM_ReaderLoopOneThread(benchmark::State& state) {
    const std::vector<QString>& files = thumbnails();
    for (auto _ : state) {
        for (const QString& path : files) {
            QImageReader reader(path);
            QImage image = reader.read();
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(files.size()));
}

// The same loop keeping every image, as a cache does: each decode then lands in fresh memory, whose
// first touch costs page faults that the loop above, reusing one freed buffer, never pays.
void BM_ReaderLoopKeepingImages(benchmark::State& state) {
    const std::vector<QString>& files = thumbnails();
    for (auto _ : state) {
        std::vector<QImage> kept;
        kept.reserve(files.size());
        for (const QString& path : files) {
            QImageReader reader(path);
            kept.push_back(reader.read());
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetItemsProcessed(state.iterations() * qint64(files.size()));
}

// The cache's decode rule (allocation limit, premultiplied pixels) in the same plain loop.
void BM_CacheDecodeOneThread(benchmark::State& state) {
    const std::vector<QString>& files = thumbnails();
    for (auto _ : state) {
        for (const QString& path : files)
            benchmark::DoNotOptimize(ThumbCache::decode(path).constBits());
    }
    state.SetItemsProcessed(state.iterations() * qint64(files.size()));
}

// Every file requested at once from the GUI thread, as a screenful of new tiles does; the time runs
// until the last result has been delivered back on the GUI thread.
void BM_CachePool(benchmark::State& state) {
    const std::vector<QString>& files = thumbnails();
    ThumbCache cache({}, int(state.range(0)));
    QObject receiver;
    size_t delivered = 0;
    for (auto _ : state) {
        cache.removeAll();
        delivered = 0;
        for (const QString& path : files)
            cache.request(path, path, &receiver, [&](const ThumbCache::Result& r) {
                benchmark::DoNotOptimize(r.image.constBits());
                ++delivered;
            });
        while (delivered < files.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetItemsProcessed(state.iterations() * qint64(files.size()));
}

} // namespace

// Wall-clock time throughout, since the pool's work happens on other threads.
BENCHMARK(BM_ReaderLoopOneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReaderLoopKeepingImages)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CacheDecodeOneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// 0: the cache's own choice of thread count (half the cores, 2 to 4).
BENCHMARK(BM_CachePool)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] {
        thumbnails();
    });
}
