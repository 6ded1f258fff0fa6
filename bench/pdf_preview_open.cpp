// Opening a 30,000-page PDF in the preview window: the GUI thread's longest block (what the user feels as
// a frozen window, and how late Escape takes effect) from the moment the view is made until its first
// page is drawn and until every page is laid out, and how long those take. Against, in the same run, the
// view the preview used before: Qt Pdf's QPdfView, which reads every page's size from the PDF engine on
// the GUI thread when it is given the document and again at every resize.
#include "BenchSupport.h"
#include "Fixtures.h"

#include "platform/ReaderPool.h"
#include "previews/PdfView.h"
#include "previews/RichViews.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfDocument>
#include <QPdfView>
#include <QThread>
#include <QVBoxLayout>

#include <poppler/qt6/poppler-link.h>
#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

constexpr int pageCount = 30000;
constexpr int kidsPerNode = 50;

// A long manual: letter-size pages of text in a balanced page tree (nodes of 50 kids, as producers
// write long documents), one font shared by all pages.
QString writeLongDocument() {
    const QString path = bench::folder().filePath(QStringLiteral("manual.pdf"));
    std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", {}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    auto add = [&](QByteArray body) {
        objects.push_back(std::move(body));
        return int(objects.size());
    };
    // Pages first (each with its content stream), then the intermediate nodes above them.
    std::vector<int> level;
    for (int i = 0; i < pageCount; ++i) {
        QByteArray content = "BT /F1 11 Tf 72 720 Td 14 TL (Chapter " + QByteArray::number(i / 40 + 1) +
                             ", page " + QByteArray::number(i + 1) + ") Tj";
        for (int line = 0; line < 40; ++line)
            content += " T* (The quick brown fox jumps over the lazy dog, line " + QByteArray::number(line) +
                       ".) Tj";
        content += " ET";
        const int stream = add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
                               content + "\nendstream");
        level.push_back(add("<< /Type /Page /Parent PARENT /Contents " + QByteArray::number(stream) +
                            " 0 R /Resources << /Font << /F1 3 0 R >> >> >>"));
    }
    std::vector<int> counts(level.size(), 1);
    while (level.size() > size_t(kidsPerNode)) {
        std::vector<int> up, upCounts;
        for (size_t i = 0; i < level.size(); i += kidsPerNode) {
            QByteArray kids;
            int count = 0;
            for (size_t k = i; k < std::min(level.size(), i + kidsPerNode); ++k) {
                kids += QByteArray::number(level[k]) + " 0 R ";
                count += counts[k];
            }
            const int node = add("<< /Type /Pages /Parent PARENT /Kids [" + kids + "] /Count " +
                                 QByteArray::number(count) + " >>");
            for (size_t k = i; k < std::min(level.size(), i + kidsPerNode); ++k)
                objects[size_t(level[k] - 1)].replace("PARENT", QByteArray::number(node) + " 0 R");
            up.push_back(node);
            upCounts.push_back(count);
        }
        level = std::move(up);
        counts = std::move(upCounts);
    }
    QByteArray kids;
    for (int node : level) {
        kids += QByteArray::number(node) + " 0 R ";
        objects[size_t(node - 1)].replace("PARENT", "2 0 R");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) +
                 " /MediaBox [0 0 612 792] >>";

    const QByteArray out = test::assemblePdf(objects);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(out);
    return path;
}

QString& documentPath() {
    static QString path;
    return path;
}

// The event loop as the program runs it, timing each turn: the longest turn is the longest time the
// window could not answer.
struct GuiClock {
    QElapsedTimer since;
    qint64 longestNs = 0;
    GuiClock() { since.start(); }
    void turn() {
        QElapsedTimer one;
        one.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestNs = std::max(longestNs, one.nsecsElapsed());
    }
    // A block the caller timed itself (making the view).
    void block(qint64 ns) { longestNs = std::max(longestNs, ns); }
    double ms() const { return double(since.nsecsElapsed()) / 1e6; }
};

