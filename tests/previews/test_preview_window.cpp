#include "../import/Fixtures.h"
#include "import/ImportService.h"
#include "previews/PdfView.h"
#include "previews/PreviewController.h"
#include "previews/PreviewFixtures.h"
#include "previews/PreviewPane.h"
#include "previews/PreviewRules.h"
#include "previews/PreviewTestFiles.h"
#include "previews/RichViews.h"
#include "previews/SceneView3D.h"
#include "previews/StillImageDecode.h"
#include "session/LibrarySession.h"
#include "store/StoreImports.h"

#include "platform/ReaderPool.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemSelection.h"
#include "support/WaitUntil.h"
#include "ui/CommandIds.h"
#include "ui/CommandRegistry.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
             return view && view->state() == PDFKindPreview::State::document &&
                    view->documentView()->pageDrawn(0);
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
             // A short address on one line, not wrapped in a narrow column.
             return view && view->target()->text() == QStringLiteral("https://example.com/reading-list") &&
                    !view->openButton()->isHidden() &&
                    view->target()->height() < 2 * view->target()->fontMetrics().lineSpacing();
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

// Whichever part of the window has the focus (the font's size slider, a PDF page, the player's position
// bar), the arrows step and Escape closes; only a text field being edited keeps its keys.
TEST_F(PreviewWindowTest, ControlsAndPagesNeverTakeTheWindowsKeys) {
    // Each control is clicked a third of the way across, halfway down; the page near its top right
    // corner, away from its link.
    const auto stepsFrom = [&](const QString& file, const std::function<QWidget*()>& control) {
        const auto clicked = [&]() -> QPointer<QWidget> {
            QWidget* widget = nullptr;
            if (!waitFor([&] { return (widget = control()) != nullptr; })) return nullptr;
            const bool page = widget->parentWidget() && qobject_cast<PdfDocumentView*>(widget->parentWidget());
            QTest::mouseClick(widget, Qt::LeftButton, {},
                              page ? QPoint(widget->width() * 9 / 10, 20)
                                   : QPoint(widget->width() / 3, widget->height() / 2));
            return widget;
        };
        open(file);
        const QString id = library->idOf(file);
        QPointer<QWidget> widget = clicked();
        ASSERT_TRUE(widget) << file.toStdString();
        QTest::keyClick(widget, Qt::Key_Right);
        EXPECT_NE(store().previewAssetID(), id) << file.toStdString();
        QTest::keyClick(pane(), Qt::Key_Left);
        ASSERT_EQ(store().previewAssetID(), id) << file.toStdString();
        widget = clicked();
        ASSERT_TRUE(widget) << file.toStdString();
        QTest::keyClick(widget, Qt::Key_Escape);
        EXPECT_FALSE(store().previewAssetID()) << file.toStdString();
    };
    stepsFrom(QStringLiteral("Serif.ttf"), [&]() -> QWidget* {
        auto* font = routed<PreviewFont>(pane());
        return font ? font->slider() : nullptr;
    });
    stepsFrom(QStringLiteral("Letter.pdf"), [&]() -> QWidget* {
        auto* pdf = routed<PDFKindPreview>(pane());
        return pdf && pdf->documentView() ? pdf->documentView()->viewport() : nullptr;
    });
    stepsFrom(QStringLiteral("Tone.wav"), [&]() -> QWidget* {
        auto* audio = routed<PreviewAudio>(pane());
        return audio ? audio->findChild<QSlider*>() : nullptr;
    });
}

