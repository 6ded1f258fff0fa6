#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

// A compact descriptor of a whole picture, used to find visually similar images. It is our own
// deterministic descriptor: the low frequencies of the luminance (a 2-D DCT), a coarse colour layout in
// CIE Lab and a grid of edge-orientation histograms, computed from the picture squeezed to 64 × 64.
// Two prints compare by a distance (the squared Euclidean distance of the weighted parts) that is 0
// for the same picture, stays below 0.3 for resized, recompressed, slightly cropped, brightened,
// blurred or re-encoded copies, and lies above 0.9 for unrelated pictures.
struct FeaturePrint {
    static constexpr int dctValues = 64;    // 63 low-frequency coefficients and one zero
    static constexpr int colourValues = 48; // 4 × 4 cells × (L − mean L, a, b)
    static constexpr int edgeValues = 128;  // 4 × 4 cells × 8 orientations
    static constexpr int dimensions = dctValues + colourValues + edgeValues;
    // Values are fixed-point: one unit of the weighted descriptor is `scale`; no value exceeds it.
    static constexpr int scale = 2048;

    int revision = 0;
    alignas(16) std::array<qint16, dimensions> values{};

    bool operator==(const FeaturePrint&) const = default;
};

// Pure functions on prints; they keep no state and may run on any thread.
namespace VisionSimilarity {

// The revision of the descriptor every print is made with. A print of another revision cannot be
// compared.
constexpr int pinnedRevision = 1;

// The print of an image file (its upright picture); nothing when the file does not decode.
std::optional<FeaturePrint> featurePrint(const QString& path);
// The print of a decoded picture (any size, any format); nothing for a null image.
std::optional<FeaturePrint> featurePrint(const QImage& image);

// The stored form: "OFPR", the revision (one byte), a zero byte, the number of values (16 bits,
// little-endian) and the values (16 bits each, little-endian, two's complement).
QByteArray archive(const FeaturePrint& print);
// Nothing for bytes of another layout or revision, or values out of range.
std::optional<FeaturePrint> unarchive(const QByteArray& bytes);

// Smaller for more similar pictures; nothing when the prints are of different revisions.
std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b);

// The sum of the squared differences of the values from `start` up to `end` (both multiples of 8),
// whatever the prints' revisions: the kernel of `distance`, and of comparisons that stop early once
// a bound is passed. Inline, since those run it in their innermost loop.
inline qint64 squaredDifferences(const FeaturePrint& a, const FeaturePrint& b, int start, int end) {
    // Differences are at most 2 × scale = 4096, so a 32-bit lane sums 2 × 30 squares without overflow.
    static_assert(FeaturePrint::dimensions % 8 == 0);
    static_assert(2.0 * (2.0 * FeaturePrint::scale) * (2.0 * FeaturePrint::scale) * FeaturePrint::dimensions /
                      8 <
                  2147483647.0);
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int i = start; i < end; i += 8) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(a.values.data() + i));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(b.values.data() + i));
        const __m128i d = _mm_sub_epi16(x, y);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
    }
    alignas(16) qint32 lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return qint64(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#else
    qint64 sum = 0;
    for (int i = start; i < end; ++i) {
        const qint32 d = qint32(a.values[size_t(i)]) - b.values[size_t(i)];
        sum += d * d;
    }
    return sum;
#endif
}

} // namespace VisionSimilarity
} // namespace ostrel
