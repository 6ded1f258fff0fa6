#include "import/FeaturePrint.h"

#include "import/ImageSource.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::VisionSimilarity {
namespace {

constexpr int side = 64;    // the picture is squeezed to side × side before anything is measured
constexpr int dctSide = 32; // the luminance is halved again for the DCT
constexpr int dctBlock = 8; // the lowest dctBlock × dctBlock frequencies are kept
constexpr int cells = 4;    // colour and edges are measured on a cells × cells grid
constexpr int orientations = 8;
// The decoded size a file is reduced to before squeezing; enough detail for 64 × 64.
constexpr int decodeSide = 128;

// Weights of the three parts in the distance; each part is first normalised (unit length for the DCT
// and the edges, Lab divided by 100 for the colour).
constexpr double dctWeight = 0.62;
constexpr double colourWeight = 0.85;
constexpr double edgeWeight = 0.55;

constexpr char magic[4] = {'O', 'F', 'P', 'R'};
constexpr int headerSize = 8;

struct Rgb {
    std::array<float, side * side> r{}, g{}, b{};
};

// Area average onto side × side; every source pixel lands in exactly one cell (the picture's aspect
// ratio is not kept, so a slightly cropped copy still lines up).
Rgb squeeze(const QImage& image) {
    Rgb out;
    std::array<float, side * side> count{};
    const int w = image.width();
    const int h = image.height();
    std::vector<int> column(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        column[size_t(x)] = int(qint64(x) * side / w);
    for (int y = 0; y < h; ++y) {
        const int row = int(qint64(y) * side / h) * side;
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const int at = row + column[size_t(x)];
            const QRgb p = line[x];
            out.r[size_t(at)] += float(qRed(p));
            out.g[size_t(at)] += float(qGreen(p));
            out.b[size_t(at)] += float(qBlue(p));
            count[size_t(at)] += 1.0f;
        }
    }
    // A picture smaller than the grid leaves cells empty: fill each from its nearest filled neighbour.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const size_t at = size_t(y * side + x);
            if (count[at] > 0) {
                out.r[at] /= count[at];
                out.g[at] /= count[at];
                out.b[at] /= count[at];
                continue;
            }
            const int sx = std::min(w - 1, x * w / side);
            const int sy = std::min(h - 1, y * h / side);
            const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(sy))[sx];
            out.r[at] = float(qRed(p));
            out.g[at] = float(qGreen(p));
            out.b[at] = float(qBlue(p));
        }
    return out;
}

void normalise(double* values, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += values[i] * values[i];
    if (sum < 1e-12) {
        std::fill(values, values + n, 0.0);
        return;
    }
    const double inv = 1.0 / std::sqrt(sum);
    for (int i = 0; i < n; ++i)
        values[i] *= inv;
}

// The 8 × 8 lowest frequencies of a 2-D DCT-II of the halved luminance, without the mean (DC) term.
void dctPart(const std::array<float, side * side>& luma, double* out) {
    static const auto basis = [] {
        std::array<double, dctBlock * dctSide> table{};
        for (int u = 0; u < dctBlock; ++u)
            for (int x = 0; x < dctSide; ++x)
                table[size_t(u * dctSide + x)] =
                    std::cos(std::numbers::pi * (2 * x + 1) * u / (2.0 * dctSide));
        return table;
    }();
    std::array<double, dctSide * dctSide> half{};
    for (int y = 0; y < dctSide; ++y)
        for (int x = 0; x < dctSide; ++x) {
            const size_t a = size_t(2 * y * side + 2 * x);
            half[size_t(y * dctSide + x)] =
                (luma[a] + luma[a + 1] + luma[a + side] + luma[a + side + 1]) / 4.0;
        }
    // Rows first (only the kept frequencies), then columns.
    std::array<double, dctSide * dctBlock> rows{};
    for (int y = 0; y < dctSide; ++y)
        for (int u = 0; u < dctBlock; ++u) {
            double sum = 0;
            for (int x = 0; x < dctSide; ++x)
                sum += half[size_t(y * dctSide + x)] * basis[size_t(u * dctSide + x)];
            rows[size_t(y * dctBlock + u)] = sum;
        }
    int n = 0;
    for (int v = 0; v < dctBlock; ++v)
        for (int u = 0; u < dctBlock; ++u) {
            if (u == 0 && v == 0) continue;
            double sum = 0;
            for (int y = 0; y < dctSide; ++y)
                sum += rows[size_t(y * dctBlock + u)] * basis[size_t(v * dctSide + y)];
            out[n++] = sum;
        }
    out[n] = 0;
    normalise(out, FeaturePrint::dctValues);
}

