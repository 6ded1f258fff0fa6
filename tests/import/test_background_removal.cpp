/*
 * Tests ImageCutout against pictures whose object is known exactly. A scene is painted together
 * with a mask of its shape, saved as a file in a temporary folder, and cut out; the PNG is then
 * compared with the mask by overlap, bounds and chosen pixels. Other tests feed plain backgrounds,
 * damaged files, bad destinations, rotated and oversized pictures, and check the reported outcome
 * along with what is left on disk. The last part builds small files byte by byte to check which
 * originals must be kept.
 */
#include "Fixtures.h"
#include "import/BackgroundRemoval.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "support/QtPrinters.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace ostrel::test;
using ImageCutout::Outcome;

namespace {

// `plain` and `noisy` share one base colour; the noise is added after the object has been painted.
enum class Background { white, plain, linearGradient, radialGradient, noisy };
enum class Shape { disc, star, twoObjects, ring, touchesEdge };

// A generated picture of an object on a background, and the object's exact shape.
struct Scene {
    QImage picture;
    QImage shape; // Format_Grayscale8, 255 inside the object
};

// Outlines are given as fractions of the picture size, so one shape serves several sizes. Both the
// picture and its mask are filled from this same path, which is what makes the mask exact.
QPainterPath shapePath(Shape shape, QSize size) {
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    switch (shape) {
    case Shape::disc:
        // Both radii come from the width, so this is a true circle: at 480 × 360 its centre is
        // (216, 198) and its radius 105.6.
        path.addEllipse(QPointF(w * 0.45, h * 0.55), w * 0.22, w * 0.22);
        break;
    case Shape::star: {
        const QPointF centre(w * 0.5, h * 0.5);
        // Ten corners 36 degrees apart, starting straight up, alternate between the outer radius
        // (even `i`) and the inner one. At a height of 360 these are 129.6 and 57.6.
        for (int i = 0; i < 10; ++i) {
            const double radius = (i % 2 ? 0.16 : 0.36) * h;
            const double angle = M_PI / 5 * i - M_PI / 2;
            const QPointF p = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        path.closeSubpath();
        break;
    }
    case Shape::twoObjects:
        path.addEllipse(QPointF(w * 0.28, h * 0.5), w * 0.14, w * 0.14);
        path.addRoundedRect(QRectF(w * 0.58, h * 0.25, w * 0.25, h * 0.5), 12, 12);
        break;
    case Shape::ring:
        path.addEllipse(QPointF(w * 0.5, h * 0.5), h * 0.38, h * 0.38);
        path.addEllipse(QPointF(w * 0.5, h * 0.5), h * 0.18, h * 0.18);
        // With the odd-even rule the area inside the inner circle is crossed twice and counts as
        // outside, which leaves the hole.
        path.setFillRule(Qt::OddEvenFill);
        break;
    case Shape::touchesEdge: // a figure cut off by the bottom edge
        // The box ends at 1.1 of the height, below the picture. At 400 × 300 it runs from y 90 to
        // 330, so the rounded lower corners (from 300 on) fall outside and the figure meets the
        // edge with straight sides.
        path.addRoundedRect(QRectF(w * 0.35, h * 0.3, w * 0.3, h * 0.8), 30, 30);
        break;
    }
    return path;
}

Scene makeScene(QSize size, Background background, Shape shape) {
    Scene scene;
    scene.picture = QImage(size, QImage::Format_RGB32);
    QPainter painter(&scene.picture);
    switch (background) {
    case Background::white:
        scene.picture.fill(Qt::white);
        break;
    case Background::plain:
    case Background::noisy:
        scene.picture.fill(QColor(96, 128, 160));
        break;
    case Background::linearGradient: {
        QLinearGradient gradient(0, 0, size.width() * 0.3, size.height());
        gradient.setColorAt(0, QColor(200, 225, 255));
        gradient.setColorAt(1, QColor(60, 90, 150));
        painter.fillRect(scene.picture.rect(), gradient);
        break;
    }
    case Background::radialGradient: {
        QRadialGradient gradient(QPointF(size.width() / 2.0, size.height() / 2.0), size.width() * 0.7);
        gradient.setColorAt(0, QColor(250, 245, 235));
        gradient.setColorAt(1, QColor(150, 140, 130));
        painter.fillRect(scene.picture.rect(), gradient);
        break;
    }
    }
    const QPainterPath path = shapePath(shape, size);
    QLinearGradient fill(path.boundingRect().topLeft(), path.boundingRect().bottomRight());
    fill.setColorAt(0, QColor(200, 40, 30));
    fill.setColorAt(1, QColor(240, 150, 20));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, fill);
    painter.end();

    if (background == Background::noisy) {
        // A fixed start value and a simple generator give the same noise on each run. `n` lies
        // between -12 and 12 and is added to all three channels alike, so brightness varies but
        // hue hardly does. Object and background are both affected.
        quint32 state = 12345;
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(scene.picture.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                const int n = int((state >> 24) % 25) - 12;
                const QRgb p = line[x];
                line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                               std::clamp(qBlue(p) + n, 0, 255));
            }
        }
    }

    scene.shape = QImage(size, QImage::Format_Grayscale8);
    scene.shape.fill(0);
    // The mask is painted without antialiasing, so its pixels are either 0 or 255, while the
    // picture itself has soft edges.
    QPainter mask(&scene.shape);
    mask.fillPath(path, Qt::white);
    return scene;
}

