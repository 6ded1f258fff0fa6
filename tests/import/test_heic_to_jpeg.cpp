/*
 * Checks the conversion of HEIC photos to JPEG: upright pixels, a chosen set of metadata, and an
 * untouched source file. The helpers build a HEIC with known colours and tags,
 * ImportService::heicToJPEG converts it, and the result is opened again with ImageSource for the
 * pixels and with Exiv2 for the tags. The converter writes each JPEG to the system's temporary
 * directory, outside the fixture's own, so the tests delete it themselves. The fixture skips
 * everything when libheif cannot encode HEVC, because the input files could not be made.
 */
#include "Fixtures.h"
#include "import/HeicToJpeg.h"
#include "import/ImageSource.h"
#include "import/MetadataStrip.h"

#include <QFile>
#include <QTemporaryDir>

#include <libheif/heif.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Left half red, right half blue, a green band along the top: any turn or mirror shows.
QImage marked(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // The band is checked first and so covers both halves: at 80x60 rows 0 to 11 are green, and
    // below them columns 0 to 39 are red and the rest blue.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, y < h / 5 ? qRgb(0, 200, 0) : x < w / 2 ? qRgb(220, 0, 0) : qRgb(0, 0, 220));
    return image;
}

// Chooses what heicWith puts into the file; the defaults give an upright picture with no metadata.
struct HeicOptions {
    int orientation = 1; // stored as the container's rotation
    bool exif = false;   // camera, exposure, GPS, maker note, pixel dimensions
    bool xmp = false;
    bool alphaAsDepth = false; // an alpha plane whose auxiliary image claims to be depth data
};

// Builds the EXIF data as a big-endian TIFF block, mixing tags that must survive the conversion
// with tags that must be dropped. The width and height are those of the stored picture, before any
// turn.
QByteArray exifBlock(int orientation, int w, int h) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Ostrel Test Camera";
    exif["Exif.Image.Model"] = "Model 7";
    exif["Exif.Image.Software"] = "17.2";
    exif["Exif.Image.DateTime"] = "2024:05:01 10:00:00";
    // The integer casts decide which EXIF type Exiv2 stores: 16-bit values become SHORT and 32-bit
    // values LONG.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Image.TileWidth"] = uint32_t(512);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 100);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
    exif["Exif.Photo.LensModel"] = "Back camera 4.2mm f/1.8";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 09:59:58";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(w);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(h);
    // A maker note is raw bytes of undefined type, so it is read from a buffer with an explicit
    // length; the text is 22 characters long.
    Exiv2::DataValue note(Exiv2::undefined);
    note.read(reinterpret_cast<const Exiv2::byte*>("ostrel maker note data"), 22);
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 30/1";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 0/1";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    // QByteArray makes its own copy here, so the result outlives the local blob.
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// Encodes a picture as HEIC with the chosen extras. An empty result means that encoding or the
// change of the alpha type did not work, so callers need to check for it where that matters.
QByteArray heicWith(const QImage& source, const HeicOptions& options) {
    HeicEncoding encoding;
    encoding.quality = 95;
    encoding.orientation = options.orientation;
    encoding.saveAlpha = options.alphaAsDepth;
    // The callback refers to local variables, which is fine because the encoding object never
    // leaves this function.
    encoding.addMetadata = [&](heif_context* ctx, heif_image_handle* handle) {
        if (options.exif) {
            // The EXIF block repeats the orientation that the container already carries. A
            // converter that applied both would turn the picture twice.
            const QByteArray block = exifBlock(options.orientation, source.width(), source.height());
            heif_context_add_exif_metadata(ctx, handle, block.constData(), int(block.size()));
        }
        if (options.xmp) {
            const QByteArray packet =
                R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>)";
            heif_context_add_XMP_metadata(ctx, handle, packet.constData(), int(packet.size()));
        }
    };
    QByteArray out = heic(source, encoding);
    if (options.alphaAsDepth) {
        // The alpha plane's auxiliary type becomes the one for depth (same length, so no box moves).
        const qsizetype at = out.indexOf("urn:mpeg:hevc:2015:auxid:1");
        if (at < 0) return {};
        // "urn:mpeg:hevc:2015:auxid:" is 25 characters long, so this offset is the final digit and
        // the type becomes auxid:2.
        out[at + 25] = '2';
    }
    return out;
}

struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

// Returns copies of the three metadata sets, because the Exiv2 image that owns them is destroyed
// on return.
Metadata readBack(const QString& path) {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return {image->exifData(), image->iptcData(), image->xmpData()};
}

bool has(const Exiv2::ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

std::string text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    // The marker makes a missing tag show up clearly in a failed comparison, where an empty string
    // could also be a real value.
    return it == exif.end() ? std::string("(absent)") : it->toString();
}

// Samples one pixel at a fraction of the width and height. Both fractions must stay below 1, since
// 1.0 would land just outside the picture.
QRgb centreOf(const QImage& image, double fx, double fy) {
    return image.pixel(int(image.width() * fx), int(image.height() * fy));
}

