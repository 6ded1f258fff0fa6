#pragma once

// The inspector benchmarks' library: the realistic generated library of 100,000 items (10,000 with
// OSTREL_BENCH_SMALL=1), where the first 1,000 items each get tags, two collections, a parent and five
// children, and a separate 2,000-item variation tree (each node with up to three children).
#include "RealisticLibrary.h"

#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"

#include <QApplication>
#include <QLayout>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void reportPercentiles(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    if (times.empty()) return;
    state.counters["median_ms"] = times[times.size() / 2] * 1000;
    state.counters["p99_ms"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))] * 1000;
    state.counters["max_ms"] = times.back() * 1000;
}

struct InspectorBench {
    RealisticLibrary library;
    std::unique_ptr<LibraryStore> store;
    QStringList ids;      // every item id, catalog order
    QStringList selected; // the 1,000 items the single-item benchmark selects
    QString lineageRoot;  // the top of the 2,000-item tree
};

inline InspectorBench& inspectorBench() {
    static QTemporaryDir scratch;
    static InspectorBench made = [] {
        InspectorBench bench;
        const int items = qgetenv("OSTREL_BENCH_SMALL") == "1" ? 10000 : 100000;
        const auto start = Clock::now();
        RealisticLibraryOptions options;
        options.itemCount = items;
        bench.library = makeRealisticLibrary(scratch.filePath(QStringLiteral("Library")), options);
        StoreOptions storeOptions;
        storeOptions.libraryPath = bench.library.root;
        storeOptions.settingsFile = scratch.filePath(QStringLiteral("prefs.ini"));
        storeOptions.refreshDelayMs = 3600 * 1000;
        bench.store = std::make_unique<LibraryStore>(storeOptions);
        LibraryStore& store = *bench.store;

        QStringList collections, tags;
        store.db()->dbQueue().write([&](sql::Connection& c) {
            const auto readIds = [&](const QString& query, QStringList& out) {
                sql::Statement s = c.prepare(query);
                while (s.step())
                    out.append(s.text(0));
            };
            readIds(QStringLiteral("SELECT id FROM asset ORDER BY rowid"), bench.ids);
            readIds(QStringLiteral("SELECT id FROM folder ORDER BY rowid"), collections);
            readIds(QStringLiteral("SELECT id FROM tag ORDER BY rowid"), tags);
            // The first 1,000 items: a parent, five children, two collections, three tags each.
            sql::Statement parent = c.prepare(QStringLiteral("UPDATE asset SET parentId = ? WHERE id = ?"));
            sql::Statement member = c.prepare(
                QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"));
            sql::Statement tagged =
                c.prepare(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"));
            const auto run = [](sql::Statement& s, const QString& a, const QString& b) {
                s.reset();
                s.bind(1, a);
                s.bind(2, b);
                s.step();
            };
            for (int i = 0; i < 1000; ++i) {
                const QString id = bench.ids[i];
                bench.selected.append(id);
                run(parent, bench.ids[1000 + i], id);
                for (int k = 0; k < 5; ++k)
                    run(parent, id, bench.ids[2000 + 5 * i + k]);
                for (int k = 0; k < 2; ++k)
                    run(member, collections[(i + k) % collections.size()], id);
                for (int k = 0; k < 3; ++k)
                    run(tagged, id, tags[(i * 3 + k) % tags.size()]);
            }
            // A 2,000-item tree: node j's parent is node (j - 1) / 3.
            const int base = 8000;
            bench.lineageRoot = bench.ids[base];
            run(parent, QString(), bench.ids[base]);
            for (int j = 1; j < 2000; ++j)
                run(parent, bench.ids[base + (j - 1) / 3], bench.ids[base + j]);
        });
        store.reloadAll();
        std::fprintf(stderr, "made and prepared %d items in %.1f s\n", items, secondsSince(start));
        return bench;
    }();
    return made;
}

inline int runWidgetBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs what one turn of the event loop would: posted events (layout requests, zero-delay timers,
// repaints) and the deletions of replaced views.
inline void settleFrame() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace ostrel::bench