// Gives an empty array when the file can't be opened, so a comparison of two hashes means
// something only if the files are known to exist.
QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Overlap of the cut-out's alpha (placed at `at`) with the known shape, as intersection over union.
double iou(const QImage& cut, QPoint at, const QImage& shape) {
    qint64 both = 0;
    qint64 either = 0;
    for (int y = 0; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x) {
            const bool inShape = shape.constScanLine(y)[x] >= 128;
            // Moves a picture position into the cut-out: with `at` (10, 20), pixel (15, 22) is
            // looked up at (5, 2). Positions outside the cut-out count as transparent.
            const QPoint p(x - at.x(), y - at.y());
            const bool inCut = cut.rect().contains(p) && qAlpha(cut.pixel(p)) >= 128;
            both += inShape && inCut;
            either += inShape || inCut;
        }
    }
    // Two empty shapes would divide by zero; they score 0, which makes a test fail instead of
    // pass.
    return either ? double(both) / double(either) : 0;
}

// Grows a rectangle over the pixels at 128 or above, the same threshold the overlap uses. The
// result is a null rectangle when there are none.
QRect shapeBounds(const QImage& shape) {
    QRect bounds;
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            if (shape.constScanLine(y)[x] >= 128) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QImage readPng(const QString& path) {
    QImageReader reader(path, "png");
    // ARGB32 isn't premultiplied, so colours can be compared directly. A failed read stays a null
    // image, which callers check.
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

struct CutoutCase {
    const char* name;
    QSize size;
    Background background;
    Shape shape;
    bool asJpeg;
};

class CutoutOfGeneratedPicture : public testing::TestWithParam<CutoutCase> {};

} // namespace

// The cut-out covers the object (IoU ≥ 0.9 with the drawn shape), is cropped to it, is transparent
// around it, and leaves the source file as it was.
TEST_P(CutoutOfGeneratedPicture, CoversTheObject) {
    // The file is hashed before the call and again after it, to show that cutting out leaves the
    // source alone. A second call to the subject finder gives the position that the PNG itself
    // doesn't carry, and the equal sizes tie the two results together.
    const CutoutCase& c = GetParam();
    const Scene scene = makeScene(c.size, c.background, c.shape);
    QTemporaryDir dir;
    const QString src = dir.filePath(c.asJpeg ? QStringLiteral("scene.jpg") : QStringLiteral("scene.png"));
    ASSERT_TRUE(writeFile(src, c.asJpeg ? jpeg(scene.picture, 90) : png(scene.picture)));
    const QByteArray before = fileHash(src);
    const QString dst = dir.filePath(QStringLiteral("cut.png"));

    ASSERT_EQ(ImageCutout::cutoutOutcome(src, dst), Outcome::ok);
    EXPECT_EQ(fileHash(src), before);
    const QImage cut = readPng(dst);
    ASSERT_FALSE(cut.isNull());

    // The extent found on the decoded source places the PNG in the picture.
    const auto subject = ImageCutout::findSubject(ImageSource::open(src)->image(0));
    ASSERT_TRUE(subject);
    EXPECT_EQ(cut.size(), subject->extent.size());
    const double overlap = iou(cut, subject->extent.topLeft(), scene.shape);
    EXPECT_GE(overlap, 0.9) << c.name;
    RecordProperty("iou", QString::number(overlap, 'f', 4).toStdString());
    std::printf("[ iou      ] %s %.4f\n", c.name, overlap);

    // Cropped to the object: its bounds within a few pixels of the drawn shape's.
    const QRect bounds = shapeBounds(scene.shape);
    // The allowance grows with the picture: 6 pixels at a width of 480, 25 at 2000, and at least
    // 4.
    const int slack = std::max(4, c.size.width() / 80);
    EXPECT_LE(std::abs(subject->extent.left() - bounds.left()), slack);
    EXPECT_LE(std::abs(subject->extent.right() - bounds.right()), slack);
    EXPECT_LE(std::abs(subject->extent.top() - bounds.top()), slack);
    EXPECT_LE(std::abs(subject->extent.bottom() - bounds.bottom()), slack);
    // These shapes leave the corners of their bounding box empty. The figure at the edge is left
    // out because it fills its lower corners.
    if (c.shape == Shape::disc || c.shape == Shape::star || c.shape == Shape::ring) {
        EXPECT_EQ(qAlpha(cut.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(cut.pixel(cut.width() - 1, cut.height() - 1)), 0);
    }
    if (c.shape == Shape::ring) { // the middle of a ring shows the background, so it stays transparent
        EXPECT_EQ(qAlpha(cut.pixel(cut.width() / 2, cut.height() / 2)), 0);
    }
    // The subject keeps its own pixels.
    const QPoint inside = bounds.center();
    const QPoint inCut = inside - subject->extent.topLeft();
    // The centre of the bounds must lie on the object. For the ring it is the hole, and for the
    // two objects it falls in the gap, at about 0.485 of the width between 0.42 and 0.58.
    if (c.shape != Shape::ring && c.shape != Shape::twoObjects) {
        EXPECT_EQ(qAlpha(cut.pixel(inCut)), 255);
        // JPEG alters colours, so exact equality is asked only of PNG sources. The mask drops the
        // alpha byte, which was checked above.
        if (!c.asJpeg) {
            EXPECT_EQ(cut.pixel(inCut) & 0xFFFFFF, scene.picture.pixel(inside) & 0xFFFFFF);
        }
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenes, CutoutOfGeneratedPicture,
    testing::Values(
        CutoutCase{"disc_on_white", {480, 360}, Background::white, Shape::disc, false},
        CutoutCase{"star_on_plain", {480, 360}, Background::plain, Shape::star, false},
        CutoutCase{"disc_on_linear_gradient", {480, 360}, Background::linearGradient, Shape::disc, false},
        CutoutCase{"star_on_radial_gradient", {480, 360}, Background::radialGradient, Shape::star, false},
        CutoutCase{
            "two_objects_on_gradient", {480, 360}, Background::linearGradient, Shape::twoObjects, false},
        CutoutCase{"ring_on_plain", {480, 360}, Background::plain, Shape::ring, false},
        CutoutCase{"figure_touching_edge", {480, 360}, Background::white, Shape::touchesEdge, false},
        CutoutCase{"star_on_noise", {480, 360}, Background::noisy, Shape::star, false},
        CutoutCase{"disc_jpeg_gradient", {480, 360}, Background::linearGradient, Shape::disc, true},
        CutoutCase{"star_large_gradient", {2000, 1500}, Background::radialGradient, Shape::star, true}),
    [](const testing::TestParamInfo<CutoutCase>& info) { return std::string(info.param.name); });

// Pictures with nothing in front of their background give no subject and write nothing.
TEST(ImageCutout, NoSubjectOnBackgroundsAlone) {
    struct Case {
        const char* name;
        QImage picture;
        bool asJpeg;
    };
    QImage linear = makeScene({400, 300}, Background::linearGradient, Shape::disc).picture;
    QPainter(&linear).fillRect(linear.rect(), QLinearGradient(0, 0, 0, 300)); // wipe the disc
    QImage gradient(400, 300, QImage::Format_RGB32);
    {
        QLinearGradient g(0, 0, 400, 300);
        g.setColorAt(0, QColor(30, 30, 60));
        g.setColorAt(1, QColor(220, 230, 250));
        QPainter(&gradient).fillRect(gradient.rect(), g);
    }
    QImage noisy = makeScene({400, 300}, Background::noisy, Shape::disc).picture;
    {
        // the same noise without the object
        quint32 state = 12345;
        // Every pixel is overwritten with the sequence the scene painter uses, so the disc
        // disappears and only noise is left. No clamping is needed, as the values stay between 84
        // and 172.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                state = state * 1664525u + 1013904223u;
                const int n = int((state >> 24) % 25) - 12;
                noisy.setPixel(x, y, qRgb(96 + n, 128 + n, 160 + n));
            }
    }
    const std::vector<Case> cases{
        {"grey", solid(400, 300, QColor(128, 128, 128)), false},
        {"white_jpeg", solid(640, 480, Qt::white), true},
        {"gradient", gradient, false},
        {"noisy_grey", noisy, false},
        {"tiny", solid(3, 2, Qt::red), false},
    };
    QTemporaryDir dir;
    // All cases share one destination path. As no case may write it, a file left by one would also
    // fail those after it.
    for (const Case& c : cases) {
        const QString src = dir.filePath(QString::fromLatin1(c.name) + (c.asJpeg ? ".jpg" : ".png"));
        ASSERT_TRUE(writeFile(src, c.asJpeg ? jpeg(c.picture) : png(c.picture)));
        const QString dst = dir.filePath(QStringLiteral("cut.png"));
        EXPECT_EQ(ImageCutout::cutoutOutcome(src, dst), Outcome::noSubject) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dst)) << c.name;
        // The picture is also checked straight from memory, without an encoder or decoder in
        // between.
        EXPECT_FALSE(ImageCutout::findSubject(c.picture)) << c.name;
    }
    EXPECT_FALSE(ImageCutout::findSubject(QImage()));
}

