#include "previews/PreviewController.h"
#include "previews/PreviewFixtures.h"
#include "previews/PreviewPane.h"
#include "previews/PreviewRules.h"
#include "previews/PreviewTestFiles.h"
#include "previews/RichViews.h"
#include "previews/SceneView3D.h"
#include "previews/StillImageDecode.h"

#include "platform/SerialQueue.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "support/WaitUntil.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    return waitUntil(done, timeoutMs);
}

template <class View>
View* routed(PreviewPane* pane) {
    if (!pane || !pane->media()) return nullptr;
    if (auto* view = dynamic_cast<View*>(pane->media())) return view;
    for (QWidget* child : pane->media()->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<View*>(child)) return view;
    return nullptr;
}

// The fixture library is made once: importing a movie and rendering thumbnails takes a moment.
class PreviewWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library = new PreviewLibrary;
        ASSERT_TRUE(library->open());
        ASSERT_EQ(library->ids.size(), 12u);
    }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    void SetUp() override {
        store().display().setPreviewAssetID(std::nullopt);
        store().setSearchText(QString());
        store().refreshDisplayed();
        ASSERT_TRUE(waitFor([] { return store().displayedAssets().size() == 12; }));
        main = std::make_unique<QWidget>();
        main->resize(800, 600);
        controller = std::make_unique<PreviewController>(store(), main.get());
    }
    void TearDown() override {
        store().display().setPreviewAssetID(std::nullopt);
        controller.reset();
    }
    static LibraryStore& store() { return *library->store; }

    void open(const QString& fileName) {
        const QString id = library->idOf(fileName);
        ASSERT_FALSE(id.isEmpty()) << fileName.toStdString();
        store().display().setPreviewShouldRaise(true);
        store().display().setPreviewAssetID(id);
    }
    PreviewPane* pane() const { return controller->pane(); }

    static PreviewLibrary* library;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<PreviewController> controller;
};

PreviewLibrary* PreviewWindowTest::library = nullptr;

} // namespace

TEST_F(PreviewWindowTest, EachKindOpensAtItsSizeInItsView) {
    struct Case {
        const char* file;
        std::function<bool(PreviewPane*)> shown; // the routed view, loaded
    };
    const Case cases[] = {
        {"Rotated photo.jpg",
         [](PreviewPane* p) {
             auto* view = routed<NativeImagePreview>(p);
             return view && view->state() == NativeImagePreview::State::shown;
         }},
        {"Spinning tiles.gif",
         [](PreviewPane* p) {
             auto* view = routed<AnimatedImageView>(p);
             return view && view->loaded() && view->frameCount() == 12;
         }},
        {"Blink.png",
         [](PreviewPane* p) {
             auto* view = routed<AnimatedImageView>(p);
             return view && view->loaded() && view->frameCount() == 4;
         }},
        {"Letter.pdf",
         [](PreviewPane* p) {
             auto* view = routed<PDFKindPreview>(p);
             return view && view->state() == PDFKindPreview::State::document && view->links().size() == 1;
         }},
        {"Clip.mp4", [](PreviewPane* p) { return routed<PreviewVideo>(p) != nullptr; }},
        {"Tone.wav", [](PreviewPane* p) { return routed<PreviewAudio>(p) != nullptr; }},
        {"Scene.gltf",
         [](PreviewPane* p) {
             auto* view = routed<SceneKitPreview>(p);
             return view && view->state() == SceneKitPreview::State::shown;
         }},
        {"Serif.ttf",
         [](PreviewPane* p) {
             auto* view = routed<PreviewFont>(p);
             return view && view->sample()->hasOwnFont();
         }},
        {"Example.url",
         [](PreviewPane* p) {
             auto* view = routed<BookmarkPreview>(p);
             return view && view->target()->text() == QStringLiteral("https://example.com/reading-list") &&
                    !view->openButton()->isHidden();
         }},
        {"Saved page.mhtml", [](PreviewPane* p) { return routed<UnpreviewableFile>(p) != nullptr; }},
        {"Notes.txt",
         [](PreviewPane* p) {
             auto* view = routed<FallbackPreview>(p);
             return view && view->textView() && view->textView()->toPlainText().startsWith("Shopping list");
         }},
        {"Model.usdz",
         [](PreviewPane* p) {
             auto* view = routed<SceneKitPreview>(p);
             return view && view->state() == SceneKitPreview::State::failed;
         }},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.file);
        open(name);
        ASSERT_TRUE(controller->window()) << c.file;
        EXPECT_TRUE(controller->window()->isVisible()) << c.file;
        const AssetPtr item = store().display().previewAsset();
        ASSERT_TRUE(item);
        EXPECT_EQ(controller->window()->windowTitle(), item->name);
        const QSizeF expected =
            PreviewRules::contentSize(item->kind, item->width, item->height, controller->availableBox());
        EXPECT_NEAR(controller->window()->width(), expected.width(), 1.0) << c.file;
        // The pane is at least 240 tall, so a tiny picture's window is too.
        EXPECT_NEAR(controller->window()->height(), std::max(expected.height(), 240.0), 1.0) << c.file;
        EXPECT_TRUE(waitFor([&] { return c.shown(pane()); })) << c.file;
    }
    // The photo is shown upright: its decode is taller than wide.
    const StillImageDecode::Decoded upright =
        StillImageDecode::image(library->dir.filePath(QStringLiteral("fixtures/Rotated photo.jpg")), 2880);
    EXPECT_EQ(upright.image.size(), QSize(600, 900));
}

