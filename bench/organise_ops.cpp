// Organising a 100,000-item library from the main thread: tagging, renaming and rating 10,000 selected
// items, and grouping every item by prompt. Sidecar rewrites are queued, not waited for; the queue is
// drained between iterations outside the timing.
#include "BenchSupport.h"
#include "catalog/LibraryDatabase.h"
#include "session/LibrarySession.h"
#include "platform/SerialQueue.h"
#include "store/LibraryStore.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "store/StoreTags.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

// The benchmarks share one temporary library, filled straight through the database and then loaded
// into the store. Each one times a single store call, then pauses the clock while the sidecar
// queue and the event loop run dry, so leftover work does not spill into the next iteration. Tags,
// names and ratings stay on the items from one benchmark to the next, while grouping is undone
// after each round.
constexpr int itemCount = 100000;
constexpr int selectedCount = 10000;

// The folder is declared before the store, so it is destroyed after it and outlives everything the
// store keeps there.
struct Library {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    QStringList ids;
    QSet<QString> selected;

    Library() {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
        const QString assets = store->db()->assetsPath();
        store->db()->dbQueue().write([&](sql::Connection& c) {
            const qint64 base = 1700000000000;
            for (int i = 0; i < itemCount; ++i) {
                Asset a;
                // Zero-padded to eight digits, so item 42 becomes 00000042 and text order equals
                // numeric order.
                a.id = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
                a.name = QStringLiteral("IMG_%1").arg(i);
                a.ext = QStringLiteral("jpg");
                a.format = QStringLiteral("JPEG");
                a.width = 4000;
                a.height = 3000;
                a.byteSize = 2'000'000 + i;
                a.createdAt = QDateTime::fromMSecsSinceEpoch(base + i * 1000LL, Qt::UTC);
                a.importedAt = a.createdAt;
                // Groups of ten items share a prompt, written with varying case and spacing.
                a.prompt = (i % 2 ? QStringLiteral("A lighthouse  at dusk, take %1")
                                  : QStringLiteral("a lighthouse at dusk, TAKE %1 "))
                               .arg(i % (itemCount / 10));
                a.insert(c);
                ids.append(a.id);
            }
        });
        // Every tenth item is chosen (100000 / 10000 = 10), so i = 3 picks ids[30] and the
        // selection spreads over the whole library. Only these items get a folder on disk.
        for (int i = 0; i < selectedCount; ++i) {
            const QString& id = ids[i * (itemCount / selectedCount)];
            selected.insert(id);
            QDir().mkpath(assets + u'/' + id);
        }
        // The rows were written behind the store's back, so it must reload before the selection
        // refers to them.
        store->reloadAll();
        store->itemSelection().setSelectedIDs(selected);
    }
};

// Built on the first call and kept until exit, so the costly fill happens once.
Library& library() {
    static Library l;
    return l;
}

void settle() {
    // Drain first, then process events, so that anything the finished sidecar jobs posted to this
    // thread is handled too.
    library().store->session()->queue(LibrarySession::Queue::sidecar).drain();
    QCoreApplication::processEvents();
}

void BM_TagSelection(benchmark::State& state) {
    Library& l = library();
    int round = 0;
    for (auto _ : state) {
        // The rising number gives each round a tag the earlier rounds did not add.
        l.store->tagEdits().addTagToSelection(QStringLiteral("tag %1").arg(round++));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BM_BatchRename(benchmark::State& state) {
    Library& l = library();
    int round = 0;
    for (auto _ : state) {
        l.store->itemEdits().batchRename(
            ItemEdits::RenameOp::sequence(QStringLiteral("Shoot %1").arg(round++)));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BM_RateSelection(benchmark::State& state) {
    Library& l = library();
    int round = 0;
    for (auto _ : state) {
        // The remainder is taken before the addition, so ratings run 1, 2, 3, 4, 5 and back to 1;
        // consecutive rounds never set the same value.
        l.store->itemEdits().rateSelection(1 + round++ % 5);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BM_GroupByPrompt(benchmark::State& state) {
    Library& l = library();
    for (auto _ : state) {
        l.store->lineage().groupByPrompt(l.ids);
        state.PauseTiming();
        settle();
        // Clears every parent so the next round again starts ungrouped. The database is changed
        // directly, hence the reload that follows.
        l.store->db()->dbQueue().write(
            [](sql::Connection& c) { c.exec(QStringLiteral("UPDATE asset SET parentId = ''")); });
        l.store->loadAssets();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_TagSelection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchRename)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RateSelection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupByPrompt)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithoutGui(argc, argv, library);
}
