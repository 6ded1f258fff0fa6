#include "import/Thumbnails.h"

#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/PngChunks.h"
#include "import/RegularFile.h"
#include "import/Renderers.h"
#include "import/SvgSafety.h"
#include "platform/Log.h"
#include "platform/TypeDatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QStringDecoder>
#include <QSvgRenderer>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace ostrel {

IngestError::IngestError(Kind kind, const QString& reason)
    : std::runtime_error(reason.toStdString()), kind_(kind) {}

void WaveformPeaks::add(int32_t magnitude) {
    bucketPeak_ = std::max(bucketPeak_, magnitude);
    if (++bucketCount_ < samplesPerBucket_) return;
    peaks_.push_back(bucketPeak_);
    bucketPeak_ = 0;
    bucketCount_ = 0;
    if (int(peaks_.size()) < capacity_) return;
    std::vector<int32_t> merged;
    merged.reserve(peaks_.size() / 2 + 1);
    for (size_t i = 0; i + 1 < peaks_.size(); i += 2)
        merged.push_back(std::max(peaks_[i], peaks_[i + 1]));
    if (peaks_.size() % 2 == 1) merged.push_back(peaks_.back());
    peaks_ = std::move(merged);
    samplesPerBucket_ *= 2;
}

std::vector<float> WaveformPeaks::buckets(int n) {
    if (bucketCount_ > 0) {
        peaks_.push_back(bucketPeak_);
        bucketPeak_ = 0;
        bucketCount_ = 0;
    }
    std::vector<float> levels;
    if (n <= 0 || peaks_.empty()) return levels;
    const int64_t count = int64_t(peaks_.size());
    if (count > n) {
        levels.reserve(size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            const int64_t from = i * count / n;
            const int64_t to = std::max(from + 1, (i + 1) * count / n);
            int32_t peak = 0;
            for (int64_t k = from; k < to && k < count; ++k)
                peak = std::max(peak, peaks_[size_t(k)]);
            levels.push_back(float(peak) / 32767.0f);
        }
    } else {
        for (int32_t peak : peaks_)
            levels.push_back(float(peak) / 32767.0f);
    }
    return levels;
}