// A click on the position bar seeks to where it lands, not one page step (10 ms) along.
TEST_F(PreviewWindowTest, AClickOnThePositionBarSeeksWhereItLands) {
    open(QStringLiteral("Tone.wav"));
    PreviewAudio* audio = nullptr;
    QSlider* bar = nullptr;
    ASSERT_TRUE(waitFor([&] {
        audio = routed<PreviewAudio>(pane());
        bar = audio ? audio->findChild<QSlider*>() : nullptr;
        return bar && bar->maximum() > 1000;
    }));
    const int span = bar->maximum();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    EXPECT_NEAR(bar->value(), span * 0.75, span * 0.08);
    EXPECT_TRUE(waitFor([&] { return std::abs(audio->player()->position() - span * 0.75) < span * 0.08; }))
        << audio->player()->position();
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
    ReaderPool loads(QStringLiteral("test.preview-loads"), 2);
    PreviewContext context;
    context.loads = &loads;

    const QString truncatedJpeg = writeFile(dir, "cut.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    EXPECT_TRUE(StillImageDecode::image(truncatedJpeg, 2880).image.isNull());
    const QString jpegAsFont =
        writeFile(dir, "font.ttf", QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(4000, 'x'));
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
    // Page trees that loop, however they loop, are refused like a damaged file.
    std::vector<std::unique_ptr<PDFKindPreview>> pdfs;
    for (const auto& [name, bytes] : loopingPdfs())
        pdfs.push_back(
            std::make_unique<PDFKindPreview>(writeFile(dir, name, bytes), QString(), 0, 0, context));
    pdfs.push_back(std::make_unique<PDFKindPreview>(corruptPdf, QString(), 0, 0, context));
    NativeImagePreview still(truncatedJpeg, 0, 0, context);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(pdfs.begin(), pdfs.end(),
                           [](const auto& pdf) { return pdf->state() == PDFKindPreview::State::failed; }) &&
               still.state() == NativeImagePreview::State::failed;
    })) << int(pdfs[0]->state())
        << ' ' << int(pdfs[3]->state()) << ' ' << int(still.state());
    ASSERT_TRUE(loads.waitIdle(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(font.sample()->hasOwnFont());
}

// In the narrowest preview window (360 points wide, its content 320) the failure text wraps clear of the
// step buttons, which reach 22 points into the content from either side.
TEST(PreviewBadInput, TheFailureTextKeepsClearOfTheStepButtons) {
    PreviewLoadFailed failed(Palette::light(), QStringLiteral("The image is missing or the data is unreadable."));
    failed.resize(320, 400);
    failed.show();
    failed.layout()->activate();
    const QList<QLabel*> labels = failed.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3); // the symbol and two lines of text
    for (const QLabel* label : labels) {
        EXPECT_GE(label->geometry().left(), 22) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), 320 - 22) << label->text().toStdString();
    }
}

// A load that never ends (a reader blocked on a pipe named like a PDF) holds up neither the next item's
// load nor the end of the loads' pool, which is what the quit waits for.
TEST(PreviewBadInput, AStuckLoadHoldsUpNeitherTheNextItemNorTheQuit) {
    QTemporaryDir dir;
    auto loads = std::make_unique<ReaderPool>(QStringLiteral("test.preview-loads"), 2);
    PreviewContext context;
    context.loads = loads.get();
    QStringList pipes;
    // Three in a row, as when stepping through hostile files: more than the pool runs at once.
    for (int i = 0; i < 3; ++i) {
        pipes.append(dir.filePath(QStringLiteral("stuck-%1.pdf").arg(i)));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.back()).constData(), 0600), 0);
        auto stuck = std::make_unique<PDFKindPreview>(pipes.back(), QString(), 0, 0, context);
        ASSERT_TRUE(waitFor([&] { return loads->running() == i + 1; }));
        stuck.reset(); // the user moved on
        EXPECT_EQ(loads->abandonedRunning(), i + 1);
    }
    const QString png = writeFile(dir, "next.png", test::png(solid(40, 30, Qt::red)));
    NativeImagePreview next(png, 0, 0, context);
    EXPECT_TRUE(waitFor([&] { return next.state() == NativeImagePreview::State::shown; }, 5000));

    QElapsedTimer quit;
    quit.start();
    loads.reset();
    EXPECT_LT(quit.elapsed(), 3000);
    // The readers end once their pipes give them an end of file.
    for (const QString& pipe : pipes) {
        const int end = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (end >= 0) ::close(end);
    }
}

// A PDF's links inside the document are followed and its web and mail links are found where they are
// drawn; Ctrl+wheel, Ctrl++ and Ctrl+− zoom.
TEST(PdfPreview, InternalLinksAreFollowedAndTheViewZooms) {
    QTemporaryDir dir;
    ReaderPool loads(QStringLiteral("test.preview-loads"), 2);
    PreviewContext context;
    context.loads = &loads;
    QWidget window;
    window.resize(600, 300);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pdf = new PDFKindPreview(writeFile(dir, "links.pdf", pdfWithInternalLink()), QString(), 0, 0,
                                   context, &window);
    layout->addWidget(pdf);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitFor([&] {
        return pdf->state() == PDFKindPreview::State::document && pdf->documentView()->pageDrawn(0);
    }));
    PdfDocumentView* view = pdf->documentView();
    EXPECT_EQ(view->pageCount(), 3);
    EXPECT_TRUE(view->fitsWidth());
    const auto at = [&](int page, double x, double y) {
        const QRectF rect = view->pageRect(page);
        return QPointF(rect.left() + x / 320 * rect.width(), rect.top() + y / 200 * rect.height());
    };
    const PdfPages::Link* inside = view->linkAt(at(0, 100, 95));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->page, 1);
    EXPECT_NEAR(inside->top, 0.5, 0.01);
    const PdfPages::Link* mail = view->linkAt(at(0, 100, 160));
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->address, QStringLiteral("mailto:me@example.com"));
    EXPECT_FALSE(view->linkAt(at(0, 300, 20)));

    // A click on the link brings the middle of the second page to the top of the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(0, 100, 95).toPoint());
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_NEAR(at(1, 0, 100).y(), 0, 2);

    const double fitted = view->scale();
    const QPointF pointer(200, 100);
    QWheelEvent wheel(pointer, view->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_NEAR(view->scale(), fitted * 1.25, 1e-9);
    EXPECT_FALSE(view->fitsWidth());
    QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(view->scale(), fitted * 1.25 * 1.25, 1e-9);
    QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(view->scale(), fitted, 1e-9);
    // The page under the view is drawn again at the new scale.
    EXPECT_TRUE(waitFor([&] { return view->pageDrawn(view->currentPage()); }));
}

