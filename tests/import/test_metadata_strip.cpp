/*
 * Builds small image files with known metadata, runs the metadata strip on them and checks both
 * the copy and what is left on disk. Helpers assemble TIFF and JPEG bytes by hand where a test
 * needs odd tags, looping chains or false lengths. A table of cases pairs a file maker with the
 * expected kind of result, and one loop runs the strip on it with the temporary folder redirected,
 * so leftovers can be listed. Further tests call the single steps directly: page copying, layer
 * detection, verification of the copy and damaged input.
 */
#include "Fixtures.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MetadataStrip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Red depends on the column and green on the row, so in these small images no two pixels are
// alike, and a turned or swapped picture fails a pixel comparison. Pixel (10, 3) gets red 70,
// green 15, blue 30.
QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x * y) % 256));
    return image;
}

// ---- TIFF files built entry by entry, so pages can carry any tag and chains can loop.
struct TiffPage {
    QImage image;
    // Unset leaves tag 274 out altogether, which is a different input from an explicit orientation
    // of 1.
    std::optional<quint16> orientation;
    std::map<quint16, QByteArray> ascii; // tag → text
    bool layers = false;                 // tag 37724
};

// Low byte first, to match the "II" byte order mark that tiffFile writes: 0x012C becomes 2C 01.
void le16(QByteArray& out, quint16 v) {
    out += char(v & 0xFF), out += char(v >> 8);
}
void le32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}
// Overwrites four bytes that must already exist; it never grows the array. tiffFile uses it to
// fill in offsets that are known only after later data has been appended.
void put32At(QByteArray& out, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((v >> (8 * i)) & 0xFF);
}

// `loopTo` makes the last page's next pointer lead back to that page.
QByteArray tiffFile(const std::vector<TiffPage>& pages, std::optional<int> loopTo = std::nullopt) {
    // The file starts with an eight-byte header: byte order, the number 42 and a zero placeholder
    // for the first directory's offset. nextPointer remembers where the latest unfilled offset
    // sits, at first byte 4 of the header.
    QByteArray out("II");
    le16(out, 42);
    le32(out, 0);
    qsizetype nextPointer = 4;
    std::vector<quint32> directories;
    for (const TiffPage& page : pages) {
        const QImage rgb = page.image.convertToFormat(QImage::Format_RGB888);
        const quint32 pixelsAt = quint32(out.size());
        // Rows are copied one at a time because QImage pads scan lines to four bytes: a row 10
        // pixels wide has 30 bytes of colour but takes up 32. The padding would shift the rows
        // that follow it in the strip.
        for (int y = 0; y < rgb.height(); ++y)
            out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
        // Three 16-bit values need six bytes and do not fit the four-byte value field of a
        // directory entry, so they are stored here and tag 258 points to them.
        const quint32 bitsAt = quint32(out.size());
        le16(out, 8), le16(out, 8), le16(out, 8);
        std::map<quint16, std::pair<quint16, QByteArray>> entries; // tag → (type, 4-byte value field)
        // A 16-bit value sits in the first two bytes of the field and the rest is zero, so
        // orientation 6 is stored as 06 00 00 00. The other types used here fill all four bytes.
        auto inlineValue = [&](quint16 tag, quint16 type, quint32 v) {
            QByteArray field;
            if (type == 3)
                le16(field, quint16(v)), le16(field, 0);
            else
                le32(field, v);
            entries[tag] = {type, field};
        };
        inlineValue(256, 4, quint32(rgb.width()));
        inlineValue(257, 4, quint32(rgb.height()));
        inlineValue(259, 3, 1);
        inlineValue(262, 3, 2);
        // The whole page is one uncompressed strip, so a single offset and a single byte count are
        // enough. For a 48 by 32 page the count in tag 279 is 48 * 32 * 3 = 4608, and tag 278
        // equals the height.
        inlineValue(273, 4, pixelsAt);
        if (page.orientation) inlineValue(274, 3, *page.orientation);
        inlineValue(277, 3, 3);
        inlineValue(278, 4, quint32(rgb.height()));
        inlineValue(279, 4, quint32(rgb.width() * rgb.height() * 3));
        inlineValue(284, 3, 1);
        if (page.layers) inlineValue(37724, 7, 0);
        std::map<quint16, std::pair<quint32, quint32>> asciiAt; // tag → (count, offset)
        for (const auto& [tag, text] : page.ascii) {
            // The count includes the closing zero byte, so "Canon" counts 6. Texts need at least
            // four characters, because TIFF readers take a value of four bytes or fewer from the
            // entry itself instead of following the offset.
            asciiAt[tag] = {quint32(text.size() + 1), quint32(out.size())};
            out += text + '\0';
        }
        // TIFF wants directories to begin at an even offset, and pixels or texts may have left the
        // size odd.
        if (out.size() % 2) out += '\0';
        const quint32 directoryAt = quint32(out.size());
        directories.push_back(directoryAt);
        // Links this directory into the chain, through the header for the first page and through
        // the tail of the preceding directory for later ones.
        put32At(out, nextPointer, directoryAt);
        // Merges all tags with a marker for how they are written: 0 for an inline value, 1 for
        // text, 2 for the bits per sample. The map keeps tags in ascending order, as TIFF
        // requires, and must be complete before its size is written as the entry count.
        std::map<quint16, int> all;
        for (const auto& [tag, _] : entries)
            all[tag] = 0;
        for (const auto& [tag, _] : asciiAt)
            all[tag] = 1;
        all[258] = 2;
        le16(out, quint16(all.size()));
        for (const auto& [tag, kind] : all) {
            le16(out, tag);
            if (kind == 0) {
                le16(out, entries[tag].first);
                // Type 7 counts single bytes, so a count of 4 makes the four-byte field the whole
                // value; the other inline entries hold one number.
                le32(out, entries[tag].first == 7 ? 4 : 1);
                out += entries[tag].second;
            } else if (kind == 1) {
                le16(out, 2);
                le32(out, asciiAt[tag].first);
                le32(out, asciiAt[tag].second);
            } else {
                le16(out, 3);
                le32(out, 3);
                le32(out, bitsAt);
            }
        }
        // A zero here ends the chain. The next page, or loopTo after the last page, overwrites it.
        nextPointer = out.size();
        le32(out, 0);
    }
    // The index is zero-based and must name a page in the list. With two pages, 0 makes the second
    // lead to the first and 1 makes it lead to itself.
    if (loopTo) put32At(out, nextPointer, directories[size_t(*loopTo)]);
    return out;
}