namespace {

// A PNG whose header claims a 20,000 × 20,000 picture, with valid (all black, 1-bit) data.
QByteArray hugePng() {
    const int side = 20000;
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(side, ihdr.data());
    qToBigEndian<quint32>(side, ihdr.data() + 4);
    ihdr[8] = 1; // bit depth
    ihdr[9] = 0; // greyscale
    // Each row is one filter byte plus 2,500 bytes for 20,000 one-bit pixels, about 50 MB in all.
    // Being all zeros it compresses to a small file, while decoding at four bytes a pixel would
    // take 1.6 GB.
    QByteArray raw(qsizetype(side) * (1 + side / 8), '\0');
    const QByteArray idat = qCompress(raw, 9).mid(4); // a zlib stream without Qt's length prefix
    // Releases the 50 MB before the file is put together.
    raw.clear();
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

} // namespace

// Files that are not readable images give `unreadable`, never a crash or an exhausted memory, and are
// left as they were; a destination that cannot be written gives `saveFailed`.
TEST(ImageCutout, BadInputAndDestinations) {
    QTemporaryDir dir;
    const QByteArray good = png(makeScene({200, 150}, Background::white, Shape::disc).picture);
    // Each name claims a picture format, but the bytes are plain text, nothing at all, a third of
    // a PNG, or a picture too large to decode.
    const std::vector<std::pair<const char*, QByteArray>> unreadable{
        {"text.jpg", "This is plain text, not a picture.\n"},
        {"empty.png", {}},
        {"truncated.png", good.left(good.size() / 3)},
        {"huge.png", hugePng()},
    };
    for (const auto& [name, bytes] : unreadable) {
        const QString src = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFile(src, bytes));
        const QString dst = dir.filePath(QStringLiteral("cut.png"));
        EXPECT_EQ(ImageCutout::cutoutOutcome(src, dst), Outcome::unreadable) << name;
        EXPECT_FALSE(QFileInfo::exists(dst)) << name;
        // The size is compared with what was written, to show that a failed call didn't touch the
        // source.
        EXPECT_EQ(QFileInfo(src).size(), bytes.size()) << name;
        EXPECT_FALSE(ImageCutout::mustKeepOriginal(src)) << name;
    }
    EXPECT_EQ(ImageCutout::cutoutOutcome(dir.filePath(QStringLiteral("missing.png")),
                                         dir.filePath(QStringLiteral("cut.png"))),
              Outcome::unreadable);