// A long document shows its first page before the sizes of the others are known; they are found off the
// GUI thread and any page can then be reached.
TEST(PdfPreview, ALongDocumentShowsItsFirstPageBeforeItIsLaidOut) {
    QTemporaryDir dir;
    ReaderPool loads(QStringLiteral("test.preview-loads"), 2);
    PreviewContext context;
    context.loads = &loads;
    PDFKindPreview pdf(writeFile(dir, "long.pdf", longPdf(5000)), QString(), 0, 0, context);
    // Watched from the moment the view is made: nothing it does can come before.
    std::optional<bool> laidOutWhenShown, laidOutAtFirstPage;
    QObject::connect(&pdf, &PDFKindPreview::stateChanged, &pdf, [&] {
        PdfDocumentView* view = pdf.documentView();
        if (pdf.state() != PDFKindPreview::State::document || !view) return;
        laidOutWhenShown = view->laidOut();
        QObject::connect(view, &PdfDocumentView::pageReady, view, [&, view](int page) {
            if (page == 0 && !laidOutAtFirstPage) laidOutAtFirstPage = view->laidOut();
        });
    });
    pdf.resize(500, 600);
    pdf.show();
    ASSERT_TRUE(waitFor([&] { return pdf.documentView() && pdf.documentView()->pageDrawn(0); }));
    PdfDocumentView* view = pdf.documentView();
    EXPECT_EQ(view->pageCount(), 5000);
    EXPECT_EQ(laidOutWhenShown, false);
    EXPECT_EQ(laidOutAtFirstPage, false);
    ASSERT_TRUE(waitFor([&] { return view->laidOut(); }, 30000));
    view->goToPage(3999);
    EXPECT_EQ(view->currentPage(), 3999);
    EXPECT_TRUE(waitFor([&] { return view->pageDrawn(3999); }));
}

// The whole way through: a folder holding PDFs whose page trees loop imports every file (those PDFs with
// the placeholder), every item previews (the looping ones as "Can’t preview this file"), and the quit
// ends the previews and the library at once.
TEST(PreviewHostileLibrary, AFolderOfLoopingPdfsImportsPreviewsAndQuits) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    LibrarySession::open(root)->end();
    const QString folder = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(folder);
    QStringList looping;
    for (const auto& [name, bytes] : loopingPdfs()) {
        writeFile(folder + u'/' + name, bytes);
        looping.append(QFileInfo(name).completeBaseName());
    }
    writeFile(folder + QStringLiteral("/Letter.pdf"), pdfWithLink("mailto:me@example.com"));
    writeFile(folder + QStringLiteral("/Red.png"), test::png(solid(40, 30, Qt::red)));
    const int files = int(looping.size()) + 2;

    StoreOptions options;
    options.libraryPath = root;
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    options.refreshDelayMs = 1;
    auto store = std::make_unique<LibraryStore>(options);
    store->imports().importURLs({folder});
    ASSERT_TRUE(waitFor(
        [&] { return !store->imports().importInFlight() && int(store->displayedAssets().size()) == files; },
        60000))
        << store->displayedAssets().size();
    for (const AssetPtr& item : store->displayedAssets()) {
        const bool loops = looping.contains(item->name);
        EXPECT_EQ(ImportService::isPlaceholderThumbnail(root + QStringLiteral("/assets/") + item->id +
                                                        QStringLiteral("/thumbnail.png")),
                  loops)
            << item->name.toStdString();
    }

    QWidget main;
    auto controller = std::make_unique<PreviewController>(*store, &main);
    for (const AssetPtr& item : store->displayedAssets()) {
        store->display().setPreviewAssetID(item->id);
        const bool loops = looping.contains(item->name);
        EXPECT_TRUE(waitFor([&] {
            PreviewPane* pane = controller->pane();
            if (auto* pdf = routed<PDFKindPreview>(pane))
                return pdf->state() ==
                       (loops ? PDFKindPreview::State::failed : PDFKindPreview::State::document);
            auto* still = routed<NativeImagePreview>(pane);
            return still && still->state() == NativeImagePreview::State::shown;
        })) << item->name.toStdString()
            << " "
            << (routed<PDFKindPreview>(controller->pane())
                    ? int(routed<PDFKindPreview>(controller->pane())->state())
                    : -1);
    }

    QElapsedTimer quit;
    quit.start();
    controller.reset();
    store.reset();
    EXPECT_LT(quit.elapsed(), 5000);
}
