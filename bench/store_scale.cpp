// The store on a realistic library (RealisticLibrary) of 10,000 and 100,000 items, and of 1,000,000
// when OSTREL_BENCH_MILLION=1: start-up to the loaded state (in this process, warm, and in a fresh
// process each time, as a user starts it), source switches (Unsorted among them), a full reload, search keystrokes, adding
// one item to a collection, renaming a busy tag (and draining the sidecar rewrites it queues), and the
// resident memory of a loaded store. Each library is made once per run.
#include "BenchSupport.h"
#include "RealisticLibrary.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/sql/Sqlite.h"
#include "platform/Allocator.h"
#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"
#include "store/BackgroundRelease.h"
#include "store/IdIndex.h"
#include "store/SearchIndex.h"
#include "store/LibraryStore.h"
#include "store/StoreMemberships.h"
#include "store/StoreTags.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// One library per size, made on first use and kept for the run.
const bench::RealisticLibrary& library(int items) {
    static std::map<int, bench::RealisticLibrary> made;
    auto it = made.find(items);
    if (it != made.end()) return it->second;
    // A library made earlier, when one is named.
    if (std::optional<bench::RealisticLibrary> existing = bench::existingLibrary(items))
        return made.emplace(items, std::move(*existing)).first->second;
    const auto start = Clock::now();
    bench::RealisticLibraryOptions options;
    options.itemCount = items;
    // A folder per item for the sidecar rewrites of the tag rename; not at a million (four gigabytes of
    // empty folders), where the rename's rewrites find no folder and are skipped.
    options.itemFolders = items < 1000000;
    bench::RealisticLibrary lib =
        bench::makeRealisticLibrary(scratch().filePath(QStringLiteral("Library-%1").arg(items)), options);
    std::fprintf(stderr,
                 "made %d items in %.1f s: %d memberships, %d taggings; busiest tag %d items, mid tag %d, "
                 "mid collection %d, small collection %d\n",
                 items, std::chrono::duration<double>(Clock::now() - start).count(), lib.memberships,
                 lib.taggings, lib.busiestTagItems, lib.midTagItems, lib.midCollectionItems,
                 lib.smallCollectionItems);
    return made.emplace(items, std::move(lib)).first->second;
}

StoreOptions optionsFor(const bench::RealisticLibrary& lib) {
    StoreOptions options;
    options.libraryPath = lib.root;
    options.settingsFile = scratch().filePath(QStringLiteral("prefs.ini"));
    // The benchmarks call refreshDisplayed themselves; the timer never fires without an event loop.
    options.refreshDelayMs = 3600 * 1000;
    return options;
}

// A store kept open on a size's library between the cases that only read (the edits run last).
LibraryStore& openStore(int items) {
    static std::map<int, std::unique_ptr<LibraryStore>> stores;
    std::unique_ptr<LibraryStore>& store = stores[items];
    if (!store) store = std::make_unique<LibraryStore>(optionsFor(library(items)));
    return *store;
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The heap block of a text (null for a literal or an empty one) and its size as the allocator keeps it.
std::pair<const void*, double> textBlock(const QString& text) {
    void* d = const_cast<QString&>(text).data_ptr().d_ptr();
    return {d, d ? double(malloc_usable_size(d) + 8) : 0.0};
}

// A compact text's block: its length and bytes, rounded as the allocator rounds a block of that size.
std::pair<const void*, double> textBlock(const Utf8Text& text) {
    const std::string_view bytes = text.utf8();
    if (bytes.empty()) return {nullptr, 0.0};
    return {bytes.data(), double(std::max<size_t>(32, (4 + bytes.size() + 8 + 15) / 16 * 16))};
}

// A content hash in its usual form is held in the record; another form keeps its text (rare, not counted).
std::pair<const void*, double> textBlock(const ContentHash&) {
    return {nullptr, 0.0};
}

void reportMedian(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
}

// CPU seconds of every thread of this process so far: on a loaded machine the wall time of a case
// includes waiting for a core, its CPU time does not (time spent on the store's helper threads counts).
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void reportMedianCpu(benchmark::State& state, std::vector<double> cpu) {
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_cpu_ms"] = cpu.empty() ? 0 : cpu[cpu.size() / 2] * 1000;
}

// Constructing the store on the library: session open, every load, the first display pass. The
// store's teardown is timed apart (quitting pays for it too).
void BM_StartUp(benchmark::State& state) {
    const bench::RealisticLibrary& lib = library(int(state.range(0)));
    std::vector<double> times, teardown;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto store = std::make_unique<LibraryStore>(optionsFor(lib));
        const double t = seconds(start);
        state.SetIterationTime(t);
        times.push_back(t);
        if (store->allCount() != lib.itemCount) state.SkipWithError("wrong item count");
        const auto end = Clock::now();
        store.reset();
        teardown.push_back(seconds(end));
    }
    reportMedian(state, times);
    std::sort(teardown.begin(), teardown.end());
    state.counters["teardown_ms"] = teardown[teardown.size() / 2] * 1000;
}

