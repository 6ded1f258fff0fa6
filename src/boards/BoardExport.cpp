/*
 * Turns a board scene into PNG or PDF bytes through a painter function supplied by the caller. The
 * zoom functions choose a scale, pageFor() turns it into a page with margins, and renderPng() or
 * renderPdf() draws that page. A PNG is drawn in bands and then compressed in slices, both spread
 * over threads by shareWork(), which returns only when each piece is done; that is why the tasks
 * may refer to the caller's local variables. Failures come back as an empty result.
 */
#include "boards/BoardExport.h"

#include "boards/CanvasSpace.h"
#include "import/PngChunks.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::BoardExport {

// A longer side of 1100 or less gives 2, one of 2200 gives 1, and from 4400 on the zoom stays at
// 0.5. A side of at most 1 skips the division and is clamped to 2 as well.
double pdfZoom(double width, double height) {
    const double m = std::max(width, height);
    const double z = m > 1 ? 2200 / m : 2200;
    return std::clamp(z, 0.5, 2.0);
}

// Takes the smallest of three zooms: the PDF rule, the side limit and the area limit. For a box of
// 10000 × 10000 with margin 40 at scale 2 these are 0.5, 0.8112 and 0.492; the last wins and gives
// 10000 × 10000 pixels, exactly the area limit. Raising the sides to at least 1 first keeps the
// divisions by them and by 2a away from zero.
double pngZoom(double w, double h, double m, double s) {
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    s = std::max(s, 1.0);
    m = std::max(m, 0.0);
    double zoom = pdfZoom(w, h);
    const double side = (maxSidePixels / s - 2 * m) / std::max(w, h);
    zoom = std::min(zoom, side);
    // (w·z + 2m)(h·z + 2m)·s² ≤ 10⁸: the positive root of w·h·z² + 2m(w + h)·z + 4m² − 10⁸/s².
    const double a = w * h, b = 2 * m * (w + h), c = 4 * m * m - maxPixels / (s * s);
    const double discriminant = b * b - 4 * a * c;
    if (discriminant >= 0) zoom = std::min(zoom, (-b + std::sqrt(discriminant)) / (2 * a));
    // Margins that fill the limits by themselves make the side or area zoom zero or negative; the
    // floor keeps the result positive.
    return std::max(zoom, 0.0001);
}

// Shifts the box so that its top left corner lands on the margin. A box at (100, 50) of 500 × 300
// at zoom 2 gives the origin (−160, −60) and a page of 1080 × 680 points; the corner then falls on
// (40, 40).
Page pageFor(const BoardScene& scene, double zoom, qreal devicePixelRatio) {
    const QRectF box = scene.contentBox();
    return {zoom, QPointF(margin, margin) - box.topLeft() * zoom,
            QRectF(0, 0, box.width() * zoom + 2 * margin, box.height() * zoom + 2 * margin), devicePixelRatio};
}

void shareWork(int count, std::function<void(int)> task, const Helpers& post, int helpers) {
    if (count <= 0) return;
    // Owned jointly by the caller and the helper jobs, because a helper may start after
    // shareWork() has returned. It then finds `next` past the end and never calls the task, whose
    // captured references may be gone by that time.
    struct Shared {
        std::function<void(int)> task;
        int count = 0;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        int done = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->task = std::move(task);
    shared->count = count;
    auto run = [](Shared& s) {
        // The atomic increment hands each index to one thread only. `next` may run past `count`,
        // which just ends the loop.
        for (int i = s.next++; i < s.count; i = s.next++) {
            s.task(i);
            std::lock_guard lock(s.mutex);
            if (++s.done == s.count) s.allDone.notify_all();
        }
    };
    // The caller takes a share itself, so more than count − 1 helpers would have nothing to do.
    if (post)
        for (int h = 0; h < std::min(helpers, count - 1); ++h)
            post([shared, run] { run(*shared); });
    run(*shared);
    // Waits on `done`, not on `next`: an index that has been handed out may still be running on a
    // helper.
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == shared->count; });
}

namespace {


} // namespace

