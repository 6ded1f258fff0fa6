// What the canvas keeps between frames (card image levels, text layouts) and the card menu's live
// folder entries.
#include "CanvasWidgetFixture.h"

#include "canvas/CanvasImageCache.h"
#include "canvas/CanvasTextCache.h"
#include "store/LiveFolderActions.h"
#include "store/StoreItemSelection.h"
#include "ui/ThumbCache.h"

#include <QDir>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

namespace ostrel::test {
namespace {

TEST(CanvasImageCache, LevelsArePowersOfTwoAtOrAboveTheSizeShownAndNeverLargerThanTheThumbnail) {
    struct Case {
        double pixels;
        int level;
    };
    for (const Case& c : {Case{0, 16}, Case{-5, 16}, Case{16, 16}, Case{16.5, 32}, Case{48, 64}, Case{64, 64},
                          Case{65, 128}, Case{1000, 1024}, Case{5000, 1024}, Case{qQNaN(), 16}})
        EXPECT_EQ(CanvasImageCache::levelFor(c.pixels), c.level) << c.pixels;

    CanvasImageCache cache;
    QImage thumb(400, 300, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    // Shown larger than the thumbnail: the thumbnail itself, kept as that level without scaling.
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 500).size(), thumb.size());
    cache.settle();
    EXPECT_EQ(cache.levelsHeld(), 1);
    // Shown 50 pixels wide: the thumbnail until the 64 level is made off this thread, then the level.
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 50).size(), thumb.size());
    cache.settle();
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 50).size(), QSize(64, 48));
    // Shown at 20 pixels, the 64 level stands in while the 32 one is made.
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 20).size(), QSize(64, 48));
    cache.settle();
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 20).size(), QSize(32, 24));
    EXPECT_EQ(cache.image(QStringLiteral("a"), QImage(), 20).isNull(), true);
}

TEST(CanvasImageCache, TheByteCapDropsTheLeastRecentlyDrawnLevelsFirst) {
    QImage thumb(512, 512, QImage::Format_RGB32);
    thumb.fill(Qt::gray);
    const qint64 level = 256 * 256 * 4;
    CanvasImageCache cache(4 * level);
    for (const char* key : {"a", "b", "c"}) {
        cache.image(QString::fromLatin1(key), thumb, 200);
        cache.settle();
    }
    cache.image(QStringLiteral("a"), thumb, 200); // drawn again: now the most recent
    for (const char* key : {"d", "e"}) {
        cache.image(QString::fromLatin1(key), thumb, 200);
        cache.settle();
    }
    EXPECT_LE(cache.bytes(), cache.byteCap());
    EXPECT_EQ(cache.image(QStringLiteral("a"), thumb, 200).size(), QSize(256, 256)) << "kept: drawn lately";
    EXPECT_EQ(cache.image(QStringLiteral("b"), thumb, 200).size(), thumb.size()) << "dropped: drawn first";
}