// Spreads a pixel over the two nearest cells along one axis by its distance to their centres, so that
// content moving a little across a cell border changes the cells a little instead of all at once.
struct CellShare {
    int first;
    int second;
    double secondShare;
};
CellShare cellShare(int position) {
    constexpr double cellSide = double(side) / cells;
    const double t = (position + 0.5) / cellSide - 0.5;
    const int low = int(std::floor(t));
    const double share = t - low;
    return {std::clamp(low, 0, cells - 1), std::clamp(low + 1, 0, cells - 1), share};
}

// Calls add(cell, xShare, yShare) for the four cells (two along each axis) the pixel at (x, y) is
// spread over, row by row.
template <class Add> void spreadOverCells(int x, int y, Add&& add) {
    const CellShare cx = cellShare(x), cy = cellShare(y);
    const double wx[2] = {1 - cx.secondShare, cx.secondShare};
    const double wy[2] = {1 - cy.secondShare, cy.secondShare};
    const int ix[2] = {cx.first, cx.second};
    const int iy[2] = {cy.first, cy.second};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            add(iy[j] * cells + ix[i], wx[i], wy[j]);
}

double labF(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

double linear(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Mean Lab per cell, L relative to the picture's mean so that a brighter copy keeps its layout.
void colourPart(const Rgb& rgb, double* out) {
    std::array<double, cells * cells * 3> sums{};
    std::array<double, cells * cells> weights{};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const size_t at = size_t(y * side + x);
            // sRGB (D65) to XYZ to Lab.
            const double r = linear(rgb.r[at]), g = linear(rgb.g[at]), b = linear(rgb.b[at]);
            const double fx = labF((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047);
            const double fy = labF(0.2126 * r + 0.7152 * g + 0.0722 * b);
            const double fz = labF((0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883);
            const double lab[3] = {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
            spreadOverCells(x, y, [&](int c, double wx, double wy) {
                const size_t cell = size_t(c);
                const double weight = wx * wy;
                weights[cell] += weight;
                for (int k = 0; k < 3; ++k)
                    sums[cell * 3 + size_t(k)] += weight * lab[k];
            });
        }
    double meanL = 0;
    for (int c = 0; c < cells * cells; ++c)
        meanL += sums[size_t(c * 3)] / weights[size_t(c)];
    meanL /= cells * cells;
    for (int c = 0; c < cells * cells; ++c) {
        out[c * 3] = (sums[size_t(c * 3)] / weights[size_t(c)] - meanL) / 100.0;
        out[c * 3 + 1] = sums[size_t(c * 3 + 1)] / weights[size_t(c)] / 100.0;
        out[c * 3 + 2] = sums[size_t(c * 3 + 2)] / weights[size_t(c)] / 100.0;
    }
}

// Gradient orientations (unsigned, 8 bins, split linearly between neighbouring bins) weighted by
// magnitude, per cell, the whole normalised to unit length with large values clipped, so a few strong
// edges do not outweigh the rest.
void edgePart(const std::array<float, side * side>& luma, double* out) {
    std::fill(out, out + FeaturePrint::edgeValues, 0.0);
    for (int y = 1; y < side - 1; ++y)
        for (int x = 1; x < side - 1; ++x) {
            auto at = [&](int dx, int dy) { return double(luma[size_t((y + dy) * side + x + dx)]); };
            const double gx =
                (at(1, -1) + 2 * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1));
            const double gy =
                (at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1));
            const double magnitude = std::sqrt(gx * gx + gy * gy);
            if (magnitude < 1e-9) continue;
            double angle = std::atan2(gy, gx);
            if (angle < 0) angle += std::numbers::pi;
            const double position = angle / std::numbers::pi * orientations - 0.5;
            const int low = int(std::floor(position));
            const double share = position - low;
            spreadOverCells(x, y, [&](int cell, double wx, double wy) {
                const double weight = magnitude * wx * wy;
                out[cell * orientations + (low + orientations) % orientations] += weight * (1 - share);
                out[cell * orientations + (low + 1) % orientations] += weight * share;
            });
        }
    normalise(out, FeaturePrint::edgeValues);
    for (int i = 0; i < FeaturePrint::edgeValues; ++i)
        out[i] = std::min(out[i], 0.2);
    normalise(out, FeaturePrint::edgeValues);
}

QImage opaqueRgb32(const QImage& image) {
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
    // Transparent parts read as mid grey, whatever colour their invisible pixels hold.
    QImage canvas(image.size(), QImage::Format_RGB32);
    canvas.fill(QColor(128, 128, 128));
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

void putLE16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

} // namespace

std::optional<FeaturePrint> featurePrint(const QImage& source) {
    if (source.isNull() || source.width() < 1 || source.height() < 1) return std::nullopt;
    const QImage image = opaqueRgb32(source);
    if (image.isNull()) return std::nullopt;
    const Rgb rgb = squeeze(image);
    std::array<float, side * side> luma{};
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = 0.299f * rgb.r[i] + 0.587f * rgb.g[i] + 0.114f * rgb.b[i];

    std::array<double, FeaturePrint::dimensions> values{};
    dctPart(luma, values.data());
    colourPart(rgb, values.data() + FeaturePrint::dctValues);
    edgePart(luma, values.data() + FeaturePrint::dctValues + FeaturePrint::colourValues);

    FeaturePrint print;
    print.revision = pinnedRevision;
    for (int i = 0; i < FeaturePrint::dimensions; ++i) {
        const double weight = i < FeaturePrint::dctValues                                ? dctWeight
                              : i < FeaturePrint::dctValues + FeaturePrint::colourValues ? colourWeight
                                                                                         : edgeWeight;
        const double v = std::clamp(values[size_t(i)] * weight, -1.0, 1.0);
        print.values[size_t(i)] = qint16(std::lround(v * FeaturePrint::scale));
    }
    return print;
}

std::optional<FeaturePrint> featurePrint(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    if (!source) return std::nullopt;
    return featurePrint(source->thumbnail(decodeSide, /*applyOrientation=*/true));
}

QByteArray archive(const FeaturePrint& print) {
    QByteArray out(magic, 4);
    out.append(char(print.revision));
    out.append('\0');
    putLE16(out, quint16(FeaturePrint::dimensions));
    for (qint16 v : print.values)
        putLE16(out, quint16(v));
    return out;
}

std::optional<FeaturePrint> unarchive(const QByteArray& bytes) {
    if (bytes.size() != headerSize + 2 * FeaturePrint::dimensions) return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (!std::equal(magic, magic + 4, bytes.constData())) return std::nullopt;
    if (p[4] != pinnedRevision || p[5] != 0) return std::nullopt;
    if ((p[6] | (p[7] << 8)) != FeaturePrint::dimensions) return std::nullopt;
    FeaturePrint print;
    print.revision = p[4];
    for (int i = 0; i < FeaturePrint::dimensions; ++i) {
        const auto v = qint16(quint16(p[headerSize + 2 * i] | (p[headerSize + 2 * i + 1] << 8)));
        // Larger values could overflow the distance's integer sums.
        if (v < -FeaturePrint::scale || v > FeaturePrint::scale) return std::nullopt;
        print.values[size_t(i)] = v;
    }
    return print;
}

std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.revision != pinnedRevision || b.revision != pinnedRevision) return std::nullopt;
    const qint64 sum = squaredDifferences(a, b, 0, FeaturePrint::dimensions);
    // The squared Euclidean distance of the weighted descriptors: squaring stretches the gap between
    // copies and unrelated pictures onto the similarity scale, and needs no square root.
    return float(double(sum) / (double(FeaturePrint::scale) * FeaturePrint::scale));
}

} // namespace ostrel::VisionSimilarity
