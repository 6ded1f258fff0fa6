#include "import/ImageSource.h"

#include "import/ExifReader.h"
#include "import/ImportService.h"
#include "import/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>
#include <QTransform>

#include <libheif/heif.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace ostrel {
namespace {

// The longest side libheif accepts: a panorama of the largest allowed pixel count at 32:1 still fits.
constexpr int heifMaximumSide = 1 << 16;

// Formats Qt's plugins read that the import does not treat as images: vector drawings (rendered by
// their own thumbnail makers), and formats with weak signatures that random bytes can pass for.
bool isExcludedQtFormat(const QByteArray& format) {
    static const QSet<QByteArray> excluded{"svg", "svgz", "pdf", "wbmp", "xbm", "xpm", "mng"};
    return format.isEmpty() || excluded.contains(format);
}

QString mimeForQtFormat(const QByteArray& format) {
    static const QHash<QByteArray, QString> table = {
        {"jpeg", QStringLiteral("image/jpeg")},
        {"jpg", QStringLiteral("image/jpeg")},
        {"png", QStringLiteral("image/png")},
        {"gif", QStringLiteral("image/gif")},
        {"webp", QStringLiteral("image/webp")},
        {"tiff", QStringLiteral("image/tiff")},
        {"tif", QStringLiteral("image/tiff")},
        {"bmp", QStringLiteral("image/bmp")},
        {"ico", QStringLiteral("image/vnd.microsoft.icon")},
        {"cur", QStringLiteral("image/x-win-bitmap")},
        {"icns", QStringLiteral("image/x-icns")},
        {"tga", QStringLiteral("image/x-tga")},
        {"wbmp", QStringLiteral("image/vnd.wap.wbmp")},
        {"mng", QStringLiteral("video/x-mng")},
        {"pbm", QStringLiteral("image/x-portable-bitmap")},
        {"pgm", QStringLiteral("image/x-portable-graymap")},
        {"ppm", QStringLiteral("image/x-portable-pixmap")},
        {"xbm", QStringLiteral("image/x-xbitmap")},
        {"xpm", QStringLiteral("image/x-xpixmap")},
    };
    const auto it = table.find(format);
    return it != table.end() ? *it : QStringLiteral("image/x-") + QString::fromLatin1(format);
}

quint32 readBE32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

struct PngChunk {
    QByteArray type;
    qint64 dataAt = 0; // offset of the chunk's data
    qint64 length = 0;
};

// Visits the chunks of a PNG in order, through IEND, until `visit` returns false. `readAt(offset, out, n)`
// reads n bytes of the data. Answers false when a chunk (header, data or CRC) runs past the end of the
// data or cannot be read; every length is checked in 64-bit arithmetic before anything is read.
template <typename ReadAt, typename Visit> bool walkPngChunks(qint64 size, ReadAt readAt, Visit visit) {
    qint64 pos = 8;
    while (pos < size) {
        uchar header[8];
        if (pos + 12 > size || !readAt(pos, reinterpret_cast<char*>(header), 8)) return false;
        const qint64 length = readBE32(header);
        if (pos + 12 + length > size) return false;
        PngChunk chunk{QByteArray(reinterpret_cast<const char*>(header + 4), 4), pos + 8, length};
        if (!visit(chunk) || chunk.type == "IEND") return true;
        pos += 12 + length;
    }
    return true;
}

// Premultiplies RGBA8888 pixels in place, as Qt's conversion to RGBA8888_Premultiplied does.
void premultiplyRgba(uint8_t* plane, int width, int height, int stride) {
    for (int y = 0; y < height; ++y) {
        uint8_t* p = plane + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            // qPremultiply scales the three low bytes by the high one, whatever their order: read the
            // pixel with alpha in the high byte.
            const QRgb pixel = qRgba(p[0], p[1], p[2], p[3]);
            const QRgb premultiplied = qPremultiply(pixel);
            p[0] = uint8_t(qRed(premultiplied));
            p[1] = uint8_t(qGreen(premultiplied));
            p[2] = uint8_t(qBlue(premultiplied));
        }
    }
}

