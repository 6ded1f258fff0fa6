// The exported board looks like the canvas: one painter draws both, so a PNG export of a board with
// every kind matches the canvas shown at the export's zoom, pixel for pixel where it can be compared.
#include "CanvasWidgetFixture.h"

#include "canvas/CanvasImageCache.h"
#include "canvas/CanvasPainter.h"
#include "canvas/CanvasTextCache.h"
#include "store/StoreItemSelection.h"

#include <QImageReader>
#include <QPainter>

namespace ostrel::test {
namespace {

// Each card's thumbnail: a different gradient, so a card drawn in the wrong place or scaled wrongly shows.
void writeThumbnail(const QString& path, int seed) {
    // The seed shifts all three channels: pixel (0, 0) is (0, 0, 0) for seed 0 and (70, 40, 90)
    // for seed 1.
    QImage thumb(96, 72, QImage::Format_RGB32);
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            thumb.setPixel(x, y, qRgb((x * 2 + seed * 70) % 256, (y * 3 + seed * 40) % 256, (x + y + seed * 90) % 256));
    ASSERT_TRUE(thumb.save(path, "PNG"));
}

struct Difference {
    // Pixels of the page that also lie in the other image; those outside it are left out of both
    // counts, so a caller has to check this number before relying on differing.
    qint64 compared = 0;
    qint64 differing = 0; // a channel off by more than the tolerance
    QPoint first{-1, -1};
};

// Compares `exported` with the part of `shown` where the page lies, `offset` being the page's corner in
// `shown`.
Difference compare(const QImage& exported, const QImage& shown, QPoint offset, int tolerance) {
    Difference d;
    const QImage a = exported.convertToFormat(QImage::Format_RGB32);
    const QImage b = shown.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QPoint at(x + offset.x(), y + offset.y());
            if (!b.rect().contains(at)) continue;
            ++d.compared;
            const QRgb p = a.pixel(x, y), q = b.pixel(at);
            // The bound is per channel and inclusive: at tolerance 24, red 100 against 124 passes
            // and 100 against 125 counts.
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance) {
                // The old count is tested, so first keeps the earliest differing pixel in row
                // order, in the page's coordinates.
                if (d.differing++ == 0) d.first = QPoint(x, y);
            }
        }
    return d;
}

TEST_F(CanvasWidgetTest, APngExportOfEveryKindMatchesTheCanvasShownAtTheExportZoom) {
    const QStringList members{QStringLiteral("a"), QStringLiteral("b")};
    for (int i = 0; i < members.size(); ++i) {
        const QString folder = root() + QStringLiteral("/assets/") + members[i];
        ASSERT_TRUE(QDir().mkpath(folder));
        writeThumbnail(folder + QStringLiteral("/thumbnail.png"), i);
    }
    showBoard(members);
    // SQL writes to the table go around the canvas model, which takes up these places at the
    // reload below.
    exec(QStringLiteral("UPDATE canvasItem SET x = 0, y = 0, w = 96, h = 72 WHERE assetId = 'a'"));
    exec(QStringLiteral("UPDATE canvasItem SET x = 110, y = 0, w = 48, h = 36 WHERE assetId = 'b'"));
    addElement(CanvasElementKind::frame, -10, -30, 180, 120, QStringLiteral("Picks"));
    addElement(CanvasElementKind::note, 180, 0, 120, 70, QStringLiteral("A paragraph about the pier at dawn"));
    const QString swatch = addElement(CanvasElementKind::swatch, 310, 0, 60, 60);
    store->boards().setElementColor(swatch, QStringLiteral("3B6EF5"));
    addElement(CanvasElementKind::link, 0, 100, 150, 36, QStringLiteral("example.com/piers"));
    addElement(CanvasElementKind::todo, 160, 90, 140, 60, QStringLiteral("Shots"),
               BoardPayloads::encodeTodo({{QStringLiteral("a"), QStringLiteral("Pier"), true},
                                          {QStringLiteral("b"), QStringLiteral("Gulls"), false}}));
    addElement(CanvasElementKind::subboard, 310, 80, 110, 70, QStringLiteral("More"));
    addElement(CanvasElementKind::connector, 100, 40, 80, 20);
    Stroke stroke;
    for (int i = 0; i <= 60; ++i)
        stroke.pts.push_back({i / 60.0, 0.5 + 0.5 * std::sin(i * 0.2)});
    addElement(CanvasElementKind::drawing, 20, 160, 200, 40, {}, BoardPayloads::encodeStroke(stroke));
    canvasModel().reload();
    canvasModel().clearSelection();

    // The export's zoom for this small board is 2; the canvas is shown at it, its text settled.
    const QRectF box = canvasModel().contentBBox();
    const double zoom = BoardExport::pngZoom(box.width(), box.height(), BoardExport::margin, 1);
    ASSERT_EQ(zoom, 2);
    store->boards().bridge().setZoom(zoom);
    // Puts the content's corner 60 points inside the viewport, which leaves room for the page's
    // margin around it; with too little, part of the page would lie off the canvas and go
    // uncompared.
    canvasModel().setScrollOrigin(CanvasSpace::docPoint(box.topLeft(), zoom) - QPointF(60, 60));
    auto shown = [&] { return view().viewport()->grab().toImage(); };
    (void)shown();
    // Text is only scaled from its kept layout while the zoom counts as moving, so a canvas taken
    // in that state could not be held against the page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            (void)shown();
            view().imageCache().settle();
            return !view().textCache().zooming();
        },
        3000));
    // Card images arrive from the thumbnail cache's workers.
    QImage canvas;
    // Card a covers (0, 0) to (96, 72), so its centre is (48, 36); while that pixel has the plain
    // surface colour its picture has not arrived. Each try paints again, which lets the canvas
    // pick up images that came in since.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            canvas = shown();
            const QPoint inside = canvasModel().toViewport(QPointF(48, 36)).toPoint();
            return canvas.pixelColor(inside) != Palette::light().surface;
        },
        5000));
    // The probe above watches card a alone. This pause and another settle give card b's picture
    // time as well before the final grab.
    QTest::qWait(50);
    view().imageCache().settle();
    canvas = shown();

    canvasModel().setExportWaitScale(0);
    const QString png = dir.filePath(QStringLiteral("board.png"));
    canvasModel().setSavePanel([&](const QString&, bool, std::function<void(std::optional<QString>)> done) { done(png); });
    canvasModel().exportBoard(false);
    // The export ends after exportBoard returns, so the toast is the sign that the file can be
    // read.
    ASSERT_TRUE(waitFor([&] { return toast().startsWith(QStringLiteral("Exported")); }, 60000)) << qPrintable(toast());
    const QImage exported = QImageReader(png).read();
    // A box 430 wide gives 430 × 2 + 80 = 940 pixels; the 80 is the margin of both sides, and a
    // part pixel rounds up. A file that could not be read gives a null image and fails here too.
    ASSERT_EQ(exported.size(), QSize(int(std::ceil(box.width() * zoom + 80)), int(std::ceil(box.height() * zoom + 80))));

    // The page's canvas (0, 0) lies at the margin less the box's corner; on the canvas at scrollRep.
    const QPointF pageOrigin = QPointF(BoardExport::margin, BoardExport::margin) - box.topLeft() * zoom;
    const QPoint offset = (canvasModel().scrollRep() - pageOrigin).toPoint();
    // toPoint rounds, so comparing with the unrounded difference shows whether a fraction was
    // lost.
    ASSERT_EQ(QPointF(offset), canvasModel().scrollRep() - pageOrigin) << "whole points, so pixels line up";
    const Difference d = compare(exported, canvas, offset, 24);
    EXPECT_EQ(d.compared, qint64(exported.width()) * exported.height()) << "the whole page lies on the canvas";
    // At most one pixel in 500 may differ: 500,000 compared allow 1,000.
    EXPECT_LE(d.differing, d.compared / 500) << "first at " << d.first.x() << "," << d.first.y();
}

