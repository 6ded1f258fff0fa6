// Selecting many items with the inspector shown: 10,000 and all 100,000 of the realistic library,
// from the selection change to a laid-out batch inspector.
#include "InspectorBenchLibrary.h"

#include "inspector/InspectorView.h"
#include "store/StoreItemSelection.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

void BM_BatchSelect(benchmark::State& state) {
    InspectorBench& bench = inspectorBench();
    const int count = state.range(0) == 0 ? int(bench.ids.size()) : int(state.range(0));
    const QSet<QString> chosen(bench.ids.begin(), bench.ids.begin() + count);
    InspectorView view(*bench.store);
    view.resize(320, 1000);
    view.show();
    std::vector<double> times;
    for (auto _ : state) {
        bench.store->itemSelection().selectSingle(bench.ids[0]);
        settleFrame();
        const auto start = Clock::now();
        bench.store->itemSelection().setSelectedIDs(chosen);
        settleFrame();
        view.batch()->widget()->layout()->activate();
        const double took = secondsSince(start);
        times.push_back(took);
        state.SetIterationTime(took);
    }
    state.counters["items"] = count;
    reportPercentiles(state, times);
}

// 0 stands for every item.
BENCHMARK(BM_BatchSelect)->Arg(10000)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWidgetBenchmarks(argc, argv);
}