std::map<quint16, QByteArray> describedBy(const char* camera) {
    return {{271, camera}, {272, "Model X"}, {305, "Editor 2"}, {306, "2024:05:01 10:00:00"}};
}

// Inserts a JPEG comment segment right after the start marker.
QByteArray withJpegSegment(const QByteArray& jpegBytes, quint8 marker, const QByteArray& payload) {
    QByteArray segment;
    segment += char(0xFF), segment += char(marker);
    // The length is stored high byte first and includes its own two bytes but not the marker: a
    // payload of 16 bytes gives 18, stored as 00 12. With only two bytes for it, a payload can be
    // at most 65533 bytes.
    const int length = int(payload.size()) + 2;
    segment += char(length >> 8), segment += char(length & 0xFF);
    return jpegBytes.left(2) + segment + payload + jpegBytes.mid(2);
}

// Points TMPDIR at a folder of its own while a test runs, so the copies and any leftovers can be counted.
class TempFolder {
public:
    // The old value is read before the body overwrites it. The variable belongs to the whole
    // process, so two of these must not overlap on different threads.
    TempFolder() : saved_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toUtf8()); }
    ~TempFolder() { qputenv("TMPDIR", saved_); }
    // Hidden files are listed as well, so a leftover whose name starts with a dot is still
    // counted.
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

// The value selects which checks EveryBranch makes. lossless and byteRewrite demand identical
// decoded pixels, upright demands orientation 1 with the turn already in the pixels, framesCopied
// compares page by page, and nothing means that no copy may come back.
enum class Expect { nothing, lossless, byteRewrite, upright, framesCopied };

