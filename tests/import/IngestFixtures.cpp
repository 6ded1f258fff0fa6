/*
 * Builds sample documents and archives in memory and can write a whole folder of them. The PDF and
 * EPS builders assemble text, the two zip builders share one routine that runs libzip on a memory
 * buffer, and the JPEG builder paints seeded noise over gradients. The corpus writer draws on
 * these and on the general fixtures, and reports the names it wrote. Samples that this machine's
 * encoders or fonts can't supply are dropped from that list, so callers should go by the returned
 * names and not by a fixed set.
 */
#include "IngestFixtures.h"

#include "Fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <functional>

#include <zip.h>

namespace ostrel::test {

// The page paints a blue strip over x 0 to 60 and y 0 to 100 in page units, so a turned or cropped
// rendering can be told from an upright, whole one.
QByteArray pdf(const QByteArray& mediaBox, const QByteArray& cropBox, int rotate) {
    const QByteArray content = "0 0 1 rg 0 0 60 100 re f";
    // An object's number is its position here plus one, and the "2 0 R" style references rely on
    // that: catalog, page tree, page, content. Inserting an object in the middle means renumbering
    // the references.
    std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "]" +
            (cropBox.isEmpty() ? QByteArray() : " /CropBox [" + cropBox + "]") + " /Rotate " +
            QByteArray::number(rotate) + " /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return assemblePdf(objects);
}

QByteArray eps(int w, int h, const QByteArray& body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + QByteArray::number(w) + ' ' +
           QByteArray::number(h) + "\n%%EndComments\n" + body + "\nshowpage\n%%EOF\n";
}

namespace {

// Runs `fill` on an empty archive and returns the finished file. libzip writes the archive only in
// zip_close, so data given to it inside `fill` must stay alive until after `fill` has returned.
// The result is empty when the buffer can't be opened for reading afterwards.
QByteArray archiveWith(const std::function<void(zip_t*)>& fill) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // The archive takes over the source and releases it in zip_close. This extra reference keeps
    // the buffer alive for reading the bytes back, and the zip_source_free at the end drops it.
    zip_source_keep(buffer);
    fill(zip);
    zip_close(zip);
    QByteArray out;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        // Seeking to the end and asking for the position gives the size, and then the source is
        // rewound for the read.
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        out.resize(qsizetype(size));
        zip_source_read(buffer, out.data(), zip_uint64_t(size));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

} // namespace

QByteArray zipArchive(const std::vector<std::pair<QString, QByteArray>>& entries) {
    return archiveWith([&](zip_t* zip) {
        for (const auto& [name, data] : entries) {
            // Each entry gets its own heap copy, because libzip reads it only at zip_close. The
            // last argument of zip_source_buffer hands the copy to libzip, which frees it. At
            // least one byte is requested since malloc(0) may return null.
            void* copy = malloc(size_t(std::max<qsizetype>(1, data.size())));
            memcpy(copy, data.constData(), size_t(data.size()));
            zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(data.size()), 1);
            zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        }
    });
}

QByteArray zipBomb(const QString& entry, qint64 expandedBytes) {
    return archiveWith([&](zip_t* zip) {
        // The full expanded size is held in memory until the archive is closed, so `expandedBytes`
        // costs that much RAM here too.
        void* zeros = calloc(size_t(expandedBytes), 1);
        zip_source_t* source = zip_source_buffer(zip, zeros, zip_uint64_t(expandedBytes), 1);
        const zip_int64_t index = zip_file_add(zip, entry.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        // Deflate shrinks a run of zeros by roughly a thousand to one, so 65 MiB ends up as an
        // entry of some tens of kilobytes.
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    });
}

QByteArray detailedJpeg(int w, int h, int seed, int quality) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng{quint32(seed)};
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // One random number supplies all three channels, with six separate bits (0 to 63) for
            // each. The sums wrap at 256 instead of being clamped: 240 + 40 becomes 24, which adds
            // hard edges to the gradients.
            const quint32 noise = rng.generate();
            const int r = (x * 255 / w + int(noise & 63)) & 255;
            const int g = (y * 255 / h + int((noise >> 8) & 63)) & 255;
            const int b = ((x ^ y) + int((noise >> 16) & 63)) & 255;
            row[x] = qRgb(r, g, b);
        }
    }
    return jpeg(image, quality);
}

bool patchBoxField(QByteArray& mp4, const QByteArray& box, int offset, quint32 value, int size) {
    const qsizetype at = mp4.indexOf(box);
    // A box's type follows its four-byte size, so a match before index 4 can't be a box; the same
    // test catches the -1 of a failed search. `mp4` is unchanged when this returns false.
    if (at < 4 || at + offset + size > mp4.size()) return false;
    // The highest byte goes first: with size 2 and value 0x1234, the shifts are 8 and then 0,
    // which writes 0x12 and 0x34.
    for (int i = 0; i < size; ++i)
        mp4[at + offset + i] = char(value >> (8 * (size - 1 - i)));
    return true;
}

