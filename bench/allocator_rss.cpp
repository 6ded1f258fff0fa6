// Resident memory with the allocator tuning of platform/Allocator (freed blocks kept for reuse, a
// huge-page heap) and without it: run once as is and once with OSTREL_ALLOCATOR=system. Two cases on
// generated inputs: switching between two libraries of 100,000 items (the store's records of the first
// freed, the second's loaded), and a burst of 400 thumbnail decodes on 8 threads whose images are then
// dropped. Each reports the resident set after the work and the part of it the allocator holds free.
#include "BenchSupport.h"
#include "RealisticLibrary.h"

#include "platform/Allocator.h"
#include "session/LibrarySession.h"
#include "store/BackgroundRelease.h"
#include "store/LibraryStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace ostrel;

bool tuned = false;

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

void reportMemory(benchmark::State& state, double before) {
    const struct mallinfo2 info = mallinfo2();
    const double rss = residentMB();
    state.counters["tuned"] = tuned ? 1 : 0;
    state.counters["rss_MB"] = rss;
    state.counters["growth_MB"] = rss - before;
    state.counters["heap_in_use_MB"] = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    state.counters["heap_free_MB"] = double(info.fordblks) / (1024.0 * 1024.0);
}

const bench::RealisticLibrary& library(int which) {
    static std::vector<std::unique_ptr<bench::RealisticLibrary>> made(2);
    if (!made[size_t(which)]) {
        bench::RealisticLibraryOptions options;
        options.itemCount = 100000;
        options.seed = 7 + std::uint64_t(which);
        made[size_t(which)] = std::make_unique<bench::RealisticLibrary>(bench::makeRealisticLibrary(
            scratch().filePath(QStringLiteral("Library-%1").arg(which)), options));
    }
    return *made[size_t(which)];
}

// The store shows library 0, then switches to library 1 and back, as the library menu does; the
// resident set is read after the last switch, once the records of the one before were freed.
void BM_LibrarySwitch(benchmark::State& state) {
    const bench::RealisticLibrary& first = library(0);
    const bench::RealisticLibrary& second = library(1);
    const double before = residentMB();
    for (auto _ : state) {
        StoreOptions options;
        options.libraryPath = first.root;
        options.settingsFile = scratch().filePath(QStringLiteral("prefs.ini"));
        options.refreshDelayMs = 3600 * 1000;
        LibraryStore store(options);
        for (int i = 0; i < int(state.range(0)); ++i) {
            const bench::RealisticLibrary& next = i % 2 == 0 ? second : first;
            store.replaceSession(LibrarySession::open(next.root));
            waitForBackgroundRelease();
        }
        if (store.allCount() == 0) state.SkipWithError("nothing loaded");
        reportMemory(state, before);
    }
}

std::vector<QString> thumbnailFiles() {
    std::vector<QString> out;
    std::mt19937 random(23);
    for (int i = 0; i < 40; ++i) {
        const QSize size = i % 2 ? QSize(600, 400) : QSize(450, 600);
        const QImage image = bench::grainyGradient(size, i, random);
        const bool png = i % 2 == 0;
        const QString path = scratch().filePath(QStringLiteral("thumb%1.%2").arg(i).arg(png ? "png" : "jpg"));
        QImageWriter writer(path, png ? "png" : "jpeg");
        writer.write(image);
        out.push_back(path);
    }
    return out;
}

// 400 decodes on 8 threads, as a fast scroll through the grid asks for them; the images are held until
// the burst ends (as a cache would hold them), then dropped.
void BM_ThumbnailBurst(benchmark::State& state) {
    static const std::vector<QString> files = thumbnailFiles();
    const double before = residentMB();
    for (auto _ : state) {
        std::vector<QImage> images(400);
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < images.size();)
                    images[i] = QImageReader(files[i % files.size()]).read();
            });
        for (std::thread& thread : threads)
            thread.join();
        images.clear();
        images.shrink_to_fit();
        reportMemory(state, before);
    }
}

BENCHMARK(BM_ThumbnailBurst)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibrarySwitch)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the application does, before anything is allocated.
    tuned = keepFreedMemoryForReuse();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
