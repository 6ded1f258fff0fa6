/*
 * Checks that removing metadata from GIF and PNG bytes leaves the picture data as it was, and that
 * broken input is refused. The inputs are built in memory from the fixtures, and the output is
 * compared byte for byte or by its chunk order. An empty result from a stripper means refusal.
 */
#include "Fixtures.h"
#include "import/ImportService.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Chunk types of a PNG in order.
QList<QByteArray> chunkTypes(const QByteArray& png) {
    QList<QByteArray> types;
    qsizetype pos = 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each. The
    // big-endian length counts the data alone.
    while (pos + 12 <= png.size()) {
        const qsizetype len = (quint8(png[pos]) << 24) | (quint8(png[pos + 1]) << 16) |
                              (quint8(png[pos + 2]) << 8) | quint8(png[pos + 3]);
        types << png.mid(pos + 4, 4);
        pos += 12 + len;
    }
    return types;
}

} // namespace

TEST(GifRewrite, KeepsAnimationDropsMetadata) {
    const QByteArray stripped = *ImportService::strippedGIF(gif(2, true, true, true));
    EXPECT_EQ(stripped, gif(2, true, false, false));
    EXPECT_EQ(stripped.count(char(0x3B)), 1);
    EXPECT_TRUE(stripped.endsWith(char(0x3B)));
    QImage decoded;
    EXPECT_TRUE(decoded.loadFromData(stripped, "GIF"));
}

TEST(GifRewrite, Structure) {
    const QByteArray full = gif(1, false);
    // ends after a complete block without a trailer: gets one
    EXPECT_EQ(ImportService::strippedGIF(full.chopped(1)), full);
    // header only: header plus trailer
    EXPECT_EQ(ImportService::strippedGIF(full.left(19)), full.left(19) + char(0x3B));
    // the last block cut short, or a header shorter than its colour table
    EXPECT_FALSE(ImportService::strippedGIF(full.chopped(2)));
    // The 19 bytes above are 13 of header and screen descriptor plus 6 for two colours, so 15
    // stops inside the table.
    EXPECT_FALSE(ImportService::strippedGIF(full.left(15)));
    QByteArray odd = full;
    // Offset 19 holds the first block's introducer, and X is not a valid one.
    odd[19] = 'X';
    EXPECT_FALSE(ImportService::strippedGIF(odd));
    EXPECT_FALSE(ImportService::strippedGIF("GIF89a"));
    EXPECT_FALSE(ImportService::strippedGIF("PNG89a\x01\x00\x01\x00\x00\x00\x00;"));
}

TEST(PngRewrite, KeepsImageChunksByteForByte) {
    // The explicit 7 keeps the zero bytes, which would otherwise end the string after "icc".
    const QByteArray iccp = pngChunk("iCCP", QByteArray("icc\0\0xx", 7));
    const QByteArray source = pngWithChunks(
        solid(3, 3, Qt::green), {tEXt("parameters", "Steps: 5, Sampler: x"), iccp, pngChunk("eXIf", "MM\0*"),
                                 pngChunk("tIME", QByteArray(7, '\1'))});
    const QByteArray stripped = *ImportService::strippedPNG(source + "trailing junk");
    EXPECT_EQ(chunkTypes(stripped), (QList<QByteArray>{"IHDR", "iCCP", "pHYs", "IDAT", "IEND"}));
    EXPECT_TRUE(stripped.contains(iccp));
    EXPECT_TRUE(stripped.endsWith(pngChunk("IEND", {})));
    QImage decoded;
    EXPECT_TRUE(decoded.loadFromData(stripped, "PNG"));
    EXPECT_EQ(decoded.pixelColor(1, 1), QColor(Qt::green));

    const QByteArray apng = *ImportService::strippedPNG(animatedPng());
    EXPECT_EQ(apng, animatedPng());
}

TEST(PngRewrite, Failures) {
    const QByteArray good = pngWithChunks(solid(2, 2, Qt::red), {});
    EXPECT_FALSE(ImportService::strippedPNG(good.chopped(12))); // no IEND
    QByteArray pastEnd = good;
    // Top byte of a big-endian length: 13 becomes 0x4000000D.
    pastEnd[8] = char(0x40); // IHDR length far beyond the data
    EXPECT_FALSE(ImportService::strippedPNG(pastEnd));
    // Signature, length and type use 16 bytes, leaving 3 of IHDR's 13.
    EXPECT_FALSE(ImportService::strippedPNG(good.left(19)));
    EXPECT_FALSE(ImportService::strippedPNG("not a png at all, not at all"));
}