struct StripCase {
    const char* name;
    std::function<bool(const QString& path)> make; // writes the file; false skips the case
    Expect expect;
    QSize shownSize = {}; // for copies: the size the copy decodes to
    int frames = 1;
};

bool write(const QString& path, const QByteArray& bytes) {
    return writeFile(path, bytes);
}

// The order of this list matters: EveryBranch pairs it by index with its own array of extensions,
// so a case added or moved here needs the same change there.
std::vector<StripCase> stripCases() {
    const QImage picture = pattern(48, 32);
    auto tagged = [picture](const char* format, std::vector<std::pair<const char*, QString>> tags) {
        // Captures by value, since the maker runs after stripCases has returned and its locals are
        // gone.
        return [=](const QString& path) {
            if (!write(path, encoded(picture, format))) return false;
            writeExif(path, tags);
            return true;
        };
    };
    const std::vector<std::pair<const char*, QString>> camera{
        {"Exif.Image.Make", QStringLiteral("Canon")},
        {"Exif.Image.Model", QStringLiteral("EOS")},
        {"Exif.Photo.LensModel", QStringLiteral("50mm")},
        {"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:05:01 10:00:00")},
        {"Exif.GPSInfo.GPSLatitudeRef", QStringLiteral("N")},
        {"Exif.GPSInfo.GPSLatitude", QStringLiteral("48/1 51/1 0/1")},
        {"Iptc.Application2.Caption", QStringLiteral("A caption")},
        {"Xmp.dc.creator", QStringLiteral("Someone")}};
    auto rotated = camera;
    // Orientation 6 is a quarter turn, so the 48 by 32 picture is shown as 32 by 48. The unequal
    // sides are what make a missed turn visible in the size checks.
    rotated.push_back({"Exif.Image.Orientation", QStringLiteral("6")});
    const QByteArray depthXmp("http://ns.google.com/photos/1.0/depthmap/");
    const QByteArray gainMapXmp("urn:com:apple:photo:2020:aux:hdrgainmap");

    return {
        {"upright JPEG with GPS, camera, IPTC and XMP", tagged("jpeg", camera), Expect::lossless, {48, 32}},
        {"JPEG turned by orientation 6", tagged("jpeg", rotated), Expect::upright, {32, 48}},
        {"upright JPEG with a depth map keeps its lossless copy",
         [=](const QString& p) {
             return write(p, withJpegSegment(encoded(picture, "jpeg"), 0xE1,
                                             "http://ns.adobe.com/xap/1.0/\0" + depthXmp));
         },
         Expect::lossless,
         {48, 32}},
        {"turned JPEG with a depth map",
         [=](const QString& p) {
             // Same depth map name as in the case before, but with a turn to apply. Upright, the
             // file still gets a lossless copy; turned, the expected answer is no copy at all.
             if (!write(p, withJpegSegment(encoded(picture, "jpeg"), 0xE2, depthXmp))) return false;
             writeExif(p, {{"Exif.Image.Orientation", QStringLiteral("6")}});
             return true;
         },
         Expect::nothing},
        {"turned JPEG with an HDR gain map",
         [=](const QString& p) {
             if (!write(p, withJpegSegment(encoded(picture, "jpeg"), 0xE2, gainMapXmp))) return false;
             writeExif(p, {{"Exif.Image.Orientation", QStringLiteral("8")}});
             return true;
         },
         Expect::nothing},
        {"Photoshop extension in capitals",
         [=](const QString& p) { return write(p + ".PSD", encoded(picture, "jpeg")); }, Expect::nothing},
        {"upright PNG with text, time and EXIF chunks",
         [=](const QString& p) {
             // The eXIf payload is a big-endian TIFF header whose directory, at offset 8, has zero
             // entries. Its length is given as 10 because the bytes contain zeros, at which a
             // plain string conversion would stop.
             return write(p,
                          pngWithChunks(picture, {tEXt("parameters", "a cat\nSteps: 20"),
                                                  tEXt("Author", "me"), pngChunk("tIME", QByteArray(7, '\1')),
                                                  pngChunk("eXIf", QByteArray("MM\0*\0\0\0\x08\0\0", 10))}));
         },
         Expect::byteRewrite,
         {48, 32}},
        {"PNG turned by orientation 6", tagged("png", rotated), Expect::upright, {32, 48}},
        {"turned animated PNG",
         [=](const QString& p) {
             if (!write(p, animatedPng())) return false;
             writeExif(p, {{"Exif.Image.Orientation", QStringLiteral("6")}});
             // Reads the orientation back, so the case cannot pass merely because the tag never
             // reached the animated file.
             return ImageSource::open(p) &&
                    ImportService::orientation(ImageSource::open(p)->properties()) == 6;
         },
         Expect::nothing},
        {"animated GIF with comment and XMP",
         [=](const QString& p) { return write(p, gif(3, true, true, true)); },
         Expect::byteRewrite,
         {1, 1},
         3},
        {"multi-page TIFF keeps pages and orientation",
         [=](const QString& p) {
             return write(p, tiffFile({{picture, 6, describedBy("Canon"), false},
                                       {pattern(20, 10), 3, describedBy("Nikon"), false},
                                       {pattern(16, 16), std::nullopt, {{270, "a description"}}, false}}));
         },
         Expect::framesCopied,
         {32, 48},
         3}, // the first page's orientation 6 is kept, not baked
        {"plain one-page TIFF",
         [=](const QString& p) {
             return write(p, tiffFile({{picture, 1, describedBy("Sony"), false}}));
         },
         Expect::framesCopied,
         {48, 32}},
        {"one-page TIFF turned by orientation 6",
         [=](const QString& p) {
             // A single turned page has its turn put into the pixels, whereas the file of several
             // pages above keeps its orientation tags.
             return write(p, tiffFile({{picture, 6, describedBy("Sony"), false}}));
         },
         Expect::upright,
         {32, 48}},
        {"TIFF with layer data in its second page",
         [=](const QString& p) {
             // The first page is ordinary, so the refusal depends on looking beyond it.
             return write(p, tiffFile({{picture, 1, {}, false}, {pattern(8, 8), 1, {}, true}}));
         },
         Expect::nothing},
        {"WebP with EXIF and XMP", tagged("webp", camera), Expect::lossless, {48, 32}},
        {"BMP: no lossless copy, so re-encoded",
         [=](const QString& p) { return write(p, encoded(picture, "bmp")); },
         Expect::upright,
         {48, 32}},
        {"HEIC cannot be written",
         [=](const QString& p) {
             const QByteArray h = heic(picture);
             return !h.isEmpty() && write(p, h);
         },
         Expect::nothing},
        {"not an image", [](const QString& p) { return write(p, "hello, this is text"); }, Expect::nothing},
        {"name without extension",
         [=](const QString& p) { return write(p, encoded(picture, "jpeg")); },
         Expect::lossless,
         {48, 32}},
    };
}

} // namespace

