// Exporting a 5,000-card board shown fitted: from the command to the PNG (or PDF) bytes handed to the
// save panel, at backing scale 1. "warm": every card image already decoded in the views' cache; "cold":
// each read from its thumbnail file on the worker. The command's fixed wait before the render (0.35 s plus
// 4 ms a card, at most 1.2 s) is left out and reported as `fixed_wait_s`.
// "real board": the square board of thumbnails of the import's size (BoardBenchLibrary::realBoard), the
// shared thumbnail cache cold as after opening a library, the fixed wait included: what the user waits
// for between choosing Export as PNG and the save panel; `process_cpu_s`, the processor time of every
// thread of the process per export.
#include "BenchSupport.h"
#include "BoardBenchLibrary.h"

#include "canvas/CanvasPainter.h"
#include "ui/ThumbCache.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace ostrel;
using namespace ostrel::bench;

namespace {

BoardBenchLibrary& library() {
    static BoardBenchLibrary lib(5000, 500, true);
    return lib;
}

void exportBoard(benchmark::State& state, bool pdf, bool warm) {
    BoardBenchLibrary& lib = library();
    CanvasModel model(*lib.store);
    model.setCollectionId(boardId);
    model.appear();
    model.setViewport(QSizeF(1400, 900), QPointF(700, 450), 1);
    model.fitToView();
    model.setExportWaitScale(0);
    model.setScenePainter(CanvasPainter::forExport(Palette::light()));
    QHash<QString, QImage> cache;
    if (warm) {
        QImage thumb(192, 144, QImage::Format_RGB32);
        thumb.fill(Qt::darkCyan);
        const QString root = lib.store->libraryRoot();
        for (const QString& id : model.order()) {
            const auto asset = model.assetsByID().value(id);
            cache.insert(root + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png|") + asset->contentHash.hex(),
                         thumb);
        }
    }
    model.setThumbLookup([&cache](const QString& key) { return cache.value(key); });
    qint64 bytes = 0;
    bool done = false;
    model.setSavePanel([&](const QString&, bool, std::function<void(std::optional<QString>)> answer) {
        done = true;
        answer(std::nullopt);
    });
    QObject::connect(&model, &CanvasModel::exportFinished, [&] { done = true; });
    for (auto _ : state) {
        done = false;
        model.executeCommand(pdf ? BoardCommand{BoardCommands::ExportPDF{}} : BoardCommand{BoardCommands::ExportPNG{}});
        BoardBenchLibrary::waitFor([&] { return done; });
    }
    (void)bytes;
    state.counters["cards"] = double(model.order().size());
    state.counters["fixed_wait_s"] = std::min(1.2, 0.35 + 0.004 * double(model.order().size()));
}

void BM_ExportPngRealBoard(benchmark::State& state) {
    BoardBenchLibrary& lib = BoardBenchLibrary::realBoard();
    CanvasModel model(*lib.store);
    model.setCollectionId(boardId);
    model.appear();
    model.setViewport(QSizeF(1400, 900), QPointF(700, 450), 1);
    model.fitToView();
    model.setScenePainter(CanvasPainter::forExport(Palette::light()));
    model.setThumbLookup([](const QString& key) { return ThumbCache::shared().image(key).value_or(QImage()); });
    bool done = false;
    model.setSavePanel([&](const QString&, bool, std::function<void(std::optional<QString>)> answer) {
        done = true;
        answer(std::nullopt);
    });
    QObject::connect(&model, &CanvasModel::exportFinished, [&] { done = true; });
    // The processor time of the whole process (every thread) per export: what the export costs a
    // machine that has the cores free, whatever else loads this one.
    auto processCpuS = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ThumbCache::shared().removeAll();
        state.ResumeTiming();
        done = false;
        const double cpuStart = processCpuS();
        model.executeCommand(BoardCommand{BoardCommands::ExportPNG{}});
        BoardBenchLibrary::waitFor([&] { return done; }, 120000, 20);
        cpu += processCpuS() - cpuStart;
    }
    state.counters["process_cpu_s"] = cpu / double(state.iterations());
    state.counters["cards"] = double(model.order().size());
    const QRectF box = model.contentBBox();
    const double zoom = BoardExport::pngZoom(box.width(), box.height(), BoardExport::margin, 1);
    state.counters["png_width"] = std::ceil(box.width() * zoom + 2 * BoardExport::margin);
    state.counters["png_height"] = std::ceil(box.height() * zoom + 2 * BoardExport::margin);
}

void BM_ExportPngWarm(benchmark::State& state) { exportBoard(state, false, true); }
void BM_ExportPngCold(benchmark::State& state) { exportBoard(state, false, false); }
void BM_ExportPdfWarm(benchmark::State& state) { exportBoard(state, true, true); }

} // namespace

BENCHMARK(BM_ExportPngRealBoard)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportPngWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportPngCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportPdfWarm)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv);
}