// Filters and compresses slices of rows in parallel, then joins them in order into one zlib stream
// inside the PNG chunks. An opaque image drops its alpha channel, which saves a quarter of the raw
// bytes.
QByteArray encodePng(const QImage& source, const Helpers& post, int helpers) {
    if (source.isNull()) return {};
    // PNG stores colours not multiplied by alpha, so a premultiplied image, such as the one from
    // renderPng(), is converted here.
    const QImage image = source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGB32
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width(), height = image.height();
    bool opaque = true;
    for (int y = 0; y < height && opaque; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width && opaque; ++x)
            opaque = qAlpha(row[x]) == 255;
    }
    const int channels = opaque ? 3 : 4;
    // The extra byte is the filter type that opens each PNG row.
    const qsizetype rowBytes = qsizetype(width) * channels + 1;
    // Slices of rows, each a run of the one deflate stream ended on a byte boundary (a sync flush), so
    // they are compressed side by side and joined as they are; the stream's checksum is combined from
    // theirs.
    const int rowsPerSlice = std::max(1, int((qsizetype(4) << 20) / rowBytes));
    // A slice holds about 4 MiB of raw rows. An opaque image of 4000 × 3000 has 12001 bytes a row,
    // so 349 rows a slice and, rounded up, 9 slices, the last with 208 rows.
    const int slices = (height + rowsPerSlice - 1) / rowsPerSlice;
    std::vector<QByteArray> compressed(static_cast<size_t>(slices));
    std::vector<uLong> checks(static_cast<size_t>(slices));
    std::vector<uLong> lengths(static_cast<size_t>(slices));
    std::atomic<bool> failed{false};
    shareWork(
        slices,
        [&](int slice) {
            const int first = slice * rowsPerSlice, last = std::min(height, first + rowsPerSlice);
            QByteArray raw(qsizetype(last - first) * rowBytes, Qt::Uninitialized);
            auto* out = reinterpret_cast<uchar*>(raw.data());
            for (int y = first; y < last; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                uchar* line = out + qsizetype(y - first) * rowBytes;
                line[0] = 1; // the "Sub" filter: each byte less the one a pixel to its left
                uchar* p = line + 1;
                for (int x = 0; x < width; ++x) {
                    const QRgb c = row[x];
                    p[0] = uchar(qRed(c));
                    p[1] = uchar(qGreen(c));
                    p[2] = uchar(qBlue(c));
                    if (channels == 4) p[3] = uchar(qAlpha(c));
                    p += channels;
                }
                // Runs from right to left so that the byte subtracted is still the unfiltered one.
                // The first pixel has no left neighbour and stays as it is. In one channel 10, 12,
                // 15 becomes 10, 2, 3; a negative difference wraps modulo 256.
                for (qsizetype i = rowBytes - 1; i > channels; --i)
                    line[i] = uchar(line[i] - line[i - channels]);
            }
            z_stream z{};
            // Negative window bits give raw deflate data without header or checksum; both are
            // written once for the joined stream below.
            if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                failed = true;
                return;
            }
            QByteArray packed(qsizetype(deflateBound(&z, uLong(raw.size()))) + 16, Qt::Uninitialized);
            z.next_in = reinterpret_cast<Bytef*>(raw.data());
            z.avail_in = uInt(raw.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = uInt(packed.size());
            // Only the last slice may close the deflate stream; a decoder would stop at an earlier
            // end.
            const int flush = slice + 1 == slices ? Z_FINISH : Z_SYNC_FLUSH;
            const int result = deflate(&z, flush);
            if ((flush == Z_FINISH && result != Z_STREAM_END) || (flush != Z_FINISH && result != Z_OK)) failed = true;
            packed.truncate(qsizetype(z.total_out));
            deflateEnd(&z);
            checks[size_t(slice)] = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.constData()),
                                            uInt(raw.size()));
            // The length before compression, which adler32_combine() needs to join the checksums.
            lengths[size_t(slice)] = uLong(raw.size());
            compressed[size_t(slice)] = std::move(packed);
        },
        post, helpers);
    if (failed) return {};

    QByteArray stream;
    stream.append(char(0x78)).append(char(0x01)); // zlib: deflate, 32 KiB window, fastest level
    uLong check = adler32(0, nullptr, 0);
    // Both the data and the combined checksum depend on the slice order, so this runs after the
    // parallel part, by index.
    for (int slice = 0; slice < slices; ++slice) {
        stream.append(compressed[size_t(slice)]);
        check = adler32_combine(check, checks[size_t(slice)], z_off_t(lengths[size_t(slice)]));
    }
    png::appendBigEndian(stream, quint32(check));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    png::appendBigEndian(header, quint32(width));
    png::appendBigEndian(header, quint32(height));
    header.append(char(8)).append(char(opaque ? 2 : 6)).append(char(0)).append(char(0)).append(char(0));
    png::appendChunk(png, "IHDR", header);
    // A decoder reads consecutive IDAT chunks as one stream, so the cuts at 1 MiB need not match
    // the slices.
    constexpr qsizetype chunk = qsizetype(1) << 20;
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        png::appendChunk(png, "IDAT", QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
    png::appendChunk(png, "IEND", {});
    return png;
}