// Every branch of the strip over generated files: what comes back, what it looks like, and that the
// source is untouched and nothing is left behind.
TEST(MetadataStrip, EveryBranch) {
    QTemporaryDir sources;
    const char* extensions[] = {"jpg", "jpg",  "jpg", "jpg", "jpg",  "",    "png",  "png", "png", "gif",
                                "tif", "tiff", "tif", "tif", "webp", "bmp", "heic", "jpg", ""};
    const std::vector<StripCase> cases = stripCases();
    // Guards the pairing by index, but only the length: two entries in the wrong order would still
    // get past it.
    ASSERT_EQ(std::size(extensions), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const StripCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString ext = QString::fromLatin1(extensions[i]);
        QString path = sources.filePath(QStringLiteral("case%1").arg(i)) + (ext.isEmpty() ? "" : "." + ext);
        if (!c.make(path)) {
            ADD_FAILURE() << "could not make the file";
            continue;
        }
        // The case with the capital extension writes to its path plus .PSD, so the plain path does
        // not exist and the real name is picked up here.
        if (!QFile::exists(path)) path += QStringLiteral(".PSD");
        const QByteArray before = readFile(path);
        // Created after the source has been written and anew for each case, so whatever it lists
        // was left by the strip alone.
        TempFolder temp;
        const std::optional<QString> copy = ImportService::strippedExifCopy(path);
        EXPECT_EQ(readFile(path), before) << "the source changed";
        if (c.expect == Expect::nothing) {
            EXPECT_FALSE(copy);
            EXPECT_TRUE(temp.files().isEmpty()) << qPrintable(temp.files().join(u' '));
            continue;
        }
        // A failed ASSERT leaves the whole test, so the cases after this one are not run.
        ASSERT_TRUE(copy);
        // The copy must be the only file left, which also catches intermediate files that were not
        // removed.
        EXPECT_EQ(temp.files(), QStringList{QFileInfo(*copy).fileName()});
        // The source's suffix is kept as written, so tiff does not turn into tif; a source without
        // one gets img.
        EXPECT_EQ(QFileInfo(*copy).suffix(), ext.isEmpty() ? QStringLiteral("img") : ext);
        EXPECT_FALSE(ImportService::carriesMetadata(*copy));
        const auto original = ImageSource::open(path);
        const auto stripped = ImageSource::open(*copy);
        ASSERT_TRUE(stripped);
        EXPECT_EQ(stripped->count(), c.frames);
        EXPECT_EQ(stripped->type(), original->type());
        const ImageProperties props = stripped->properties();
        EXPECT_FALSE(props.gps);
        EXPECT_FALSE(props.iptc);
        EXPECT_TRUE(props.pngKeys.isEmpty());
        EXPECT_TRUE(props.xmpNamespaces.isEmpty());
        // The limit of 4096 is far above these sizes, so the picture is not scaled down. The
        // expected size has the orientation applied: the TIFF that keeps orientation 6 is stored
        // as 48 by 32 but must show as 32 by 48.
        EXPECT_EQ(stripped->thumbnail(4096, true).size(), c.shownSize);
        switch (c.expect) {
        case Expect::lossless:
            EXPECT_EQ(stripped->image(), original->image()) << "coded pixels changed";
            break;
        case Expect::byteRewrite:
            for (int f = 0; f < c.frames; ++f)
                EXPECT_EQ(stripped->image(f), original->image(f));
            break;
        case Expect::upright:
            EXPECT_EQ(ImportService::orientation(props), 1);
            // Read together with the orientation of 1, this shows that the turn is in the stored
            // pixels and not merely in a tag.
            EXPECT_EQ(stripped->image().size(), c.shownSize);
            break;
        case Expect::framesCopied:
            for (int f = 0; f < c.frames; ++f) {
                // Both sides are brought to one pixel format first, because QImage comparison also
                // looks at the format and the copy may decode to another one.
                EXPECT_EQ(stripped->image(f).convertToFormat(QImage::Format_RGB32),
                          original->image(f).convertToFormat(QImage::Format_RGB32))
                    << "page " << f;
            }
            break;
        case Expect::nothing:
            break;
        }
        QFile::remove(*copy);
    }
}

