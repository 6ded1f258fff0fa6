// The preview's first frame of a 24-megapixel JPEG (6000 × 4000) at the 2880-pixel screen cap, through
// the import's ImageSource (allocation limit, orientation, reduced JPEG decode), against a bare
// QImageReader scaled decode of the same file in the same run. Goal: at most 1.2 × the bare decode.
#include "BenchSupport.h"
#include "previews/StillImageDecode.h"

#include <QImageReader>
#include <QRandomGenerator>

using namespace ostrel;

namespace {

QString& photo() {
    static QString path;
    return path;
}

// A photo-like picture: gradients with grain, so it compresses as a camera's JPEG does.
QImage detailed(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 n = rng.generate();
            row[x] = qRgb((x * 255 / w + int(n & 31)) & 255, (y * 255 / h + int((n >> 8) & 31)) & 255,
                          ((x ^ y) / 16 + int((n >> 16) & 31)) & 255);
        }
    }
    return image;
}

void BM_PreviewStillDecode(benchmark::State& state) {
    for (auto _ : state) {
        const StillImageDecode::Decoded decoded = StillImageDecode::image(photo(), 2880);
        if (decoded.image.width() != 2880) state.SkipWithError("wrong decode size");
        benchmark::DoNotOptimize(decoded.image.constBits());
    }
}
BENCHMARK(BM_PreviewStillDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BareScaledReader(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(photo());
        reader.setScaledSize(QSize(2880, 1920));
        const QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_BareScaledReader)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, [] { photo() = bench::writeJpeg(QStringLiteral("photo.jpg"), detailed(6000, 4000), 90); });
}