// Converts a decode, in place where Qt can, to a format Qt's smooth scaling works in directly. Scaling
// any other format first makes a converted full-size copy, next to the cached decode.
void prepareForScaling(QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return;
    case QImage::Format_RGBA64:
    case QImage::Format_Grayscale16:
        image.convertTo(QImage::Format_RGBA64_Premultiplied);
        return;
    default:
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
}

void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        heif_init(nullptr);
        initExifReader();
    });
}

struct HeifContextDeleter {
    void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HeifHandleDeleter {
    void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(const heif_image* img) const { heif_image_release(img); }
};
using HeifHandle = std::unique_ptr<const heif_image_handle, HeifHandleDeleter>;

bool looksLikeHeif(const QByteArray& head) {
    if (head.size() < 12) return false;
    const heif_filetype_result result =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return result == heif_filetype_yes_supported;
}

// Reads the Exif block of a HEIF image: four bytes give the offset of the TIFF header after them.
QByteArray heifExifBlock(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > 64 * 1024 * 1024) return {};
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const quint64 offset = readBE32(reinterpret_cast<const uchar*>(block.constData()));
    if (offset > quint64(size) - 4) return {};
    return block.mid(qsizetype(4 + offset));
}

} // namespace

struct ImageSource::State {
    std::optional<RegularFile> file; // set when the source is a file; kept open for the source's life
    QByteArray data; // set when the source is in memory (also keeps libheif's copy-free input alive)
    QByteArray head; // the first bytes, for type checks
    bool heif = false;
    QByteArray qtFormat;
    QString mime;
    int frames = 0;
    std::optional<quint32> apngFrames;
    QStringList pngKeys;
    std::shared_ptr<heif_context> heifContext;

    mutable std::optional<ImageProperties> firstProperties;
    // The last reduced decode of image 0, before orientation; a smaller thumbnail reuses it.
    mutable QImage base;
    mutable QSize baseFullSize;
    mutable int baseDenominator = 0;

    std::unique_ptr<QIODevice> device() const {
        if (file) return file->reader();
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    qint64 size() const { return file ? file->size() : data.size(); }

    bool readAt(qint64 pos, char* out, qint64 n) const {
        if (pos < 0 || n < 0 || pos + n > size()) return false;
        if (file) return file->readAt(pos, out, n);
        memcpy(out, data.constData() + pos, size_t(n));
        return true;
    }

    template <typename Visit> bool walkPng(Visit visit) const {
        return walkPngChunks(
            size(), [this](qint64 pos, char* out, qint64 n) { return readAt(pos, out, n); }, visit);
    }

    // One walk over the chunks of a PNG gives the structure check, the frame count of an animated PNG
    // (from an acTL chunk before the first IDAT) and the keys of the PNG dictionary (text keywords
    // without spaces, "ModificationTime" for tIME). False when a chunk runs past the end.
    bool readPngChunks() {
        std::optional<quint32> frames;
        QStringList keys;
        bool imageData = false;
        const bool whole = walkPng([&](const PngChunk& chunk) {
            if (chunk.type == "IDAT") {
                imageData = true;
            } else if (chunk.type == "acTL" && !imageData) {
                uchar count[4];
                if (chunk.length >= 8 && readAt(chunk.dataAt, reinterpret_cast<char*>(count), 4))
                    frames = readBE32(count);
            } else if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt") {
                QByteArray head(qsizetype(std::min<qint64>(chunk.length, 80)), Qt::Uninitialized);
                if (!readAt(chunk.dataAt, head.data(), head.size())) return true;
                const qsizetype zero = head.indexOf('\0');
                if (zero > 0) {
                    QString key = QString::fromLatin1(head.left(zero));
                    key.remove(u' ');
                    if (!keys.contains(key)) keys << key;
                }
            } else if (chunk.type == "tIME") {
                if (!keys.contains(QStringLiteral("ModificationTime")))
                    keys << QStringLiteral("ModificationTime");
            }
            return true;
        });
        apngFrames = frames;
        pngKeys = keys;
        return whole;
    }

    void prepare(QImageReader& reader) const {
        reader.setFormat(qtFormat);
        reader.setAutoTransform(false);
        reader.setAllocationLimit(ImageSource::allocationLimitMiB);
    }

