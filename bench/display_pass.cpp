// One display pass over 100,000 loaded items while a search is typed one character at a time under an
// active filter (landscape, a red palette colour, at least three stars). Reports the median pass.
#include "BenchSupport.h"
#include "StoreBenchLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace ostrel;

bench::StoreBenchLibrary& library() {
    static bench::StoreBenchLibrary instance;
    return instance;
}

void runPasses(benchmark::State& state, bool withFilter) {
    LibraryStore& store = *library().store;
    AssetFilter filter;
    if (withFilter) {
        filter.shape = Shape::landscape;
        filter.color = QStringLiteral("FF0000");
        filter.minRating = 3;
    }
    store.setActiveFilter(filter);
    const QString typed = QStringLiteral("lighthouse");
    std::vector<double> times;
    qsizetype length = 0;
    size_t shown = 0;
    for (auto _ : state) {
        length = length % typed.size() + 1;
        store.setSearchText(typed.left(length)); // the debounce never fires here: no event loop runs
        auto start = std::chrono::steady_clock::now();
        store.refreshDisplayed();
        auto end = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        shown = store.displayedAssets().size();
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["shown_last"] = double(shown);
    state.counters["items"] = double(store.assets().size());
}

void BM_DisplayPassTypedSearchWithFilter(benchmark::State& state) {
    runPasses(state, true);
}
void BM_DisplayPassTypedSearchOnly(benchmark::State& state) {
    runPasses(state, false);
}

BENCHMARK(BM_DisplayPassTypedSearchWithFilter)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(BM_DisplayPassTypedSearchOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv);
}