    const QString src = dir.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(writeFile(src, good));
    EXPECT_EQ(ImageCutout::cutoutOutcome(src, dir.filePath(QStringLiteral("no/such/folder/cut.png"))),
              Outcome::saveFailed);
    // Missing parent folders aren't created on the way to the failure.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
    EXPECT_EQ(ImageCutout::cutoutOutcome(src, dir.path()), Outcome::saveFailed); // a folder, not a file
}

// Same file, same PNG: across runs and across threads cutting out at the same time.
TEST(ImageCutout, Deterministic) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("scene.jpg"));
    ASSERT_TRUE(
        writeFile(src, jpeg(makeScene({720, 480}, Background::radialGradient, Shape::twoObjects).picture)));
    const QString first = dir.filePath(QStringLiteral("first.png"));
    ASSERT_EQ(ImageCutout::cutoutOutcome(src, first), Outcome::ok);
    const QByteArray expected = fileHash(first);

    std::vector<std::thread> threads;
    // Starts out as a failure value, so a thread that stored nothing would be noticed. Each thread
    // writes only its own element and its own file, which is why no lock is needed.
    std::vector<Outcome> outcomes(4, Outcome::unreadable);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            outcomes[size_t(i)] =
                ImageCutout::cutoutOutcome(src, dir.filePath(QStringLiteral("t%1.png").arg(i)));
        });
    // All threads must be joined before the outcomes and files are read.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outcomes[size_t(i)], Outcome::ok);
        EXPECT_EQ(fileHash(dir.filePath(QStringLiteral("t%1.png").arg(i))), expected) << i;
    }
}

