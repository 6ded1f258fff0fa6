// Cutting the subject out of a 12-megapixel photo (4000 × 3000 JPEG): the whole call from file to PNG,
// and its parts — the decode, the subject estimate on the reduced copy with the mask scaled back up,
// and the masking plus PNG encoding of the cut-out.
#include "BenchSupport.h"
#include "import/BackgroundRemoval.h"
#include "import/ImageSource.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace ostrel;

namespace {

// A textured object (a star filled with a gradient and grain) in front of a lit wall with grain.
const QString& photoPath() {
    // Drawn and encoded on the first call only; later calls just return the stored path.
    static const QString path = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QRadialGradient wall(QPointF(1800, 1200), 3200);
        wall.setColorAt(0, QColor(235, 228, 215));
        wall.setColorAt(1, QColor(120, 112, 100));
        painter.fillRect(image.rect(), wall);
        QPainterPath star;
        // Ten corners, 36° apart, alternate between radius 1150 (even i) and 520 (odd i), which
        // gives five points. The start angle of -90° points up because y grows downwards: i = 0
        // lands at (2000, 400).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 520 : 1150;
            const double angle = M_PI / 5 * i - M_PI / 2;
            const QPointF p = QPointF(2000, 1550) + QPointF(std::cos(angle), std::sin(angle)) * radius;
            i == 0 ? star.moveTo(p) : star.lineTo(p);
        }
        star.closeSubpath();
        QLinearGradient fill(800, 400, 3200, 2700);
        fill.setColorAt(0, QColor(30, 70, 160));
        fill.setColorAt(1, QColor(40, 160, 120));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(star, fill);
        // The painter has to let go of the image before the loop below writes to its pixels
        // directly.
        painter.end();
        // The fixed seed gives the same grain in every run, so timings compare on equal pixels.
        std::mt19937 random(11);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A value from -6 to 6, added alike to red, green and blue, so the grain changes
                // brightness and not colour balance. qRgb keeps only the low eight bits of a
                // channel, hence the clamps: 256 would wrap to 0.
                const int n = int(random() % 13) - 6;
                const QRgb p = row[x];
                row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                              std::clamp(qBlue(p) + n, 0, 255));
            }
        }
        return bench::writeJpeg(QStringLiteral("photo.jpg"), image, 90);
    }();
    return path;
}

void CutoutFileToPng(benchmark::State& state) {
    const QString dst = bench::folder().filePath(QStringLiteral("cut.png"));
    for (auto _ : state)
        if (ImageCutout::cutoutOutcome(photoPath(), dst) != ImageCutout::Outcome::ok)
            state.SkipWithError("no cut-out");
}

void Decode(benchmark::State& state) {
    // The source is opened anew in each iteration, so opening the file counts towards the time.
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageSource::open(photoPath())->image(0));
}

void FindSubject(benchmark::State& state) {
    // Decoded ahead of the loop, so only the subject estimate is timed.
    const QImage image = ImageSource::open(photoPath())->image(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageCutout::findSubject(image));
}

void MaskAndEncode(benchmark::State& state) {
    const QImage image = ImageSource::open(photoPath())->image(0);
    const auto subject = ImageCutout::findSubject(image);
    if (!subject) {
        state.SkipWithError("no subject");
        return;
    }
    // Masking and encoding both run inside the loop, into a fresh byte array each time, so no
    // iteration appends to or reuses an earlier PNG.
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(ImageCutout::cutout(image, *subject));
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(CutoutFileToPng)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(FindSubject)->Unit(benchmark::kMillisecond);
BENCHMARK(MaskAndEncode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // CutoutFileToPng and Decode call photoPath() inside their timed loops, so the photo should
    // exist before they start.
    return ostrel::bench::run(argc, argv, [] {
        photoPath();
    });
}