std::unique_ptr<QWidget> previewWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(920, 720);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(20, 20, 20, 40);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

struct Opening {
    double longestBlockMs = 0;
    double firstPageMs = 0;
    double laidOutMs = 0;
};

Opening openNow() {
    auto window = previewWindow();
    ReaderPool loads(QStringLiteral("bench.preview-loads"), 2);
    PreviewContext context;
    context.loads = &loads;
    GuiClock clock;
    QElapsedTimer make;
    make.start();
    auto* pdf = new PDFKindPreview(documentPath(), QString(), 0, 0, context, window.get());
    window->layout()->addWidget(pdf);
    clock.block(make.nsecsElapsed());
    Opening out;
    while (clock.ms() < 60000) {
        clock.turn();
        PdfDocumentView* view = pdf->documentView();
        if (!view) continue;
        if (out.firstPageMs == 0 && view->pageDrawn(0)) out.firstPageMs = clock.ms();
        if (out.firstPageMs > 0 && view->laidOut()) break;
    }
    out.laidOutMs = clock.ms();
    // Escape: the view goes, its loads are given up.
    QElapsedTimer close;
    close.start();
    window.reset();
    clock.block(close.nsecsElapsed());
    out.longestBlockMs = double(clock.longestNs) / 1e6;
    return out;
}

// The view as it was: poppler read every page (and its web links) on the load thread, Qt Pdf then
// opened the document there too, and QPdfView laid out all pages on the GUI thread.
Opening openBefore() {
    auto window = previewWindow();
    GuiClock clock;
    QPdfDocument* loaded = nullptr;
    QThread* gui = QThread::currentThread();
    std::unique_ptr<QThread> loader(QThread::create([&loaded, gui] {
        std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(documentPath());
        int links = 0;
        for (int i = 0; i < poppler->numPages(); ++i)
            if (std::unique_ptr<Poppler::Page> page = poppler->page(i)) links += int(page->links().size());
        benchmark::DoNotOptimize(links);
        auto* document = new QPdfDocument;
        document->load(documentPath());
        document->moveToThread(gui);
        loaded = document;
    }));
    loader->start();
    while (!loader->wait(QDeadlineTimer(0)))
        clock.turn();
    std::unique_ptr<QPdfDocument> document(loaded);
    QElapsedTimer make;
    make.start();
    auto* view = new QPdfView(window.get());
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view->setDocument(document.get());
    window->layout()->addWidget(view);
    clock.block(make.nsecsElapsed());
    Opening out;
    // It lays every page out at once; its first page is drawn in the turns that follow.
    out.firstPageMs = out.laidOutMs = clock.ms();
    const double shown = clock.ms();
    while (clock.ms() < shown + 1000)
        clock.turn();
    QElapsedTimer close;
    close.start();
    view->setDocument(nullptr);
    window.reset();
    clock.block(close.nsecsElapsed());
    out.longestBlockMs = double(clock.longestNs) / 1e6;
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Each iteration opens the document with both views, alternating, so a busy machine weighs on both alike.
void BM_OpenLongPdf(benchmark::State& state) {
    std::vector<double> longest, first, laidOut, longestBefore, firstBefore;
    for (auto _ : state) {
        const Opening now = openNow();
        longest.push_back(now.longestBlockMs);
        first.push_back(now.firstPageMs);
        laidOut.push_back(now.laidOutMs);
        const Opening before = openBefore();
        longestBefore.push_back(before.longestBlockMs);
        firstBefore.push_back(before.firstPageMs);
    }
    state.counters["longest_gui_block_ms"] = median(longest);
    state.counters["first_page_ms"] = median(first);
    state.counters["laid_out_ms"] = median(laidOut);
    state.counters["before_longest_gui_block_ms"] = median(longestBefore);
    state.counters["before_shown_ms"] = median(firstBefore);
}
BENCHMARK(BM_OpenLongPdf)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, [] { documentPath() = writeLongDocument(); });
}
