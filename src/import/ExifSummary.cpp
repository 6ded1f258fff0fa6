/*
 * Builds a compact JSON summary of camera details from the properties of an image's first picture.
 * exifJSON skips absent fields and words the numbers through the ExifFormat functions, which
 * return an empty string for values they cannot express. When no field is left, the result is an
 * empty string, not an empty JSON object.
 */
#include "import/ExifFormat.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace ostrel {

namespace {
// Stays below the largest qint64, about 9.22e18, so casting a smaller double is well defined.
constexpr double integerLimit = 9e18;
}

QString ExifFormat::number(double value) {
    if (!std::isfinite(value)) return {};
    const double rounded = std::round(value);
    // Whole values lose the decimal: 8.0 gives "8", while 2.8 goes on to give "2.8".
    if (rounded == value && std::fabs(value) < integerLimit) return QString::number(qint64(rounded));
    // printf's "%.1f" in the C locale: exact ties round to even (1.25 gives 1.2), which Qt's own
    // formatter does not do, and the process locale must not turn the point into a comma.
    char buffer[400]; // room for the largest double written out in full
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return {};
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString ExifFormat::shutter(double seconds) {
    // The negated comparison also catches NaN.
    if (!(seconds > 0) || !std::isfinite(seconds)) return {};
    if (seconds >= 1) return number(seconds) + u's';
    // 0.008 seconds gives 125, so "1/125s". A tiny exposure can push the reciprocal to infinity or
    // past the cast's range, hence the check that follows.
    const double reciprocal = std::round(1.0 / seconds);
    if (!std::isfinite(reciprocal) || reciprocal >= integerLimit) return {};
    return QStringLiteral("1/") + QString::number(qint64(reciprocal)) + u's';
}

QString ExifFormat::focalLength(double millimetres) {
    // The upper bound keeps the rounded value well inside qint64; 49.6 gives "50mm".
    if (!(millimetres > 0) || !(millimetres < 1000000) || !std::isfinite(millimetres)) return {};
    return QString::number(qint64(std::round(millimetres))) + QStringLiteral("mm");
}

namespace ImportService {

QString exifJSON(const ImageSource& source) {
    const ImageProperties props = source.properties(0);
    QJsonObject summary;
    if (props.tiff) {
        if (props.tiff->make) summary.insert(QStringLiteral("Make"), *props.tiff->make);
        if (props.tiff->model) summary.insert(QStringLiteral("Model"), *props.tiff->model);
    }
    if (props.exif) {
        const ImageProperties::Exif& e = *props.exif;
        // The tag may list several speeds; the first one stands for the picture.
        if (e.isoSpeedRatings && !e.isoSpeedRatings->isEmpty())
            summary.insert(QStringLiteral("ISO"), QString::number(e.isoSpeedRatings->first()));
        if (e.fNumber && *e.fNumber > 0 && std::isfinite(*e.fNumber))
            summary.insert(QStringLiteral("Aperture"), QStringLiteral("ƒ/") + ExifFormat::number(*e.fNumber));
        if (e.exposureTime && *e.exposureTime > 0 && std::isfinite(*e.exposureTime))
            summary.insert(QStringLiteral("Shutter"), ExifFormat::shutter(*e.exposureTime));
        if (e.focalLength) {
            const QString focal = ExifFormat::focalLength(*e.focalLength);
            if (!focal.isEmpty()) summary.insert(QStringLiteral("Focal Length"), focal);
        }
        if (e.lensModel) summary.insert(QStringLiteral("Lens"), *e.lensModel);
        if (e.dateTimeOriginal) summary.insert(QStringLiteral("Taken"), *e.dateTimeOriginal);
    }
    if (summary.isEmpty()) return {};
    return QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact));
}

QString exifJSON(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source ? exifJSON(*source) : QString();
}

} // namespace ImportService
} // namespace ostrel
