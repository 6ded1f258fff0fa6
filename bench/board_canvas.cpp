// The board canvas at 5,000 cards, offscreen:
// - board_open: card images warm in the thumbnail cache, from creating the canvas to its first paint
//   done, at 1400 × 900; a board of 5,000 cards, and the same with the 5,000 elements below;
// - board_frames: 5,000 cards and 5,000 elements of every kind (notes with a paragraph, drawings of
//   1,000 points), a scripted pan and a Ctrl+wheel zoom 0.3 → 2 → 0.3 at the pointer, each frame painted
//   at once; p95 and max paint time per frame;
// - real_board: the square board as users make it (BoardBenchLibrary::realBoard: 5,000 cards with
//   thumbnails of the import's size, 500 elements), the shared thumbnail cache at its real limits and
//   cold. Opened fitted, then zoomed by the wheel (20 notches in, 40 out) and panned, one input per 16 ms
//   with the event loop running between (thumbnail deliveries included). Frame: the input's handling,
//   the events it posted and the paint they cause, on the GUI thread (`zoom_p95_ms`, `pan_p95_ms`, and
//   in thread time `*_cpu_ms`; `pan_p95_wait_ms`, the time the GUI thread waited for a core, which the
//   machine's load sets); `longest_turn_ms`: the longest other turn of the event loop meanwhile.
//   After each gesture 6 s of rest, then the cards seen without their picture are counted (`*_empty` of
//   `*_seen`; cards under an element are not seen), from the pixels at each card's centre. Then a card
//   is dragged by the pointer (`drag_p95_ms`, one move a frame) and the drag undone (`undo_ms`);
// - drag_end_1000: ending a group drag of 1,000 elements (one catalog write, a savepoint per element).
// Frame and open times are also given in this thread's processor time (`*_cpu_ms`), which a loaded
// machine disturbs far less than the wall time.
#include "BoardBenchLibrary.h"

#include "canvas/CanvasView.h"
#include "ui/ThumbCache.h"
#include "store/StoreBoardFiles.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

using namespace ostrel;
using namespace ostrel::bench;

namespace {

void addElementsOfEveryKind(BoardBenchLibrary& made) {
    // 5,000 elements of every kind to the right of the cards.
    made.store->db()->dbQueue().write([](sql::Connection& c) {
        Stroke stroke;
        for (int p = 0; p < 1000; ++p)
            stroke.pts.push_back({0.5 + 0.5 * std::cos(p * 0.02), 0.5 + 0.5 * std::sin(p * 0.031)});
        ElementLooks looks;
        looks.note = QStringLiteral("A paragraph of notes about the harbour series: warmer light in the second row, the "
                                    "pier at dawn, boats in the fog and the lighthouse at dusk.");
        looks.link = QStringLiteral("https://example.org/harbour");
        looks.label = QStringLiteral("Group");
        looks.todo = BoardPayloads::encodeTodo({{QStringLiteral("a"), QStringLiteral("First thing"), true},
                                                {QStringLiteral("b"), QStringLiteral("Second"), false}});
        looks.drawing = BoardPayloads::encodeStroke(stroke);
        looks.size = looks.frame = QSizeF(220, 150);
        looks.connector = QSizeF(160, 100);
        for (int i = 0; i < 5000; ++i)
            boardElement(i, 10000 + (i % 50) * 260, (i / 50) * 200, looks).insert(c);
    });
}

// 5,000 cards and 5,000 elements of every kind.
BoardBenchLibrary& library() {
    static BoardBenchLibrary lib(5000, 0, false);
    static const bool filled = (addElementsOfEveryKind(lib), true);
    (void)filled;
    return lib;
}

// 5,000 cards and nothing else.
BoardBenchLibrary& cardsLibrary() {
    static BoardBenchLibrary lib(5000, 0, false);
    return lib;
}

void warmThumbnails(BoardBenchLibrary& lib, const CanvasModel& model) {
    QImage thumb(192, 144, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    const QString root = lib.store->libraryRoot();
    for (const QString& id : model.order()) {
        const auto asset = model.assetsByID().value(id);
        ThumbCache::shared().set(thumb, ThumbCache::key(root + QStringLiteral("/assets/") + id +
                                                            QStringLiteral("/thumbnail.png"),
                                                        asset->contentHash.hex()));
    }
}

// This thread's processor time in milliseconds: on a loaded machine the wall time of a frame says more
// about the other processes than about the frame.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long this thread has waited for a processor while runnable (the machine's load), in ms.
double threadWaitMs() {
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() / 1e6 : 0;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * q)];
}

// Counts paints of a widget and times each.
class PaintClock : public QObject {
public:
    int paints = 0;
    QElapsedTimer timer;
    std::vector<double> ms;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            timer.start();
        }
        return false;
    }
};

