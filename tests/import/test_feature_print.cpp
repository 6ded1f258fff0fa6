/*
 * Checks the picture fingerprints used to find duplicates: their byte format, what happens on bad
 * input, and whether their distances separate copies from unrelated pictures. Generated scenes go
 * through VisionSimilarity::featurePrint, either as a QImage or by way of a file, and the
 * resulting prints are archived or compared. Functions that can fail return an optional, so a
 * missing result is the expected answer for input that cannot be used. The calibration test runs
 * every entry of the variant table over every scene and keeps only the worst distances.
 */
#include "Fixtures.h"
#include "SceneImage.h"
#include "import/FeaturePrint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QImage decoded(const QByteArray& bytes) {
    return QImage::fromData(bytes);
}

// A blur of a few pixels' radius: down to a quarter with an area filter and back up.
QImage blurred(const QImage& source) {
    return source.scaled(source.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage brightened(const QImage& source) {
    // RGB32 stores each pixel as one 32-bit QRgb, which is what makes the cast of the scan line
    // below valid for any source format.
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Scales and lifts each channel, then clamps it: 100 becomes 127, while 220 would be
            // 265 and stops at 255. Without the clamp, qRgb would keep only the low eight bits and
            // bright areas would turn dark.
            auto up = [](int v) { return std::min(255, int(v * 1.15 + 12)); };
            line[x] = qRgb(up(qRed(line[x])), up(qGreen(line[x])), up(qBlue(line[x])));
        }
    }
    return image;
}

// One way of making a near-duplicate; the name is used only to say which copy came out worst.
struct Variant {
    const char* name;
    std::function<QImage(const QImage&)> make;
};

