#pragma once

#include <QString>

#include <optional>

namespace ostrel::ImportService {

// JPEG quality of a converted photo, on the 0 to 1 scale.
constexpr double heicJpegQuality = 0.9;

// Converts frame 0 of an image (a HEIC or HEIF photo in practice) into an upright JPEG in the temporary
// folder, named by a new UUID and ".jpg"; the caller owns and deletes it. The JPEG is tagged upright
// (orientation 1) and keeps the photo's GPS and IPTC data, its EXIF data without the pixel dimensions
// and maker note, and its descriptive TIFF tags (make, model, software, date, artist, copyright,
// description, host, document name, resolution). XMP, maker notes, auxiliary images and other frames
// are not carried over. Nothing when the file does not decode or the JPEG cannot be written; the source
// is never modified. Synchronous and stateless; run it off the main thread.
std::optional<QString> heicToJPEG(const QString& path);

} // namespace ostrel::ImportService
