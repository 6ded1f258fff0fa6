#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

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

} // namespace VisionSimilarity
} // namespace ostrel
