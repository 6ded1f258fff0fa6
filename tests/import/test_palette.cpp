#include "Fixtures.h"
#include "catalog/ColorMatch.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using Pixel = ImportService::Pixel;

namespace {

QString savePng(const QTemporaryDir& dir, const QImage& image, const char* name = "p.png") {
    const QString path = dir.filePath(QString::fromUtf8(name));
    image.save(path, "PNG");
    return path;
}

} // namespace

TEST(Palette, MedianCut) {
    // count 0 and 1 give the mean of all pixels, fraction dropped
    const std::vector<Pixel> three{{0, 0, 0}, {10, 20, 30}, {255, 1, 2}};
    for (int count : {0, 1})
        EXPECT_EQ(ImportService::medianCut(three, count), (std::vector<Pixel>{{88, 7, 10}}));
    // cutting stops when every box holds one pixel
    EXPECT_EQ(ImportService::medianCut(three, 5).size(), 3u);
    // a cut along red: the lower half comes first when the boxes are the same size
    const std::vector<Pixel> two{{200, 0, 0}, {10, 0, 0}};
    EXPECT_EQ(ImportService::medianCut(two, 2), (std::vector<Pixel>{{10, 0, 0}, {200, 0, 0}}));
    // identical pixels are still cut
    const std::vector<Pixel> same(6, Pixel{5, 6, 7});
    EXPECT_EQ(ImportService::medianCut(same, 3), (std::vector<Pixel>(3, Pixel{5, 6, 7})));
    EXPECT_TRUE(ImportService::medianCut({}, 5).empty());
}

TEST(Palette, DominantColors) {
    QTemporaryDir dir;
    EXPECT_EQ(ImportService::dominantColors(savePng(dir, solid(30, 20, QColor(0x12, 0x34, 0x56))), 5),
              QStringList(5, QStringLiteral("123456")));
    EXPECT_TRUE(ImportService::dominantColors(savePng(dir, solid(8, 8, Qt::transparent)), 5).isEmpty());
    EXPECT_TRUE(
        ImportService::dominantColors(savePng(dir, solid(8, 8, QColor(255, 0, 0, 100))), 5).isEmpty());
    // alpha 128 with premultiplied red 64 contributes straight red 128
    QImage half(4, 4, QImage::Format_ARGB32_Premultiplied);
    half.fill(qRgba(64, 0, 0, 128));
    EXPECT_EQ(ImportService::dominantColors(savePng(dir, half), 1), QStringList{QStringLiteral("800000")});
    // a quarter blue: the cut along red (ties go to red) leaves half blue, half red in the lower box,
    // which comes first at equal size
    QImage mixed = solid(40, 40, Qt::red);
    QPainter(&mixed).fillRect(0, 0, 40, 10, Qt::blue);
    EXPECT_EQ(ImportService::dominantColors(savePng(dir, mixed), 2),
              (QStringList{QStringLiteral("7F007F"), QStringLiteral("FF0000")}));
    EXPECT_TRUE(ImportService::dominantColors(dir.filePath(QStringLiteral("none.png")), 5).isEmpty());
}

TEST(Palette, AverageHash) {
    QTemporaryDir dir;
    EXPECT_EQ(ImportService::averageHash(savePng(dir, solid(50, 50, QColor(128, 128, 128)))),
              QStringLiteral("ffffffffffffffff"));
    QImage split = solid(64, 64, Qt::white);
    QPainter(&split).fillRect(0, 0, 64, 32, Qt::black);
    EXPECT_EQ(ImportService::averageHash(savePng(dir, split)), QStringLiteral("ffffffff00000000"));
    EXPECT_EQ(ImportService::averageHash(dir.filePath(QStringLiteral("none.png"))), QString());
}

TEST(Palette, HashSeesTheUprightPicture) {
    // Stored dark on the left; orientation 6 turns it a quarter clockwise, so the dark half is on top.
    QTemporaryDir dir;
    QImage image = solid(64, 48, Qt::white);
    QPainter(&image).fillRect(0, 0, 32, 48, Qt::black);
    const QString path = dir.filePath(QStringLiteral("r.jpg"));
    ASSERT_TRUE(writeFile(path, jpeg(image, 95)));
    writeExif(path, {{"Exif.Image.Orientation", QStringLiteral("6")}});
    EXPECT_EQ(ImportService::averageHash(path), QStringLiteral("ffffffff00000000"));
}

TEST(Palette, OneDecodeServesBothThumbnails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.jpg"));
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            picture.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 3) & 0xff, (x ^ y) & 0xff));
    ASSERT_TRUE(writeFile(path, jpeg(picture)));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->thumbnail(600, false).size(), QSize(600, 450));
    EXPECT_EQ(source->thumbnail(64, false).size(), QSize(64, 48));
    EXPECT_EQ(source->thumbnail(16, true).size(), QSize(16, 12));
    // Through a shared source or separately, whatever was asked before, the answers are the same.
    EXPECT_EQ(ImportService::averageHash(*source), ImportService::averageHash(path));
    EXPECT_EQ(ImportService::dominantColors(*source, 5), ImportService::dominantColors(path, 5));
    EXPECT_EQ(source->thumbnail(64, false), ImageSource::open(path)->thumbnail(64, false));
}

TEST(Palette, ColorParsing) {
    using ColorMatch::Rgb;
    EXPECT_EQ(ColorMatch::rgb(QStringLiteral("#FF8000")), (Rgb{255, 128, 0}));
    EXPECT_EQ(ColorMatch::rgb(QStringLiteral("ff8000")), (Rgb{255, 128, 0}));
    EXPECT_EQ(ColorMatch::rgb(QStringLiteral("##ff8000#")), (Rgb{255, 128, 0}));
    for (const char* bad : {"FF80", "FF80001", "GG8000", "", "#", "0xFF80", " FF800"})
        EXPECT_FALSE(ColorMatch::rgb(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(ColorMatch::rgb(QStringLiteral("+FFFFF")));
}