TEST_F(PreviewWindowTest, ArrowsStepThroughTheDisplayedItemsAndEscapeCloses) {
    open(QStringLiteral("Rotated photo.jpg"));
    ASSERT_TRUE(waitFor([&] { return pane() && pane()->isVisible(); }));
    EXPECT_FALSE(pane()->previousButton()->isEnabled());
    EXPECT_TRUE(pane()->nextButton()->isEnabled());
    QTest::keyClick(pane(), Qt::Key_Left);
    EXPECT_EQ(store().previewAssetID(), library->ids[0]);
    for (size_t i = 1; i < library->ids.size(); ++i) {
        QTest::keyClick(pane(), Qt::Key_Right);
        EXPECT_EQ(store().previewAssetID(), library->ids[i]);
        EXPECT_EQ(store().selectedIDs(), QSet<QString>{library->ids[i]}); // stepping selects the item alone
    }
    QTest::keyClick(pane(), Qt::Key_Right); // the last item: nothing
    EXPECT_EQ(store().previewAssetID(), library->ids.back());
    EXPECT_FALSE(pane()->nextButton()->isEnabled());
    QTest::keyClick(pane(), Qt::Key_Escape);
    EXPECT_FALSE(store().previewAssetID());
    EXPECT_FALSE(controller->window()->isVisible());

    // Space closes too; the close button clears the previewed item.
    open(QStringLiteral("Notes.txt"));
    ASSERT_TRUE(controller->window()->isVisible());
    QTest::keyClick(pane(), Qt::Key_Space);
    EXPECT_FALSE(store().previewAssetID());
    open(QStringLiteral("Notes.txt"));
    controller->window()->close();
    EXPECT_FALSE(store().previewAssetID());
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(PreviewWindowTest, AnItemFilteredOutLeadsTheStepsAndAStaleLoadNeverShows) {
    store().setSearchText(QStringLiteral("Tone"));
    ASSERT_TRUE(waitFor([] { return store().displayedAssets().size() == 1; }));
    open(QStringLiteral("Letter.pdf"));
    ASSERT_TRUE(pane());
    EXPECT_FALSE(pane()->previousButton()->isEnabled());
    EXPECT_TRUE(pane()->nextButton()->isEnabled());
    QTest::keyClick(pane(), Qt::Key_Right);
    EXPECT_EQ(store().previewAssetID(), library->idOf(QStringLiteral("Tone.wav")));
    store().setSearchText(QString());
    ASSERT_TRUE(waitFor([] { return store().displayedAssets().size() == 12; }));

    // The photo's decode is superseded at once: the new item's view shows, the old result is dropped.
    open(QStringLiteral("Rotated photo.jpg"));
    open(QStringLiteral("Example.url"));
    ASSERT_TRUE(waitFor([&] {
        auto* view = routed<BookmarkPreview>(pane());
        return view && !view->openButton()->isHidden();
    }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(routed<NativeImagePreview>(pane()));
    EXPECT_TRUE(routed<BookmarkPreview>(pane()));
}

TEST_F(PreviewWindowTest, TheFontFieldKeepsArrowsAndSpaceWhileEditing) {
    open(QStringLiteral("Serif.ttf"));
    auto* font = routed<PreviewFont>(pane());
    ASSERT_TRUE(font);
    controller->window()->activateWindow();
    font->field()->setFocus();
    ASSERT_TRUE(waitFor([&] { return pane()->editingText(); }));
    const std::optional<QString> before = store().previewAssetID();
    QTest::keyClick(font->field(), Qt::Key_Right);
    QTest::keyClick(font->field(), Qt::Key_Space);
    EXPECT_EQ(store().previewAssetID(), before);
    EXPECT_TRUE(font->field()->text().endsWith(' '));
    // Size: whole points in the label.
    font->slider()->setValue(1234);
    EXPECT_EQ(font->sizeLabel()->text(), QStringLiteral("123pt"));
    font->slider()->setValue(font->slider()->minimum());
    EXPECT_EQ(font->sizeLabel()->text(), QStringLiteral("16pt"));
    font->field()->clear();
    EXPECT_GT(font->sample()->heightForWidth(400), 16); // a blank line keeps its height
    // Escape reaches the pane through the field and closes.
    QTest::keyClick(font->field(), Qt::Key_Escape);
    EXPECT_FALSE(store().previewAssetID());
}

TEST_F(PreviewWindowTest, SelectionMovesAnOpenPreviewWithoutRaisingAndAMissingItemCloses) {
    open(QStringLiteral("Notes.txt"));
    store().itemSelection().selectSingle(library->idOf(QStringLiteral("Tone.wav")));
    EXPECT_EQ(store().previewAssetID(), library->idOf(QStringLiteral("Tone.wav")));
    EXPECT_TRUE(store().previewShouldRaise()); // consumed and left true
    EXPECT_EQ(controller->window()->size(), QSize(560, 380));

    store().display().setPreviewAssetID(QStringLiteral("no-such-item"));
    EXPECT_FALSE(controller->window()->isVisible());
    ASSERT_TRUE(waitFor([] { return !store().previewAssetID(); }));

    // A newer id set before the deferred clear runs is left alone.
    store().display().setPreviewAssetID(QStringLiteral("no-such-item"));
    store().display().setPreviewAssetID(library->ids[0]);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(store().previewAssetID(), library->ids[0]);
}

TEST_F(PreviewWindowTest, PdfLinksAreHitWhereTheyAreDrawn) {
    open(QStringLiteral("Letter.pdf"));
    PDFKindPreview* pdf = nullptr;
    ASSERT_TRUE(waitFor([&] {
        pdf = routed<PDFKindPreview>(pane());
        return pdf && pdf->state() == PDFKindPreview::State::document;
    }));
    ASSERT_EQ(pdf->links().size(), 1u);
    EXPECT_EQ(pdf->links()[0].url, QStringLiteral("mailto:me@example.com"));
    // The link covers the page's points 20…220 across, 70…120 down from the top (of 320 × 200).
    QPdfView* view = pdf->pdfView();
    const QMargins m = view->documentMargins();
    const double scale = double(view->viewport()->width() - m.left() - m.right()) / 320.0;
    const QPoint onLink(m.left() + int(100 * scale), m.top() + int(95 * scale) - view->verticalScrollBar()->value());
    const QPoint offLink(m.left() + int(300 * scale), m.top() + int(20 * scale) - view->verticalScrollBar()->value());
    EXPECT_EQ(pdf->linkAddressAt(onLink), QStringLiteral("mailto:me@example.com"));
    EXPECT_EQ(pdf->linkAddressAt(offLink), QString());
}

TEST_F(PreviewWindowTest, ThePreviewCommandOpensTheSelection) {
    CommandRegistry registry;
    registry.declare({CommandId::previewSelected, QStringLiteral("Preview"), Qt::CTRL | Qt::Key_Y});
    installPreviewCommands(registry, store());
    EXPECT_TRUE(registry.isEnabled(CommandId::previewSelected)); // items displayed: the first one
    store().itemSelection().selectSingle(library->idOf(QStringLiteral("Example.url")));
    ASSERT_TRUE(registry.trigger(CommandId::previewSelected));
    EXPECT_EQ(store().previewAssetID(), library->idOf(QStringLiteral("Example.url")));
    EXPECT_TRUE(controller->window()->isVisible());
}

// Broken and hostile files end in the failure view or the fallback: never a crash, a stuck GUI thread
// or unbounded memory.
TEST(PreviewBadInput, LoadersRefuseHostileFiles) {
    QTemporaryDir dir;
    SerialQueue loads(QStringLiteral("test.preview-loads"));
    PreviewContext context;
    context.loads = &loads;

    const QString truncatedJpeg = writeFile(dir, "cut.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    EXPECT_TRUE(StillImageDecode::image(truncatedJpeg, 2880).image.isNull());
    const QString jpegAsFont = writeFile(dir, "font.ttf", QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(4000, 'x'));
    const QString loopingPdf = writeFile(dir, "loop.pdf", pdfWithLoopingPageTree());
    const QString corruptPdf = writeFile(dir, "bad.pdf", "%PDF-1.7\ngarbage");
    // A 2 GB link file (sparse) is not read.
    const QString hugeUrl = dir.filePath(QStringLiteral("huge.url"));
    {
        QFile file(hugeUrl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("URL=http://x/\n");
        ASSERT_TRUE(file.resize(qint64(2) * 1024 * 1024 * 1024));
    }
    EXPECT_EQ(PreviewRules::extractURL(hugeUrl), QString());

    PreviewFont font(jpegAsFont, context);
    PDFKindPreview looping(loopingPdf, {}, 0, 0, context);
    PDFKindPreview corrupt(corruptPdf, {}, 0, 0, context);
    NativeImagePreview still(truncatedJpeg, 0, 0, context);
    ASSERT_TRUE(waitFor([&] {
        const auto settled = [](PDFKindPreview::State s) {
            return s == PDFKindPreview::State::failed || s == PDFKindPreview::State::document;
        };
        return settled(looping.state()) && settled(corrupt.state()) &&
               still.state() == NativeImagePreview::State::failed;
    })) << int(looping.state()) << ' ' << int(corrupt.state()) << ' ' << int(still.state());
    EXPECT_EQ(corrupt.state(), PDFKindPreview::State::failed);
    loads.drain();
    QCoreApplication::processEvents();
    EXPECT_FALSE(font.sample()->hasOwnFont());
}
