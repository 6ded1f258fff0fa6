#pragma once

#include "catalog/Enums.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ostrel {

class ImageSource;

// The error of the throwing import functions: an input that could not be opened or decoded
// (`badImage`), an output that could not be produced (`write`); `unsupported` is declared for callers.
// `reason` says what happened, for logs and the import summary.
class IngestError : public std::runtime_error {
public:
    enum class Kind { unsupported, badImage, write };
    IngestError(Kind kind, const QString& reason);
    Kind kind() const { return kind_; }
    bool operator==(const IngestError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The peak accumulator the audio thumbnail draws its bars from: keeps at most `capacity` peaks,
// halving its resolution whenever the list fills, so any length of audio uses bounded memory.
class WaveformPeaks {
public:
    explicit WaveformPeaks(int capacity = 65536) : capacity_(capacity) {}
    void add(int32_t magnitude);
    // Levels of roughly 0 to 1 (peak / 32767); at most `n` of them; none when n <= 0 or no samples.
    std::vector<float> buckets(int n);

    const std::vector<int32_t>& peaks() const { return peaks_; }
    int64_t samplesPerBucket() const { return samplesPerBucket_; }

private:
    std::vector<int32_t> peaks_;
    int64_t samplesPerBucket_ = 1;
    int32_t bucketPeak_ = 0;
    int64_t bucketCount_ = 0;
    int capacity_;
};

namespace ImportService {

// What a thumbnail maker reports: the item's own size (pages in points, video tracks in pixels, else
// the image written) and, for video and audio, the duration in seconds (0 when unknown).
struct ThumbnailResult {
    int width = 0;
    int height = 0;
    double duration = 0;
    bool operator==(const ThumbnailResult&) const = default;
};

// How long one outside renderer (Ghostscript, the preview chain's renderers, a video frame) may take
// before it counts as failed. Tests pass shorter limits.
inline constexpr std::chrono::milliseconds rendererDeadline{12000};

// The thumbnail makers. Synchronous, for background threads only; each writes a PNG at `destination`
// and throws IngestError (badImage: unreadable input; write: output not produced), except
// writePlaceholder, which never fails. Every decode of the untrusted input is bounded in memory.
void writePNG(const QImage& image, const QString& destination);

// Images: image 0 scaled so its longer side is at most maxPixel, the EXIF orientation applied. The
// overload taking a source shares its reduced decode with the palette and hash readers.
void makeThumbnail(const QString& path, const QString& destination, int maxPixel);
void makeThumbnail(const ImageSource& source, const QString& destination, int maxPixel);
// Video: the frame at 10 % of the duration, turned upright, fitted in 1400 × 1400.
ThumbnailResult makeVideoThumbnail(const QString& path, const QString& destination,
                                   std::chrono::milliseconds deadline = rendererDeadline);
// Audio: 220 bars of the waveform on 1200 × 360; a flat line when nothing can be decoded.
ThumbnailResult makeAudioThumbnail(const QString& path, const QString& destination,
                                   std::chrono::milliseconds deadline = rendererDeadline);
// Fonts: a 1000 × 560 specimen.
ThumbnailResult makeFontThumbnail(const QString& path, const QString& destination);
// PDF and Illustrator (first page, long side 1400) and EPS (ext "eps", through Ghostscript).
ThumbnailResult makeDocumentThumbnail(const QString& path, const QString& ext, const QString& destination,
                                      std::chrono::milliseconds deadline = rendererDeadline);
ThumbnailResult makeEPSThumbnail(const QString& path, const QString& destination,
                                 std::chrono::milliseconds deadline = rendererDeadline);
// The general preview for any file: SVG through QtSvg, then, for text documents and files of no known
// kind only, the text drawn on a page; each renderer gets `deadline`, and a renderer that overruns
// counts as failed (its late result is dropped). A 3D scene, PostScript or rich text stored as text is
// never shown as its source.
ThumbnailResult quickLookThumbnail(const QString& path, const QString& destination, int maxPixel,
                                   std::chrono::milliseconds deadline = rendererDeadline);
// Whether the general preview sets the file at `path` out as text when it reads as text.
bool previewsAsText(const QString& path);
// The preview image stored as `entry` inside a zip archive (design files), read at most 64 MiB.
ThumbnailResult extractZipPreview(const QString& archive, const QString& entry, const QString& destination);

// An 800 × 600 dark card with the label (empty: "FILE"); returns 800 × 600 even when nothing was written.
// A kind that has no picture of its own here (3D scenes) gets its symbol above the label.
ThumbnailResult writePlaceholder(const QString& label, const QString& destination,
                                 AssetKind kind = AssetKind::file);
QImage placeholderImage(const QString& label, AssetKind kind = AssetKind::file);
// Whether the PNG at `path` is such a card, whatever its label. Never throws.
bool isPlaceholderThumbnail(const QString& path);

// The placeholder's background, RGB 0.13, 0.15, 0.18.
QColor placeholderFill();

} // namespace ImportService
} // namespace ostrel