    HeifHandle primaryHandle() const {
        heif_image_handle* handle = nullptr;
        if (!heifContext ||
            heif_context_get_primary_image_handle(heifContext.get(), &handle).code != heif_error_Ok)
            return nullptr;
        return HeifHandle(handle);
    }

    HeifHandle handleAt(int index) const {
        if (!heifContext) return nullptr;
        if (index == 0) return primaryHandle();
        const int n = heif_context_get_number_of_top_level_images(heifContext.get());
        if (index < 0 || index >= n) return nullptr;
        std::vector<heif_item_id> ids(static_cast<size_t>(n));
        heif_context_get_list_of_top_level_image_IDs(heifContext.get(), ids.data(), n);
        heif_image_handle* handle = nullptr;
        if (heif_context_get_image_handle(heifContext.get(), ids[size_t(index)], &handle).code !=
            heif_error_Ok)
            return nullptr;
        return HeifHandle(handle);
    }

    // Decodes a HEIF image with its rotation and mirroring applied (libheif always applies them).
    QImage decodeHeif(int index) const {
        HeifHandle handle = handleAt(index);
        if (!handle) return {};
        const qint64 w = heif_image_handle_get_width(handle.get());
        const qint64 h = heif_image_handle_get_height(handle.get());
        if (w <= 0 || h <= 0 || w * h > maxDecodePixels) return {};
        heif_image* raw = nullptr;
        if (heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
                .code != heif_error_Ok)
            return {};
        std::unique_ptr<heif_image, HeifImageDeleter> decoded(raw);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(decoded.get(), heif_channel_interleaved, &stride);
        const int dw = heif_image_get_width(decoded.get(), heif_channel_interleaved);
        const int dh = heif_image_get_height(decoded.get(), heif_channel_interleaved);
        if (!plane || dw <= 0 || dh <= 0 || stride < dw * 4) return {};
        // The image keeps libheif's pixels instead of copying them, in a format Qt scales as it is, so a
        // full-size decode exists once.
        QImage::Format format = QImage::Format_RGBX8888; // libheif sets alpha to opaque without alpha
        if (heif_image_handle_has_alpha_channel(handle.get())) {
            premultiplyRgba(plane, dw, dh, stride);
            format = QImage::Format_RGBA8888_Premultiplied;
        }
        heif_image* owner = decoded.release();
        return QImage(
            plane, dw, dh, stride, format,
            [](void* image) { heif_image_release(static_cast<heif_image*>(image)); }, owner);
    }

    QImage decodeQt(int index, QSize scaledSize = {}) const {
        auto dev = device();
        if (!dev) return {};
        QImageReader reader(dev.get());
        prepare(reader);
        if (index > 0 && !reader.jumpToImage(index)) return {};
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > maxDecodePixels) return {};
        if (scaledSize.isValid()) reader.setScaledSize(scaledSize);
        return reader.read();
    }
};

ImageSource::ImageSource(std::unique_ptr<State> state) : d(std::move(state)) {}
ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;
ImageSource::~ImageSource() = default;

std::optional<ImageSource> ImageSource::open(const QString& path) {
    auto state = std::make_unique<State>();
    state->file = RegularFile::open(path);
    if (!state->file) return std::nullopt;
    return fromState(std::move(state));
}

std::optional<ImageSource> ImageSource::fromData(const QByteArray& data) {
    auto state = std::make_unique<State>();
    state->data = data;
    return fromState(std::move(state));
}