// The option that makes this program a fresh process opening one store: "--fresh-store <library>
// <settings file>" opens it, prints "fresh-store ms=<wall> cpu-ms=<cpu> rss-kb=<resident> items=<n>"
// and exits without freeing the store (as the cases above time teardown apart).
constexpr const char* freshStoreOption = "--fresh-store";

int runFreshStore(const char* root, const char* settings) {
    StoreOptions options;
    options.libraryPath = QString::fromLocal8Bit(root);
    options.settingsFile = QString::fromLocal8Bit(settings);
    options.refreshDelayMs = 3600 * 1000;
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    const auto start = Clock::now();
    auto* store = new LibraryStore(options);
    const double wall = seconds(start);
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const auto cpuSeconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("fresh-store ms=%.1f cpu-ms=%.1f rss-kb=%ld items=%d\n", wall * 1000,
                (cpuSeconds(usageAfter) - cpuSeconds(usageBefore)) * 1000, bench::residentKb(), store->allCount());
    std::fflush(stdout);
    std::_Exit(0);
}

// Store start-up in a fresh process each time: the first touch of every page the load fills is paid
// as a user pays it, which repeats in one process hide. Reports the median wall and CPU time and the
// resident memory of the fresh process once loaded.
void BM_StartUpFreshProcess(benchmark::State& state) {
    const bench::RealisticLibrary& lib = library(int(state.range(0)));
    std::vector<double> times, cpu;
    long resident = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(freshStoreOption), lib.root,
                     scratch().filePath(QStringLiteral("prefs-fresh.ini"))});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        const QByteArray out = child.readAllStandardOutput();
        const auto field = [&](const char* name) {
            const qsizetype at = out.indexOf(name);
            return at < 0 ? -1.0 : out.mid(at + qsizetype(std::strlen(name))).split(' ').value(0).trimmed().toDouble();
        };
        if (int(field("items=")) != lib.itemCount) state.SkipWithError("wrong item count");
        const double ms = field("ms=");
        state.SetIterationTime(ms / 1000);
        times.push_back(ms / 1000);
        cpu.push_back(field("cpu-ms=") / 1000);
        resident = long(field("rss-kb="));
    }
    reportMedian(state, times);
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_cpu_ms"] = cpu.empty() ? 0 : cpu[cpu.size() / 2] * 1000;
    state.counters["rss_MB"] = double(resident) / 1024;
}

// Resident memory after loading, measured in a fresh store after the previous ones were freed.
void BM_ResidentMemory(benchmark::State& state) {
    const bench::RealisticLibrary& lib = library(int(state.range(0)));
    long before = 0, after = 0;
    size_t inUseBefore = 0, inUseAfter = 0;
    for (auto _ : state) {
        // The stores of earlier cases free their records on the release thread.
        waitForBackgroundRelease();
        malloc_trim(0);
        before = bench::residentKb();
        inUseBefore = mallinfo2().uordblks;
        const auto start = Clock::now();
        auto store = std::make_unique<LibraryStore>(optionsFor(lib));
        state.SetIterationTime(seconds(start));
        // Once the open has settled: its reading threads' scratch is handed back in the background.
        waitForBackgroundRelease();
        after = bench::residentKb();
        inUseAfter = mallinfo2().uordblks;
        store.reset();
        waitForBackgroundRelease();
    }
    state.counters["rss_MB"] = double(after) / 1024;
    state.counters["store_MB"] = double(after - before) / 1024;
    state.counters["bytes_per_item"] = double(after - before) * 1024 / lib.itemCount;
    // Of that, the blocks the store holds; the rest is freed memory the allocator keeps for reuse.
    state.counters["held_bytes_per_item"] = (double(inUseAfter) - double(inUseBefore)) / lib.itemCount;
}

