#include "import/MetadataStrip.h"

#include "import/ImportService.h"
#include "import/RegularFile.h"
#include "import/TiffFile.h"
#include "platform/Uuid.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace ostrel::ImportService {
namespace {

const QString gifType = QStringLiteral("image/gif");
const QString pngType = QStringLiteral("image/png");
const QString tiffType = QStringLiteral("image/tiff");
const QString photoshopType = QStringLiteral("image/vnd.adobe.photoshop");

// All pages of a TIFF copy together may not decode more than this many pixels, so a file of
// thousands of large pages cannot keep the import queue busy for hours.
constexpr qint64 maxCopiedPixels = ImageSource::maxDecodePixels * 4;
// Qt's TIFF reader walks the chain from the start for every page, so a copy costs the square of the
// page count; beyond this many pages (about two seconds) the file is imported as it is.
constexpr int maxCopiedPages = 1024;

// A whole file mapped read-only, opened through RegularFile so a FIFO or device at the path is refused.
// `data` is null when the file can't be opened or mapped, or is empty.
struct MappedFile {
    std::unique_ptr<QFile> file;
    const uchar* data = nullptr;
    qint64 size = 0;
};

MappedFile mapWhole(const QString& path) {
    MappedFile mapped;
    const std::optional<RegularFile> opened = RegularFile::open(path);
    mapped.file = opened ? opened->reader() : nullptr;
    if (!mapped.file) return mapped;
    mapped.size = mapped.file->size();
    mapped.data = mapped.size > 0 ? mapped.file->map(0, mapped.size) : nullptr;
    return mapped;
}

bool conformsToPhotoshop(const QString& type) {
    if (type == photoshopType) return true;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
    return mime.isValid() && mime.inherits(photoshopType);
}

// Types we can write a stripped copy of. HEIF and AVIF are left out: their encoder here cannot copy
// the coded images, and Exiv2 cannot rewrite their metadata. GIF has no encoder here but needs none:
// its copy is rewritten byte by byte.
bool canWrite(const QString& type) {
    if (type == u"image/heic" || type == u"image/heif" || type == u"image/avif") return false;
    if (type == gifType) return true;
    return ImageDestination::writableTypes().contains(type);
}

bool propertiesCarryMetadata(const ImageProperties& props) {
    static const QSet<QString> pixelExifKeys{QStringLiteral("PixelXDimension"),
                                             QStringLiteral("PixelYDimension"), QStringLiteral("ColorSpace")};
    static const QSet<QString> tiffMetadataKeys{QStringLiteral("Make"),
                                                QStringLiteral("Model"),
                                                QStringLiteral("Software"),
                                                QStringLiteral("DateTime"),
                                                QStringLiteral("Artist"),
                                                QStringLiteral("Copyright"),
                                                QStringLiteral("ImageDescription"),
                                                QStringLiteral("HostComputer"),
                                                QStringLiteral("DocumentName")};
    static const QSet<QString> pngMetadataKeys{
        QStringLiteral("Description"),     QStringLiteral("Author"),       QStringLiteral("Comment"),
        QStringLiteral("Copyright"),       QStringLiteral("CreationTime"), QStringLiteral("Title"),
        QStringLiteral("Disclaimer"),      QStringLiteral("Warning"),      QStringLiteral("Software"),
        QStringLiteral("ModificationTime")};
    if (props.gps || props.iptc) return true;
    for (const QString& key : props.exifKeys)
        if (!pixelExifKeys.contains(key)) return true;
    for (const QString& key : props.tiffKeys)
        if (tiffMetadataKeys.contains(key)) return true;
    for (const QString& key : props.pngKeys)
        if (pngMetadataKeys.contains(key)) return true;
    return xmpCountsAsMetadata(props.xmpNamespaces);
}

// The auxiliary images that stop a re-encode: depth, disparity, portrait matte and HDR gain map.
bool hasAuxiliaryImagesBlockingReencode(const ImageSource& source) {
    using A = ImageSource::Auxiliary;
    for (A type : {A::depth, A::disparity, A::portraitEffectsMatte, A::hdrGainMap})
        if (source.hasAuxiliaryData(type)) return true;
    return false;
}

// The copy is accepted only when it opens, holds as many frames as the source and carries no metadata.
bool verified(const QString& copy, int count) {
    const std::optional<ImageSource> reopened = ImageSource::open(copy);
    return reopened && reopened->count() == count && !carriesMetadata(copy);
}

std::optional<QByteArray> readAll(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

// A plain write, as the copy is checked before anyone uses it.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return out.write(bytes) == bytes.size() && out.flush();
}

} // namespace

