// Duplicate finding at scale: exact groups over 100,000 copied items (against a bare read of the same
// hash column), the leader clustering of 6,000 prints of unrelated pictures at the loosest Match, and
// a Remove All Extras plan of 1,000 identical pairs in a 100,000-item library (total time, and the
// longest stall of the GUI thread: the merge runs on the session's import queue, the removed copies
// leave the loaded state in place), without and with the duplicates screen shown, alone or in the
// whole main window.
#include "BenchSupport.h"
#include "ItemRows.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/Records.h"
#include "duplicates/DuplicateCatalog.h"
#include "duplicates/Duplicates.h"
#include "app/Panes.h"
#include "duplicates/views/DuplicatesView.h"
#include "platform/SystemAppearance.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "platform/Trash.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreDeletion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

using namespace ostrel;
using ostrel::bench::itemId;

namespace {

constexpr int libraryItems = 100000;
constexpr int printCount = 6000;
constexpr int planPairs = 1000;

// A tenth of the items in duplicate pairs and triples; the rest unique.
QString hashOf(int i) {
    if (i < libraryItems / 10) {
        const int group = i < libraryItems / 20 ? i / 2 : 100000 + i / 3;
        return QStringLiteral("%1").arg(group, 64, 16, QLatin1Char('0'));
    }
    return QStringLiteral("%1").arg(1000000 + i, 64, 16, QLatin1Char('f'));
}

void insertItems(sql::Connection& c, int count, const std::function<QString(int)>& hash) {
    for (int i = 0; i < count; ++i) {
        Asset a = bench::jpegItemRow(i);
        a.byteSize = 200000 + i;
        a.contentHash = hash(i);
        a.insert(c);
    }
}

struct HashLibrary {
    QTemporaryDir dir;
    std::shared_ptr<LibrarySession> session;
    HashLibrary() {
        session = LibrarySession::open(dir.filePath(QStringLiteral("Library")));
        session->db().dbQueue().write([&](sql::Connection& c) { insertItems(c, libraryItems, hashOf); });
    }
};

HashLibrary& hashLibrary() {
    static HashLibrary library;
    return library;
}

void BM_BareHashRead(benchmark::State& state) {
    LibraryDatabase& db = hashLibrary().session->db();
    for (auto _ : state) {
        const auto rows = DuplicateCatalog::hashRows(db);
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_BareHashRead)->Unit(benchmark::kMillisecond);

void BM_ExactGroups(benchmark::State& state) {
    LibraryDatabase& db = hashLibrary().session->db();
    qint64 extra = 0;
    for (auto _ : state) {
        const auto groups = DuplicateCatalog::exactGroups(db);
        extra = DuplicateGrouping::extraCopies(groups);
        benchmark::DoNotOptimize(groups.size());
    }
    state.counters["extra_copies"] = double(extra);
}
BENCHMARK(BM_ExactGroups)->Unit(benchmark::kMillisecond);

// Unrelated pictures: random colour fields and shapes, each its own.
QImage picture(int seed) {
    QRandomGenerator random(quint32(seed) * 2654435761u + 1u);
    QImage image(128, 96, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(random.bounded(360)), int(random.bounded(256)), int(random.bounded(256))));
    QPainter p(&image);
    for (int i = 0; i < 6; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(int(random.bounded(360)), int(random.bounded(256)), int(random.bounded(256))));
        p.drawEllipse(QRectF(random.bounded(128), random.bounded(96), 10 + random.bounded(90), 10 + random.bounded(70)));
    }
    return image;
}