TEST(CanvasImageCache, APictureNotAtHandIsReadAtTheLevelShownAndAskedForAgainOnceDropped) {
    QImage thumb(600, 450, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    // The shared thumbnail cache holds nothing (it dropped everything); the files read as `thumb`.
    CanvasImageCache cache(qint64(128 * 96 * 4) * 3 / 2);
    cache.setSources([](const QString&) { return std::optional<QImage>(); },
                     [&](const QString& path) { return path == QLatin1String("missing.png") ? QImage() : thumb; });
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    EXPECT_TRUE(cache.image(a, QStringLiteral("a.png"), 100).isNull()) << "nothing at hand yet";
    cache.settle();
    EXPECT_EQ(cache.image(a, QStringLiteral("a.png"), 100).size(), QSize(128, 96));
    EXPECT_EQ(cache.filesRead(), 1);
    // A smaller level is made from the larger one held, without reading the file again.
    (void)cache.image(a, QStringLiteral("a.png"), 30);
    cache.settle();
    EXPECT_EQ(cache.image(a, QStringLiteral("a.png"), 30).size(), QSize(32, 24));
    EXPECT_EQ(cache.filesRead(), 1);
    // Another card fills the cap: the first one's levels go, and drawing it again reads its file again.
    (void)cache.image(b, QStringLiteral("b.png"), 100);
    cache.settle();
    EXPECT_EQ(cache.image(b, QStringLiteral("b.png"), 100).size(), QSize(128, 96));
    EXPECT_LT(cache.held(a, 100).width(), 128) << "the first card's level was dropped";
    (void)cache.image(a, QStringLiteral("a.png"), 100);
    cache.settle();
    EXPECT_EQ(cache.image(a, QStringLiteral("a.png"), 100).size(), QSize(128, 96));
    EXPECT_EQ(cache.filesRead(), 3);
    // Work for a card that left the screen before it started is dropped; drawn again, it is asked again.
    (void)cache.image(QStringLiteral("c"), QStringLiteral("c.png"), 100);
    cache.beginFrame();
    cache.beginFrame();
    cache.settle();
    EXPECT_EQ(cache.filesRead(), 3);
    (void)cache.image(QStringLiteral("c"), QStringLiteral("c.png"), 100);
    cache.settle();
    EXPECT_EQ(cache.filesRead(), 4);
    EXPECT_EQ(cache.image(QStringLiteral("c"), QStringLiteral("c.png"), 100).size(), QSize(128, 96));
    // A file that can't be read is not read again on every frame.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(cache.image(QStringLiteral("m"), QStringLiteral("missing.png"), 100).isNull());
        cache.settle();
    }
    EXPECT_EQ(cache.filesRead(), 5);
}

TEST(CanvasTextCache, TextIsLaidOutOnceScaledWhileZoomingAndLaidOutAgainWhenTheZoomSettles) {
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    CanvasTextCache texts;
    const QString note = QStringLiteral("A paragraph of notes about the harbour series at dawn");
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    texts.draw(p, QStringLiteral("n:note"), QRectF(10, 10, 120, 200), flags, note);
    texts.draw(p, QStringLiteral("n:note"), QRectF(50, 80, 120, 200), flags, note); // moved: the same layout
    EXPECT_EQ(texts.layoutsMade(), 1);
    texts.setZooming(true);
    texts.draw(p, QStringLiteral("n:note"), QRectF(10, 10, 180, 300), flags, note);
    EXPECT_EQ(texts.layoutsMade(), 1) << "scaled while the zoom moves";
    texts.setZooming(false);
    texts.draw(p, QStringLiteral("n:note"), QRectF(10, 10, 180, 300), flags, note);
    EXPECT_EQ(texts.layoutsMade(), 2);
    // A changed text or font is laid out at once, zooming or not.
    texts.setZooming(true);
    texts.draw(p, QStringLiteral("n:note"), QRectF(10, 10, 180, 300), flags, note + QStringLiteral("!"));
    EXPECT_EQ(texts.layoutsMade(), 3);
    p.end();
    // Something was drawn within the box.
    bool inked = false;
    for (int y = 10; y < 60 && !inked; ++y)
        for (int x = 10; x < 190 && !inked; ++x)
            inked = image.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_TRUE(inked);
}

