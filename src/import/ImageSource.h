#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// The property dictionaries of one image as the import reads them. Every optional reads as absent when
// the file lacks the property or stores it as a value of another kind.
struct ImageProperties {
    qint64 pixelWidth = 0; // as stored, before the orientation is applied
    qint64 pixelHeight = 0;
    std::optional<int> orientation; // 1 to 8

    struct Tiff {
        std::optional<QString> make;
        std::optional<QString> model;
        std::optional<int> orientation;
        bool operator==(const Tiff&) const = default;
    };
    struct Exif {
        std::optional<QList<qint64>> isoSpeedRatings;
        std::optional<double> fNumber;
        std::optional<double> exposureTime;
        std::optional<double> focalLength;
        std::optional<QString> lensModel;
        std::optional<QString> dateTimeOriginal;
        std::optional<QString> userComment;
        bool operator==(const Exif&) const = default;
    };
    std::optional<Tiff> tiff;
    std::optional<Exif> exif;

    // What a copy stripped of metadata must no longer carry.
    bool gps = false;     // a non-empty GPS dictionary
    bool iptc = false;    // a non-empty IPTC dictionary
    QStringList exifKeys; // names of the EXIF tags present ("PixelXDimension", "ColorSpace"…)
    QStringList tiffKeys; // names of the TIFF tags present ("Make", "Software"…)
    QStringList pngKeys;  // PNG dictionary keys: text keywords without spaces, "ModificationTime" for tIME
    QStringList xmpNamespaces; // namespace URIs of the XMP properties
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;

    // Container dictionaries whose presence marks a format that can animate.
    bool gifDictionary = false;
    bool heicsDictionary = false;
    bool webpDictionary = false;
    // The PNG dictionary holds an APNG delay time or loop count.
    bool apngTiming = false;

    bool operator==(const ImageProperties&) const = default;
};

// An opened image container, from a file or from bytes: its type, frame count, properties, thumbnails
// and full decodes. Decoding goes through QImageReader (with Debian's format plugins) and libheif for
// HEIF/AVIF; metadata through Exiv2. Every decode is bounded by an allocation limit, because files come
// from outside. One object is used from one thread at a time; separate objects are independent.
// Properties and the last reduced decode are cached, so asking a source for two small thumbnails
// decodes the file once.
class ImageSource {
public:
    // The largest image (in pixels) any decode will allocate.
    static constexpr qint64 maxDecodePixels = qint64(1) << 27;
    // The same bound as QImageReader's allocation limit (MiB of 32-bit pixels).
    static constexpr int allocationLimitMiB = int(maxDecodePixels * 4 / (1024 * 1024));

    // None when the data is not an image format we can read (SVG is not one of them).
    static std::optional<ImageSource> open(const QString& path);
    static std::optional<ImageSource> fromData(const QByteArray& data);

    ImageSource(ImageSource&&) noexcept;
    ImageSource& operator=(ImageSource&&) noexcept;
    ~ImageSource();

    // The container's type as a MIME type name ("image/jpeg", "image/heic"…).
    QString type() const;
    int count() const;
    ImageProperties properties(int index = 0) const;

    // Image `index` at full size, orientation not applied; null when it cannot be decoded.
    QImage image(int index = 0) const;
    // Image 0 scaled so that its longer side is at most maxPixel (never enlarged), made from the image
    // itself (never an embedded preview), with the orientation applied when asked; null on failure.
    QImage thumbnail(int maxPixel, bool applyOrientation) const;
    // The bytes `thumbnail(maxPixel, …)` allocates at most at once (the decode at the scale it picks and
    // the scaled copies), from the stored size; the allocation limit's bytes when the size is unknown.
    qint64 thumbnailDecodeBytes(int maxPixel) const;

    enum class Auxiliary { depth, disparity, portraitEffectsMatte, hdrGainMap, isoGainMap };
    // Whether image 0 carries auxiliary data of that type (depth data answers for disparity too, as
    // one is converted from the other).
    bool hasAuxiliaryData(Auxiliary type) const;

    // MIME type names of every format a source can decode.
    static QStringList decodableTypes();

private:
    struct State;
    explicit ImageSource(std::unique_ptr<State> state);
    static std::optional<ImageSource> fromState(std::unique_ptr<State> state);
    void finishOpening();
    std::unique_ptr<State> d;
};

// Writes an image file of a given type holding a given number of images. Nothing reaches `path` until
// finalize() succeeds; a destination that is never finalised leaves no file. Encodes through QImageWriter,
// and libheif for HEIC/AVIF (the only types that take more than one image).
class ImageDestination {
public:
    struct ImageOptions {
        std::optional<int> orientation; // written as the EXIF orientation tag
        std::optional<double> dpiWidth;
        std::optional<double> dpiHeight;
        std::optional<double> quality; // lossy compression quality, 0 to 1
    };

    ImageDestination(const QString& path, const QString& type, int count);
    // False when the type cannot be written or cannot hold `count` images.
    bool isValid() const;
    void addImage(const QImage& image, const ImageOptions& options);
    bool finalize();

    static QStringList writableTypes();

private:
    QString path_;
    QString type_;
    int count_;
    std::vector<std::pair<QImage, ImageOptions>> images_;
};

// Copies an image file with its encoded image data unchanged and without its EXIF, IPTC, XMP and comment
// metadata (so without GPS data either). Works for JPEG, TIFF and WebP (through Exiv2) and PNG (through
// strippedPNG, so every text chunk goes too). The target is replaced only once the copy is complete;
// false for other types, for a target that is the source itself (by path or by file identity) and on
// any failure, leaving whatever was at `target` untouched.
bool losslessCopyWithoutMetadata(const QString& source, const QString& target);

// Turns an image as stored into the image as meant to be seen, for EXIF orientations 1 to 8.
QImage applyOrientation(const QImage& image, int orientation);

} // namespace ostrel