QImage withoutText(const QImage& image) {
    if (image.textKeys().isEmpty()) return image;
    QImage clean(image.size(), image.format());
    if (clean.isNull()) return {};
    const qsizetype row = std::min(clean.bytesPerLine(), image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(clean.scanLine(y), image.constScanLine(y), size_t(row));
    clean.setColorTable(image.colorTable());
    clean.setColorSpace(image.colorSpace());
    clean.setDotsPerMeterX(image.dotsPerMeterX());
    clean.setDotsPerMeterY(image.dotsPerMeterY());
    return clean;
}

int orientation(const std::optional<ImageProperties>& props) {
    if (!props) return 1;
    if (props->orientation) return *props->orientation;
    if (props->tiff && props->tiff->orientation) return *props->tiff->orientation;
    return 1;
}

bool isRotated(int orientation) {
    return orientation >= 2 && orientation <= 8;
}

bool xmpCountsAsMetadata(const QStringList& namespaces) {
    return std::any_of(namespaces.begin(), namespaces.end(), [](const QString& ns) {
        return ns != u"http://ns.adobe.com/exif/1.0/" && ns != u"http://ns.adobe.com/tiff/1.0/";
    });
}

bool carriesMetadata(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    if (!source) return true;
    if (source->type() == tiffType) {
        const MappedFile mapped = mapWhole(path);
        if (!mapped.data) return true;
        const auto pages = tiff::readPages(mapped.data, mapped.size);
        if (!pages) return true;
        if (std::any_of(pages->begin(), pages->end(), [](const tiff::Page& p) { return p.carriesMetadata; }))
            return true;
    }
    // Outside HEIF, the metadata we read belongs to the file, not to one frame: frame 0 answers for all.
    const bool perFrame = source->type() == u"image/heic" || source->type() == u"image/avif";
    const int frames = perFrame ? source->count() : 1;
    for (int i = 0; i < frames; ++i)
        if (propertiesCarryMetadata(source->properties(i))) return true;
    return false;
}

bool tiffHasPhotoshopLayers(const QString& path) {
    const MappedFile mapped = mapWhole(path);
    if (!mapped.data || mapped.size <= 7) return false;
    return tiff::hasPhotoshopLayers(mapped.data, mapped.size);
}

bool hasDepthOrHDRAux(const ImageSource& source) {
    return hasAuxiliaryImagesBlockingReencode(source) ||
           source.hasAuxiliaryData(ImageSource::Auxiliary::isoGainMap);
}

QImage uprightImage(const ImageSource& source, const ImageProperties& props) {
    const int turn = orientation(props);
    const qint64 longer = std::max(props.pixelWidth, props.pixelHeight);
    if (isRotated(turn) && longer > 0 && longer <= std::numeric_limits<int>::max())
        return source.thumbnail(int(longer), /*applyOrientation=*/true);
    return source.image(0);
}

bool reencodeUpright(const ImageSource& source, const ImageProperties& props, const QString& type,
                     const QString& target) {
    const QImage image = withoutText(uprightImage(source, props));
    if (image.isNull()) return false;
    ImageDestination destination(target, type, 1);
    if (!destination.isValid()) return false;
    ImageDestination::ImageOptions options;
    options.quality = 1.0;
    destination.addImage(image, options);
    return destination.finalize();
}

bool losslessMetadataStrip(const QString& source, int count, const QString& target) {
    if (losslessCopyWithoutMetadata(source, target) && verified(target, count)) return true;
    QFile::remove(target);
    return false;
}

bool copyFramesWithoutMetadata(const QString& source, int count, const QString& target) {
    if (count < 1 || count > maxCopiedPages) return false;
    const MappedFile mapped = mapWhole(source);
    if (!mapped.data) return false;
    const std::optional<std::vector<tiff::Page>> pages = tiff::readPages(mapped.data, mapped.size);
    if (!pages) return false;

    tiff::Writer writer(target);
    qint64 decodedPixels = 0;
    for (int i = 0; i < count; ++i) {
        // Qt's TIFF reader starts over for every page it is asked for, so each page gets a reader of
        // its own.
        QFile pixels(source);
        if (!pixels.open(QIODevice::ReadOnly)) return false;
        QImageReader reader(&pixels, "tiff");
        reader.setAutoTransform(false);
        reader.setAllocationLimit(int(ImageSource::maxDecodePixels * 4 / (1024 * 1024)));
        if (i > 0 && !reader.jumpToImage(i)) return false;
        const QSize frameSize = reader.size();
        if (!frameSize.isValid()) return false;
        decodedPixels += qint64(frameSize.width()) * frameSize.height();
        if (decodedPixels > maxCopiedPixels) return false;
        const QImage image = withoutText(reader.read());
        if (image.isNull()) return false; // a frame that does not decode fails the whole copy
        const tiff::Page page = size_t(i) < pages->size() ? (*pages)[size_t(i)] : tiff::Page{};
        tiff::WritePage out;
        out.image = image;
        out.compress = page.compression.value_or(1) != 1;
        out.orientation = page.orientation;
        out.xResolution = page.xResolution;
        out.yResolution = page.yResolution;
        out.resolutionUnit = page.resolutionUnit;
        if (!writer.add(out)) return false;
    }
    return writer.finish();
}

std::optional<QString> strippedExifCopy(const QString& path) {
    static const QSet<QString> excludedExtensions{QStringLiteral("psd"), QStringLiteral("psb"),
                                                  QStringLiteral("psdt")};
    const std::optional<ImageSource> source = ImageSource::open(path);
    if (!source || source->type().isEmpty() || source->count() < 1) return std::nullopt;
    const QString extension = pathExtension(path);
    if (excludedExtensions.contains(extension.toLower())) return std::nullopt;
    const QString type = source->type();
    if (type.contains(u"photoshop") || conformsToPhotoshop(type)) return std::nullopt;
    if (!canWrite(type)) return std::nullopt;

    // A PNG is parsed before anything else reads it: a file whose chunks lie about their lengths is
    // given up on at once (the metadata reader would try to allocate what a chunk claims).
    std::optional<QByteArray> pngRewrite;
    if (type == pngType) {
        const std::optional<QByteArray> data = readAll(path);
        if (data) pngRewrite = strippedPNG(*data);
        if (!pngRewrite) return std::nullopt;
    }

    const QString target =
        QDir(QDir::tempPath())
            .filePath(newUuid() + u'.' + (extension.isEmpty() ? QStringLiteral("img") : extension));
    const ImageProperties props = source->properties(0);
    const bool rotated = isRotated(orientation(props));
    const int count = source->count();

    const auto otherImage = [&]() -> bool {
        if (count >= 2) return losslessMetadataStrip(path, count, target);
        const bool auxiliary = hasAuxiliaryImagesBlockingReencode(*source);
        if (!rotated) {
            if (losslessMetadataStrip(path, count, target)) return true;
            if (auxiliary) return false;
            return reencodeUpright(*source, props, type, target);
        }
        if (auxiliary) return false;
        return reencodeUpright(*source, props, type, target);
    };

    bool written = false;
    if (type == gifType) {
        const std::optional<QByteArray> data = readAll(path);
        const std::optional<QByteArray> stripped = data ? strippedGIF(*data) : std::nullopt;
        written = stripped && writeAll(target, *stripped);
    } else if (type == pngType) {
        if (!rotated)
            written = writeAll(target, *pngRewrite);
        else if (count > 1)
            return std::nullopt; // an animated PNG cannot be turned upright frame by frame
        else
            written = otherImage();
    } else if (type == tiffType) {
        if (tiffHasPhotoshopLayers(path)) return std::nullopt;
        if (rotated && count == 1)
            written = reencodeUpright(*source, props, type, target);
        else
            written = copyFramesWithoutMetadata(path, count, target);
    } else {
        written = otherImage();
    }

    if (written && verified(target, count)) return target;
    QFile::remove(target);
    return std::nullopt;
}

} // namespace ostrel::ImportService