// What the output carries besides the subject: upright pixels, the source's transparency, no text.
TEST(ImageCutout, OutputForm) {
    QTemporaryDir dir;
    const Scene scene = makeScene({400, 300}, Background::white, Shape::touchesEdge);
    const QRect bounds = shapeBounds(scene.shape);

    // Stored turned a quarter to the left with orientation 6 (turn right to view): the cut-out is upright.
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    // At 400 × 300 the figure is about 120 wide and 210 high when upright. If the orientation tag
    // were ignored the cut-out would be about 210 × 120, and the size checks below would fail.
    ASSERT_TRUE(writeFile(turned, jpeg(scene.picture.transformed(QTransform().rotate(-90)))));
    writeExif(turned, {{"Exif.Image.Orientation", QStringLiteral("6")}});
    const QString upright = dir.filePath(QStringLiteral("upright.png"));
    ASSERT_EQ(ImageCutout::cutoutOutcome(turned, upright), Outcome::ok);
    const QImage cut = readPng(upright);
    EXPECT_NEAR(cut.width(), bounds.width(), 6);
    EXPECT_NEAR(cut.height(), bounds.height(), 6);
    EXPECT_EQ(qAlpha(cut.pixel(0, 0)), 0);                                // the figure's rounded top corners
    EXPECT_EQ(qAlpha(cut.pixel(cut.width() / 2, cut.height() - 1)), 255); // cut off by the bottom edge

    // A picture that is already a cut-out: its transparent part stays transparent; text chunks are
    // not carried into the output.
    QImage alpha(300, 200, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(20, 160, 90));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(150, 100), 60, 60);
    }
    const QString src = dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(
        writeFile(src, pngWithChunks(alpha, {tEXt("parameters", "Steps: 20"), tEXt("Comment", "x")})));
    const QString dst = dir.filePath(QStringLiteral("cut.png"));
    ASSERT_EQ(ImageCutout::cutoutOutcome(src, dst), Outcome::ok);
    const QImage again = readPng(dst);
    // The ellipse has a radius of 60, so the cut-out should measure 120 each way, give or take the
    // soft edge.
    EXPECT_NEAR(again.width(), 120, 4);
    EXPECT_NEAR(again.height(), 120, 4);
    EXPECT_EQ(qAlpha(again.pixel(0, 0)), 0);
    // PNG is lossless and the centre is far from any soft edge, so the colour must match exactly.
    EXPECT_EQ(again.pixel(again.width() / 2, again.height() / 2), qRgba(20, 160, 90, 255));
    QFile out(dst);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ImportService::pngTextChunks(out.readAll()).isEmpty());
}