TEST_F(CanvasWidgetTest, ChoosingAnotherCollectionDuringAnExportSaysWhyNoSavePanelCame) {
    showBoard({QStringLiteral("a"), QStringLiteral("b")});
    const QString other = QStringLiteral("C0000000-0000-0000-0000-000000000002");
    addFolder(other, QStringLiteral("Other"));
    store->reloadAll();
    bool panel = false;
    canvasModel().setSavePanel([&](const QString&, bool, std::function<void(std::optional<QString>)> done) {
        panel = true;
        done(std::nullopt);
    });
    canvasModel().exportBoard(false); // its render waits a moment before the save panel
    // This has to follow with no event loop run in between, so that the selection changes while
    // the export is still waiting.
    store->setSelection(Sel::folder(other));
    EXPECT_TRUE(waitFor([&] { return toast() == QStringLiteral("Export canceled — the board changed"); }, 5000))
        << qPrintable(toast());
    // Checked after the toast, when the export has been given up; before it, false would prove
    // nothing.
    EXPECT_FALSE(panel);
}

TEST(CanvasPainter, AScenePaintedTwiceWithTheSameLooksGivesTheSamePixelsAndThePaletteShows) {
    BoardScene scene;
    scene.background = QStringLiteral("dots");
    CanvasElement note;
    note.id = QStringLiteral("n");
    note.kind = QStringLiteral("note");
    note.text = QStringLiteral("Dawn");
    note.x = 10, note.y = 10, note.w = 100, note.h = 60;
    scene.elements.push_back(note);
    // Image and text cache are new on each call, so equal pixels come from the scene and palette
    // and not from something kept.
    auto render = [&](const Palette& palette) {
        QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        CanvasTextCache texts;
        // At zoom 1 with the origin at (20, 20) the note covers (30, 30) to (130, 90), so (5, 5)
        // below samples the ground and (80, 70) the note.
        CanvasPainter(palette, texts, 1, QPointF(20, 20), 1).paintScene(p, scene, QRectF(0, 0, 200, 120));
        return image;
    };
    const QImage light = render(Palette::light());
    EXPECT_EQ(render(Palette::light()), light);
    const QImage dark = render(Palette::dark());
    EXPECT_EQ(light.pixelColor(5, 5), Palette::light().ground) << "the ground fills the area";
    EXPECT_EQ(dark.pixelColor(5, 5), Palette::dark().ground);
    EXPECT_EQ(light.pixelColor(80, 70), QColor(0xFF, 0xF3, 0xC4)) << "the note's paper is the same in both schemes";
    EXPECT_EQ(dark.pixelColor(80, 70), QColor(0xFF, 0xF3, 0xC4));
}

} // namespace
} // namespace ostrel::test
