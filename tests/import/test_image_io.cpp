/*
 * Exercises writing and reading images through real files: a picture is built in memory, encoded
 * by ImageDestination or by a fixture, then opened again with ImageSource or ImportService and
 * compared by size, orientation, metadata keys or pixels. A destination is told its image count
 * when constructed, takes that many addImage calls and writes its file in finalize, so the tests
 * check for the file before and after that step. The last test first takes its expected answers on
 * one thread, then has eight threads read the same two files and compares each thread's result
 * with them.
 */
#include "Fixtures.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Red follows x and green follows y, so turned or cropped pixels differ from the source. Both wrap
// after 64 pixels: x = 63 gives red 252 and x = 64 gives 0 again. Blue stays at 90.
QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 4 % 256, 90));
    return image;
}

} // namespace

TEST(ImageDestination, WritesOnlyWhenFinalised) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.jpg"));
    {
        ImageDestination destination(path, QStringLiteral("image/jpeg"), 1);
        ASSERT_TRUE(destination.isValid());
        destination.addImage(gradient(40, 20),
                             {.orientation = 6, .dpiWidth = 300, .dpiHeight = 300, .quality = 0.8});
        // addImage must only hand the picture over; a file visible at this point could be read
        // half written.
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE(destination.finalize());
    }
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(source->properties().orientation, 6);
    // Orientation 6 is a quarter turn, so the 40 x 20 pixels that were stored are reported as 20 x
    // 40.
    EXPECT_EQ(ImportService::dimensions(*source), QSize(20, 40));

    const QString never = dir.filePath(QStringLiteral("never.png"));
    {
        // This destination leaves its scope with an image added but without finalize, and
        // destroying it must not write the file.
        ImageDestination destination(never, QStringLiteral("image/png"), 1);
        destination.addImage(gradient(4, 4), {});
    }
    EXPECT_FALSE(QFile::exists(never));
    // A JPEG holds a single image, so a count of 2 makes the destination invalid from
    // construction, before any image is added.
    ImageDestination twoJpegs(never, QStringLiteral("image/jpeg"), 2);
    EXPECT_FALSE(twoJpegs.isValid());
    // The count promises one image and none is added, so finalize has to fail rather than write an
    // empty container.
    ImageDestination missingImage(never, QStringLiteral("image/png"), 1);
    EXPECT_FALSE(missingImage.finalize());
    ImageDestination unknown(never, QStringLiteral("image/x-nothing"), 1);
    unknown.addImage(gradient(4, 4), {});
    EXPECT_FALSE(unknown.finalize());
    // The refused destinations share this path, so one check shows that none of them left a file.
    EXPECT_FALSE(QFile::exists(never));
}

TEST(ImageDestination, HeicHoldsSeveralImages) {
    if (!ImageDestination::writableTypes().contains(QStringLiteral("image/heic")))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pair.heic"));
    ImageDestination destination(path, QStringLiteral("image/heic"), 2);
    ImageDestination::ImageOptions options;
    options.quality = 0.9;
    destination.addImage(gradient(32, 16), options);
    destination.addImage(gradient(16, 16), options);
    ASSERT_TRUE(destination.finalize());
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 2);
    // The index starts at 0. The second picture is square and the first is 32 x 16, so returning
    // the wrong one shows in the size.
    EXPECT_EQ(source->image(1).size(), QSize(16, 16));
    EXPECT_FALSE(source->hasAuxiliaryData(ImageSource::Auxiliary::depth));

    // A quarter turn is stored as the container's rotation, which reading applies exactly once.
    const QString turned = dir.filePath(QStringLiteral("turned.heic"));
    ImageDestination rotated(turned, QStringLiteral("image/heic"), 1);
    options.orientation = 6;
    rotated.addImage(gradient(32, 16), options);
    ASSERT_TRUE(rotated.finalize());
    // One quarter turn of 32 x 16 gives 16 x 32. With the rotation applied twice, or not at all,
    // the size would be 32 x 16 again.
    EXPECT_EQ(ImportService::dimensions(turned), QSize(16, 32));
    // The limit of 8 applies to the longer side after the turn: 16 x 32 shrinks by four to 4 x 8.
    EXPECT_EQ(ImageSource::open(turned)->thumbnail(8, true).size(), QSize(4, 8));
    EXPECT_FALSE(source->hasAuxiliaryData(ImageSource::Auxiliary::hdrGainMap));
}

