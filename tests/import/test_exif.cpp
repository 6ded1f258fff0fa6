/*
 * Pins the wording of EXIF values and the JSON summary that carries them. The first test hands
 * plain doubles to ExifFormat; the second writes tags into a real JPEG and reads them back through
 * ImportService::exifJSON, so tag lookup, fraction handling and wording are checked together.
 * Summaries are compared as parsed JSON objects, so key order does not matter. In both tests an
 * empty QString means there is nothing to show.
 */
#include "Fixtures.h"
#include "import/ExifFormat.h"
#include "import/ImportService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

TEST(ExifSummary, NumberWording) {
    EXPECT_EQ(ExifFormat::number(8), QStringLiteral("8"));
    EXPECT_EQ(ExifFormat::number(11.0), QStringLiteral("11"));
    EXPECT_EQ(ExifFormat::number(2.8), QStringLiteral("2.8"));
    EXPECT_EQ(ExifFormat::number(1.4142), QStringLiteral("1.4"));
    EXPECT_EQ(ExifFormat::number(5.66), QStringLiteral("5.7"));
    // Exact binary ties round as printf does, to even.
    EXPECT_EQ(ExifFormat::number(1.25), QStringLiteral("1.2"));
    EXPECT_EQ(ExifFormat::number(0.75), QStringLiteral("0.8"));
    EXPECT_EQ(ExifFormat::shutter(2.25), QStringLiteral("2.2s"));
    // Written out in full, 1e300 has 301 digits; the expected 303 characters leave room for a
    // trailing ".0", which smaller whole numbers such as 11.0 lose.
    EXPECT_EQ(ExifFormat::number(1e300).size(), 303);
    EXPECT_EQ(ExifFormat::number(qInf()), QString());
    EXPECT_EQ(ExifFormat::shutter(1), QStringLiteral("1s"));
    EXPECT_EQ(ExifFormat::shutter(2), QStringLiteral("2s"));
    EXPECT_EQ(ExifFormat::shutter(1.5), QStringLiteral("1.5s"));
    EXPECT_EQ(ExifFormat::shutter(0.004), QStringLiteral("1/250s"));
    EXPECT_EQ(ExifFormat::shutter(1.0 / 3), QStringLiteral("1/3s"));
    // Below one second the reciprocal is rounded to a whole number: 1 / 0.6 is 1.67, which becomes
    // 2.
    EXPECT_EQ(ExifFormat::shutter(0.6), QStringLiteral("1/2s"));
    // The reciprocal, 1e19, is larger than a signed 64-bit integer can hold (about 9.2e18), so no
    // text is expected.
    EXPECT_EQ(ExifFormat::shutter(1e-19), QString());
    EXPECT_EQ(ExifFormat::shutter(0), QString());
    EXPECT_EQ(ExifFormat::focalLength(50), QStringLiteral("50mm"));
    EXPECT_EQ(ExifFormat::focalLength(4.25), QStringLiteral("4mm"));
    // Focal lengths round to whole millimetres: 23.5 goes up to 24, while 4.25 above goes down to
    // 4.
    EXPECT_EQ(ExifFormat::focalLength(23.5), QStringLiteral("24mm"));
    EXPECT_EQ(ExifFormat::focalLength(0), QString());
    EXPECT_EQ(ExifFormat::focalLength(1000000), QString());
}

TEST(ExifSummary, FromFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.jpg"));
    auto summaryOf = [&](const std::vector<std::pair<const char*, QString>>& tags) {
        // The JPEG is written afresh on every call, so tags from an earlier call cannot leak into
        // the next summary.
        writeFile(path, jpeg(solid(8, 8, Qt::gray)));
        if (!tags.empty()) writeExif(path, tags);
        return ImportService::exifJSON(path);
    };
    EXPECT_EQ(summaryOf({}), QString());
    EXPECT_EQ(QJsonDocument::fromJson(summaryOf({{"Exif.Image.Make", QStringLiteral("Canon")},
                                                 {"Exif.Image.Model", QStringLiteral("EOS R5")}})
                                          .toUtf8())
                  .object(),
              (QJsonObject{{"Make", "Canon"}, {"Model", "EOS R5"}}));

    // Of the two ISO values only the first is kept, 47/2 is 23.5 and so reads 24mm, and a lens tag
    // that is present but empty stays in the summary as an empty string.
    const QString full = summaryOf({{"Exif.Image.Make", QStringLiteral("Canon")},
                                    {"Exif.Photo.ISOSpeedRatings", QStringLiteral("400 800")},
                                    {"Exif.Photo.FNumber", QStringLiteral("18/10")},
                                    {"Exif.Photo.ExposureTime", QStringLiteral("1/3")},
                                    {"Exif.Photo.FocalLength", QStringLiteral("47/2")},
                                    {"Exif.Photo.LensModel", QString()},
                                    {"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:05:01 10:20:30")}});
    EXPECT_FALSE(full.contains(u'\n'));
    EXPECT_EQ(QJsonDocument::fromJson(full.toUtf8()).object(),
              (QJsonObject{{"Make", "Canon"},
                           {"ISO", "400"},
                           {"Aperture", QStringLiteral("ƒ/1.8")},
                           {"Shutter", "1/3s"},
                           {"Focal Length", "24mm"},
                           {"Lens", ""},
                           {"Taken", "2024:05:01 10:20:30"}}));

    // Zero aperture and focal length leave their keys out altogether, rather than adding empty
    // values.
    const QString zero = summaryOf({{"Exif.Photo.FNumber", QStringLiteral("0/1")},
                                    {"Exif.Photo.FocalLength", QStringLiteral("0/1")},
                                    {"Exif.Photo.ExposureTime", QStringLiteral("1/1")}});
    EXPECT_EQ(QJsonDocument::fromJson(zero.toUtf8()).object(), (QJsonObject{{"Shutter", "1s"}}));
    EXPECT_EQ(ImportService::exifJSON(dir.filePath(QStringLiteral("missing.jpg"))), QString());
}