namespace ImportService {

ReaderPool& renderers() {
    // Two drawings at once; up to four given-up ones may still be running before new ones wait. At the
    // program's end, before the engines' own state goes, drawings still running are given up on and
    // waited for a moment. That happens with the application object where there is one: Qt's per-thread
    // state (the font caches a text page fills) is torn down with its other statics, before an exit
    // handler registered earlier runs, and a drawing thread that ends after it leaves its share behind.
    static ReaderPool* pool = [] {
        auto* made = new ReaderPool(QStringLiteral("com.ostrel.render"), 2, 4);
        qAddPostRoutine([] { renderers().stop(std::chrono::seconds(1)); });
        std::atexit([] { renderers().stop(std::chrono::seconds(1)); });
        return made;
    }();
    return *pool;
}

void logGaveUp(const QString& file, std::chrono::milliseconds deadline) {
    logLine(QStringLiteral("gave up drawing “%1” after %2 s; it gets a placeholder thumbnail")
                .arg(QFileInfo(file).fileName())
                .arg(double(deadline.count()) / 1000.0));
}

namespace {

constexpr int placeholderWidth = 800;
constexpr int placeholderHeight = 600;
constexpr qint64 zipPreviewLimit = 64 * 1024 * 1024;
constexpr qint64 fontFileLimit = 256 * 1024 * 1024;
constexpr qint64 textPreviewBytes = 64 * 1024;

const QString liberationSansBold =
    QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
const QString liberationMono =
    QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf");

QColor grey(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

// Draws `text` with a raw font so that its baseline starts at `origin` (Qt's y-down coordinates).
void drawRawLine(QPainter& painter, const QRawFont& font, const QString& text, QPointF origin) {
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QList<QPointF> positions;
    positions.reserve(glyphs.size());
    QPointF pen;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        positions.push_back(pen);
        pen += advances.value(i);
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(origin, run);
}

// The ink bounds of `text` set in `font`, relative to its baseline origin (y down).
QRectF rawInkBounds(const QRawFont& font, const QString& text) {
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QRectF bounds;
    QPointF pen;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const QRectF glyph = font.boundingRect(glyphs[i]).translated(pen);
        if (!glyph.isEmpty()) bounds = bounds.isNull() ? glyph : bounds.united(glyph);
        pen += advances.value(i);
    }
    return bounds;
}

QImage renderSVG(const QByteArray& data, int maxPixel) {
    QSvgRenderer renderer(data);
    if (!renderer.isValid()) return {};
    QSizeF size = renderer.viewBoxF().size();
    if (const QSize d = renderer.defaultSize(); d.width() > 0 && d.height() > 0) size = d;
    if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()))
        return {};
    const double scale = double(maxPixel) / std::max(size.width(), size.height());
    const QSize pixels(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return image;
}

// Plain text set on a white page with the page's long side `maxPixel`; nothing unless the start of
// the file reads as UTF-8 text.
QImage renderTextPage(const QByteArray& head, int maxPixel) {
    if (head.isEmpty()) return {};
    // Control characters other than line and page breaks and tabs mean binary data.
    for (const char c : head)
        if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(head);
    // A cut at the end of the head may split one character; anything else invalid is not text.
    if (decoder.hasError()) {
        QStringDecoder shorter(QStringDecoder::Utf8);
        text = shorter.decode(head.first(std::max<qsizetype>(0, head.size() - 4)));
        if (shorter.hasError()) return {};
    }
    const int height = maxPixel;
    const int width = std::max(1, int(maxPixel * 0.7071));
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    if (page.isNull()) return {};
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double margin = height * 0.05;
    const double pixelSize = std::max(6.0, height / 64.0);
    QRawFont raw(liberationMono, pixelSize);
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fallback.setPixelSize(int(pixelSize));
    painter.setFont(fallback);
    painter.setPen(grey(0.09));
    const double lineHeight = pixelSize * 1.3;
    double y = margin + pixelSize;
    const qsizetype maxChars = qsizetype((width - 2 * margin) / (pixelSize * 0.6));
    for (QString line : text.split(u'\n')) {
        if (y > height - margin) break;
        line.replace(u'\t', QStringLiteral("    "));
        line.remove(u'\r');
        if (line.size() > maxChars) line.truncate(maxChars);
        if (raw.isValid())
            drawRawLine(painter, raw, line, QPointF(margin, y));
        else
            painter.drawText(QPointF(margin, y), line);
        y += lineHeight;
    }
    return page;
}

// The symbol of a kind that has no picture of its own here, drawn on its placeholder card: the outline
// cube the browser shows for 3D scenes (the vendored Tabler "cube", MIT).
QByteArray placeholderSymbol(AssetKind kind) {
    if (kind != AssetKind::model) return {};
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#8c8c8c"
        stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
        <path d="M21 16.008v-8.018a1.98 1.98 0 0 0 -1 -1.717l-7 -4.008a2.016 2.016 0 0 0 -2 0l-7 4.008c-.619 .355 -1 1.01 -1 1.718v8.018c0 .709 .381 1.363 1 1.717l7 4.008a2.016 2.016 0 0 0 2 0l7 -4.008c.619 -.355 1 -1.01 1 -1.718"/>
        <path d="M12 22v-10"/><path d="M12 12l8.73 -5.04"/><path d="M3.27 6.96l8.73 5.04"/></svg>)";
}

} // namespace

bool previewsAsText(const QString& path) {
    const AssetKind k = kind(path);
    if (k != AssetKind::document && k != AssetKind::file) return false;
    const std::optional<TypeDatabase::FileType> type = TypeDatabase::typeForExtension(pathExtension(path));
    if (!type) return true;
    // Formats whose text describes something drawn: their source is no picture of them.
    auto drawnFromText = [](const QString& name) {
        return name.startsWith(u"model/") || name == u"application/postscript" || name == u"application/rtf";
    };
    if (drawnFromText(type->identifier)) return false;
    return std::none_of(type->ancestors.begin(), type->ancestors.end(), drawnFromText);
}

QColor placeholderFill() {
    static const QColor fill = QColor::fromRgbF(0.13f, 0.15f, 0.18f, 1.0f);
    return fill;
}