TEST(CanvasTextCache, TextStaysInsideItsBoxAtEveryZoom) {
    // The boxes of a small element at 50 %: a to-do entry, a swatch's label, a link, a note; each text far
    // too long for its box, at scale 1 and scaled while the zoom moves.
    struct Case {
        const char* what;
        int flags;
        QString text;
    };
    const QString word = QStringLiteral("Supercalifragilisticexpialidocious-harbour-series");
    const Case cases[] = {
        {"single line", Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
         QStringLiteral("Call the printer about ") + word},
        {"a word wider than the box", Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
         QStringLiteral("Dawn ") + word},
        {"an address broken anywhere", Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWrapAnywhere,
         QStringLiteral("https://example.org/") + word + word},
        {"lines below the box", Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
         QStringLiteral("warmer light in the second row ").repeated(20)},
    };
    const QRect box(40, 30, 70, 24);
    for (const Case& c : cases)
        for (bool zooming : {false, true}) {
            CanvasTextCache texts;
            QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setPen(Qt::black);
            // First laid out for a larger box; then drawn in the small one, scaled from that layout while
            // the zoom moves.
            {
                QImage scratch(image.size(), image.format());
                QPainter first(&scratch);
                texts.draw(first, QStringLiteral("e"), QRectF(box).adjusted(0, 0, 20, 10), c.flags, c.text);
            }
            texts.setZooming(zooming);
            texts.draw(p, QStringLiteral("e"), box, c.flags, c.text);
            p.end();
            int outside = 0, inside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) != QColor(Qt::white))
                        ++(box.adjusted(-1, -1, 1, 1).contains(x, y) ? inside : outside);
            EXPECT_EQ(outside, 0) << c.what << (zooming ? " while zooming" : "");
            EXPECT_GT(inside, 0) << c.what << (zooming ? " while zooming" : "");
        }
}