std::optional<QByteArray> renderPng(const BoardScene& scene, double zoom, double backingScale,
                                    const ScenePainter& paint, const Helpers& post, int helpers) {
    const double scale = std::max(backingScale, 1.0);
    Page page = pageFor(scene, zoom, scale);
    // Rounds up to whole pixels: 830 points at scale 1.25 are 1037.5 pixels, so 1038. This can
    // pass the limits pngZoom() aimed at by a little, hence the tolerance in the check below.
    const double width = std::ceil(page.page.width() * scale), height = std::ceil(page.page.height() * scale);
    if (!paint || !(width >= 1 && height >= 1) || width > maxSidePixels + 1 || height > maxSidePixels + 1 ||
        width * height > maxPixels * 1.01)
        return std::nullopt;
    // The page covers the image's last pixel row and column whole, so they are not left half see-through
    // (and an opaque page is written without an alpha channel).
    page.page.setSize(QSizeF(width / scale, height / scale));
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(scale);
    // Bands of the page are drawn side by side, each into its rows of the one image, from the cards and
    // elements that reach into it.
    constexpr int bandRows = 512;
    const int bands = (image.height() + bandRows - 1) / bandRows;
    const double reach = 24 * zoom + 4; // a connector's arrow, a drawing's pen, a shadow
    shareWork(
        bands,
        [&](int band) {
            const int top = band * bandRows, rows = std::min(bandRows, image.height() - top);
            // Wraps the rows of `image` without copying them. Bands never share a row, so they
            // draw without a lock.
            QImage part(image.scanLine(top), image.width(), rows, image.bytesPerLine(), image.format());
            part.setDevicePixelRatio(scale);
            // A new QImage has undefined pixels, so each band is cleared before drawing.
            part.fill(Qt::transparent);
            const double topPoints = top / scale, bottomPoints = (top + rows) / scale;
            auto meets = [&](const QRectF& canvas) {
                // Only the vertical extent counts, as a band spans the page's full width.
                const double y0 = page.origin.y() + canvas.top() * zoom, y1 = page.origin.y() + canvas.bottom() * zoom;
                return y1 + reach >= topPoints && y0 - reach <= bottomPoints;
            };
            BoardScene slice;
            slice.background = scene.background;
            slice.selectedElements = scene.selectedElements;
            slice.subboardCounts = scene.subboardCounts;
            for (const BoardScene::Card& card : scene.cards)
                if (meets(card.rect)) slice.cards.push_back(card);
            for (const CanvasElement& e : scene.elements)
                // A to-do list is drawn as tall as its entries, which its stored height may not be.
                if (meets(CanvasSpace::elementBox(e).adjusted(0, 0, 0, e.kind == QLatin1String("todo") ? 20000 : 0)))
                    slice.elements.push_back(e);
            QPainter painter(&part);
            // The painter works in points of the whole page. At scale 2 band 1 starts at pixel row
            // 512, so the page is moved up by 256 points.
            painter.translate(0, -topPoints);
            paint(painter, slice, page);
        },
        post, helpers);
    QByteArray data = encodePng(image, post, helpers);
    if (data.isEmpty()) return std::nullopt;
    return data;
}

std::optional<QByteArray> renderPdf(const BoardScene& scene, double zoom, const ScenePainter& paint) {
    if (!paint) return std::nullopt;
    // Images on the page (card thumbnails, symbols) are made for a 2× screen.
    const Page page = pageFor(scene, zoom, 2);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the writer before `data` is looked at, so the document is
        // complete by then.
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one device unit is one point
        writer.setPageLayout(QPageLayout(QPageSize(page.page.size(), QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) return std::nullopt;
        paint(painter, scene, page);
        painter.end();
    }
    if (data.isEmpty()) return std::nullopt;
    return data;
}

QString proposedName(const QString& collectionName, bool pdf) {
    QString name = collectionName.isEmpty() ? QStringLiteral("Board") : collectionName;
    for (QChar& c : name)
        if (c == u'/' || c.category() == QChar::Other_Control) c = u'-';
    return name + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".png"));
}

} // namespace ostrel::BoardExport
