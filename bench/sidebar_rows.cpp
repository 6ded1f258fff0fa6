// The sidebar's row model on a realistic library of 100,000 items (10,000 with OSTREL_BENCH_SMALL=1)
// with 5,000 collections nested up to 8 deep under 4 top-level ones and 2,000 tags: the rebuild after a
// change of the collections (tree index and rows), after a change of the tags, a count-only change (rows
// repaint in place, no reset), and collapsing and expanding a collection with at least 1,000 descendants.
// Also the collection index alone when every sibling ties on sortOrder, so names decide everywhere.
#include "BenchSupport.h"
#include "RealisticLibrary.h"

#include "sidebar/FolderTree.h"
#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarModel.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::sidebar;

struct Fixture {
    QTemporaryDir dir;
    bench::RealisticLibrary lib;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<SidebarCollapse> collapse;
    std::unique_ptr<SidebarModel> model;
    QString bigCollection; // a collection with at least 1,000 descendants
    int bigDescendants = 0;
};

Fixture& fixture() {
    static Fixture* made = [] {
        auto* f = new Fixture;
        bench::RealisticLibraryOptions options;
        options.itemCount = qEnvironmentVariableIntValue("OSTREL_BENCH_SMALL") ? 10'000 : 100'000;
        options.collectionCount = 5000;
        options.tagCount = 2000;
        options.maxCollectionDepth = 8;
        options.topLevelCollections = 4;
        f->lib = bench::makeRealisticLibrary(f->dir.filePath(QStringLiteral("Library")), options);
        StoreOptions storeOptions;
        storeOptions.libraryPath = f->lib.root;
        storeOptions.settingsFile = f->dir.filePath(QStringLiteral("prefs.ini"));
        f->store = std::make_unique<LibraryStore>(storeOptions);
        f->collapse = std::make_unique<SidebarCollapse>(f->store->prefs());
        f->model = std::make_unique<SidebarModel>(*f->store, *f->collapse);
        for (const Folder& folder : f->store->folders()) {
            const int n = int(f->store->descendantFolderIds(folder.id).size()) - 1;
            if (n >= 1000 && (f->bigCollection.isEmpty() || n < f->bigDescendants)) {
                f->bigCollection = folder.id;
                f->bigDescendants = n;
            }
        }
        std::fprintf(
            stderr,
            "%d items, %zu collections, %zu tags, %d rows; collapsing a collection of %d descendants\n",
            f->lib.itemCount, f->store->folders().size(), f->store->tags().size(), f->model->rowCount(),
            f->bigDescendants);
        return f;
    }();
    return *made;
}

// foldersChanged: the collection index and the rows are built again.
void BM_FoldersChanged(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        f.model->rebuildTree();
    state.counters["rows"] = f.model->rowCount();
}
BENCHMARK(BM_FoldersChanged)->Unit(benchmark::kMillisecond);

// tagsChanged: the rows are built again from the kept index.
void BM_TagsChanged(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        f.model->refresh();
}
BENCHMARK(BM_TagsChanged)->Unit(benchmark::kMillisecond);

// A count-only change: every collection's count differs from the last build; rows repaint in place.
void BM_CountOnlyChange(benchmark::State& state) {
    Fixture& f = fixture();
    QHash<QString, int> counts[2];
    for (const Folder& folder : f.store->folders()) {
        counts[0].insert(folder.id, 1 + int(qHash(folder.id) % 5000));
        counts[1].insert(folder.id, 2 + int(qHash(folder.id) % 5000));
    }
    QSignalSpy resets(f.model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);
    int which = 0;
    for (auto _ : state) {
        f.model->updateFolderCounts(counts[which]);
        which ^= 1;
    }
    state.counters["structural"] = double(resets.count() + inserted.count() + removed.count());
    f.model->refresh();
}
BENCHMARK(BM_CountOnlyChange)->Unit(benchmark::kMillisecond);

// Collapsing (then expanding) one collection with at least 1,000 descendants; each toggle timed.
void BM_CollapseLargeCollection(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.bigCollection.isEmpty()) {
        state.SkipWithError("no collection with 1,000 descendants");
        return;
    }
    for (auto _ : state)
        f.collapse->toggleCollection(f.bigCollection);
    if (f.collapse->collections().contains(f.bigCollection)) f.collapse->toggleCollection(f.bigCollection);
    state.counters["descendants"] = f.bigDescendants;
}
BENCHMARK(BM_CollapseLargeCollection)->Unit(benchmark::kMillisecond);

// The collection index alone when sortOrder ties everywhere: collation keys once per name.
void BM_TreeAllNamesCompared(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<Folder> tied = f.store->folders();
    for (Folder& folder : tied)
        folder.sortOrder = 0;
    for (auto _ : state) {
        FolderTree tree(tied);
        benchmark::DoNotOptimize(tree.flatten({}).size());
    }
}
BENCHMARK(BM_TreeAllNamesCompared)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv);
}
