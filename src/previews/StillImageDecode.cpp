/*
 * Decodes a still image, reduced where it is larger than needed, and pairs it with a natural size
 * in points. ImageSource is tried first; when it cannot open the file, finds no image or gives no
 * thumbnail, QImageReader takes over, and if that gives nothing either the result is an empty
 * Decoded.
 */
#include "previews/StillImageDecode.h"

#include "import/ImageSource.h"
#include "previews/PreviewRules.h"

#include <QImageReader>

#include <algorithm>

namespace ostrel::StillImageDecode {

namespace {

Decoded fallbackDecode(const QString& path, int maxPixel) {
    QImageReader reader(path);
    reader.setAllocationLimit(ImageSource::allocationLimitMiB);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Tested on the reported size, before any pixels are decoded; the product is taken in 64 bits
    // so that large sides cannot overflow it.
    if (size.isValid() && qint64(size.width()) * size.height() > ImageSource::maxDecodePixels) return {};
    const int longest = std::max(size.width(), size.height());
    const int target = PreviewRules::stillDecodeSize(longest, maxPixel);
    // Set before read() so the image arrives already reduced: 4000×3000 with a target of 1000
    // becomes 1000×750.
    if (longest > target) reader.setScaledSize(size.scaled(target, target, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    const QSizeF points = PreviewRules::naturalPointSize(image.size(), longest, std::nullopt);
    return {std::move(image), points};
}

} // namespace

Decoded image(const QString& path, int maxPixel) {
    std::optional<ImageSource> source = ImageSource::open(path);
    if (!source || source->count() < 1) return fallbackDecode(path, maxPixel);
    const ImageProperties props = source->properties(0);
    const qint64 longest = std::max(props.pixelWidth, props.pixelHeight);
    const int target = PreviewRules::stillDecodeSize(longest, maxPixel);
    QImage thumb = source->thumbnail(target, true);
    if (thumb.isNull()) return fallbackDecode(path, maxPixel);
    const QSizeF points = PreviewRules::naturalPointSize(thumb.size(), longest, props.dpiWidth);
    return {std::move(thumb), points};
}

} // namespace ostrel::StillImageDecode
