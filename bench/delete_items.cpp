// Deleting 10,000 copied items from a 100,000-item library, each with its item folder (original and
// sidecar), some in a collection and tagged, a few with variations. The Trash is the one of a
// temporary home, so the user's own Trash is never touched. Each run builds a fresh library.
#include "ItemRows.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "session/LibrarySession.h"
#include "platform/SerialQueue.h"
#include "platform/Trash.h"
#include "store/LibraryStore.h"
#include "store/StoreDeletion.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace ostrel;
using ostrel::bench::itemId;

namespace {

constexpr int itemCount = 100000;
constexpr int deleteEvery = 10; // 10,000 items

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    QStringList doomed;

    Library() {
        const QString root = dir.filePath(QStringLiteral("Library"));
        {
            const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
            LibraryDatabase& db = session->db();
            db.dbQueue().write([&](sql::Connection& c) {
                for (int i = 0; i < itemCount; ++i) {
                    Asset a = bench::jpegItemRow(i);
                    // Every deleted item's neighbour is one of its variations.
                    if (i % deleteEvery == 1) a.parentId = itemId(i - 1);
                    a.insert(c);
                }
                Tag{QStringLiteral("T"), QStringLiteral("tag")}.insert(c);
                Folder{QStringLiteral("F"),
                       QStringLiteral("Board"),
                       std::nullopt,
                       0,
                       QDateTime::currentDateTimeUtc(),
                       {}}
                    .insert(c);
                for (int i = 0; i < itemCount; i += 7) {
                    c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, 'T')"),
                              {itemId(i)});
                    if (i % 70 == 0)
                        c.execute(QStringLiteral(
                                      "INSERT INTO collectionItem (collectionId, assetId) VALUES ('F', ?)"),
                                  {itemId(i)});
                }
            });
        }
        for (int i = 0; i < itemCount; i += deleteEvery) {
            const QString folder = root + QStringLiteral("/assets/") + itemId(i);
            QDir().mkpath(folder);
            for (const char* name : {"original.jpg", "metadata.json"}) {
                QFile file(folder + u'/' + QLatin1String(name));
                file.open(QIODevice::WriteOnly);
                file.write("x");
            }
            doomed.append(itemId(i));
        }
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
    }
};

// A Trash that leaves every folder where it is, so what remains is the catalog, the board file and
// the reloads.
class KeepingTrash : public Trash {
public:
    bool volumeHasTrash(const QString&) override { return true; }
    void moveToTrash(const QString&) override {}
};

// The whole deletion as the confirmation runs it: grouped catalog writes, folders to the Trash (unless
// `keepFolders`), board file, selection and reloads.
void runDeletion(benchmark::State& state, bool keepFolders) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        if (keepFolders) library.store->deletion().setTrash(std::make_shared<KeepingTrash>());
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        const QSet<QString> removed = library.store->deletion().deleteFromLibrary(library.doomed, true);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["removed"] = double(removed.size());
        state.counters["left"] = double(library.store->allCount());
        library.store->session()->queue(LibrarySession::Queue::sidecar).drain();
    }
}

void BM_DeleteFromLibrary(benchmark::State& state) {
    runDeletion(state, false);
}
void BM_DeleteFromLibraryWithoutFileMoves(benchmark::State& state) {
    runDeletion(state, true);
}

// For comparison: one write transaction per item, as the single-item path does it, without the
// reloads.
void BM_OneTransactionPerItem(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library library;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        int removed = 0;
        for (const QString& id : library.doomed)
            removed += library.store->deletion().removeAssetRows(id, false, true) ? 1 : 0;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["removed"] = double(removed);
        library.store->session()->queue(LibrarySession::Queue::sidecar).drain();
    }
}

BENCHMARK(BM_DeleteFromLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteFromLibraryWithoutFileMoves)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OneTransactionPerItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // A home of our own: the Trash and the preferences of this run live and die with it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
