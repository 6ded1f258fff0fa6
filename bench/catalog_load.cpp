// Loading a 100,000-item catalog: the store's read mapped to Asset records, against a raw sqlite3_step
// loop that only touches every column of the same statement. The Realistic cases run both on the rows of
// a generated realistic library (RealisticLibrary), whose texts are longer and more varied.
#include "RealisticLibrary.h"

#include "catalog/CatalogSchema.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "platform/Allocator.h"
#include "platform/Uuid.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

namespace {

using namespace ostrel;

// Times full reads of an asset table through two paths over one SQL text: mappedLoad turns rows
// into Asset records with fetchAll, while rawStepLoop reads the same columns through the SQLite C
// API and keeps only a running sum. The gap between the two is the cost of building records. Two
// lazily built fixtures supply the databases, one with uniform synthetic rows and one with a
// generated library, and both loops are templates that need only a db member. Main sets up the
// allocator, application object and test paths before the benchmarks run, because the fixtures are
// built during that run.
constexpr int itemCount = 100000;
const QString loadSql = QStringLiteral("SELECT * FROM asset ORDER BY importedAt DESC");

// Member order matters: dir must exist before db opens a file inside it, and on destruction the
// connection closes before the directory is removed.
struct Fixture {
    QTemporaryDir dir;
    sql::Connection db;

    Fixture() : db(dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate) {
        catalogMigrator().migrate(db);
        // One transaction spans all the inserts; otherwise SQLite would commit each of the 100,000
        // rows separately.
        sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
        const qint64 base = 1700000000000;
        for (int i = 0; i < itemCount; ++i) {
            Asset a;
            a.id = newUuid();
            a.name = QStringLiteral("IMG_%1").arg(i);
            a.ext = QStringLiteral("jpg");
            a.format = QStringLiteral("JPG");
            a.width = 4000 + i % 100;
            a.height = 3000;
            a.byteSize = 2'000'000 + i;
            a.rating = i % 6;
            a.colors = QStringLiteral("A1B2C3,D4E5F6,112233");
            // Items 0, 3, 6 and so on get folder F; the others hold no value, so the load meets
            // both cases.
            a.folderId = i % 3 ? std::optional<QString>() : QStringLiteral("F");
            // Items lie one second apart, so importedAt has no ties and the descending load
            // returns the last inserted item first.
            a.createdAt = QDateTime::fromMSecsSinceEpoch(base + i * 1000LL, Qt::UTC);
            a.importedAt = a.createdAt;
            a.exif = QStringLiteral("{\"Camera\":\"X100V\",\"ISO\":\"200\"}");
            // Zero-padded hex keeps each hash unique and 64 characters long: item 255 gives 62
            // zeros followed by ff.
            a.contentHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            a.pHash = QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0'));
            a.sourcePath = QStringLiteral("/home/user/Pictures/IMG_%1.jpg").arg(i);
            a.prompt = i % 4 ? QString() : QStringLiteral("a lighthouse at dusk, oil painting");
            a.insert(db);
        }
        transaction.commit();
    }
};

// Built on the first call and then shared, so a run filtered to the realistic cases never pays for
// these inserts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The catalog of a generated realistic library, opened directly; made on first use.
struct RealisticFixture {
    QTemporaryDir dir;
    sql::Connection db;

    RealisticFixture() : db(makeLibrary(dir), sql::OpenMode::ReadWriteCreate) {}

    // Static because it runs in the initializer of db, before that member exists; it needs only
    // dir, which is already constructed.
    static QString makeLibrary(const QTemporaryDir& dir) {
        const QString root = dir.filePath(QStringLiteral("Library"));
        bench::RealisticLibraryOptions options;
        options.itemCount = itemCount;
        bench::makeRealisticLibrary(root, options);
        return root + QStringLiteral("/library.sqlite");
    }
};

RealisticFixture& realisticFixture() {
    static RealisticFixture f;
    return f;
}

template <class F> void mappedLoad(benchmark::State& state, F& f) {
    for (auto _ : state) {
        // Preparing the statement is inside the timed region here and in rawStepLoop, so it does
        // not skew the comparison.
        sql::Statement statement = f.db.prepare(loadSql);
        std::vector<Asset> assets = fetchAll<Asset>(statement);
        benchmark::DoNotOptimize(assets.data());
        if (assets.size() != itemCount) state.SkipWithError("wrong count");
        // Freeing the previous list is not part of loading; the store frees it after publishing the new one.
        state.PauseTiming();
        assets = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}

template <class F> void rawStepLoop(benchmark::State& state, F& f) {
    for (auto _ : state) {
        sql::Statement statement = f.db.prepare(loadSql);
        sqlite3_stmt* stmt = statement.handle();
        const int columns = sqlite3_column_count(stmt);
        size_t touched = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: touched += size_t(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: touched += size_t(sqlite3_column_double(stmt, c)); break;
                // Adds the byte length and the first byte, so the text itself is fetched: "jpg"
                // adds 3 + 106 = 109. The sum has no meaning beyond keeping the reads from being
                // optimized away.
                case SQLITE_TEXT: touched += size_t(sqlite3_column_bytes(stmt, c)) + *sqlite3_column_text(stmt, c); break;
                default: break;
                }
            }
        }
        benchmark::DoNotOptimize(touched);
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}

// The fixture is built while the argument is evaluated, before the timed loop starts.
void BM_MappedLoad(benchmark::State& state) { mappedLoad(state, fixture()); }
void BM_RawStepLoop(benchmark::State& state) { rawStepLoop(state, fixture()); }
void BM_RealisticMappedLoad(benchmark::State& state) { mappedLoad(state, realisticFixture()); }
void BM_RealisticRawStepLoop(benchmark::State& state) { rawStepLoop(state, realisticFixture()); }

// The first load of a run touches fresh memory; later loads reuse what the previous list freed.
void BM_MappedLoadCold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        sql::Statement statement = f.db.prepare(loadSql);
        std::vector<Asset> assets = fetchAll<Asset>(statement);
        benchmark::DoNotOptimize(assets.data());
        state.PauseTiming();
        assets = {};
        // Hands free heap pages back to the system while timing is paused, so the next load has to
        // fault memory in again.
        malloc_trim(0);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RawStepLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_MappedLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_MappedLoadCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RealisticRawStepLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_RealisticMappedLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    // The realistic library is made through a library session, which needs an application object.
    QCoreApplication app(argc, argv);
    // Must come before the benchmarks run, so that standard paths looked up while the realistic
    // library is made point to Qt's test locations and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
