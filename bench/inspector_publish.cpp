// The board inspector while a marquee sweeps over a board of 5,000 elements: at each pointer step the
// canvas finds the elements under the marquee and publishes into the bridge what the panel reads (their
// count, the element itself while it is alone, and the card count), and the shown panel follows:
// sections, titles and enabled states, then its layout and paint. Reports each publish plus panel
// update (median, p95, p99, max, wall and the main thread's CPU); the target is at most 2 ms. A second
// run publishes the same selections with the panel hidden, for the publishing's own share.
#include "canvas/BoardInspector.h"
#include "store/BoardBridge.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
#include "ui/ProgramStyle.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int elementCount = 5000;

// The main thread's own CPU time: on a loaded machine the wall time also holds waits for a core.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void report(benchmark::State& state, std::vector<double> times, const char* prefix) {
    std::sort(times.begin(), times.end());
    const std::string p(prefix);
    const auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(double(times.size()) * q))] * 1000; };
    state.counters[p + "median_ms"] = times[times.size() / 2] * 1000;
    state.counters[p + "p95_ms"] = at(0.95);
    state.counters[p + "p99_ms"] = at(0.99);
    state.counters[p + "max_ms"] = times.back() * 1000;
}
constexpr int steps = 400; // pointer events of one sweep out and back

struct Board {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    std::vector<CanvasElement> elements;
    Board() {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        const char* kinds[] = {"note", "swatch", "frame", "connector", "link", "todo", "drawing"};
        for (int i = 0; i < elementCount; ++i) {
            CanvasElement e;
            e.id = QStringLiteral("E%1").arg(i, 5, 10, QLatin1Char('0'));
            e.collectionId = QStringLiteral("B");
            e.kind = QString::fromLatin1(kinds[i % 7]);
            e.x = (i % 100) * 40;
            e.y = (i / 100) * 40;
            e.w = e.h = 30;
            e.text = QStringLiteral("Element %1 with a line of text").arg(i);
            e.color = QStringLiteral("C9CDD3");
            elements.push_back(std::move(e));
        }
        store->boards().bridge().setBoardOpen(true);
    }
    // The marquee at step `s`: a rectangle growing from the top-left corner to the whole board and back;
    // the selection is what it covers, published as the canvas does (the count, and a copy of the
    // element only while it is alone).
    void publish(int s) {
        const int half = steps / 2;
        const double reach = double(s < half ? s : steps - s) / half; // 0 … 1 … 0
        const double right = reach * 4000, bottom = reach * 2000;
        int covered = 0;
        const CanvasElement* single = nullptr;
        for (const CanvasElement& e : elements)
            if (e.x + e.w <= right && e.y + e.h <= bottom) {
                ++covered;
                single = &e;
            }
        BoardBridge& bridge = store->boards().bridge();
        bridge.setCardCount(s % 3 == 0 ? 0 : 1 + s % 5);
        bridge.setElementSelection(covered, covered == 1 ? std::optional(*single) : std::nullopt);
        bridge.setSelectedCardColors({});
    }
};

void sweep(benchmark::State& state, bool shown) {
    Board board;
    BoardInspector panel(*board.store);
    panel.resize(300, 1000);
    if (shown) panel.show();
    QApplication::processEvents();
    std::vector<double> times, cpu;
    for (auto _ : state) {
        for (int s = 0; s <= steps; ++s) {
            const auto start = Clock::now();
            const double cpuStart = threadSeconds();
            board.publish(s);
            QApplication::processEvents(); // layout and paint of what changed
            cpu.push_back(threadSeconds() - cpuStart);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    report(state, times, "");
    report(state, cpu, "cpu_");
    state.counters["publishes"] = double(times.size());
}

void BM_InspectorPublish(benchmark::State& state) {
    sweep(state, true);
}
void BM_InspectorPublishHidden(benchmark::State& state) {
    sweep(state, false);
}

BENCHMARK(BM_InspectorPublish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InspectorPublishHidden)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(new ProgramStyle); // as the program draws: its thin scroll bars, not Fusion's
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
