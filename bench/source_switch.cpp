// Choosing "All Items" in a 100,000-item library, coming from a small collection: the item load, the
// selection trim, the collection counts and the display pass. Reports the median switch.
#include "BenchSupport.h"
#include "StoreBenchLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace ostrel;

void BM_SwitchToAllItems(benchmark::State& state) {
    static bench::StoreBenchLibrary library;
    LibraryStore& store = *library.store;
    std::vector<double> times;
    for (auto _ : state) {
        store.setSelection(Sel::folder(QStringLiteral("F")));
        auto start = std::chrono::steady_clock::now();
        store.setSelection(Sel::all());
        auto end = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["items"] = double(store.displayedAssets().size());
}

BENCHMARK(BM_SwitchToAllItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv);
}
