/*
 * Feeds damaged image, SVG and audio files to the import readers. One test builds valid samples,
 * truncates or alters their bytes at random and passes each result to all the readers, where
 * coming back at all is the pass condition. The other breaks chosen spots by hand and checks the
 * exact answers. Both write the damaged bytes to a temporary file first, because some readers take
 * a path and others take the bytes.
 */
#include "Fixtures.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MediaProbe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using namespace ostrel::test;

namespace {

struct Sample {
    const char* name;
    QByteArray bytes;
};

// Every sample must hold at least one byte, since the random damage takes remainders by the
// sample's size.
std::vector<Sample> samples() {
    QImage picture = solid(48, 32, Qt::white);
    // The colour formulas stay within 0 to 255: at x = 47 red is 235, at y = 31 green is 217.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            picture.setPixelColor(x, y, QColor(x * 5, y * 7, (x * y) % 255));
    std::vector<Sample> list{
        {"p.jpg", jpeg(picture)},
        {"p.png",
         pngWithChunks(picture, {tEXt("parameters", "a\nSteps: 3, Sampler: b"), iTXt("Comment", "{}")})},
        {"a.png", animatedPng()},
        {"a.gif", gif(3, true, true, true)},
        {"d.svg", R"(<svg><a href="https://e.com/">x</a><image href="//e.com/i.png"/></svg>)"},
        {"t.wav", wav(0.05)},
    };
    // An empty result means no HEIC could be made here, so that format is left out instead of
    // failing the test.
    const QByteArray h = heic(picture);
    if (!h.isEmpty()) list.push_back({"p.heic", h});
    return list;
}

// Runs every reader over one file; the answers don't matter, only that each returns.
void readAll(const QString& path, const QByteArray& bytes) {
    ImportService::kind(path);
    ImportService::sha256(path);
    ImportService::dimensions(path);
    ImportService::isAnimated(path);
    ImportService::dominantColors(path, 5);
    ImportService::averageHash(path);
    ImportService::exifJSON(path);
    ImportService::generationInfo(path);
    ImportService::referencesRemoteResource(path);
    ImportService::isImportableImage(bytes);
    ImportService::pngTextChunks(bytes);
    ImportService::strippedGIF(bytes);
    ImportService::strippedPNG(bytes);
    // A damaged file may yield no source at all. The frame loop stops at four, so a corrupt frame
    // count cannot stretch the run.
    if (auto source = ImageSource::open(path)) {
        for (int i = 0; i < std::min(source->count(), 4); ++i)
            source->image(i);
        source->thumbnail(600, true);
    }
    if (path.endsWith(u".wav")) MediaProbe::probe(path);
}

} // namespace

TEST(BadInput, TruncatedAndFlippedFilesNeverCrash) {
    QTemporaryDir dir;
    // The fixed seed repeats the same damage on each run. All samples draw from one sequence, so
    // adding or reordering samples changes the damage done to those after them.
    std::mt19937 random(20240517);
    for (const Sample& sample : samples()) {
        const QString path = dir.filePath(QString::fromLatin1(sample.name));
        const qsizetype size = sample.bytes.size();
        for (int round = 0; round < 24; ++round) {
            QByteArray bytes = sample.bytes;
            if (round % 2 == 0) {
                // The remainder is at most size - 1, so at least one byte is always lost, and the
                // file may end up empty.
                bytes.truncate(qsizetype(random() % quint32(size)));
            } else {
                // One to eight bytes are hit. The XOR value runs from 1 to 255, never 0, so each
                // hit changes its byte.
                const int flips = 1 + int(random() % 8);
                for (int f = 0; f < flips; ++f)
                    bytes[qsizetype(random() % quint32(size))] ^= char(1 + random() % 255);
            }
            ASSERT_TRUE(writeFile(path, bytes));
            SCOPED_TRACE(std::string(sample.name) + " round " + std::to_string(round));
            readAll(path, bytes);
        }
    }
}

TEST(BadInput, NamedDamage) {
    QTemporaryDir dir;
    // A truncated JPEG still gives its header's size; a decode of what is there never reads past it.
    const QString cutJpeg = dir.filePath(QStringLiteral("cut.jpg"));
    QImage picture(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            picture.setPixel(x, y, qRgb(x, y, (x ^ y) & 0xff));
    const QByteArray full = jpeg(picture);
    // FF DA is the JPEG start-of-scan marker; the headers, including the size, come before it.
    const qsizetype scan = full.indexOf("\xff\xda");
    ASSERT_GT(scan, 0);
    const QByteArray cut = full.left((scan + full.size()) / 2); // inside the entropy-coded data
    ASSERT_TRUE(writeFile(cutJpeg, cut));
    EXPECT_EQ(ImportService::dimensions(cutJpeg), QSize(256, 192));
    EXPECT_EQ(ImportService::averageHash(cutJpeg).size(), 16); // the decoder fills in what is missing
    readAll(cutJpeg, cut);
    // A PNG whose chunk length points past the end.
    QByteArray png = pngWithChunks(solid(8, 8, Qt::red), {tEXt("parameters", "x\nSteps: 1, Sampler: y")});
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, CRC 4), so index 33 is
    // the top byte of the next chunk's length.
    png[8 + 25] = char(0xff);
    const QString badPng = dir.filePath(QStringLiteral("bad.png"));
    ASSERT_TRUE(writeFile(badPng, png));
    EXPECT_TRUE(ImportService::pngTextChunks(png).isEmpty());
    EXPECT_FALSE(ImportService::strippedPNG(png));
    EXPECT_EQ(ImportService::generationInfo(badPng), ImportService::GenInfo());
    readAll(badPng, png);
    // Claims of a huge canvas are refused rather than allocated.
    const QByteArray plain = pngWithChunks(solid(8, 8, Qt::red), {});
    const QByteArray side("\x00\x01\x00\x00", 4); // 65536 pixels
    // Swaps the 25-byte IHDR for one claiming 65536 x 65536 at 8-bit RGBA, which would need 16 GiB
    // decoded. The explicit lengths above and here keep the zero bytes in the arrays.
    const QByteArray huge = plain.left(8) +
                            pngChunk("IHDR", side + side + QByteArray("\x08\x06\x00\x00\x00", 5)) +
                            plain.mid(8 + 25);
    const QString hugePng = dir.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(writeFile(hugePng, huge));
    EXPECT_EQ(ImportService::dimensions(hugePng), QSize(65536, 65536));
    EXPECT_TRUE(ImportService::dominantColors(hugePng, 5).isEmpty());
    EXPECT_TRUE(ImageSource::open(hugePng)->image().isNull());
    // An empty file is nothing at all.
    const QString empty = dir.filePath(QStringLiteral("empty.png"));
    ASSERT_TRUE(writeFile(empty, {}));
    EXPECT_EQ(ImportService::dimensions(empty), QSize(0, 0));
    EXPECT_FALSE(ImportService::isAnimated(empty));
    EXPECT_EQ(ImportService::averageHash(empty), QString());
}