// Allows for the loss from two lossy encodings. The test colours differ by 200 or more in at least
// one channel, so a limit of 40 cannot confuse them.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

class HeicToJpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running at all.
        if (!ImageDestination::writableTypes().contains(QStringLiteral("image/heic")))
            GTEST_SKIP() << "libheif has no HEVC encoder here";
    }
    QTemporaryDir dir;
};

} // namespace

// A photo turned by its container becomes an upright JPEG (turned once, never twice) that keeps GPS,
// exposure, lens and date data and the camera's TIFF tags, and loses pixel dimensions, maker note,
// XMP and the tags describing how the HEIC stored its pixels.
TEST_F(HeicToJpeg, UprightJpegWithTheListedMetadata) {
    const QString path = dir.filePath(QStringLiteral("photo.HEIC"));
    const QImage stored = marked(80, 60);
    ASSERT_TRUE(writeFile(path, heicWith(stored, {.orientation = 6, .exif = true, .xmp = true})));
    // The source is read in full before the conversion, so that it can be compared byte for byte
    // afterwards.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    const std::optional<QString> jpegPath = ImportService::heicToJPEG(path);
    ASSERT_TRUE(jpegPath);
    EXPECT_TRUE(jpegPath->endsWith(QStringLiteral(".jpg")));
    EXPECT_EQ(QFileInfo(*jpegPath).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QFile original(path);
    original.open(QIODevice::ReadOnly);
    EXPECT_EQ(original.readAll(), before);

    const auto jpeg = ImageSource::open(*jpegPath);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->type(), QStringLiteral("image/jpeg"));
    // The limit of 4096 is far above either side, so the picture comes back at its own size and
    // the 60x80 check is about the turn alone.
    const QImage shown = jpeg->thumbnail(4096, true);
    ASSERT_EQ(shown.size(), QSize(60, 80));
    // Orientation 6 turns the stored picture a quarter clockwise: the green top band ends on the right.
    const QImage expected = applyOrientation(stored, 6);
    // On the 60x80 result the first point is pixel (57, 40), inside the green band that now fills
    // columns 48 to 59. The next two, (18, 16) and (18, 64), fall in the red upper and blue lower
    // halves, and (3, 24) is red near the left edge.
    for (auto [fx, fy] : {std::pair{0.95, 0.5}, {0.3, 0.2}, {0.3, 0.8}, {0.05, 0.3}})
        EXPECT_TRUE(near(centreOf(shown, fx, fy), centreOf(expected, fx, fy))) << fx << "," << fy;

    const Metadata m = readBack(*jpegPath);
    // The turn is now in the pixels themselves, so the tag has to say 1; keeping 6 would make
    // viewers turn the picture again.
    EXPECT_EQ(text(m.exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(text(m.exif, "Exif.Image.Make"), "Ostrel Test Camera");
    EXPECT_EQ(text(m.exif, "Exif.Image.Model"), "Model 7");
    EXPECT_EQ(text(m.exif, "Exif.Image.Software"), "17.2");
    EXPECT_EQ(text(m.exif, "Exif.Image.DateTime"), "2024:05:01 10:00:00");
    EXPECT_EQ(text(m.exif, "Exif.Image.XResolution"), "72/1");
    EXPECT_EQ(text(m.exif, "Exif.Photo.ExposureTime"), "1/100");
    EXPECT_EQ(text(m.exif, "Exif.Photo.FNumber"), "18/10");
    EXPECT_EQ(text(m.exif, "Exif.Photo.LensModel"), "Back camera 4.2mm f/1.8");
    EXPECT_EQ(text(m.exif, "Exif.Photo.DateTimeOriginal"), "2024:05:01 09:59:58");
    EXPECT_EQ(text(m.exif, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 30/1");
    EXPECT_EQ(text(m.exif, "Exif.GPSInfo.GPSLongitudeRef"), "E");
    // These tags described the HEIC file: its pixel size before the turn, its tiles and its maker
    // note. None of them is true of, or wanted in, the new JPEG.
    for (const char* dropped : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
                                "Exif.Photo.MakerNote", "Exif.Image.TileWidth"})
        EXPECT_FALSE(has(m.exif, dropped)) << dropped;
    EXPECT_TRUE(m.xmp.empty());
    EXPECT_TRUE(m.iptc.empty());
    QFile::remove(*jpegPath);
}

TEST_F(HeicToJpeg, PhotoWithoutPropertiesAndOtherInputs) {
    // No metadata at all: the JPEG carries only its orientation.
    const QString plain = dir.filePath(QStringLiteral("plain.heic"));
    ASSERT_TRUE(writeFile(plain, heicWith(marked(40, 30), {})));
    const std::optional<QString> plainJpeg = ImportService::heicToJPEG(plain);
    ASSERT_TRUE(plainJpeg);
    const Metadata m = readBack(*plainJpeg);
    // Exactly one tag is expected, so any default added along the way would be noticed.
    ASSERT_EQ(m.exif.count(), 1);
    EXPECT_EQ(m.exif.begin()->key(), "Exif.Image.Orientation");
    EXPECT_EQ(m.exif.begin()->toLong(), 1);
    EXPECT_EQ(ImageSource::open(*plainJpeg)->image().size(), QSize(40, 30));
    QFile::remove(*plainJpeg);

    // Several images: frame 0 alone.
    const QString pair = dir.filePath(QStringLiteral("pair.heic"));
    {
        // The inner block ends the destination's life before the file is converted. The two
        // pictures differ in size, which shows below which one was taken.
        ImageDestination destination(pair, QStringLiteral("image/heic"), 2);
        destination.addImage(marked(32, 16), {});
        destination.addImage(marked(16, 16), {});
        ASSERT_TRUE(destination.finalize());
    }
    const std::optional<QString> first = ImportService::heicToJPEG(pair);
    ASSERT_TRUE(first);
    EXPECT_EQ(ImageSource::open(*first)->count(), 1);
    EXPECT_EQ(ImageSource::open(*first)->image().size(), QSize(32, 16));
    QFile::remove(*first);

    // Any decodable image converts; a JPEG's EXIF orientation is baked in and its IPTC kept.
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(writeFile(turned, jpeg(marked(40, 30))));
    // Orientation 8 is a quarter turn the other way, so 40x30 comes out as 30x40. IPTC and XMP are
    // both added to show that only the first is carried over.
    writeExif(turned, {{"Exif.Image.Orientation", QStringLiteral("8")},
                       {"Iptc.Application2.Caption", QStringLiteral("A caption")},
                       {"Xmp.dc.creator", QStringLiteral("Someone")}});
    const std::optional<QString> fromJpeg = ImportService::heicToJPEG(turned);
    ASSERT_TRUE(fromJpeg);
    const Metadata j = readBack(*fromJpeg);
    EXPECT_EQ(text(j.exif, "Exif.Image.Orientation"), "1");
    EXPECT_FALSE(j.iptc.empty());
    EXPECT_TRUE(j.xmp.empty());
    EXPECT_EQ(ImageSource::open(*fromJpeg)->image().size(), QSize(30, 40));
    QFile::remove(*fromJpeg);

    const QString notImage = dir.filePath(QStringLiteral("n.heic"));
    // The text contains the HEIC brand name but no valid container, so a search for that word
    // alone would be fooled.
    ASSERT_TRUE(writeFile(notImage, "ftypheic but not really"));
    EXPECT_FALSE(ImportService::heicToJPEG(notImage));
    EXPECT_FALSE(ImportService::heicToJPEG(dir.filePath(QStringLiteral("missing.heic"))));
}

// A depth image the file claims but cannot back up, and files cut short: a clear answer, no crash,
// the source untouched.
TEST_F(HeicToJpeg, BrokenAuxiliaryImagesAndDamage) {
    // One fully transparent pixel gives the picture real alpha content for the encoder to store as
    // a separate plane, which heicWith then relabels.
    QImage withAlpha = marked(40, 30).convertToFormat(QImage::Format_ARGB32);
    withAlpha.setPixel(0, 0, qRgba(0, 0, 0, 0));
    const QByteArray depth = heicWith(withAlpha, {.alphaAsDepth = true});
    ASSERT_FALSE(depth.isEmpty());
    const QString path = dir.filePath(QStringLiteral("depth.heic"));
    ASSERT_TRUE(writeFile(path, depth));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    // The relabelled type is enough for the file to count as having depth data, although the plane
    // really holds alpha.
    EXPECT_TRUE(ImportService::hasDepthOrHDRAux(*source));
    EXPECT_FALSE(ImportService::strippedExifCopy(path)); // HEIF is not written here
    const std::optional<QString> converted = ImportService::heicToJPEG(path);
    ASSERT_TRUE(converted); // the primary picture is whole; the depth image never reaches the JPEG
    EXPECT_EQ(ImageSource::open(*converted)->image().size(), QSize(40, 30));
    QFile::remove(*converted);

    // The cuts range from a file that lacks only its last 40 bytes to one with just its first 200.
    // The qsizetype cast gives all three list entries the same type, which the loop needs.
    for (const qsizetype cut : {depth.size() - 40, depth.size() / 2, qsizetype(200)}) {
        const QString damaged = dir.filePath(QStringLiteral("cut.heic"));
        ASSERT_TRUE(writeFile(damaged, depth.left(cut)));
        // Either outcome is accepted for a damaged file; what counts is that the call returns. A
        // JPEG that does come out is still deleted.
        const std::optional<QString> out = ImportService::heicToJPEG(damaged);
        if (out) QFile::remove(*out);
        if (const auto opened = ImageSource::open(damaged)) ImportService::hasDepthOrHDRAux(*opened);
        QFile f(damaged);
        f.open(QIODevice::ReadOnly);
        // Compared with the shortened bytes that were written, so neither reading nor converting
        // may have altered the damaged file.
        EXPECT_EQ(f.readAll(), depth.left(cut));
    }
}

#pragma GCC diagnostic pop
