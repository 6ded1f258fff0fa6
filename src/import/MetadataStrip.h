#pragma once

#include "import/ImageSource.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// Copies of image files without camera, location, authoring, IPTC and XMP metadata, and the tests that
// say a file must not be touched at all. Every function is synchronous, stateless and never throws; the
// source file is never modified. Callers run them off the main thread (the import queue).
namespace ostrel::ImportService {

// A verified copy of the image without its metadata, in the temporary folder, named by a new UUID
// and the source's extension as spelled ("img" when it has none); the caller owns and deletes it.
// Nothing when the file must be imported as it is: unreadable, a Photoshop document, a type we
// cannot write (HEIF among them), a rotated animated PNG, a layered TIFF, an image with auxiliary
// images that would need re-encoding, a GIF or PNG that does not parse, or a copy that fails
// verification. Whatever was written is removed before nothing is returned.
std::optional<QString> strippedExifCopy(const QString& path);

// Copies the encoded images unchanged with the metadata left out (through Exiv2), then checks the copy
// holds `count` frames and no metadata; on failure nothing is left at `target`.
bool losslessMetadataStrip(const QString& source, int count, const QString& target);

// Decodes every frame of a TIFF and writes the frames to `target` again, keeping only compression (as
// Deflate or none), orientation and resolution. Orientation is kept, not baked.
bool copyFramesWithoutMetadata(const QString& source, int count, const QString& target);

// Frame 0 with its orientation baked in, written as `type` at full quality with no metadata and no
// orientation tag.
bool reencodeUpright(const ImageSource& source, const ImageProperties& props, const QString& type,
                     const QString& target);

// Frame 0 as meant to be seen: the orientation applied at full size when the image is rotated and its
// size is known, otherwise image 0 as decoded. Null when it does not decode.
QImage uprightImage(const ImageSource& source, const ImageProperties& props);

// The orientation of the top-level properties, else of the TIFF dictionary, else 1.
int orientation(const std::optional<ImageProperties>& props);
// Orientations 2 to 8 turn or mirror the picture.
bool isRotated(int orientation);

// Whether any frame of the file still carries metadata (GPS, IPTC, EXIF beyond the pixel dimensions
// and colour space, descriptive TIFF tags, PNG text keys, XMP outside the EXIF and TIFF schemas). Each
// page of a TIFF is checked. A file that cannot be opened answers true: nothing vouches for it.
bool carriesMetadata(const QString& path);
// XMP counts as metadata when any namespace is other than those of the EXIF and TIFF schemas.
bool xmpCountsAsMetadata(const QStringList& namespaces);

// Whether the file is a TIFF with Photoshop layer data, or has a TIFF byte-order mark but no readable
// classic header. Maps the file instead of reading it.
bool tiffHasPhotoshopLayers(const QString& path);

// The pixels, colour table, colour space and resolution of an image without the text keys a decoder
// attached to it (PNG text chunks, JPEG comments), which Qt's writers would otherwise write back.
QImage withoutText(const QImage& image);

// Whether image 0 carries depth, disparity, portrait-matte, HDR gain-map or ISO gain-map images.
bool hasDepthOrHDRAux(const ImageSource& source);

} // namespace ostrel::ImportService