TEST(MetadataStrip, TiffPagesKeepOrientationAndResolutionOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    ASSERT_TRUE(writeFile(path, tiffFile({{pattern(30, 20), 6, describedBy("Canon"), false},
                                          {pattern(10, 10), 8, describedBy("Nikon"), false}})));
    EXPECT_TRUE(ImportService::carriesMetadata(path));
    const QString copy = dir.filePath(QStringLiteral("copy.tif"));
    ASSERT_TRUE(ImportService::copyFramesWithoutMetadata(path, 2, copy));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Searches the raw bytes rather than the tags, so text that no directory entry points to any
    // more would still be found.
    EXPECT_FALSE(bytes.contains("Canon"));
    EXPECT_FALSE(bytes.contains("Nikon"));
    EXPECT_FALSE(bytes.contains("Editor"));
    EXPECT_FALSE(ImportService::carriesMetadata(copy));
    // Orientation tags stay on their pages; each page still reads as it did.
    const auto source = ImageSource::open(copy);
    ASSERT_TRUE(source);
    EXPECT_EQ(ImportService::orientation(source->properties()), 6);
    EXPECT_EQ(source->image(1).size(), QSize(10, 10));

    // A page that describes a camera in its second page only is still found.
    const QString second = dir.filePath(QStringLiteral("second.tif"));
    ASSERT_TRUE(writeFile(
        second, tiffFile({{pattern(8, 8), 1, {}, false}, {pattern(8, 8), 1, describedBy("Leica"), false}})));
    EXPECT_TRUE(ImportService::carriesMetadata(second));
}