QString installedFont() {
    for (const char* path : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
        if (QFile::exists(QString::fromLatin1(path))) return QString::fromLatin1(path);
    // With none of the preferred fonts present, the first .ttf the directory walk meets is taken,
    // so which font it is depends on the machine.
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

std::vector<QString> writeCorpus(const QString& folder) {
    std::vector<QString> names;
    // Encoders that are missing return no bytes, and such samples are skipped without a name.
    // Names that start with "empty" are the exception, as there the empty file is the sample.
    auto put = [&](const QString& name, const QByteArray& data) {
        if (!data.isEmpty() || name.startsWith(u"empty")) {
            writeFile(folder + u'/' + name, data);
            names.push_back(name);
        }
    };
    QImage photo(60, 40, QImage::Format_RGB32);
    photo.fill(QColor(200, 40, 40));
    {
        QPainter p(&photo);
        // The green left third makes the picture lopsided, so that a wrong rotation or mirroring
        // shows.
        p.fillRect(0, 0, 20, 40, QColor(20, 160, 40));
    }
    for (int orientation : {1, 3, 6, 8}) {
        const QString name = QStringLiteral("Photo-o%1.JPG").arg(orientation);
        put(name, jpeg(photo));
        // The tags are written into the file that `put` has just created, so the order of these
        // two calls matters.
        writeExif(folder + u'/' + name, {{"Exif.Image.Orientation", QString::number(orientation)},
                                         {"Exif.Image.Make", QStringLiteral("Canon")}});
    }
    put(QStringLiteral("anim.gif"), gif(3));
    put(QStringLiteral("anim.png"), animatedPng());
    if (writeAnimatedWebp(folder + QStringLiteral("/anim.webp"), {QColor(220, 30, 30), QColor(30, 30, 220)},
                          48, 32))
        names.push_back(QStringLiteral("anim.webp"));
    put(QStringLiteral("photo.heic"), heic(photo));
    put(QStringLiteral("safe.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect "
                                    "width='40' height='20' fill='red'/></svg>");
    put(QStringLiteral("unsafe.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
        "<image xlink:href='https://example.com/a.png'/></svg>");
    // The page is 200 × 100 and turned by 90 degrees, so it is shown as 100 × 200.
    put(QStringLiteral("rotated.pdf"), pdf("0 0 200 100", "", 90));
    put(QStringLiteral("drawing.eps"), eps(100, 50));
    if (writeMovie(folder + QStringLiteral("/clip.mp4"), 64, 32, 90, 20))
        names.push_back(QStringLiteral("clip.mp4"));
    put(QStringLiteral("tone.wav"), wav(1.0));
    if (writeMp3(folder + QStringLiteral("/tone.mp3"), 1.0, 0.5)) names.push_back(QStringLiteral("tone.mp3"));
    if (const QString font = installedFont(); !font.isEmpty()) {
        QFile::copy(font, folder + QStringLiteral("/Font.ttf"));
        names.push_back(QStringLiteral("Font.ttf"));
    }
    QDirIterator otf(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.otf")}, QDir::Files,
                     QDirIterator::Subdirectories);
    if (otf.hasNext() && QFile::copy(otf.next(), folder + QStringLiteral("/Font.otf")))
        names.push_back(QStringLiteral("Font.otf"));
    put(QStringLiteral("model.obj"), "# cube\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    put(QStringLiteral("page.html"), "<html><body><img src='https://example.com/x.png'></body></html>");
    put(QStringLiteral("archive.zip"), zipArchive({{QStringLiteral("a.txt"), "hello"}}));
    put(QStringLiteral("README"), "Read me first.\nSecond line.\n");
    QBuffer preview;
    preview.open(QIODevice::WriteOnly);
    photo.save(&preview, "PNG");
    put(QStringLiteral("design.sketch"),
        zipArchive({{QStringLiteral("previews/preview.png"), preview.data()}}));
    put(QStringLiteral("bomb.sketch"), zipBomb(QStringLiteral("previews/preview.png"), 65 * 1024 * 1024));
    put(QStringLiteral("broken.jpg"), jpeg(photo).left(200));
    put(QStringLiteral("broken.mp4"), QByteArray(4096, '\x17'));
    put(QStringLiteral("broken.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n");
    // The length is explicit because the data starts with a zero byte. Taken as a plain C string
    // it would be empty, and `put` would skip it.
    put(QStringLiteral("broken.ttf"), QByteArray("\x00\x01\x00\x00garbage", 11));
    // The PostScript body loops without end, so an interpreter doesn't reach showpage and has to
    // be stopped from outside.
    put(QStringLiteral("loop.eps"), eps(100, 50, "{ } loop"));
    for (const auto& [name, bytes] : loopingPdfs())
        put(name, bytes);
    put(QStringLiteral("empty.png"), QByteArray());
    return names;
}

} // namespace ostrel::test