// Where a loaded store's bytes go, per item: the record's block (record and reference counts in one
// allocation), each text field's own blocks (a block several records share counts once), and the two
// record indexes built apart on the same records. Reads the allocator's sizes, so it is exact for the
// blocks it names; `held_bytes_per_item` of the case above is the whole.
void BM_RecordBytes(benchmark::State& state) {
    const int items = int(state.range(0));
    LibraryStore& store = openStore(items);
    store.setSelection(Sel::all());
    const std::vector<AssetPtr> records = store.assets().toVector();
    const double n = double(records.size());
    std::map<std::string, double> bytes;
    for (auto _ : state) {
        bytes.clear();
        // make_shared's block: the counts (16 bytes) then the record, rounded as the allocator rounds.
        bytes["record_sizeof"] = double(sizeof(Asset));
        bytes["record_block"] = double((sizeof(Asset) + 16 + 8 + 15) / 16 * 16);
        const auto textField = [&](const char* name, auto get) {
            std::unordered_set<const void*> seen;
            double sum = 0;
            for (const AssetPtr& a : records) {
                const auto [d, bytes] = get(*a);
                if (d && seen.insert(d).second) sum += bytes;
            }
            bytes[std::string("text_") + name] = sum / n;
        };
#define OSTREL_TEXT_FIELD(field) textField(#field, [](const Asset& a) { return textBlock(a.field); })
        OSTREL_TEXT_FIELD(id);
        OSTREL_TEXT_FIELD(name);
        OSTREL_TEXT_FIELD(ext);
        OSTREL_TEXT_FIELD(format);
        OSTREL_TEXT_FIELD(notes);
        OSTREL_TEXT_FIELD(colors);
        OSTREL_TEXT_FIELD(exif);
        OSTREL_TEXT_FIELD(sourceURL);
        OSTREL_TEXT_FIELD(contentHash);
        OSTREL_TEXT_FIELD(pHash);
        OSTREL_TEXT_FIELD(kind);
        OSTREL_TEXT_FIELD(sourcePath);
        OSTREL_TEXT_FIELD(storage);
        OSTREL_TEXT_FIELD(fileID);
        OSTREL_TEXT_FIELD(prompt);
        OSTREL_TEXT_FIELD(genModel);
        OSTREL_TEXT_FIELD(genParams);
        OSTREL_TEXT_FIELD(negPrompt);
        OSTREL_TEXT_FIELD(genTool);
        OSTREL_TEXT_FIELD(parentId);
#undef OSTREL_TEXT_FIELD
        textField("folderId", [](const Asset& a) {
            return a.folderId ? textBlock(*a.folderId) : std::pair<const void*, double>(nullptr, 0.0);
        });
        const size_t before = mallinfo2().uordblks;
        {
            IdIndex ids;
            ids.assign(records, 4);
            bytes["index_ids"] = double(mallinfo2().uordblks - before) / n;
        }
        {
            const size_t start = mallinfo2().uordblks;
            SearchIndex search;
            search.assign(records, 4);
            bytes["index_search"] = double(mallinfo2().uordblks - start) / n;
        }
        // The record table's slot and the two shown lists' handles (the source's and the display's).
        bytes["record_table"] = double(sizeof(AssetPtr));
        bytes["shown_handles"] = 2.0 * sizeof(int);
    }
    for (const auto& [name, value] : bytes)
        state.counters[name] = value;
}