// Every source, from a file or from bytes, reaches the decoders through here, so the checks that guard
// them are made once, in this one place.
std::optional<ImageSource> ImageSource::fromState(std::unique_ptr<State> state) {
    initLibraries();
    state->head = QByteArray(qsizetype(std::min<qint64>(state->size(), 64)), Qt::Uninitialized);
    if (!state->readAt(0, state->head.data(), state->head.size())) return std::nullopt;
    if (looksLikeHeif(state->head)) {
        std::shared_ptr<heif_context> ctx(heif_context_alloc(), HeifContextDeleter{});
        // The pixel count is checked before every decode; the per-side limit only has to stop absurd
        // claims without refusing long panoramas.
        heif_context_set_maximum_image_size_limit(ctx.get(), heifMaximumSide);
        const heif_error read =
            state->file ? heif_context_read_from_file(
                              ctx.get(), QFile::encodeName(state->file->linkPath()).constData(), nullptr)
                        : heif_context_read_from_memory_without_copy(ctx.get(), state->data.constData(),
                                                                     size_t(state->data.size()), nullptr);
        if (read.code != heif_error_Ok) return std::nullopt;
        state->heif = true;
        state->heifContext = std::move(ctx);
    } else {
        auto dev = state->device();
        if (!dev) return std::nullopt;
        state->qtFormat = QImageReader::imageFormat(dev.get());
        if (isExcludedQtFormat(state->qtFormat)) return std::nullopt;
        // libpng allocates the length a chunk declares before reading it: ninety bytes claiming a 2 GB
        // text chunk would cost 2 GB on every open. A chunk that runs past the end is refused here.
        if (state->qtFormat == "png" && !state->readPngChunks()) return std::nullopt;
        // Opening succeeds only when the reader accepts the header.
        dev = state->device();
        if (!dev) return std::nullopt;
        QImageReader reader(dev.get());
        state->prepare(reader);
        if (!reader.canRead()) return std::nullopt;
    }
    ImageSource source(std::move(state));
    source.finishOpening();
    if (source.d->frames < 1) return std::nullopt;
    return source;
}

void ImageSource::finishOpening() {
    if (d->heif) {
        d->mime = heif_has_compatible_brand(reinterpret_cast<const uint8_t*>(d->head.constData()),
                                            int(d->head.size()), "avif")
                      ? QStringLiteral("image/avif")
                      : QStringLiteral("image/heic");
        d->frames = std::max(0, heif_context_get_number_of_top_level_images(d->heifContext.get()));
        return;
    }
    d->mime = mimeForQtFormat(d->qtFormat);
    if (d->qtFormat == "png") {
        d->frames =
            d->apngFrames && *d->apngFrames > 0 ? int(std::min<quint32>(*d->apngFrames, 1u << 30)) : 1;
        return;
    }
    auto dev = d->device();
    if (!dev) return;
    QImageReader reader(dev.get());
    d->prepare(reader);
    const int count = reader.imageCount();
    d->frames = count > 0 ? count : (reader.canRead() ? 1 : 0);
}

QString ImageSource::type() const {
    return d->mime;
}

int ImageSource::count() const {
    return d->frames;
}

ImageProperties ImageSource::properties(int index) const {
    if (index == 0 && d->firstProperties) return *d->firstProperties;
    ImageProperties props;
    if (index < 0 || index >= d->frames) return props;
    if (d->heif) {
        HeifHandle handle = d->handleAt(index);
        if (!handle) return props;
        // libheif reports and decodes the size with the file's rotation already applied.
        props.pixelWidth = heif_image_handle_get_width(handle.get());
        props.pixelHeight = heif_image_handle_get_height(handle.get());
        const QByteArray exif = heifExifBlock(handle.get());
        if (!exif.isEmpty()) readExifBlock(exif, props, /*withOrientation=*/false);
        // libheif has already applied the container's rotation to the size and the pixels; an EXIF
        // orientation inside a HEIF file only repeats it and must not turn the picture again.
        if (props.tiff) props.tiff->orientation.reset();
        heif_item_id ids[8];
        const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids, 8);
        for (int i = 0; i < n; ++i) {
            const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), ids[i]);
            const size_t size = heif_image_handle_get_metadata_size(handle.get(), ids[i]);
            if (!contentType || qstrcmp(contentType, "application/rdf+xml") != 0 || size > 16 * 1024 * 1024)
                continue;
            QByteArray packet(qsizetype(size), Qt::Uninitialized);
            if (heif_image_handle_get_metadata(handle.get(), ids[i], packet.data()).code == heif_error_Ok)
                readXmpPacket(packet, props);
        }
    } else {
        auto dev = d->device();
        if (!dev) return props;
        QImageReader reader(dev.get());
        d->prepare(reader);
        if (index > 0) reader.jumpToImage(index);
        const QSize size = reader.size();
        if (size.isValid()) {
            props.pixelWidth = size.width();
            props.pixelHeight = size.height();
        }
        dev.reset();
        if (d->qtFormat == "jpeg" || d->qtFormat == "png" || d->qtFormat == "tiff" || d->qtFormat == "webp") {
            if (d->file)
                readExifFromFile(d->file->linkPath(), props);
            else
                readExifFromData(d->data, props);
        }
        props.gifDictionary = d->qtFormat == "gif";
        props.webpDictionary = d->qtFormat == "webp";
        props.apngTiming = d->apngFrames.has_value();
        props.pngKeys = d->pngKeys;
    }
    if (index == 0) d->firstProperties = props;
    return props;
}