const std::vector<Variant>& variants() {
    // Built once on first use and shared by all scenes. A new entry here is automatically held to
    // the near-duplicate limit in the calibration test.
    static const std::vector<Variant> list{
        {"half size",
         [](const QImage& i) {
             return i.scaled(i.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
         }},
        {"thumbnail",
         [](const QImage& i) { return i.scaled(200, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation); }},
        {"enlarged",
         [](const QImage& i) {
             return i.scaled(i.size() * 3 / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
         }},
        {"JPEG quality 30", [](const QImage& i) { return decoded(encoded(i, "jpeg", 30)); }},
        {"cropped 4% a side",
         [](const QImage& i) {
             // Integer arithmetic rounds the margin down: a width of 640 gives 2560 / 100 = 25
             // pixels. The margin is then taken off both sides, leaving 590.
             const int dx = i.width() * 4 / 100, dy = i.height() * 4 / 100;
             return i.copy(dx, dy, i.width() - 2 * dx, i.height() - 2 * dy);
         }},
        {"cropped 8% one side",
         [](const QImage& i) { return i.copy(0, 0, i.width() * 92 / 100, i.height()); }},
        {"brightened", brightened},
        {"blurred", blurred},
        {"WebP", [](const QImage& i) { return decoded(encoded(i, "webp", 75)); }},
        {"PNG, half size",
         [](const QImage& i) {
             return decoded(
                 encoded(i.scaled(i.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "png"));
         }},
    };
    return list;
}

} // namespace

TEST(FeaturePrint, ArchiveAndComparison) {
    const auto print = VisionSimilarity::featurePrint(sceneImage(1));
    ASSERT_TRUE(print);
    EXPECT_EQ(print->revision, VisionSimilarity::pinnedRevision);
    const QByteArray bytes = VisionSimilarity::archive(*print);
    EXPECT_TRUE(bytes.startsWith("OFPR"));
    // Both sides are compared as optionals, so this fails on a missing result as well as on a
    // changed one.
    EXPECT_EQ(VisionSimilarity::unarchive(bytes), print);
    EXPECT_EQ(VisionSimilarity::distance(*print, *print), 0.0f);
    // The same picture always gives the same print.
    EXPECT_EQ(VisionSimilarity::featurePrint(sceneImage(1)), print);

    // Prints of another revision, other layouts and malformed bytes are absent, never a crash.
    QByteArray otherRevision = bytes;
    // The byte after the four-letter tag takes part in the revision check, so raising it by one
    // must make the archive unreadable.
    otherRevision[4] = char(VisionSimilarity::pinnedRevision + 1);
    QByteArray outOfRange = bytes;
    outOfRange[8] = char(0xFF), outOfRange[9] = char(0x7F);
    // Covers empty input, a bare eight-byte start, one byte too few, one too many, a wrong
    // revision, an altered value, zeros of the right length, and a foreign header in front of
    // otherwise intact data. The length has to match exactly; extra bytes are not ignored.
    for (const QByteArray& bad :
         {QByteArray(), bytes.left(8), bytes.left(bytes.size() - 1), bytes + 'x', otherRevision, outOfRange,
          QByteArray(bytes.size(), '\0'), QByteArray("bplist00") + bytes.mid(8)})
        EXPECT_FALSE(VisionSimilarity::unarchive(bad)) << bad.left(12).toHex().constData();
    FeaturePrint foreign = *print;
    // Only the revision differs, so the missing distance comes from that field and not from the
    // contents.
    foreign.revision = 2;
    EXPECT_FALSE(VisionSimilarity::distance(*print, foreign));
    // Two default-built prints are equal to each other but hold nothing to compare, so the answer
    // is no value rather than 0.
    EXPECT_FALSE(VisionSimilarity::distance(FeaturePrint{}, FeaturePrint{}));

    // Degenerate pictures still give prints: flat colour, one pixel, transparency.
    EXPECT_TRUE(VisionSimilarity::featurePrint(solid(1, 1, Qt::red)));
    EXPECT_TRUE(VisionSimilarity::featurePrint(solid(300, 2, Qt::transparent)));
    EXPECT_FALSE(VisionSimilarity::featurePrint(QImage()));
}

TEST(FeaturePrint, FromFilesOnly) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(writeFile(picture, encoded(sceneImage(2), "jpeg", 90)));
    const QString text = dir.filePath(QStringLiteral("t.jpg"));
    ASSERT_TRUE(writeFile(text, "not a picture at all"));
    const QString truncated = dir.filePath(QStringLiteral("cut.jpg"));
    // Twenty bytes keep the start of a real JPEG but none of its picture data, unlike the text
    // file above, which fails from its first byte.
    ASSERT_TRUE(writeFile(truncated, encoded(sceneImage(2), "jpeg", 90).left(20)));
    EXPECT_TRUE(VisionSimilarity::featurePrint(picture));
    EXPECT_FALSE(VisionSimilarity::featurePrint(text));
    EXPECT_FALSE(VisionSimilarity::featurePrint(truncated));
    EXPECT_FALSE(VisionSimilarity::featurePrint(dir.filePath(QStringLiteral("missing.png"))));
}

// The distance scale against the duplicates slider (0 to 0.9): copies of a picture fall below 0.3,
// unrelated pictures lie above 0.9. Every copy is made from a generated picture and read back from a
// file, as the duplicates screen reads thumbnails.
TEST(FeaturePrint, Calibration) {
    constexpr int scenes = 24;
    QTemporaryDir dir;
    std::vector<FeaturePrint> originals;
    float nearMax = 0;
    QString nearWorst;
    for (int s = 0; s < scenes; ++s) {
        // Fixed seeds from 1000 to 1023 make the scenes, and so the measured limits, repeatable
        // from run to run.
        const QImage scene = sceneImage(quint32(1000 + s));
        const QString path = dir.filePath(QStringLiteral("scene%1.jpg").arg(s));
        ASSERT_TRUE(writeFile(path, encoded(scene, "jpeg", 92)));
        const auto original = VisionSimilarity::featurePrint(path);
        ASSERT_TRUE(original);
        originals.push_back(*original);
        for (const Variant& variant : variants()) {
            const QString copyPath = dir.filePath(QStringLiteral("copy.bmp"));
            // Variants start from the scene in memory, while the original's print comes from its
            // JPEG file. BMP adds no compression loss of its own, so the distance reflects the
            // variant and the original's JPEG encoding.
            ASSERT_TRUE(writeFile(copyPath, encoded(variant.make(scene), "bmp")));
            const auto copy = VisionSimilarity::featurePrint(copyPath);
            ASSERT_TRUE(copy);
            const float d = *VisionSimilarity::distance(*original, *copy);
            // The worst case is remembered with its variant and scene number, so a failure names
            // the picture to look at.
            if (d > nearMax)
                nearMax = d, nearWorst = QStringLiteral("%1 of scene %2").arg(variant.name).arg(s);
        }
    }
    float unrelatedMin = 10;
    double unrelatedSum = 0;
    int pairs = 0;
    // Starting b at a + 1 visits each pair once and never compares a scene with itself: 24 scenes
    // give 24 * 23 / 2 = 276 pairs.
    for (int a = 0; a < scenes; ++a)
        for (int b = a + 1; b < scenes; ++b) {
            const float d = *VisionSimilarity::distance(originals[size_t(a)], originals[size_t(b)]);
            unrelatedMin = std::min(unrelatedMin, d);
            unrelatedSum += d;
            ++pairs;
        }
    // Recorded in the test report and printed even when the test passes, so a shrinking margin can
    // be noticed before a limit is crossed.
    RecordProperty("nearDuplicateMax", std::to_string(nearMax));
    RecordProperty("unrelatedMin", std::to_string(unrelatedMin));
    std::printf("near-duplicates max %.4f (%s); unrelated min %.4f, mean %.4f over %d pairs\n", nearMax,
                qPrintable(nearWorst), unrelatedMin, unrelatedSum / pairs, pairs);
    EXPECT_LT(nearMax, 0.3f) << qPrintable(nearWorst);
    EXPECT_GT(unrelatedMin, 0.9f);
}
