/*
 * Reduces an image to a few representative colours and to a 64-bit fingerprint of its brightness.
 * Both start from a thumbnail stretched onto a small square canvas, so the work after decoding is
 * bounded whatever the image's size. On the colour path, canvas pixels become samples with their
 * alpha divided out, a median cut groups them, and the group averages are printed as hex, largest
 * group first. The overloads that take a path open the file and pass it on, giving an empty result
 * when it cannot be opened.
 */
#include "catalog/ColorMatch.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace ImportService {
namespace {

constexpr int paletteSide = 64;
// 8 by 8 gives 64 cells, one for each bit of the quint64 hash; a larger side would shift past its
// width.
constexpr int hashSide = 8;

int spreadOf(const std::vector<Pixel>& box, int& rRange, int& gRange, int& bRange) {
    int minR = 255, minG = 255, minB = 255, maxR = 0, maxG = 0, maxB = 0;
    for (const Pixel& p : box) {
        minR = std::min(minR, p.r), maxR = std::max(maxR, p.r);
        minG = std::min(minG, p.g), maxG = std::max(maxG, p.g);
        minB = std::min(minB, p.b), maxB = std::max(maxB, p.b);
    }
    rRange = maxR - minR;
    gRange = maxG - minG;
    bRange = maxB - minB;
    return std::max({rRange, gRange, bRange});
}

QString colorText(const Pixel& p) {
    return QString::asprintf("%02X%02X%02X", unsigned(p.r), unsigned(p.g), unsigned(p.b));
}

} // namespace

// Splits the box with the widest channel range until there are `count` boxes or none can be split.
// Greys 0, 10, 200 and 250 with a count of 2 become {0, 10} and {200, 250}, averaging 5 and 225. A
// count below 2 gives one overall average.
std::vector<Pixel> medianCut(std::vector<Pixel> pixels, int count) {
    if (pixels.empty()) return {};
    const size_t k = size_t(count < 2 ? 1 : count);
    std::vector<std::vector<Pixel>> boxes;
    boxes.push_back(std::move(pixels));
    while (boxes.size() < k) {
        int best = -1;
        int bestSpread = -1;
        int bestR = 0, bestG = 0, bestB = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A single pixel cannot be split, but a box of identical pixels can, as its spread of
            // 0 beats the initial -1: a plain image may return the same colour several times.
            if (boxes[i].size() < 2) continue;
            int r, g, b;
            const int spread = spreadOf(boxes[i], r, g, b);
            if (spread > bestSpread) {
                best = int(i), bestSpread = spread, bestR = r, bestG = g, bestB = b;
            }
        }
        if (best < 0) break;
        std::vector<Pixel> box = std::move(boxes[size_t(best)]);
        boxes.erase(boxes.begin() + best);
        // Ties go to red, then green: ranges 40, 40, 10 sort by red.
        int Pixel::*channel = &Pixel::b;
        if (bestR >= bestG && bestR >= bestB)
            channel = &Pixel::r;
        else if (bestG >= bestB)
            channel = &Pixel::g;
        std::stable_sort(box.begin(), box.end(),
                         [channel](const Pixel& a, const Pixel& b) { return a.*channel < b.*channel; });
        // Five pixels split into 2 and 3. With at least two in the box neither half is empty, so
        // the averages below never divide by zero.
        const auto half = box.begin() + std::ptrdiff_t(box.size() / 2);
        boxes.emplace_back(box.begin(), half);
        boxes.emplace_back(half, box.end());
    }
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<Pixel> colors;
    colors.reserve(boxes.size());
    for (const auto& box : boxes) {
        qint64 r = 0, g = 0, b = 0;
        for (const Pixel& p : box)
            r += p.r, g += p.g, b += p.b;
        const qint64 n = qint64(box.size());
        colors.push_back({int(r / n), int(g / n), int(b / n)});
    }
    return colors;
}

QStringList dominantColors(const ImageSource& source, int count) {
    const QImage thumb = source.thumbnail(paletteSide, /*applyOrientation=*/false);
    if (thumb.isNull()) return {};
    QImage canvas(paletteSide, paletteSide, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, paletteSide, paletteSide), thumb);
    }
    std::vector<Pixel> pixels;
    pixels.reserve(paletteSide * paletteSide);
    for (int y = 0; y < paletteSide; ++y) {
        const uchar* row = canvas.constScanLine(y);
        for (int x = 0; x < paletteSide; ++x) {
            const uchar* px = row + x * 4;
            const int alpha = px[3];
            // Pixels less than half opaque are not counted, so a fully transparent image has no
            // colours.
            if (alpha < 128) continue;
            if (alpha == 255) {
                pixels.push_back({px[0], px[1], px[2]});
                continue;
            }
            // Undoes the premultiplication: 64 stored at alpha 128 becomes 127.5, rounded to 128.
            // The cap holds a channel stored above its alpha to 255.
            auto straight = [alpha](int c) {
                return int(std::min(255.0, std::round(double(c) * 255.0 / double(alpha))));
            };
            pixels.push_back({straight(px[0]), straight(px[1]), straight(px[2])});
        }
    }
    QStringList texts;
    for (const Pixel& p : medianCut(std::move(pixels), count))
        texts << colorText(p);
    return texts;
}

QStringList dominantColors(const QString& path, int count) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source ? dominantColors(*source, count) : QStringList();
}

// Orientation is applied here, unlike for the colours, because each bit depends on where its cell
// lies.
QString averageHash(const ImageSource& source) {
    const QImage thumb = source.thumbnail(16, /*applyOrientation=*/true);
    if (thumb.isNull()) return {};
    QImage canvas(hashSide, hashSide, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return QStringLiteral("0000000000000000");
    // Transparent parts leave the black background showing.
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, hashSide, hashSide), thumb);
    }
    int grey[hashSide * hashSide];
    int sum = 0;
    for (int y = 0; y < hashSide; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < hashSide; ++x) {
            const QRgb c = row[x];
            const int v = int(std::lround(0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)));
            grey[y * hashSide + x] = v;
            sum += v;
        }
    }
    const int mean = sum / (hashSide * hashSide);
    quint64 hash = 0;
    // Cells run row by row from the top left, which is bit 0. A cell equal to the mean counts as
    // bright, so a plain image sets all 64 bits.
    for (int i = 0; i < hashSide * hashSide; ++i)
        if (grey[i] >= mean) hash |= quint64(1) << i;
    return QString::asprintf("%016llx", static_cast<unsigned long long>(hash));
}

QString averageHash(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source ? averageHash(*source) : QString();
}

} // namespace ImportService

} // namespace ostrel