// A switch as the sidebar makes it: setSelection loads the source and runs the display pass.
void switchCase(benchmark::State& state, const std::function<Sel(const bench::RealisticLibrary&)>& from,
                const std::function<Sel(const bench::RealisticLibrary&)>& to) {
    const int items = int(state.range(0));
    const bench::RealisticLibrary& lib = library(items);
    LibraryStore& store = openStore(items);
    std::vector<double> times, cpu;
    for (auto _ : state) {
        store.setSelection(from(lib));
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        store.setSelection(to(lib));
        const double t = seconds(start);
        cpu.push_back(processCpuSeconds() - cpuStart);
        state.SetIterationTime(t);
        times.push_back(t);
    }
    reportMedian(state, times);
    reportMedianCpu(state, cpu);
    state.counters["worst_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end()) * 1000;
    state.counters["shown"] = double(store.displayedAssets().size());
}

void BM_SwitchToAll(benchmark::State& state) {
    switchCase(
        state, [](const auto& lib) { return Sel::folder(lib.smallCollectionId); },
        [](const auto&) { return Sel::all(); });
}

void BM_SwitchToCollection(benchmark::State& state) {
    switchCase(
        state, [](const auto&) { return Sel::all(); },
        [](const auto& lib) { return Sel::folder(lib.midCollectionId); });
}

void BM_SwitchToSmallCollection(benchmark::State& state) {
    switchCase(
        state, [](const auto&) { return Sel::all(); },
        [](const auto& lib) { return Sel::folder(lib.smallCollectionId); });
}

void BM_SwitchToTag(benchmark::State& state) {
    switchCase(
        state, [](const auto&) { return Sel::all(); },
        [](const auto& lib) { return Sel::tag(lib.midTagId); });
}

// Unsorted: the items in no collection and in no watched or live folder.
void BM_SwitchToUnsorted(benchmark::State& state) {
    switchCase(
        state, [](const auto&) { return Sel::all(); }, [](const auto&) { return Sel::unsorted(); });
}

void BM_ReloadAll(benchmark::State& state) {
    LibraryStore& store = openStore(int(state.range(0)));
    store.setSelection(Sel::all());
    std::vector<double> times, cpu;
    for (auto _ : state) {
        // One reload as the user meets it: the records of the last one were freed (untimed).
        waitForBackgroundRelease();
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        store.reloadAll();
        const double t = seconds(start);
        cpu.push_back(processCpuSeconds() - cpuStart);
        state.SetIterationTime(t);
        times.push_back(t);
    }
    reportMedian(state, times);
    reportMedianCpu(state, cpu);
}

// One keystroke typed into the search field over "All Items": the text changes and the display pass
// runs (the field's delay is left out). The field is cleared between keystrokes, untimed.
void searchCase(benchmark::State& state, const QString& text) {
    LibraryStore& store = openStore(int(state.range(0)));
    store.setSelection(Sel::all());
    std::vector<double> times, cpu;
    for (auto _ : state) {
        store.setSearchText(QString());
        store.refreshDisplayed();
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        store.setSearchText(text);
        store.refreshDisplayed();
        const double t = seconds(start);
        cpu.push_back(processCpuSeconds() - cpuStart);
        state.SetIterationTime(t);
        times.push_back(t);
    }
    reportMedian(state, times);
    reportMedianCpu(state, cpu);
    state.counters["shown"] = double(store.displayedAssets().size());
    store.setSearchText(QString());
    store.refreshDisplayed();
}

void BM_Search_e(benchmark::State& state) {
    searchCase(state, QStringLiteral("e"));
}
void BM_Search_por(benchmark::State& state) {
    searchCase(state, QStringLiteral("por"));
}
void BM_Search_cafe(benchmark::State& state) {
    searchCase(state, QStringLiteral("café"));
}
void BM_Search_zz(benchmark::State& state) {
    searchCase(state, QStringLiteral("zz"));
}

// Adds one item (a different one each time) to the mid-size collection while "All Items" shows.
void BM_AddToCollection(benchmark::State& state) {
    const int items = int(state.range(0));
    const bench::RealisticLibrary& lib = library(items);
    LibraryStore& store = openStore(items);
    store.setSelection(Sel::all());
    std::vector<double> times;
    size_t next = 0;
    for (auto _ : state) {
        const QString id = store.assets()[next++ * 7 % store.assets().size()]->id;
        const auto start = Clock::now();
        store.memberships().addToCollection({id}, lib.midCollectionId);
        const double t = seconds(start);
        state.SetIterationTime(t);
        times.push_back(t);
    }
    reportMedian(state, times);
}

// Renames the busiest tag: the call itself, then the sidecar rewrites it queued, drained apart.
void BM_RenameBusyTag(benchmark::State& state) {
    const int items = int(state.range(0));
    const bench::RealisticLibrary& lib = library(items);
    LibraryStore& store = openStore(items);
    store.setSelection(Sel::all());
    std::vector<double> times, drains;
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("renamed tag %1").arg(++round);
        const auto start = Clock::now();
        store.tagEdits().renameTag(lib.busiestTagId, name);
        const double t = seconds(start);
        state.SetIterationTime(t);
        times.push_back(t);
        const auto drainStart = Clock::now();
        store.session()->queue(LibrarySession::Queue::sidecar).drain();
        drains.push_back(seconds(drainStart));
    }
    reportMedian(state, times);
    std::sort(drains.begin(), drains.end());
    const double drain = drains[drains.size() / 2];
    state.counters["tagged"] = lib.busiestTagItems;
    state.counters["rewrites_s"] = drain * 1000 > 0 ? lib.busiestTagItems / drain : 0;
    state.counters["rewrite_drain_ms"] = drain * 1000;
}

