#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace ostrel {

// Cuts the subject of an image out of its background into a PNG with transparency, and tells which
// images must not be replaced by their cut-out. There is no segmentation model on this platform: the
// subject is estimated from the picture alone (a colour model of the image's border seeds OpenCV's
// grabCut on a reduced copy), so the result is the same for the same file on every run.
// Every function is synchronous, never throws and may run on any thread; callers keep them off the
// main thread (a 12-megapixel photo takes a few hundred milliseconds). Calls share no state.
namespace ImageCutout {

enum class Outcome {
    ok,         // the PNG was written to the destination
    unreadable, // the image could not be loaded (or is too large), or the estimate failed
    noSubject,  // nothing in the image stands out from its background
    saveFailed, // the cut-out could not be encoded as PNG or written
};

// The largest cut-out, in pixels, made at the source's own resolution. A larger image is cut out of a
// reduced decode of this many pixels at most; images the readers refuse to decode at all (over
// ImageSource::maxDecodePixels) are `unreadable`. This bounds one call's memory to about 1 GiB.
inline constexpr qint64 maxFullSizePixels = qint64(1) << 26;

// Cuts the subject of the image at `src` out into a PNG at `dst`: the source pixels of the subject,
// upright, with everything else transparent, cropped to the subject's extent, carrying the source's
// colour space and no other metadata. Writing `dst` is the last step; the outcome is `ok` only when it
// succeeded, and nothing is written for any other outcome. The source file is never modified.
Outcome cutoutOutcome(const QString& src, const QString& dst, qint64 maxPixels = maxFullSizePixels);

// The toast the board's remove-background command shows for an outcome ("Can’t read this image"…);
// for `ok`, the one that reports the new item.
QString outcomeToast(Outcome outcome);

// True when the file must be imported as it is instead of being replaced by its cut-out: several
// frames, a Photoshop document or Photoshop layers in a TIFF, or depth, disparity, portrait-matte or
// HDR gain-map data. False for a file that cannot be opened as an image (the cut-out then reports
// `unreadable`).
bool mustKeepOriginal(const QString& path);

// The estimated subject of an image: a mask covering `extent` (in the image's pixel coordinates), 255
// inside the subject and falling smoothly to 0 across its edge.
struct Subject {
    QImage alpha; // Format_Grayscale8, extent.size()
    QRect extent;
};

// The subject of an image as stored (orientation not applied); nothing when none is found. A null
// image has no subject. Throws nothing.
std::optional<Subject> findSubject(const QImage& image);

// The subject's pixels with everything outside it transparent (Format_ARGB32, extent.size()), the
// image's own transparency kept; no text or other metadata is carried over, the colour space is.
QImage cutout(const QImage& image, const Subject& subject);

} // namespace ImageCutout
} // namespace ostrel