TEST(ImageProperties, MetadataGroupsAndLosslessCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagged.jpg"));
    ASSERT_TRUE(writeFile(path, jpeg(gradient(64, 48))));
    writeExif(path, {{"Exif.Image.Make", QStringLiteral("Canon")},
                     {"Exif.Image.Software", QStringLiteral("Editor")},
                     {"Exif.Photo.ColorSpace", QStringLiteral("1")},
                     {"Exif.Photo.LensModel", QStringLiteral("50mm")},
                     {"Exif.GPSInfo.GPSLatitudeRef", QStringLiteral("N")},
                     {"Iptc.Application2.Caption", QStringLiteral("A caption")},
                     {"Xmp.dc.creator", QStringLiteral("Someone")}});
    const ImageProperties tagged = ImageSource::open(path)->properties();
    EXPECT_TRUE(tagged.gps);
    EXPECT_TRUE(tagged.iptc);
    EXPECT_TRUE(tagged.tiffKeys.contains(QStringLiteral("Software")));
    EXPECT_TRUE(tagged.exifKeys.contains(QStringLiteral("ColorSpace")));
    // XMP namespaces are listed by their URI, not by the "dc" prefix used when writing the tag.
    EXPECT_TRUE(tagged.xmpNamespaces.contains(QStringLiteral("http://purl.org/dc/elements/1.1/")));
    EXPECT_FALSE(ImageSource::open(path)->hasAuxiliaryData(ImageSource::Auxiliary::portraitEffectsMatte));

    const QString copy = dir.filePath(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(losslessCopyWithoutMetadata(path, copy));
    // Each group that must be empty here was seen filled in the source above, so an empty result
    // means it was removed and not that it was never read.
    const ImageProperties stripped = ImageSource::open(copy)->properties();
    EXPECT_FALSE(stripped.gps);
    EXPECT_FALSE(stripped.iptc);
    EXPECT_TRUE(stripped.tiffKeys.isEmpty());
    EXPECT_TRUE(stripped.exifKeys.isEmpty());
    EXPECT_TRUE(stripped.xmpNamespaces.isEmpty());
    EXPECT_EQ(ImageSource::open(copy)->image(), ImageSource::open(path)->image()); // same encoded pixels
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral(".partial")));

    // GIF is a type the lossless copy refuses, and a refusal must not create the target.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("a.gif")), gif(2)));
    EXPECT_FALSE(losslessCopyWithoutMetadata(dir.filePath(QStringLiteral("a.gif")),
                                             dir.filePath(QStringLiteral("b.gif"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b.gif"))));
}

TEST(ImageProperties, PngDictionaryKeys) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k.png"));
    // Keys are expected in chunk order, with the space dropped from "Creation Time" and tIME
    // reported as ModificationTime. The zTXt body is the keyword, a zero byte, the compression
    // method 0 and two bytes that are no valid compressed text, so its key must come from the
    // keyword alone. The length 10 is passed because the literal contains zero bytes.
    ASSERT_TRUE(
        writeFile(path, pngWithChunks(solid(4, 4, Qt::red),
                                      {tEXt("Creation Time", "today"), pngChunk("tIME", QByteArray(7, '\1')),
                                       pngChunk("zTXt", QByteArray("Author\0\0xx", 10))})));
    const ImageProperties props = ImageSource::open(path)->properties();
    EXPECT_EQ(props.pngKeys, (QStringList{"CreationTime", "ModificationTime", "Author"}));
}

TEST(ImageSource, ReadersRunInParallel) {
    QTemporaryDir dir;
    const QString jpegPath = dir.filePath(QStringLiteral("x.jpg"));
    ASSERT_TRUE(writeFile(jpegPath, jpeg(gradient(96, 64))));
    writeExif(jpegPath, {{"Exif.Image.Make", QStringLiteral("Nikon")},
                         {"Exif.Image.Orientation", QStringLiteral("6")},
                         {"Xmp.dc.creator", QStringLiteral("Someone")}});
    const QString pngPath = dir.filePath(QStringLiteral("x.png"));
    ASSERT_TRUE(writeFile(
        pngPath, pngWithChunks(gradient(32, 32), {tEXt("parameters", "cat\nSteps: 3, Sampler: a")})));
    // Each field is filled by a different reader, and the defaulted comparison covers them all, so
    // a single wrong answer makes two values unequal.
    struct Answers {
        QString exif, hash, tool;
        QStringList colors;
        QSize size;
        AssetKind kind = AssetKind::file;
        bool operator==(const Answers&) const = default;
    };
    auto read = [&] {
        return Answers{ImportService::exifJSON(jpegPath),           ImportService::averageHash(jpegPath),
                       ImportService::generationInfo(pngPath).tool, ImportService::dominantColors(pngPath, 5),
                       ImportService::dimensions(jpegPath),         ImportService::kind(pngPath)};
    };
    const Answers expected = read();
    // The 96 x 64 JPEG carries orientation 6, hence 64 x 96. The check also keeps a baseline of
    // empty answers from matching equally empty answers later.
    ASSERT_EQ(expected.size, QSize(64, 96));
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock.
    std::vector<Answers> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Each round overwrites the slot, so only the fifth answer is compared; the earlier
            // rounds make the readers overlap for longer.
            for (int round = 0; round < 5; ++round)
                results[t] = read();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const Answers& answers : results)
        EXPECT_EQ(answers, expected);
}