// One imported file as the store meets it when the import's result arrives, "All Items" showing: the
// item is written to the catalog as an ingest writes it, into the mid-size collection (untimed), then
// the store takes it in. `fullReload`: the full reload every import, clip and screenshot ended in
// before items were added in place; kept to compare. Runs after every case that counts the items.
void importOneCase(benchmark::State& state, bool fullReload) {
    const int items = int(state.range(0));
    const bench::RealisticLibrary& lib = library(items);
    LibraryStore& store = openStore(items);
    store.setSelection(Sel::all());
    store.refreshDisplayed();
    std::vector<double> times;
    static int made = 0;
    for (auto _ : state) {
        waitForBackgroundRelease();
        Asset a;
        a.id = QStringLiteral("00000000-bench-import-%1").arg(++made, 12, 10, QLatin1Char('0'));
        a.kind = QStringLiteral("image");
        a.ext = QStringLiteral("png");
        a.format = QStringLiteral("PNG");
        a.name = QStringLiteral("imported %1").arg(made);
        a.createdAt = QDateTime::currentDateTimeUtc();
        a.importedAt = a.createdAt;
        a.byteSize = 123456;
        a.width = 1200;
        a.height = 800;
        a.contentHash = QStringLiteral("%1").arg(made, 64, 10, QLatin1Char('0'));
        a.mtime = double(a.createdAt.toSecsSinceEpoch());
        store.db()->dbQueue().write([&](sql::Connection& c) {
            a.insert(c);
            c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                      {lib.midCollectionId, a.id});
        });
        const auto start = Clock::now();
        if (fullReload)
            store.reloadAll();
        else
            store.recordsAdded({a.id});
        const double t = seconds(start);
        state.SetIterationTime(t);
        times.push_back(t);
        if (store.displayedAssets().empty() || store.displayedAssets().front()->id != a.id)
            state.SkipWithError("the imported item is not shown first");
    }
    reportMedian(state, times);
}

void BM_ImportOneFile(benchmark::State& state) {
    importOneCase(state, false);
}

void BM_ImportOneFile_FullReload(benchmark::State& state) {
    importOneCase(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000);
    if (qgetenv("OSTREL_BENCH_MILLION") == "1") b->Arg(1000000);
}

// The slow cases run few times; a median over them is reported beside the mean.
#define STORE_CASE(fn, n)                                                                                    \
    BENCHMARK(fn)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(n)

STORE_CASE(BM_StartUp, 5);
STORE_CASE(BM_StartUpFreshProcess, 5);
STORE_CASE(BM_ResidentMemory, 1);
STORE_CASE(BM_RecordBytes, 1);
STORE_CASE(BM_SwitchToAll, 7);
STORE_CASE(BM_SwitchToCollection, 7);
STORE_CASE(BM_SwitchToSmallCollection, 7);
STORE_CASE(BM_SwitchToTag, 7);
STORE_CASE(BM_SwitchToUnsorted, 7);
STORE_CASE(BM_ReloadAll, 5);
STORE_CASE(BM_Search_e, 9);
STORE_CASE(BM_Search_por, 9);
STORE_CASE(BM_Search_cafe, 9);
STORE_CASE(BM_Search_zz, 9);
STORE_CASE(BM_AddToCollection, 7);
STORE_CASE(BM_RenameBusyTag, 3);
STORE_CASE(BM_ImportOneFile, 9);
STORE_CASE(BM_ImportOneFile_FullReload, 5);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], freshStoreOption) == 0) {
        keepFreedMemoryForReuse();
        QCoreApplication app(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        return runFreshStore(argv[2], argv[3]);
    }
    // The allocator set up as the application sets it up before its first library loads.
    keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