struct PrintLibrary {
    QTemporaryDir dir;
    std::shared_ptr<LibrarySession> session;
    PrintLibrary() {
        session = LibrarySession::open(dir.filePath(QStringLiteral("Library")));
        session->db().dbQueue().write([&](sql::Connection& c) {
            insertItems(c, printCount, [](int i) { return QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')); });
            for (int i = 0; i < printCount; ++i) {
                const std::optional<FeaturePrint> print = VisionSimilarity::featurePrint(picture(i));
                c.execute(QStringLiteral("INSERT INTO featurePrint (assetId, data) VALUES (?, ?)"),
                          {itemId(i), print ? VisionSimilarity::archive(*print) : QByteArray()});
            }
        });
    }
};

void BM_ClusterPrints(benchmark::State& state) {
    static PrintLibrary library;
    LibraryDatabase& db = library.session->db();
    size_t groups = 0;
    for (auto _ : state) {
        const DuplicateCatalog::Clusters clusters =
            DuplicateCatalog::computeDuplicateClusters(db, DuplicateGrouping::matchThreshold(1.0), nullptr);
        groups = clusters.groups.size();
    }
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_ClusterPrints)->Unit(benchmark::kMillisecond)->Iterations(3);

class BinTrash : public Trash {
public:
    QString bin;
    bool volumeHasTrash(const QString&) override { return true; }
    void moveToTrash(const QString& path) override {
        if (!QDir().rename(path, bin + u'/' + QFileInfo(path).fileName())) throw TrashError(QStringLiteral("rename"));
    }
};

// The calling thread's processor time in milliseconds.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A plan of `planPairs` identical pairs in a 100,000-item library, merged with Remove All Extras;
// argument 1: with the duplicates screen shown, as the user presses the button (its groups listed
// before the timing starts), so the stall includes what the screen does with the results; argument 2:
// the whole main window with its panes, the duplicates screen in it; argument 3: the same, both copies
// of each pair placed on one of 300 boards and tagged, so the plan moves memberships, tags and board
// places and owes 300 board files.
void BM_MergePlan(benchmark::State& state) {
    const bool onScreen = state.range(0) != 0;
    const bool wholeWindow = state.range(0) >= 2;
    const bool filed = state.range(0) == 3;
    double stall = 0;
    double stallThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Library"));
        {
            const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
            session->db().dbQueue().write([&](sql::Connection& c) {
                insertItems(c, libraryItems, [](int i) {
                    return i < 2 * planPairs ? QStringLiteral("%1").arg(i / 2, 64, 16, QLatin1Char('0'))
                                             : QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('f'));
                });
                if (!filed) return;
                constexpr int boards = 300;
                for (int b = 0; b < boards; ++b)
                    c.execute(QStringLiteral("INSERT INTO folder (id, name, sortOrder, createdAt) "
                                             "VALUES (?, ?, ?, '2024-01-01 00:00:00')"),
                              {QStringLiteral("B%1").arg(b), QStringLiteral("Board %1").arg(b), qint64(b)});
                c.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES ('T', 'harbour')"));
                for (int i = 0; i < 2 * planPairs; ++i) {
                    const QString board = QStringLiteral("B%1").arg((i / 2) % boards);
                    c.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
                              {board, itemId(i)});
                    c.execute(QStringLiteral("INSERT INTO canvasItem (collectionId, assetId, x, y, z) VALUES (?, ?, ?, ?, ?)"),
                              {board, itemId(i), double((i % 10) * 180), double((i / 10 % 10) * 180), qint64(i)});
                    c.execute(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES (?, 'T')"), {itemId(i)});
                }
            });
        }
        for (int i = 0; i < 2 * planPairs; ++i) {
            const QString folder = root + QStringLiteral("/assets/") + itemId(i);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/original.jpg"));
            file.open(QIODevice::WriteOnly);
            file.write("jpeg");
        }
        auto trash = std::make_shared<BinTrash>();
        trash->bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(trash->bin);
        StoreOptions options;
        options.libraryPath = root;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        auto store = std::make_unique<LibraryStore>(options);
        store->deletion().setTrash(trash);
        Duplicates& duplicates = Duplicates::install(*store);
        std::vector<Duplicates::PlanEntry> plan;
        for (int i = 0; i < planPairs; ++i)
            plan.push_back({itemId(2 * i), {itemId(2 * i + 1)}});
        std::unique_ptr<DuplicatesView> screen;
        SystemAppearance system(false);
        std::unique_ptr<ThemeController> theme;
        std::unique_ptr<MainWindow> window;
        if (wholeWindow) {
            theme = std::make_unique<ThemeController>(*store, system);
            window = std::make_unique<MainWindow>(*store, *theme);
            placePanes(*window, *store, *theme);
            window->resize(1600, 1000);
            window->show();
        }
        if (onScreen) {
            store->setSelection(Sel::duplicates());
            if (!wholeWindow) {
                screen = std::make_unique<DuplicatesView>(*store, duplicates);
                screen->resize(1200, 800);
                screen->show();
            }
            duplicates.refreshDuplicateClusters();
            QElapsedTimer listing;
            listing.start();
            while ((duplicates.isClustering() || duplicates.duplicateClusters().empty()) && listing.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // With the screen: until the groups are listed again after the plan (the merged ones gone).
        bool regrouped = !onScreen;
        QObject context;
        QObject::connect(&duplicates, &Duplicates::duplicateClustersChanged, &context,
                         [&] { regrouped = regrouped || !duplicates.isMerging(); });
        // Settle the start-up work first.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
        // The GUI thread's longest stall: the call itself, then every turn of the event loop until the
        // plan's results are published (the reloads and the new groups included).
        // Beside the wall time, the thread's own time: on a loaded machine a turn that waits for the
        // processor looks like a stall without doing any work.
        using Clock = std::chrono::steady_clock;
        auto started = Clock::now();
        double threadStarted = threadMs();
        duplicates.resolveDuplicates(std::move(plan), std::nullopt);
        auto longest = Clock::now() - started;
        double longestThread = threadMs() - threadStarted;
        QElapsedTimer bound;
        bound.start();
        while ((duplicates.isMerging() || duplicates.isClustering() || !regrouped) && bound.elapsed() < 120000) {
            const auto turn = Clock::now();
            const double turnThread = threadMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, Clock::now() - turn);
            longestThread = std::max(longestThread, threadMs() - turnThread);
        }
        state.PauseTiming();
        stall = std::max(stall, std::chrono::duration<double, std::milli>(longest).count());
        stallThread = std::max(stallThread, longestThread);
        if (store->allCount() != libraryItems - planPairs) state.SkipWithError("the plan did not remove its copies");
        screen.reset();
        window.reset();
        theme.reset();
        store.reset(); // waits for the sidecar rewrites the plan queued, outside the timing
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_stall_thread_ms"] = stallThread;
}
BENCHMARK(BM_MergePlan)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Widgets for the duplicates screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv, {});
}