// Opening the board of 5,000 cards, or (argument 1) the one that also holds 5,000 elements, whose
// 625 drawings of 1,000 points are read from the catalog as they open.
void BM_BoardOpen(benchmark::State& state) {
    BoardBenchLibrary& lib = state.range(0) ? library() : cardsLibrary();
    {
        CanvasView first(*lib.store, boardId);
        warmThumbnails(lib, first.model());
    }
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        CanvasView view(*lib.store, boardId);
        view.resize(1400, 900);
        view.show();
        view.viewport()->repaint(); // the first paint, done when this returns
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        cpu.push_back(threadCpuMs() - cpuStart);
        view.model().disappear();
    }
    state.counters["cards"] = 5000;
    state.counters["elements"] = state.range(0) ? 5000 : 0;
    state.counters["median_cpu_ms"] = percentile(cpu, 0.5);
}

void BM_BoardFrames(benchmark::State& state) {
    BoardBenchLibrary& lib = library();
    CanvasView view(*lib.store, boardId);
    view.resize(1400, 900);
    view.show();
    QApplication::processEvents();
    warmThumbnails(lib, view.model());
    CanvasModel& m = view.model();
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        frames.clear();
        cpu.clear();
        auto frame = [&] {
            QElapsedTimer t;
            t.start();
            const double cpuStart = threadCpuMs();
            view.viewport()->repaint();
            cpu.push_back(threadCpuMs() - cpuStart);
            frames.push_back(double(t.nsecsElapsed()) / 1e6);
        };
        // Pan across cards and elements at zoom 1.
        lib.store->boards().bridge().setZoom(1);
        m.setScrollOrigin(QPointF(1400, 1400));
        for (int i = 0; i < 120; ++i) {
            m.setScrollOrigin(m.scrollOrigin() + QPointF(90, 25));
            frame();
        }
        // Ctrl+wheel at the pointer, 0.3 → 2 → 0.3.
        lib.store->boards().bridge().setZoom(0.3);
        const QPointF pointer(700, 450);
        while (m.zoom() < 2.0 - 1e-9) {
            m.zoomAtCursor(8, pointer);
            frame();
        }
        while (m.zoom() > 0.3 + 1e-9) {
            m.zoomAtCursor(-8, pointer);
            frame();
        }
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = double(sorted.size());
    state.counters["p95_ms"] = sorted.empty() ? 0 : sorted[size_t(double(sorted.size() - 1) * 0.95)];
    state.counters["max_ms"] = sorted.empty() ? 0 : sorted.back();
    state.counters["median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["p95_cpu_ms"] = percentile(cpu, 0.95);
    state.counters["max_cpu_ms"] = percentile(cpu, 1.0);
}

// Cards whose centre lies in the viewport, and those of them drawn without their picture.
struct Pictured {
    int seen = 0;
    int empty = 0;
};
Pictured countPictured(CanvasView& view) {
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb plate = Palette::light().surface.rgb() | 0xFF000000;
    CanvasModel& m = view.model();
    Pictured p;
    const double dpr = shown.devicePixelRatio();
    for (const QString& id : m.order()) {
        // A card under an element (a list, a note) is not seen.
        bool covered = false;
        for (int i : m.elementsNear(QRectF(m.cardRect(id).center(), QSizeF(1, 1))))
            covered = covered || (m.elements()[size_t(i)].kind != QLatin1String("frame") &&
                                  CanvasSpace::elementBox(m.elements()[size_t(i)]).adjusted(-4, -4, 4, 4).contains(m.cardRect(id).center()));
        if (covered) continue;
        const QPointF centre = m.toViewport(m.cardRect(id).center()) * dpr;
        if (centre.x() < 0 || centre.y() < 0 || centre.x() >= shown.width() || centre.y() >= shown.height()) continue;
        ++p.seen;
        // A picture shows at the centre or a little beside it; the plate alone is one colour.
        bool pictured = false;
        for (const QPointF d : {QPointF(0, 0), QPointF(-4, -3), QPointF(4, 3), QPointF(3, -3)}) {
            const QPoint at = (centre + d * dpr * m.zoom()).toPoint();
            if (shown.rect().contains(at) && (shown.pixel(at) | 0xFF000000) != plate) pictured = true;
        }
        if (!pictured) ++p.empty;
    }
    return p;
}

void BM_RealBoard(benchmark::State& state) {
    BoardBenchLibrary& lib = BoardBenchLibrary::realBoard();
    ThumbCache::shared().removeAll();
    std::vector<double> zoomMs, zoomCpu, panMs, panCpu, panWait, dragMs, dragCpu, undoMs, undoCpu;
    double longestTurn = 0;
    Pictured afterZoom, afterPan;
    for (auto _ : state) {
        ThumbCache::shared().removeAll();
        CanvasView view(*lib.store, boardId);
        view.resize(1400, 900);
        view.show();
        CanvasModel& m = view.model();
        // Let the fits after opening and the first thumbnails land.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Every input 16 ms after the last one; the event loop runs meanwhile, its turns timed.
        QElapsedTimer pace;
        pace.start();
        auto idleUntilNextFrame = [&] {
            while (pace.elapsed() < 16) {
                QElapsedTimer turn;
                turn.start();
                QApplication::processEvents(QEventLoop::AllEvents, 2);
                longestTurn = std::max(longestTurn, double(turn.nsecsElapsed()) / 1e6);
            }
            pace.restart();
        };
        auto frame = [&](std::vector<double>& wall, std::vector<double>& cpu, const std::function<void()>& input) {
            idleUntilNextFrame();
            QElapsedTimer t;
            t.start();
            const double waitStart = threadWaitMs();
            const double cpuStart = threadCpuMs();
            input();
            // The paint the input asked for, as the event loop makes it (only what changed is painted).
            QApplication::sendPostedEvents();
            cpu.push_back(threadCpuMs() - cpuStart);
            wall.push_back(double(t.nsecsElapsed()) / 1e6);
            if (&wall == &panMs) panWait.push_back(threadWaitMs() - waitStart);
        };
        auto rest = [&](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        const QPointF pointer(700, 450);
        auto notch = [&](int angle) {
            QWheelEvent wheel(pointer, view.viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &wheel);
        };
        for (int i = 0; i < 20; ++i)
            frame(zoomMs, zoomCpu, [&] { notch(120); });
        for (int i = 0; i < 40; ++i)
            frame(zoomMs, zoomCpu, [&] { notch(-120); });
        rest(6000);
        afterZoom = countPictured(view);
        // A pan at the zoom the gesture left, from the board's top-left corner across most of it.
        m.setScrollOrigin(CanvasSpace::docPoint(QPointF(0, 0), m.zoom()));
        for (int i = 0; i < 120; ++i)
            frame(panMs, panCpu, [&] { m.setScrollOrigin(m.scrollOrigin() + QPointF(24, 16)); });
        rest(6000);
        afterPan = countPictured(view);
        // A card dragged by the pointer, one move a frame, then the drag undone.
        QString card;
        for (const QString& id : m.order()) {
            const QPointF at = m.toViewport(m.cardRect(id).center());
            if (!QRectF(200, 200, 1000, 500).contains(at)) continue;
            bool clear = true;
            for (int i : m.elementsNear(m.cardRect(id)))
                clear = clear && !CanvasSpace::elementBox(m.elements()[size_t(i)]).intersects(m.cardRect(id));
            if (clear) {
                card = id;
                break;
            }
        }
        if (!card.isEmpty()) {
            QPointF at = m.toViewport(m.cardRect(card).center());
            auto mouse = [&](QEvent::Type type, QPointF point) {
                QMouseEvent event(type, point, view.viewport()->mapToGlobal(point), Qt::LeftButton,
                                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view.viewport(), &event);
            };
            frame(dragMs, dragCpu, [&] { mouse(QEvent::MouseButtonPress, at); });
            for (int i = 0; i < 40; ++i)
                frame(dragMs, dragCpu, [&] { mouse(QEvent::MouseMove, at += QPointF(6, 4)); });
            frame(dragMs, dragCpu, [&] { mouse(QEvent::MouseButtonRelease, at); });
            rest(500);
            frame(undoMs, undoCpu, [&] { m.undo(); });
        }
        view.model().disappear();
    }
    state.counters["zoom_p95_ms"] = percentile(zoomMs, 0.95);
    state.counters["zoom_max_ms"] = percentile(zoomMs, 1.0);
    state.counters["zoom_p95_cpu_ms"] = percentile(zoomCpu, 0.95);
    state.counters["pan_p95_ms"] = percentile(panMs, 0.95);
    state.counters["pan_max_ms"] = percentile(panMs, 1.0);
    state.counters["pan_p95_cpu_ms"] = percentile(panCpu, 0.95);
    state.counters["pan_p95_wait_ms"] = percentile(panWait, 0.95);
    state.counters["drag_p95_ms"] = percentile(dragMs, 0.95);
    state.counters["drag_p95_cpu_ms"] = percentile(dragCpu, 0.95);
    state.counters["undo_ms"] = percentile(undoMs, 1.0);
    state.counters["undo_cpu_ms"] = percentile(undoCpu, 1.0);
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["zoom_seen"] = afterZoom.seen;
    state.counters["zoom_empty"] = afterZoom.empty;
    state.counters["pan_seen"] = afterPan.seen;
    state.counters["pan_empty"] = afterPan.empty;
}

void BM_DragEnd1000(benchmark::State& state) {
    BoardBenchLibrary& lib = library();
    CanvasModel m(*lib.store);
    m.setCollectionId(boardId);
    m.appear();
    lib.store->boards().bridge().setZoom(1);
    m.setViewportSize(QSizeF(1400, 900));
    double dx = 10;
    for (auto _ : state) {
        state.PauseTiming();
        m.clearSelection();
        int n = 0;
        for (const CanvasElement& e : m.elements()) {
            if (n == 1000) break;
            if (e.kind == QLatin1String("frame")) continue; // frames would carry more along
            m.toggleElementSelection(e.id);
            ++n;
        }
        m.pushUndo();
        m.beginGroupDrag(false);
        m.applyGroupDrag(dx, 5);
        dx = -dx;
        state.ResumeTiming();
        m.endGroupDrag();
        state.PauseTiming();
        lib.store->boardFiles().flushBoardSidecars();
        state.ResumeTiming();
    }
    state.counters["elements"] = 1000;
}

} // namespace

BENCHMARK(BM_BoardOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_BoardFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RealBoard)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DragEnd1000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
