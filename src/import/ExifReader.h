#pragma once

#include "import/ImageSource.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrel {

// Fills the TIFF and EXIF parts of ImageProperties (and the orientation) through Exiv2. Never throws:
// a file Exiv2 cannot read leaves the properties as they are. Thread-safe after initExifReader().
void initExifReader();
void readExifFromFile(const QString& path, ImageProperties& props);
void readExifFromData(const QByteArray& data, ImageProperties& props);
// `tiff` is a bare EXIF block starting at its TIFF header (as HEIF files store it).
void readExifBlock(const QByteArray& tiff, ImageProperties& props, bool withOrientation);

void readXmpPacket(const QByteArray& packet, ImageProperties& props);

// Writing helpers for the image destination and the lossless copy.
// The encoded image without its EXIF, IPTC, XMP and comment metadata; none when Exiv2 cannot rewrite it.
std::optional<QByteArray> withoutMetadata(const QByteArray& encoded);
// The encoded image with its EXIF orientation tag set; empty on failure.
QByteArray withOrientationTag(const QByteArray& encoded, int orientation);

} // namespace ostrel