// The layer test reads only tags and chain offsets.
TEST(MetadataStrip, PhotoshopLayerTest) {
    QTemporaryDir dir;
    struct LayerCase {
        const char* name;
        QByteArray bytes;
        bool layered;
    };
    const QByteArray plain = tiffFile({{pattern(4, 4), 1, {}, false}, {pattern(4, 4), 1, {}, false}});
    QByteArray bigTiff("II");
    // 43 in place of 42 marks BigTIFF. The array ends after the offset size and a zero, with no
    // directory to read, yet the expected answer is true.
    le16(bigTiff, 43);
    le16(bigTiff, 8), le16(bigTiff, 0);
    // The malformed entries must give false and must not hang or read out of range. Seven bytes is
    // one short of a TIFF header, the "directory past the end" entry points to offset 65535 in a
    // file of 16 bytes, and the looping chain leads from the second page back to the first.
    const std::vector<LayerCase> cases{
        {"plain", plain, false},
        {"layers in the first page", tiffFile({{pattern(4, 4), 1, {}, true}}), true},
        {"layers in the third page",
         tiffFile(
             {{pattern(4, 4), 1, {}, false}, {pattern(4, 4), 1, {}, false}, {pattern(4, 4), 1, {}, true}}),
         true},
        {"BigTIFF", bigTiff, true},
        {"header cut after the magic", QByteArray("MM\0*\0\0", 6) + QByteArray(2, '\0'), false},
        {"seven bytes", QByteArray("II*\0\0\0\0", 7), false},
        {"looping chain", tiffFile({{pattern(4, 4), 1, {}, false}, {pattern(4, 4), 1, {}, false}}, 0), false},
        {"not a TIFF", encoded(pattern(4, 4), "png"), false},
        {"directory past the end", QByteArray("II*\0\xff\xff\0\0", 8) + QByteArray(8, '\0'), false},
    };
    for (const LayerCase& c : cases) {
        const QString path = dir.filePath(QStringLiteral("l.tif"));
        ASSERT_TRUE(writeFile(path, c.bytes));
        EXPECT_EQ(ImportService::tiffHasPhotoshopLayers(path), c.layered) << c.name;
    }
    EXPECT_FALSE(ImportService::tiffHasPhotoshopLayers(dir.filePath(QStringLiteral("missing.tif"))));
}

// The copy is checked before it is handed back: a frame count that differs, or metadata left in it,
// rejects it and removes it.
TEST(MetadataStrip, VerificationRejectsCopies) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(writeFile(path, jpeg(pattern(16, 16))));
    writeExif(path, {{"Exif.Image.Make", QStringLiteral("Canon")}});
    const QString target = dir.filePath(QStringLiteral("t.jpg"));
    // The JPEG has one frame and the call claims two, so the finished copy is rejected. The same
    // call with 1 succeeds below, which leaves the frame count as the only cause.
    EXPECT_FALSE(ImportService::losslessMetadataStrip(path, 2, target));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(ImportService::losslessMetadataStrip(path, 1, target));
    EXPECT_FALSE(ImportService::carriesMetadata(target));

    // What counts as metadata.
    ImageProperties props;
    // The exif and tiff namespaces alone do not count, while a Dublin Core entry does.
    EXPECT_FALSE(ImportService::xmpCountsAsMetadata(
        {QStringLiteral("http://ns.adobe.com/exif/1.0/"), QStringLiteral("http://ns.adobe.com/tiff/1.0/")}));
    EXPECT_TRUE(ImportService::xmpCountsAsMetadata({QStringLiteral("http://purl.org/dc/elements/1.1/")}));
    const QString pixelsOnly = dir.filePath(QStringLiteral("pixels.jpg"));
    ASSERT_TRUE(writeFile(pixelsOnly, jpeg(pattern(16, 16))));
    // Pixel size, colour space and resolution describe the image itself and do not count as
    // metadata; the exposure time written afterwards changes the answer.
    writeExif(pixelsOnly, {{"Exif.Photo.PixelXDimension", QStringLiteral("16")},
                           {"Exif.Photo.ColorSpace", QStringLiteral("1")},
                           {"Exif.Image.XResolution", QStringLiteral("72/1")}});
    EXPECT_FALSE(ImportService::carriesMetadata(pixelsOnly));
    writeExif(pixelsOnly, {{"Exif.Photo.ExposureTime", QStringLiteral("1/100")}});
    EXPECT_TRUE(ImportService::carriesMetadata(pixelsOnly));
    // A file that cannot be read counts as carrying metadata, so a check on a copy fails when in
    // doubt. The layer test answers false for a missing file.
    EXPECT_TRUE(ImportService::carriesMetadata(dir.filePath(QStringLiteral("missing.jpg"))));

    // Without properties the orientation is 1. The value in the TIFF part is used when the general
    // one is unset, and the general one wins when both exist: 6 over 3.
    EXPECT_EQ(ImportService::orientation(std::nullopt), 1);
    props.tiff = ImageProperties::Tiff{};
    props.tiff->orientation = 3;
    EXPECT_EQ(ImportService::orientation(props), 3);
    props.orientation = 6;
    EXPECT_EQ(ImportService::orientation(props), 6);
}

