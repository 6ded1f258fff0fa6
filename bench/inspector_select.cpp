// Selecting items one after another with the inspector shown: from the selection change to laid-out
// content, on the realistic library of 100,000 items (items with tags, two collections, a parent and
// five children). Also the lineage of a 2,000-item tree: the layout alone and the whole overlay.
#include "InspectorBenchLibrary.h"

#include "inspector/InspectorView.h"
#include "inspector/LineageLayout.h"
#include "inspector/LineageOverlay.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

// These benchmarks drive the shared inspector bench from the GUI thread and report what a change
// of selection or lineage root costs. The first builds its own view and walks the bench's selected
// ids, timing each step by hand. The other two start from the same lineage root: one calls the
// layout builder directly with store lookups, the other changes the store's lineage asset and lets
// the overlay respond through the event loop.
void BM_InspectorSelect(benchmark::State& state) {
    InspectorBench& bench = inspectorBench();
    InspectorView view(*bench.store);
    view.resize(320, 1000);
    view.show();
    settleFrame();
    std::vector<double> times;
    for (auto _ : state) {
        for (const QString& id : bench.selected) {
            const auto start = Clock::now();
            bench.store->itemSelection().selectSingle(id);
            settleFrame();
            // Forces any layout still pending to run now, so its cost lands in this sample and not
            // the next one.
            view.content()->widget()->layout()->activate();
            times.push_back(secondsSince(start));
        }
        // Only this iteration's samples are summed, since times keeps growing: with 20 ids, the
        // second iteration would add entries 20 to 39. UseManualTime makes this sum the reported
        // time.
        state.SetIterationTime(std::accumulate(times.end() - bench.selected.size(), times.end(), 0.0));
    }
    reportPercentiles(state, times);
}

void BM_LineageLayout2000(benchmark::State& state) {
    InspectorBench& bench = inspectorBench();
    LibraryStore* store = bench.store.get();
    qsizetype nodes = 0;
    for (auto _ : state) {
        const auto tree = LineageLayout::build(
            bench.lineageRoot, [store](const QString& id) { return store->assetByID(id); },
            [store](const QStringList& ids) { return store->lineage().childrenOfMany(ids); });
        nodes = tree.positions.size();
    }
    state.counters["nodes"] = double(nodes);
}

void BM_LineageOverlay2000(benchmark::State& state) {
    InspectorBench& bench = inspectorBench();
    QWidget window;
    window.resize(1400, 900);
    window.show();
    // Declared after its parent window, so it is destroyed first.
    LineageOverlay overlay(*bench.store, Palette::dark(), &window);
    for (auto _ : state) {
        bench.store->lineage().setLineageAssetID(bench.lineageRoot);
        settleFrame();
        state.PauseTiming();
        // Closing the lineage is untimed and gives each iteration the same starting point, with no
        // lineage asset set.
        bench.store->lineage().setLineageAssetID(std::nullopt);
        settleFrame();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(overlay.tree().positions.size());
}

BENCHMARK(BM_InspectorSelect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LineageLayout2000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LineageOverlay2000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWidgetBenchmarks(argc, argv);
}