QImage ImageSource::image(int index) const {
    if (index < 0 || index >= d->frames) return {};
    if (d->heif) return d->decodeHeif(index);
    if (d->qtFormat == "png" && index > 0) return {}; // frames of an animated PNG are not decoded
    return d->decodeQt(index);
}

namespace {

// libjpeg decodes at 1/2, 1/4 and 1/8 scale at a fraction of the cost: the smallest scale that still
// covers a thumbnail of `maxPixel` for a JPEG whose longer side is `longer`.
int jpegDenominator(int longer, int maxPixel) {
    const int target = std::min(maxPixel, longer > 0 ? longer : maxPixel);
    int denominator = 8;
    while (denominator > 1 && (longer / denominator) < target)
        denominator /= 2;
    return denominator;
}

} // namespace

qint64 ImageSource::thumbnailDecodeBytes(int maxPixel) const {
    const ImageProperties props = properties(0);
    const qint64 width = props.pixelWidth;
    const qint64 height = props.pixelHeight;
    if (width <= 0 || height <= 0 || maxPixel < 1) return maxDecodePixels * 4;
    const qint64 longer = std::max(width, height);
    const int denominator =
        !d->heif && d->qtFormat == "jpeg" ? jpegDenominator(int(std::min<qint64>(longer, INT_MAX)), maxPixel) : 1;
    const qint64 decoded = std::max<qint64>(1, width / denominator) * std::max<qint64>(1, height / denominator);
    const qint64 side = std::min<qint64>(longer, maxPixel);
    const qint64 thumb = side * side;
    // 32-bit pixels; the scaled thumbnail and its turned copy live beside the decode for a moment.
    return std::min(decoded, maxDecodePixels) * 4 + 2 * thumb * 4;
}