// Damaged files get a clear answer, the source stays as it was and nothing is left behind.
TEST(MetadataStrip, BadInput) {
    QTemporaryDir dir;
    const QByteArray picture = jpeg(pattern(32, 32));
    // The EXIF directory claims 0xFFFF entries with nothing behind them. Byte 4 is the high byte
    // of the segment length, after the start marker and the segment's own marker, so the length
    // changes from 0x0012 to 0x7F12, or 32530.
    QByteArray lyingApp1 = withJpegSegment(picture, 0xE1, QByteArray("Exif\0\0MM\0*\0\0\0\x08\xff\xff", 16));
    lyingApp1[4] = char(0x7F); // the segment claims 32 KB
    QByteArray lyingChunk = pngWithChunks(pattern(8, 8), {tEXt("Comment", "x")});
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so byte 33 is the top byte of the
    // next chunk's length. 0x7F there makes it at least 2,130,706,432.
    lyingChunk[33] = char(0x7F); // the text chunk claims 2 GB
    std::vector<TiffPage> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back({pattern(2, 2), 1, {}, false});
    // Intact at this point; the table below cuts off its last 20 bytes. Those are the next pointer
    // (4), the last entry (12) and the value field of the entry before it (4), while the directory
    // still announces 15 entries.
    QByteArray entryCountLies = tiffFile({{pattern(8, 8), 1, describedBy("Canon"), false}});
    const struct {
        const char* name;
        QByteArray bytes;
        const char* ext;
    } cases[] = {
        {"JPEG whose EXIF segment runs past the end", lyingApp1, "jpg"},
        {"PNG whose chunk runs past the end", lyingChunk, "png"},
        {"TIFF whose chain loops",
         tiffFile({{pattern(8, 8), 1, describedBy("Canon"), false}, {pattern(8, 8), 1, {}, false}}, 1),
         "tif"},
        {"TIFF of 3,000 pages", tiffFile(many), "tif"},
        {"truncated JPEG", picture.left(picture.size() / 2), "jpg"},
        {"truncated TIFF", entryCountLies.left(entryCountLies.size() - 20), "tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("bad.") + c.ext);
        ASSERT_TRUE(writeFile(path, c.bytes));
        TempFolder temp;
        const std::optional<QString> copy = ImportService::strippedExifCopy(path);
        EXPECT_EQ(readFile(path), c.bytes);
        // Either outcome is accepted, since some damaged files can still be copied. What is fixed
        // is that a returned copy carries no metadata and is the only file, and that a refusal
        // leaves the folder empty.
        if (copy) {
            EXPECT_FALSE(ImportService::carriesMetadata(*copy));
            EXPECT_EQ(temp.files().size(), 1);
            QFile::remove(*copy);
        } else {
            EXPECT_TRUE(temp.files().isEmpty()) << qPrintable(temp.files().join(u' '));
        }
    }
}