// An image above the pixel budget is cut out of a reduced decode: the PNG is smaller, the subject the same.
TEST(ImageCutout, LargeImageWithinBudget) {
    QTemporaryDir dir;
    const Scene scene = makeScene({800, 600}, Background::linearGradient, Shape::disc);
    const QString src = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(writeFile(src, png(scene.picture)));
    const QString dst = dir.filePath(QStringLiteral("cut.png"));
    // The picture has 480,000 pixels against a budget of 120,000, so each side is halved. The
    // disc, 352 across in the scene, should come out about 176 wide.
    ASSERT_EQ(ImageCutout::cutoutOutcome(src, dst, 120'000), Outcome::ok); // a quarter of the pixels
    const QImage cut = readPng(dst);
    const QRect bounds = shapeBounds(scene.shape);
    EXPECT_NEAR(cut.width(), bounds.width() / 2.0, 4);
    EXPECT_NEAR(cut.height(), bounds.height() / 2.0, 4);
    EXPECT_EQ(qAlpha(cut.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(cut.pixel(cut.width() / 2, cut.height() / 2)), 255);
}

namespace {

// A 4 × 4 greyscale TIFF written by hand, with the Photoshop layer tag (37724) in its directory or not.
QByteArray handMadeTiff(bool photoshopLayers) {
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    std::vector<Entry> entries{{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                               {273, 4, 1, 0}, {277, 3, 1, 1}, {278, 3, 1, 4}, {279, 4, 1, 16}};
    if (photoshopLayers) entries.push_back({37724, 7, 4, 0x4D494238});
    // The pixels follow the 8-byte header, the entry count, 12 bytes for each entry and the 4-byte
    // link to a next directory: 122 with nine entries, 134 with ten.
    const quint32 dataOffset = 8 + 2 + 12 * quint32(entries.size()) + 4;
    // Entry 5 (tag 273) holds the offset of the pixels, which is known only once the entries are
    // counted. The optional tag is appended at the end, so this index stays right and the tags
    // stay in ascending order, as TIFF requires.
    entries[5].value = dataOffset;
    // The length is given because the header contains zero bytes. Its last four bytes say that the
    // directory starts at offset 8.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto put16 = [&](quint16 v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)), put16(quint16(v >> 16)); };
    put16(quint16(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value); // a SHORT sits in the low bytes, which come first in little-endian order
    }
    // Zero means that no further directory follows.
    put32(0);
    for (int i = 0; i < 16; ++i)
        tiff.append(char(i * 16));
    return tiff;
}

QByteArray jpegWithXmpNamespace(const QByteArray& namespaceUri) {
    const QByteArray text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:Description xmlns:aux=\"" +
                            namespaceUri + "\"/></x:xmpmeta>";
    QByteArray segment("\xFF\xFE", 2);
    // A JPEG segment's length is stored high byte first and counts its own two bytes, hence the +
    // 2.
    segment.append(char((text.size() + 2) >> 8)).append(char((text.size() + 2) & 0xFF)).append(text);
    QByteArray bytes = jpeg(solid(16, 16, Qt::blue));
    // Position 2 is just behind the start-of-image marker, the first place where a segment may
    // stand.
    return bytes.insert(2, segment);
}

} // namespace

// Animations, layered documents and pictures with depth, matte or gain map namespaces must be
// kept; plain stills, text and missing files need not be. Most positive cases have a plain
// counterpart, such as one GIF frame against two, so that the deciding feature is what is tested
// and not the format.
TEST(ImageCutout, MustKeepOriginal) {
    const std::vector<std::tuple<const char*, QByteArray, bool>> cases{
        {"plain.jpg", jpeg(solid(16, 16, Qt::blue)), false},
        {"plain.png", png(solid(16, 16, Qt::blue)), false},
        {"still.gif", gif(1), false},
        {"animated.gif", gif(2), true},
        {"animated.png", animatedPng(), true},
        {"document.PSD", png(solid(16, 16, Qt::blue)), true}, // by extension, whatever the bytes
        {"layered.tif", handMadeTiff(true), true},
        {"flat.tif", handMadeTiff(false), false},
        {"depth.jpg", jpegWithXmpNamespace("http://ns.apple.com/depthData/"), true},
        {"matte.jpg", jpegWithXmpNamespace("urn:com:apple:photo:2018:aux:portraiteffectsmatte"), true},
        {"gainmap.jpg", jpegWithXmpNamespace("urn:com:apple:photo:2020:aux:hdrgainmap"), true},
        {"isogainmap.jpg", jpegWithXmpNamespace("http://ns.adobe.com/hdr-gain-map/1.0/"), true},
        {"notes.txt", "not an image", false},
    };
    QTemporaryDir dir;
    for (const auto& [name, bytes, keep] : cases) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_EQ(ImageCutout::mustKeepOriginal(path), keep) << name;
    }
    EXPECT_FALSE(ImageCutout::mustKeepOriginal(dir.filePath(QStringLiteral("missing.png"))));
}