QImage ImageSource::thumbnail(int maxPixel, bool orient) const {
    if (maxPixel < 1) return {};
    const ImageProperties props = properties(0);
    QSize full(int(props.pixelWidth), int(props.pixelHeight));
    const int longer = std::max(full.width(), full.height());

    // Decoded at the smallest scale libjpeg offers that still covers the thumbnail, the reduction
    // finished here. The reduced decode is kept, and a later thumbnail that would pick the same scale
    // starts from it, so a thumbnail never depends on which other thumbnails were asked for before it.
    int denominator = 1;
    if (!d->heif && d->qtFormat == "jpeg" && longer > 0) denominator = jpegDenominator(longer, maxPixel);
    const bool reuse = !d->base.isNull() && d->baseFullSize == full && d->baseDenominator == denominator;
    if (!reuse) {
        d->base = QImage(); // the previous decode goes before the next one is made
        QImage decoded;
        if (d->heif)
            decoded = d->decodeHeif(0);
        else if (denominator > 1)
            decoded = d->decodeQt(
                0, QSize(std::max(1, full.width() / denominator), std::max(1, full.height() / denominator)));
        else
            decoded = d->decodeQt(0);
        if (decoded.isNull()) return {};
        if (!full.isValid() || full.isEmpty()) full = decoded.size();
        prepareForScaling(decoded);
        d->base = std::move(decoded);
        d->baseFullSize = full;
        d->baseDenominator = denominator;
    }

    QImage thumb = d->base;
    const int fullLonger = std::max(full.width(), full.height());
    if (fullLonger > maxPixel) {
        const double scale = double(maxPixel) / fullLonger;
        const QSize size(std::max(1, int(std::lround(full.width() * scale))),
                         std::max(1, int(std::lround(full.height() * scale))));
        thumb = thumb.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (thumb.size() != full && full.isValid()) {
        thumb = thumb.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (orient && props.orientation) thumb = applyOrientation(thumb, *props.orientation);
    return thumb;
}

bool ImageSource::hasAuxiliaryData(Auxiliary type) const {
    if (d->heif) {
        HeifHandle handle = d->primaryHandle();
        if (!handle) return false;
        if (type == Auxiliary::depth || type == Auxiliary::disparity)
            return heif_image_handle_has_depth_image(handle.get()) != 0;
        const char* marker = type == Auxiliary::portraitEffectsMatte ? "portraiteffectsmatte"
                             : type == Auxiliary::hdrGainMap         ? "hdrgainmap"
                                                                     : "isogainmap";
        const int n = heif_image_handle_get_number_of_auxiliary_images(handle.get(), 0);
        if (n <= 0) return false;
        std::vector<heif_item_id> ids(static_cast<size_t>(n));
        heif_image_handle_get_list_of_auxiliary_image_IDs(handle.get(), 0, ids.data(), n);
        for (heif_item_id id : ids) {
            heif_image_handle* aux = nullptr;
            if (heif_image_handle_get_auxiliary_image_handle(handle.get(), id, &aux).code != heif_error_Ok)
                continue;
            HeifHandle owned(aux);
            const char* auxType = nullptr;
            if (heif_image_handle_get_auxiliary_type(aux, &auxType).code != heif_error_Ok || !auxType)
                continue;
            const bool match = QByteArray(auxType).toLower().contains(marker);
            heif_image_handle_free_auxiliary_types(aux, &auxType);
            if (match) return true;
        }
        return false;
    }
    if (d->qtFormat != "jpeg") return false;
    // JPEG files carry auxiliary images as further images of a multi-picture file, each described by
    // XMP naming its kind; finding that description is enough to know the data is there.
    auto dev = d->device();
    if (!dev) return false;
    const QByteArray bytes = dev->readAll();
    switch (type) {
    case Auxiliary::depth:
    case Auxiliary::disparity:
        return bytes.contains("http://ns.apple.com/depthData/") ||
               bytes.contains("http://ns.google.com/photos/1.0/depthmap/");
    case Auxiliary::portraitEffectsMatte:
        return bytes.contains("urn:com:apple:photo:2018:aux:portraiteffectsmatte");
    case Auxiliary::hdrGainMap:
        return bytes.contains("urn:com:apple:photo:2020:aux:hdrgainmap");
    case Auxiliary::isoGainMap:
        return bytes.contains("http://ns.adobe.com/hdr-gain-map/1.0/");
    }
    return false;
}

QStringList ImageSource::decodableTypes() {
    QStringList types;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (!isExcludedQtFormat(format)) types << mimeForQtFormat(format);
    initLibraries();
    if (heif_have_decoder_for_format(heif_compression_HEVC))
        types << QStringLiteral("image/heic") << QStringLiteral("image/heif");
    if (heif_have_decoder_for_format(heif_compression_AV1)) types << QStringLiteral("image/avif");
    types.removeDuplicates();
    return types;
}

QImage applyOrientation(const QImage& image, int orientation) {
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

} // namespace ostrel

namespace ostrel {
namespace {

struct HeifEncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

QByteArray encodeHeif(const std::vector<std::pair<QImage, ImageDestination::ImageOptions>>& images,
                      bool avif) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    heif_encoder* raw = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), avif ? heif_compression_AV1 : heif_compression_HEVC,
                                            &raw)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(raw);
    for (const auto& [source, options] : images) {
        const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
        if (rgba.isNull()) return {};
        heif_encoder_set_lossy_quality(encoder.get(), int(std::lround(options.quality.value_or(0.9) * 100)));
        heif_image* rawImage = nullptr;
        if (heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              &rawImage)
                .code != heif_error_Ok)
            return {};
        std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
        if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgba.width(), rgba.height(), 8)
                .code != heif_error_Ok)
            return {};
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        if (!plane) return {};
        for (int y = 0; y < rgba.height(); ++y)
            memcpy(plane + qsizetype(y) * stride, rgba.constScanLine(y), size_t(rgba.width()) * 4);
        // The orientation goes into the container's rotation and mirror boxes, which is what readers of
        // HEIF files apply (an EXIF orientation tag inside HEIF is informative only).
        heif_encoding_options* encoding = heif_encoding_options_alloc();
        if (options.orientation && *options.orientation >= 1 && *options.orientation <= 8)
            encoding->image_orientation = heif_orientation(*options.orientation);
        heif_image_handle* handle = nullptr;
        const heif_error encoded =
            heif_context_encode_image(ctx.get(), image.get(), encoder.get(), encoding, &handle);
        heif_encoding_options_free(encoding);
        if (encoded.code != heif_error_Ok) return {};
        HeifHandle owned(handle);
    }
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