namespace {

using png::appendBigEndian;
using png::appendChunk;

// An 8-bit RGB or RGBA PNG of the image. Every row gets the Sub filter and the rows are compressed with
// zlib's run-length strategy: on pictures that is as small as the adaptive filters with zlib's level 1,
// which Qt's writer uses, at a third of the time, and a thumbnail is made for every file imported.
std::optional<QByteArray> encodePNG(const QImage& source) {
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) return std::nullopt;
    const int channels = alpha ? 4 : 3;
    const qsizetype rowBytes = qsizetype(image.width()) * channels;
    QByteArray rows(image.height() * (rowBytes + 1), Qt::Uninitialized);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* __restrict row = image.constScanLine(y);
        uchar* __restrict out = reinterpret_cast<uchar*>(rows.data()) + y * (rowBytes + 1);
        *out++ = 1; // Sub: each byte less the same channel of the pixel to its left
        std::memcpy(out, row, size_t(channels));
        for (qsizetype i = channels; i < rowBytes; ++i)
            out[i] = uchar(row[i] - row[i - channels]);
    }
    z_stream stream{};
    if (::deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return std::nullopt;
    QByteArray compressed(qsizetype(::deflateBound(&stream, uLong(rows.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(rows.data());
    stream.avail_in = uInt(rows.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = uInt(compressed.size());
    const bool done = ::deflate(&stream, Z_FINISH) == Z_STREAM_END;
    compressed.resize(qsizetype(stream.total_out));
    ::deflateEnd(&stream);
    if (!done) return std::nullopt;

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, quint32(image.width()));
    appendBigEndian(header, quint32(image.height()));
    header.append(char(8));                // bits per channel
    header.append(char(alpha ? 6 : 2));    // colour type: RGBA or RGB
    header.append(3, '\0');               // deflate, adaptive filtering rules, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

void writePNG(const QImage& image, const QString& destination) {
    if (image.isNull()) throw IngestError(IngestError::Kind::write, QStringLiteral("no image to write"));
    // Encoded in memory first, then written and checked here: a cut-off file on a full disk is removed.
    const std::optional<QByteArray> png = encodePNG(image);
    if (!png)
        throw IngestError(IngestError::Kind::write, QStringLiteral("couldn’t encode %1").arg(destination));
    const QByteArray& encoded = *png;
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(encoded) != encoded.size() ||
        !file.flush()) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(destination);
        throw IngestError(IngestError::Kind::write,
                          QStringLiteral("couldn’t write %1: %2").arg(destination, why));
    }
}

void makeThumbnail(const ImageSource& source, const QString& destination, int maxPixel) {
    const QImage thumb = source.thumbnail(maxPixel, /*applyOrientation=*/true);
    if (thumb.isNull())
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the image can’t be decoded"));
    writePNG(thumb, destination);
}

void makeThumbnail(const QString& path, const QString& destination, int maxPixel) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    if (!source) throw IngestError(IngestError::Kind::badImage, QStringLiteral("not a readable image"));
    makeThumbnail(*source, destination, maxPixel);
}

ThumbnailResult makeFontThumbnail(const QString& path, const QString& destination) {
    const std::optional<RegularFile> opened = RegularFile::open(path);
    const std::unique_ptr<QFile> file = opened ? opened->reader() : nullptr;
    if (!file || file->size() > fontFileLimit || file->size() <= 0)
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the font file can’t be read"));
    const QByteArray data = file->readAll();
    const QRawFont big(data, 210);
    const QRawFont small(data, 46);
    if (!big.isValid() || !small.isValid())
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("not a font"));
    constexpr int width = 1000;
    constexpr int height = 560;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw IngestError(IngestError::Kind::write, QStringLiteral("no bitmap"));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(grey(0.09));
        // Positions are baseline origins measured from the bottom edge.
        drawRawLine(painter, big, QStringLiteral("Ag"), QPointF(48, height - 250));
        drawRawLine(painter, small, QStringLiteral("The quick brown fox jumps"), QPointF(50, height - 150));
        drawRawLine(painter, small, QStringLiteral("0123456789  &@?!"), QPointF(50, height - 78));
    }
    writePNG(image, destination);
    return {width, height, 0};
}

