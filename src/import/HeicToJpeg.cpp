/*
 * Turns one picture into a JPEG file by following two separate paths over the same input. The
 * pixels come from ImageSource, already upright, while a second open of the path, by libheif or by
 * Exiv2, fills a SourceMetadata with EXIF, IPTC and colour space. The pixels are encoded first,
 * then the filtered metadata is written into those JPEG bytes in memory, and only the finished
 * bytes go to disk. Unreadable metadata does not stop the conversion, but a failure to decode,
 * encode, tag or save does.
 */
#include "import/HeicToJpeg.h"

#include "import/ExifReader.h"
#include "import/ImageSource.h"
#include "import/MetadataStrip.h"
#include "platform/Uuid.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>

#include <libheif/heif.h>

// Exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <memory>

namespace ostrel::ImportService {
namespace {

struct HeifContextDeleter {
    void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// What the conversion reads from the photo besides its pixels.
struct SourceMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    // Stays invalid when no usable profile was found; encodeJpeg then leaves the image's own
    // colour space as it is.
    QColorSpace colorSpace;
};

QColorSpace heifColorSpace(const heif_image_handle* handle) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        // The size comes from the file, so it is bounded to 4 MiB before the buffer is allocated.
        // A larger or empty profile counts as none.
        if (size == 0 || size > 4 * 1024 * 1024) return {};
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
        return QColorSpace::fromIccProfile(icc);
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) return {};
        // The decoder hands out the coded transfer; only sRGB-like transfers map onto a named space.
        QColorSpace space;
        // Display P3 shares the sRGB transfer curve and differs in its primaries, so one transfer
        // test serves both branches. Any other combination leaves the space invalid rather than
        // labelling the pixels wrongly.
        const bool srgbTransfer =
            nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1;
        if (srgbTransfer && nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5)
            space = QColorSpace(QColorSpace::SRgb);
        else if (srgbTransfer && nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1)
            space = QColorSpace(QColorSpace::DisplayP3);
        heif_nclx_color_profile_free(nclx);
        return space;
    }
    default:
        return {};
    }
}

void readHeifMetadata(const QString& path, SourceMetadata& out) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code !=
        heif_error_Ok)
        return;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok) return;
    // Declared after ctx, so the handle is released before the context is freed on every return
    // below.
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(raw);
    // Read ahead of the EXIF block, because a photo without one returns early and must still keep
    // its colour space.
    out.colorSpace = heifColorSpace(handle.get());
    heif_item_id id = 0;
    // Room for one ID is passed, so at most one Exif block is read even if the file holds several.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return;
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size < 4 || size > 64 * 1024 * 1024) return;
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return;
    // Four bytes give the offset of the TIFF header after them.
    const auto* p = reinterpret_cast<const uchar*>(block.constData());
    const quint64 offset = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | p[3];
    // The size is at least 4 here, so the subtraction cannot wrap. With a 100-byte block and
    // offset 6, 6 is within 96, the TIFF data starts at byte 10 and 90 bytes remain.
    if (offset > quint64(size) - 4) return;
    try {
        Exiv2::ExifParser::decode(out.exif, p + 4 + offset, uint32_t(quint64(size) - 4 - offset));
    } catch (...) {
        // Drops whatever was decoded before the exception, so the JPEG gets no half-read EXIF.
        out.exif.clear();
    }
}

void readFileMetadata(const QString& path, SourceMetadata& out) {
    try {
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(path).toStdString()));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return;
        image->readMetadata();
        // Copied out, since the Exiv2 image and the data it owns go away at the end of this block.
        out.exif = image->exifData();
        out.iptc = image->iptcData();
    } catch (...) {
        out.exif.clear();
        out.iptc.clear();
    }
}