QByteArray qtFormatForType(const QString& type) {
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        if (!isExcludedQtFormat(format) && mimeForQtFormat(format) == type) return format;
    return {};
}

bool isHeifType(const QString& type) {
    return type == u"image/heic" || type == u"image/heif" || type == u"image/avif";
}

} // namespace

ImageDestination::ImageDestination(const QString& path, const QString& type, int count)
    : path_(path), type_(type), count_(count) {}

bool ImageDestination::isValid() const {
    if (count_ < 1 || !writableTypes().contains(type_)) return false;
    return count_ == 1 || isHeifType(type_);
}

void ImageDestination::addImage(const QImage& image, const ImageOptions& options) {
    images_.emplace_back(image, options);
}

bool ImageDestination::finalize() {
    if (!isValid() || int(images_.size()) != count_) return false;
    QByteArray encoded;
    if (isHeifType(type_)) {
        initLibraries();
        encoded = encodeHeif(images_, type_ == u"image/avif");
    } else {
        auto [image, options] = images_.front();
        if (image.isNull()) return false;
        if (options.dpiWidth && *options.dpiWidth > 0)
            image.setDotsPerMeterX(int(std::lround(*options.dpiWidth / 0.0254)));
        if (options.dpiHeight && *options.dpiHeight > 0)
            image.setDotsPerMeterY(int(std::lround(*options.dpiHeight / 0.0254)));
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, qtFormatForType(type_));
        if (options.quality)
            writer.setQuality(int(std::lround(std::clamp(*options.quality, 0.0, 1.0) * 100)));
        if (!writer.write(image)) return false;
        buffer.close();
        if (options.orientation && *options.orientation != 1)
            encoded = withOrientationTag(encoded, *options.orientation);
    }
    if (encoded.isEmpty()) return false;
    QSaveFile file(path_);
    return file.open(QIODevice::WriteOnly) && file.write(encoded) == encoded.size() && file.commit();
}

QStringList ImageDestination::writableTypes() {
    QStringList types;
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        if (!isExcludedQtFormat(format)) types << mimeForQtFormat(format);
    initLibraries();
    if (heif_have_encoder_for_format(heif_compression_HEVC))
        types << QStringLiteral("image/heic") << QStringLiteral("image/heif");
    if (heif_have_encoder_for_format(heif_compression_AV1)) types << QStringLiteral("image/avif");
    types.removeDuplicates();
    return types;
}

bool losslessCopyWithoutMetadata(const QString& source, const QString& target) {
    const std::optional<RegularFile> input = RegularFile::open(source);
    if (!input) return false;
    // Writing over the source would destroy the only copy of the picture: refuse the same path, and
    // the same file under another name (a hard or symbolic link).
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return false;
    struct stat existing {};
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0 && existing.st_dev == input->device() &&
        existing.st_ino == input->inode())
        return false;

    const QByteArray bytes = input->readHead(input->size());
    if (bytes.isNull()) return false;
    const std::optional<ImageSource> opened = ImageSource::fromData(bytes);
    if (!opened) return false;
    const QString type = opened->type();
    std::optional<QByteArray> stripped;
    if (type == u"image/png")
        stripped = ImportService::strippedPNG(bytes);
    else if (type == u"image/jpeg" || type == u"image/tiff" || type == u"image/webp")
        stripped = withoutMetadata(bytes);
    if (!stripped || stripped->isEmpty()) return false;
    // The copy is written beside the target and renamed over it only once complete, so a failure leaves
    // whatever was at the target untouched.
    QSaveFile file(target);
    file.setDirectWriteFallback(false);
    return file.open(QIODevice::WriteOnly) && file.write(*stripped) == stripped->size() && file.commit();
}

} // namespace ostrel
