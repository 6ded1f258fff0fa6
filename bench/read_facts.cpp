// Reading the facts of a large photo: kind, file facts, palette and perceptual hash of a 24-megapixel
// JPEG, against a bare scaled decode of the same file to the palette's size. The readers should cost
// at most about 1.3 times the bare decode.
#include "BenchSupport.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

using namespace ostrel;

namespace {

const QString& photoPath() {
    static const QString path = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Gradients with per-pixel noise in every channel, so the file is as large as a photo's.
                const unsigned n = random();
                row[x] = qRgb(((x / 24) + (n & 15)) & 0xff, ((y / 16) + ((n >> 4) & 15)) & 0xff,
                              int((x + y) / 40 + ((n >> 8) & 31)) & 0xff);
            }
        }
        return bench::writeJpeg(QStringLiteral("photo.jpg"), image, 90);
    }();
    return path;
}

// A 24-megapixel PNG of the same picture: thousands of IDAT chunks for the structure check to walk.
const QString& largePngPath() {
    static const QString path = [] {
        const QString file = QFileInfo(photoPath()).dir().filePath(QStringLiteral("photo.png"));
        QImageReader(photoPath()).read().save(file, "PNG");
        return file;
    }();
    return path;
}

void BareScaledDecode(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state) {
        QImageReader reader(path);
        reader.setScaledSize(QSize(64, 43)); // the palette's thumbnail of a 3:2 picture
        benchmark::DoNotOptimize(reader.read());
    }
}

void KindFactsPaletteHash(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImportService::kind(path));
        benchmark::DoNotOptimize(ImportService::fileID(path));
        benchmark::DoNotOptimize(ImportService::sourceMTime(path));
        const std::optional<ImageSource> source = ImageSource::open(path);
        benchmark::DoNotOptimize(ImportService::dimensions(*source));
        benchmark::DoNotOptimize(ImportService::isAnimated(*source));
        benchmark::DoNotOptimize(ImportService::dominantColors(*source, 5));
        benchmark::DoNotOptimize(ImportService::averageHash(*source));
    }
}

// The same through the per-file entry points, each opening the file on its own.
void KindFactsPaletteHashSeparately(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImportService::kind(path));
        benchmark::DoNotOptimize(ImportService::fileID(path));
        benchmark::DoNotOptimize(ImportService::sourceMTime(path));
        benchmark::DoNotOptimize(ImportService::dimensions(path));
        benchmark::DoNotOptimize(ImportService::isAnimated(path));
        benchmark::DoNotOptimize(ImportService::dominantColors(path, 5));
        benchmark::DoNotOptimize(ImportService::averageHash(path));
    }
}

// Opening a large PNG for its size alone (the structure check walks every chunk header), against
// Qt's reader asked for the size alone.
void LargePngSize(benchmark::State& state) {
    const QString path = largePngPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportService::dimensions(path));
}

void LargePngOpen(benchmark::State& state) {
    const QString path = largePngPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageSource::open(path));
}

void LargePngBareSize(benchmark::State& state) {
    const QString path = largePngPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(QImageReader(path).size());
}

void ContentHash(benchmark::State& state) {
    const QString path = photoPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportService::sha256(path));
}

} // namespace

BENCHMARK(BareScaledDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(KindFactsPaletteHash)->Unit(benchmark::kMillisecond);
BENCHMARK(KindFactsPaletteHashSeparately)->Unit(benchmark::kMillisecond);
BENCHMARK(LargePngSize)->Unit(benchmark::kMillisecond);
BENCHMARK(LargePngOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(LargePngBareSize)->Unit(benchmark::kMillisecond);
BENCHMARK(ContentHash)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return ostrel::bench::run(argc, argv, [] {
        photoPath();
        largePngPath();
    });
}