QImage placeholderImage(const QString& label, AssetKind kind) {
    const QString text = label.isEmpty() ? QStringLiteral("FILE") : label;
    QImage image(placeholderWidth, placeholderHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(placeholderFill());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Above the label, clear of the rows and edges the placeholder test samples (rows 120 and 479).
    if (const QByteArray symbol = placeholderSymbol(kind); !symbol.isEmpty()) {
        QSvgRenderer renderer(symbol);
        constexpr int side = 112;
        renderer.render(&painter, QRectF((placeholderWidth - side) / 2.0, 138, side, side));
    }
    painter.setPen(grey(0.55));
    // The label's face is loaded from its file so it does not depend on the font configuration; one
    // per thread, as a font's glyph cache is not shared safely between threads.
    thread_local const QRawFont face(liberationSansBold, 84);
    if (face.isValid()) {
        const QRectF bounds = rawInkBounds(face, text);
        const double x = (placeholderWidth - bounds.width()) * 0.5;
        const double baseline = placeholderHeight - (300 - bounds.height() * 0.5);
        drawRawLine(painter, face, text, QPointF(x, baseline));
    } else {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setBold(true);
        font.setPixelSize(84);
        painter.setFont(font);
        const QRectF bounds = QFontMetricsF(font).tightBoundingRect(text);
        painter.drawText(QPointF((placeholderWidth - bounds.width()) * 0.5,
                                 placeholderHeight - (300 - bounds.height() * 0.5)),
                         text);
    }
    return image;
}

ThumbnailResult writePlaceholder(const QString& label, const QString& destination, AssetKind kind) {
    const QImage image = placeholderImage(label, kind);
    if (!image.isNull()) {
        try {
            writePNG(image, destination);
        } catch (const IngestError&) {
            // The pipeline checks for a missing thumbnail afterwards.
        }
    }
    return {placeholderWidth, placeholderHeight, 0};
}

bool isPlaceholderThumbnail(const QString& path) {
    QImageReader reader(path);
    reader.setAllocationLimit(ImageSource::allocationLimitMiB);
    if (reader.size() != QSize(placeholderWidth, placeholderHeight)) return false;
    QImage decoded = reader.read();
    if (decoded.isNull() || decoded.size() != QSize(placeholderWidth, placeholderHeight)) return false;
    const QImage image = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage reference(1, 1, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(placeholderFill());
    const uchar* ref = reference.constScanLine(0);
    auto near = [&](int x, int y) {
        const uchar* p = image.constScanLine(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(ref[c])) > 4) return false;
        return true;
    };
    for (int y : {0, 60, 120, 479, 539, 599})
        for (int x = 0; x < placeholderWidth; x += 4)
            if (!near(x, y)) return false;
    for (int y = 0; y < placeholderHeight; y += 4)
        if (!near(0, y) || !near(placeholderWidth - 1, y)) return false;
    return true;
}

ThumbnailResult quickLookThumbnail(const QString& path, const QString& destination, int maxPixel,
                                   std::chrono::milliseconds deadline) {
    const std::optional<RegularFile> opened = RegularFile::open(path);
    const std::unique_ptr<QFile> file = opened ? opened->reader() : nullptr;
    if (!file) throw IngestError(IngestError::Kind::badImage, QStringLiteral("the file can’t be read"));
    const QByteArray head = file->read(textPreviewBytes);
    QImage image;
    if (SVGSniff::looksLikeSVG(head) && !referencesRemoteResource(path) && file->size() <= zipPreviewLimit) {
        file->seek(0);
        const QByteArray whole = file->readAll();
        image = drawWithDeadline<QImage>(
                    path, [whole, maxPixel](const std::atomic<bool>&) { return renderSVG(whole, maxPixel); },
                    deadline)
                    .value_or(QImage());
    }
    if (image.isNull() && previewsAsText(path))
        image =
            drawWithDeadline<QImage>(
                path, [head, maxPixel](const std::atomic<bool>&) { return renderTextPage(head, maxPixel); },
                deadline)
                .value_or(QImage());
    if (image.isNull())
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("no preview for this file"));
    writePNG(image, destination);
    return {image.width(), image.height(), 0};
}

ThumbnailResult extractZipPreview(const QString& archive, const QString& entry, const QString& destination) {
    const std::optional<RegularFile> opened = RegularFile::open(archive);
    if (!opened) throw IngestError(IngestError::Kind::badImage, QStringLiteral("not a readable zip archive"));
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(opened->linkPath()).constData(), ZIP_RDONLY, &error);
    if (!zip) throw IngestError(IngestError::Kind::badImage, QStringLiteral("not a readable zip archive"));
    const std::unique_ptr<zip_t, int (*)(zip_t*)> closeZip(zip, zip_close);
    zip_file_t* member = zip_fopen(zip, entry.toUtf8().constData(), 0);
    if (!member)
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the archive holds no preview"));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closeMember(member, zip_fclose);
    // Read in 1 MiB chunks and give up past 64 MiB, whatever the archive declares: a small archive can
    // expand to any size.
    QByteArray data;
    constexpr qint64 chunk = 1024 * 1024;
    for (;;) {
        const qsizetype at = data.size();
        data.resize(at + chunk);
        const zip_int64_t n = zip_fread(member, data.data() + at, chunk);
        if (n < 0)
            throw IngestError(IngestError::Kind::badImage, QStringLiteral("the preview can’t be read"));
        data.resize(at + n);
        if (n == 0) break;
        if (data.size() > zipPreviewLimit)
            throw IngestError(IngestError::Kind::badImage,
                              QStringLiteral("the preview is larger than 64 MiB"));
    }
    if (data.isEmpty())
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the preview is empty"));
    const std::optional<ImageSource> source = ImageSource::fromData(data);
    if (!source)
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the preview is not an image"));
    const ImageProperties props = source->properties(0);
    if (props.pixelWidth < 1 || props.pixelWidth > 1000000 || props.pixelHeight < 1 ||
        props.pixelHeight > 1000000)
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the preview has no usable size"));
    const QImage thumb = source->thumbnail(1024, true);
    if (thumb.isNull())
        throw IngestError(IngestError::Kind::badImage, QStringLiteral("the preview can’t be decoded"));
    writePNG(thumb, destination);
    return {thumb.width(), thumb.height(), 0};
}

} // namespace ImportService
} // namespace ostrel
