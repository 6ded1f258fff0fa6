// A search keystroke as the window answers it: on a realistic library of 100,000 items (and
// 1,000,000 with OSTREL_BENCH_MILLION=1) shown in a grid pane of 1440 × 952, the store's text changes,
// its display pass runs (as the search field's delay ends), the grid takes the new list in and the
// window paints it as its event loop gets to it. Typing and clearing alternate over a few texts ("e" shows most items); each layout
// is its own case. Reports the median and worst answer, the shares of the store, of the events that
// follow it (the grid taking the list in) and of the frame, and the items shown.
#include "BenchSupport.h"
#include "RealisticLibrary.h"
#include "WidgetBench.h"

#include "browser/AssetGridView.h"
#include "browser/GridPane.h"
#include "store/LibraryStore.h"
#include "ui/ThumbCache.h"

#include <QApplication>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

struct Fixture {
    QTemporaryDir dir;
    bench::RealisticLibrary made;
    std::unique_ptr<LibraryStore> store;

    explicit Fixture(int items) {
        made = bench::existingLibrary(items).value_or(bench::RealisticLibrary{});
        if (made.root.isEmpty()) {
            bench::RealisticLibraryOptions options;
            options.itemCount = items;
            made = bench::makeRealisticLibrary(dir.filePath(QStringLiteral("Library")), options);
        }
        StoreOptions storeOptions;
        storeOptions.libraryPath = made.root;
        storeOptions.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        storeOptions.refreshDelayMs = 3600 * 1000; // the benchmark ends the field's delay itself
        store = std::make_unique<LibraryStore>(storeOptions);
    }
};

// One library at a time.
Fixture& fixture(int items) {
    static std::unique_ptr<Fixture> instance;
    if (!instance || instance->made.itemCount != items) {
        instance.reset();
        instance = std::make_unique<Fixture>(items);
    }
    return *instance;
}

double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window's next paint of a widget as the event loop delivers it: when it began and ended.
class NextPaint : public QObject {
public:
    explicit NextPaint(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
    void arm() {
        armed_ = true;
        done_ = false;
    }
    bool done() const { return done_; }
    Clock::time_point began, ended;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (object != &widget_ || event->type() != QEvent::Paint || !armed_ || inside_) return false;
        // Painted here, inside the window's own paint, so that its end is known.
        inside_ = true;
        began = Clock::now();
        QCoreApplication::sendEvent(object, event);
        ended = Clock::now();
        inside_ = false;
        armed_ = false;
        done_ = true;
        return true;
    }

private:
    QWidget& widget_;
    bool armed_ = false, done_ = false, inside_ = false;
};

void BM_SearchKeystroke(benchmark::State& state) {
    const LayoutMode layout = LayoutMode(state.range(0));
    Fixture& f = fixture(int(state.range(1)));
    LibraryStore& store = *f.store;
    store.setSelection(Sel::all());
    store.setSearchText(QString());
    store.refreshDisplayed();
    GridPane pane(store);
    pane.resize(1440, 952);
    pane.setLayoutMode(layout);
    pane.setThumbSize(168);
    pane.show();
    QApplication::processEvents();
    AssetGridView& grid = *pane.gridView();
    NextPaint paint(*grid.viewport());
    // The keystrokes: each text typed, then cleared; "e" shows most of the library.
    const QString texts[] = {QStringLiteral("e"), QStringLiteral("por"), QStringLiteral("lake"),
                             QStringLiteral("café")};
    std::vector<double> typed, cleared, storeShare, reactShare, paintShare;
    std::map<QString, double> shown;
    double worst = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (const QString& text : texts) {
            for (const QString& now : {text, QString()}) {
                // What came before settles first (the releases of the last list, idle placement).
                ThumbCache::shared().waitForIdle(5000);
                QApplication::processEvents();
                paint.arm();
                const auto start = Clock::now();
                store.setSearchText(now);
                store.refreshDisplayed();
                const auto stored = Clock::now();
                // Until the window has painted the grid, as the event loop gets to it.
                while (!paint.done() && ms(start, Clock::now()) < 2000)
                    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                if (!paint.done()) {
                    state.SkipWithError("the grid was not painted");
                    return;
                }
                const auto reacted = paint.began;
                const auto painted = paint.ended;
                const double answer = ms(start, painted);
                (now.isEmpty() ? cleared : typed).push_back(answer);
                storeShare.push_back(ms(start, stored));
                reactShare.push_back(ms(stored, reacted));
                paintShare.push_back(ms(reacted, painted));
                worst = std::max(worst, answer);
                if (!now.isEmpty()) shown[now] = double(store.displayedAssets().size());
                iteration += answer;
            }
        }
        state.SetIterationTime(iteration / 1000);
    }
    std::vector<double> all = typed;
    all.insert(all.end(), cleared.begin(), cleared.end());
    state.counters["median_ms"] = median(all);
    state.counters["typed_median_ms"] = median(typed);
    state.counters["cleared_median_ms"] = median(cleared);
    state.counters["worst_ms"] = worst;
    state.counters["store_median_ms"] = median(storeShare);
    state.counters["react_median_ms"] = median(reactShare);
    state.counters["paint_median_ms"] = median(paintShare);
    state.counters["shown_e"] = shown[QStringLiteral("e")];
    state.counters["items"] = double(store.assets().size());
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layout", "items"});
    std::vector<int64_t> counts{100'000};
    if (qgetenv("OSTREL_BENCH_MILLION") == "1") counts.push_back(1'000'000);
    for (const int64_t items : counts)
        for (const LayoutMode mode : {LayoutMode::masonry, LayoutMode::grid, LayoutMode::list})
            b->Args({int64_t(mode), items});
}

// Each iteration types and clears four texts: eight answers.
BENCHMARK(BM_SearchKeystroke)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWidgetBenchmarks(argc, argv);
}
