// Placing a large library in the masonry: one pass over the items with a scan of the column bottoms
// each. 100,000 items should place in at most 50 ms; 1,000,000 is reported for scale. The window query
// that every scroll step runs is reported beside it.
#include "browser/TileLayout.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace ostrel;

namespace {

// Pixel sizes as a photo library has them: mostly 3:2 and 4:3 both ways, some squares, panoramas and
// screenshots, and a few items whose size was never recorded.
std::vector<TileAspect> libraryItems(int n) {
    std::mt19937 random(17);
    const TileAspect shapes[] = {{6000, 4000},  {4000, 6000}, {4032, 3024}, {3024, 4032}, {1080, 1080},
                                 {12000, 2000}, {1170, 2532}, {2560, 1440}, {0, 0},       {800, 3000}};
    std::vector<TileAspect> items;
    items.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        TileAspect item = shapes[random() % std::size(shapes)];
        item.width += int(random() % 7); // not all exactly alike
        items.push_back(item);
    }
    return items;
}

void BM_MasonryPlace(benchmark::State& state) {
    const std::vector<TileAspect> items = libraryItems(int(state.range(0)));
    const MasonryGeometry geometry = masonryGeometry(1440, 168); // a wide window: 7 columns
    for (auto _ : state) {
        MasonryPlacement placement = placeMasonry(items, geometry);
        benchmark::DoNotOptimize(placement.totalHeight);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The placement as the view keeps it (the layout object), at the narrowest and widest tile sizes.
void BM_MasonryLayoutBuild(benchmark::State& state) {
    const std::vector<TileAspect> items = libraryItems(int(state.range(0)));
    const double thumbSize = double(state.range(1));
    for (auto _ : state) {
        MasonryLayout layout(items, 1440, thumbSize);
        benchmark::DoNotOptimize(layout.contentHeight(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One scroll step's question: which tiles lie within a viewport above and below the visible band.
void BM_MasonryWindow(benchmark::State& state) {
    const std::vector<TileAspect> items = libraryItems(int(state.range(0)));
    const MasonryLayout layout(items, 1440, 168);
    const double end = layout.contentHeight(900, 0);
    double top = 0;
    size_t tiles = 0;
    for (auto _ : state) {
        const std::vector<int> window = layout.itemsInWindow(top, 900);
        tiles += window.size();
        top += 900;
        if (top > end) top = 0;
    }
    state.counters["tiles"] = benchmark::Counter(double(tiles) / double(state.iterations()));
}

} // namespace

BENCHMARK(BM_MasonryPlace)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasonryLayoutBuild)->Args({100'000, 110})->Args({100'000, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasonryWindow)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
