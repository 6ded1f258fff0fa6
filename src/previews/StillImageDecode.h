#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

namespace ostrel::StillImageDecode {

// A decoded still image and the size it has in points (its source's pixels at its own resolution,
// however small the decode).
struct Decoded {
    QImage image;
    QSizeF pointSize;
};

// Image 0 of the file at most `maxPixel` on its longer side and never above its own size, upright,
// made from the image itself; through the import's ImageSource (allocation limit, HEIF), then a plain
// bounded QImageReader for what that does not open. A null image when nothing reads it. Slow: never on
// the GUI thread.
Decoded image(const QString& path, int maxPixel);

} // namespace ostrel::StillImageDecode