// The metadata the JPEG carries: descriptive TIFF tags, EXIF without pixel dimensions and maker note,
// GPS, and the orientation set to 1. Everything else (thumbnail directory, interoperability directory,
// maker-note directories, tags describing how the source's pixels were stored) stays behind.
Exiv2::ExifData carriedExif(const Exiv2::ExifData& source) {
    static const QSet<QByteArray> imageTags{
        "ImageDescription", "Make",     "Model",  "XResolution",  "YResolution", "ResolutionUnit",
        "Software",         "DateTime", "Artist", "HostComputer", "Copyright",   "DocumentName"};
    static const QSet<QByteArray> droppedPhotoTags{"PixelXDimension", "PixelYDimension", "MakerNote",
                                                   "InteroperabilityTag"};
    Exiv2::ExifData out;
    for (const Exiv2::Exifdatum& datum : source) {
        const std::string group = datum.groupName();
        const QByteArray name = QByteArray::fromStdString(datum.tagName());
        // The Image group keeps only listed tags, while Photo keeps all but the listed ones. Make
        // passes, MakerNote does not, and a tag in the Thumbnail group matches no branch and is
        // dropped.
        const bool keep = (group == "Image" && imageTags.contains(name)) ||
                          (group == "Photo" && !droppedPhotoTags.contains(name)) || group == "GPSInfo";
        if (keep) out.add(datum);
    }
    // Orientation is not in imageTags, so the source's value never gets this far. This adds the
    // tag even when the source had no EXIF at all.
    out["Exif.Image.Orientation"] = uint16_t(1);
    return out;
}

QByteArray encodeJpeg(QImage image, const QColorSpace& colorSpace) {
    if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB888);
    // Only labels the pixels with their space; no colour values are converted.
    if (colorSpace.isValid()) image.setColorSpace(colorSpace);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Qt takes quality from 0 to 100, so 0.9 becomes 90. Rounding keeps a product just below a
    // whole number from being cut down by the cast.
    writer.setQuality(int(std::lround(heicJpegQuality * 100)));
    if (!writer.write(image)) return {};
    return encoded;
}

QByteArray withMetadata(const QByteArray& jpeg, const SourceMetadata& metadata) {
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
        if (!image.get()) return {};
        image->setExifData(carriedExif(metadata.exif));
        image->setIptcData(metadata.iptc);
        // The setters change only the image object; this call writes the new JPEG into its own
        // memory, so the result is read back from io() and not from the jpeg argument.
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // A read starts at the current position, so it is moved back to the start to get the whole
        // file.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf buf = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char*>(buf.pData_), qsizetype(buf.size_));
    } catch (...) {
        // Unlike a failure to read the source's metadata, this empty result makes heicToJPEG give
        // up.
        return {};
    }
}

} // namespace

std::optional<QString> heicToJPEG(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    if (!source) return std::nullopt;
    const ImageProperties props = source->properties(0);
    // libheif has already turned the pixels by the container's rotation, and the source reports no
    // orientation for HEIF, so the picture is never turned twice.
    // Text a decoder attached (PNG text, JPEG comments) is not carried over.
    const QImage image = withoutText(uprightImage(*source, props));
    if (image.isNull()) return std::nullopt;

    SourceMetadata metadata;
    initExifReader();
    // ImageSource gives every picture it opens through libheif one of these two types, judged by
    // content and not by file extension. The other branch leaves colorSpace invalid.
    if (source->type() == u"image/heic" || source->type() == u"image/avif")
        readHeifMetadata(path, metadata);
    else
        readFileMetadata(path, metadata);

    const QByteArray plain = encodeJpeg(image, metadata.colorSpace);
    if (plain.isEmpty()) return std::nullopt;
    const QByteArray tagged = withMetadata(plain, metadata);
    if (tagged.isEmpty()) return std::nullopt;

    const QString target = QDir(QDir::tempPath()).filePath(newUuid() + QStringLiteral(".jpg"));
    QSaveFile file(target);
    // Nothing appears under the target name until commit succeeds; on an open failure or a short
    // write, the QSaveFile is destroyed uncommitted and discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(tagged) != tagged.size() || !file.commit())
        return std::nullopt;
    return target;
}

} // namespace ostrel::ImportService

#pragma GCC diagnostic pop