TEST(CanvasTextCache, ALineTheBoxWouldCutThroughIsLeftOut) {
    // A box one and a half lines tall: the first line shows whole, nothing of the second.
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    const QFontMetricsF metrics(p.font());
    const QRectF box(20, 20, 120, std::floor(metrics.lineSpacing() * 1.5));
    CanvasTextCache texts;
    texts.draw(p, QStringLiteral("n"), box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Warmer light in the second row, the pier at dawn and boats in the fog"));
    p.end();
    auto inkInRows = [&](int from, int to) {
        int ink = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
        return ink;
    };
    EXPECT_GT(inkInRows(int(box.top()), int(box.top() + metrics.height())), 0);
    EXPECT_EQ(inkInRows(int(std::ceil(box.top() + metrics.height())) + 1, image.height()), 0);
}

TEST_F(CanvasWidgetTest, ACardKeepsItsPictureAfterTheSharedThumbnailCacheDropsIt) {
    const QString folder = root() + QStringLiteral("/assets/a");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage thumb(600, 450, QImage::Format_RGB32);
    thumb.fill(QColor(0x20, 0x60, 0x90));
    ASSERT_TRUE(thumb.save(folder + QStringLiteral("/thumbnail.png")));
    showBoard({QStringLiteral("a")});
    const QString card = canvasModel().order().front();
    auto pictured = [&] {
        view().imageCache().settle();
        const QImage shown = view().viewport()->grab().toImage();
        return shown.pixelColor(at(canvasModel().cardRect(card).center())) == QColor(0x20, 0x60, 0x90);
    };
    ASSERT_TRUE(QTest::qWaitFor(pictured, 5000));
    // The shared cache lets go of every thumbnail (a large board, another view): the card keeps its
    // picture, and at another zoom it gets the level it needs from what the canvas keeps.
    ThumbCache::shared().removeAll();
    EXPECT_TRUE(pictured());
    store->boards().bridge().setZoom(0.5);
    EXPECT_TRUE(QTest::qWaitFor(pictured, 5000));
    view().imageCache().settle();
    EXPECT_EQ(view().imageCache().held(ThumbCache::key(folder + QStringLiteral("/thumbnail.png"),
                                                       canvasModel().assetsByID().value(card)->contentHash.hex()),
                                       60)
                  .width(),
              128)
        << "the level for a card 68 pixels across";
}

class RecordingLiveFolders : public LiveFolderActions {
public:
    QStringList calls;
    void addLiveFolder() override {}
    void requestRemoveLiveFolder(const QString&) override {}
    void relocateLiveFolder(const QString&) override {}
    void useThisDrive(const QString&) override {}
    void refreshLiveFolders() override {}
    void relinkAsset(const QString& id) override { calls.append(QStringLiteral("relink ") + id); }
    void copyIntoLibrary(const QStringList& ids) override {
        calls.append(QStringLiteral("copy ") + ids.join(u','));
    }
    bool isPausedHere(const QString&) const override { return false; }
    bool driveChanged(const QString&) const override { return false; }
};

TEST_F(CanvasWidgetTest, TheCardMenuRelinksAndCopiesLiveFolderItemsThroughTheLiveFolders) {
    showBoard({QStringLiteral("a"), QStringLiteral("b")});
    exec(QStringLiteral("UPDATE asset SET storage = 'referenced', missing = 1"));
    store->reloadAll();
    canvasModel().refreshAssets();
    const QString first = cardIdAt(40), second = cardIdAt(230);
    auto action = [&](const QString& id, const QString& title) -> QAction* {
        auto* menu = new QMenu(&view());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        view().fillCardMenu(*menu, id);
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    };
    // Without the live folders installed the entries show, disabled.
    ASSERT_NE(action(first, QStringLiteral("Relink…")), nullptr);
    EXPECT_FALSE(action(first, QStringLiteral("Relink…"))->isEnabled());
    EXPECT_FALSE(action(first, QStringLiteral("Copy into Library"))->isEnabled());
    RecordingLiveFolders live;
    store->setLiveFolderActions(&live);
    QAction* relink = action(first, QStringLiteral("Relink…"));
    ASSERT_TRUE(relink && relink->isEnabled());
    relink->trigger();
    // Two selected: no relink, and the copy takes both.
    store->itemSelection().setSelectedIDs({first, second});
    EXPECT_EQ(action(first, QStringLiteral("Relink…")), nullptr);
    QAction* copy = action(first, QStringLiteral("Copy into Library"));
    ASSERT_TRUE(copy && copy->isEnabled());
    copy->trigger();
    store->setLiveFolderActions(nullptr);
    ASSERT_EQ(live.calls.size(), 2);
    EXPECT_EQ(live.calls[0], QStringLiteral("relink ") + first);
    EXPECT_TRUE(live.calls[1] == QStringLiteral("copy ") + first + u',' + second ||
                live.calls[1] == QStringLiteral("copy ") + second + u',' + first);
}

} // namespace
} // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST_F(CanvasWidgetTest, AWheelZoomDrawsKeptImagesWhileItMovesAndTheExactBoardOnceItSettles) {
    showBoard({});
    addElement(CanvasElementKind::note, 40, 40, 220, 150, QStringLiteral("A paragraph about the pier at dawn"));
    addElement(CanvasElementKind::todo, 300, 40, 220, 90, {},
               BoardPayloads::encodeTodo({{QStringLiteral("a"), QStringLiteral("First"), true}}));
    Stroke stroke;
    for (int i = 0; i < 400; ++i)
        stroke.pts.push_back({0.5 + 0.5 * std::cos(i * 0.05), 0.5 + 0.5 * std::sin(i * 0.07)});
    addElement(CanvasElementKind::drawing, 40, 260, 200, 150, {}, BoardPayloads::encodeStroke(stroke));
    const QPoint pointer = at({200, 200});
    auto picture = [&] { return view().viewport()->grab().toImage(); };
    (void)picture();
    // Steps of one gesture: each is drawn, the text from its kept layout.
    const int laidOut = view().textCache().layoutsMade();
    for (int step = 0; step < 4; ++step) {
        wheel(pointer, 120, Qt::ControlModifier);
        (void)picture();
    }
    EXPECT_TRUE(view().textCache().zooming());
    EXPECT_EQ(view().textCache().layoutsMade(), laidOut) << "no layout is redone while the zoom moves";
    const QImage moving = picture();
    // Settled: the text is laid out again at its point size and the kept images are dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view().textCache().zooming(); }, 2000));
    const QImage settled = picture();
    EXPECT_GT(view().textCache().layoutsMade(), laidOut);
    EXPECT_NE(settled, moving) << "the moving steps drew scaled images";
}

} // namespace
} // namespace ostrel::test
