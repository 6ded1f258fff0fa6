// The import pass making its new items on several workers: the catalog must end exactly as when the
// pass makes one item after another, decodes stay within their byte budget, and a pass stopped half way
// leaves only whole items.
#include "Fixtures.h"
#include "IngestFixtures.h"

#include "catalog/LibraryDatabase.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "import/DecodeBudget.h"
#include "import/ImageSource.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "platform/WorkerGroup.h"
#include "session/LibrarySession.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Creates missing parent folders first. Empty data still makes an empty file, which the corpus of
// broken files relies on. A failed ASSERT returns from this helper only: the failure is recorded,
// but the calling test goes on.
void writeSource(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// An unreadable file gives an empty digest, so two missing files would compare as equal. Callers
// need a separate check that the files exist, which expectOnlyWholeItems makes for thumbnails.
QByteArray fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A fresh library in its own temporary folder. The member order matters: the session opens inside
// dir, and db refers into the session. Destruction runs the other way, so this struct lets go of
// the session before the folder is deleted.
struct PassLibrary {
    QTemporaryDir dir;
    std::shared_ptr<LibrarySession> session = LibrarySession::open(dir.path() + QStringLiteral("/Library"));
    LibraryDatabase& db = session->db();

    // Leaves workers unset, which gives the one-after-another pass; a test that wants workers adds
    // them to the returned request. The "Target" folder is created in the catalog only when the
    // items are to go into a collection.
    ImportPass::Request request(const QStringList& paths, bool intoCollection) {
        ImportPass::Request r;
        r.paths = paths;
        r.assetsDir = db.assetsPath();
        r.libraryRoot = ImportPass::resolvedPath(session->root());
        if (intoCollection) r.target = ImportPass::findOrCreateFolder(db, QStringLiteral("Target"), std::nullopt);
        return r;
    }

    // Rows in the order they were stamped (the order the pass met their files in).
    std::vector<Asset> rows() const {
        // rowid settles the order of items stamped with the same importedAt.
        return db.dbQueue().read([](sql::Connection& c) {
            return fetchAll<Asset>(c, QStringLiteral("SELECT * FROM asset ORDER BY importedAt, rowid"));
        });
    }

    // Each membership as "collection name > source path".
    QStringList memberships() const {
        QStringList out = db.dbQueue().read([](sql::Connection& c) {
            QStringList found;
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT f.name, a.sourcePath FROM collectionItem ci JOIN folder f ON f.id = ci.collectionId "
                "JOIN asset a ON a.id = ci.assetId"));
            while (s.step())
                found.append(s.text(0) + QStringLiteral(" > ") + s.text(1));
            return found;
        });
        // The query sets no order, so the list is sorted before two libraries are compared.
        // Repeated entries are kept, so an item put into a collection twice would show up as a
        // difference.
        out.sort();
        return out;
    }

    // Turns an item's id into its source path, the name by which items of two libraries can be
    // matched. An id without a row gives an empty string, which the stop test uses to detect items
    // reported but not stored.
    QString sourceOf(const QString& id) const {
        for (const Asset& a : rows())
            if (a.id == id) return a.sourcePath;
        return {};
    }

    // Every row has its whole folder, every folder under "assets" has its row, no staging is left.
    void expectOnlyWholeItems() const {
        QSet<QString> ids;
        for (const Asset& a : rows()) {
            ids.insert(a.id);
            const QString folder = db.assetsPath() + u'/' + a.id;
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/thumbnail.png"))) << a.name.toStdString();
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/metadata.json"))) << a.name.toStdString();
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/original.") + a.ext)) << a.name.toStdString();
        }
        // Hidden has to be listed as well, because the staging folders begin with a dot and would
        // otherwise escape the check.
        for (const QString& entry :
             QDir(db.assetsPath()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            EXPECT_FALSE(entry.startsWith(QStringLiteral(".staging-"))) << entry.toStdString();
            EXPECT_TRUE(ids.contains(entry)) << entry.toStdString();
        }
    }
};

// The group is captured by reference, so it must outlive every pass that uses the result. post
// answers true for each job, meaning that it was accepted. Without a budget argument the pointer
// stays null.
ImportPass::Workers onGroup(WorkerGroup& group, int ahead, std::shared_ptr<DecodeBudget> budget = {}) {
    return {.post =
                [&group](std::function<void()> job) {
                    group.post(std::move(job));
                    return true;
                },
            .ahead = ahead,
            .budget = std::move(budget)};
}

// The sources of the mixed drops: a folder of every kind plus unreadable and corrupt files, loose
// pictures, a copy of one under another name, and a link to one.
struct MixedSources {
    QTemporaryDir dir;
    QString root = dir.path();
    QString mixed = root + QStringLiteral("/Mixed");
    QString broken = root + QStringLiteral("/Broken");
    QString nested = root + QStringLiteral("/Shoot");

    MixedSources() {
        QDir().mkpath(mixed);
        writeCorpus(mixed);
        writeSource(broken + QStringLiteral("/corrupt.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a jpeg"));
        writeSource(broken + QStringLiteral("/cut.jpg"), detailedJpeg(320, 240, 1).left(900));
        writeSource(broken + QStringLiteral("/empty.png"), {});
        writeSource(broken + QStringLiteral("/fine.png"), png(solid(64, 48, Qt::red)));
        // A named pipe stands where a file should be: its import fails and must not block the pass.
        ::mkfifo(QFile::encodeName(broken + QStringLiteral("/pipe.jpg")).constData(), 0644);
        // Makes fifteen pictures in three folders. Width and the last argument vary, so the
        // contents can be told apart: "Day 1/IMG_2.jpg" is 420 pixels wide and made with 12.
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 5; ++i)
                writeSource(nested + QStringLiteral("/Day %1/IMG_%2.jpg").arg(f).arg(i),
                    detailedJpeg(400 + 10 * i, 300, f * 10 + i));
        writeSource(root + QStringLiteral("/loose-a.jpg"), detailedJpeg(640, 480, 100));
        writeSource(root + QStringLiteral("/loose-b.png"), png(solid(300, 200, Qt::darkCyan)));
        QFile::copy(root + QStringLiteral("/loose-a.jpg"), root + QStringLiteral("/same-content.jpg"));
        QFile::link(root + QStringLiteral("/loose-b.png"), root + QStringLiteral("/link-to-b.png"));
    }
    QString at(const QString& name) const { return root + u'/' + name; }
};

// paths is a plain function pointer, so the lambdas in the table capture nothing and get the
// sources as their argument.
struct PassCase {
    const char* name;
    QStringList (*paths)(const MixedSources&);
    bool intoCollection;
};

TEST(ImportPipeline, EndsWithTheCatalogOfAPassMakingOneItemAfterAnother) {
    const MixedSources sources;
    const PassCase cases[] = {
        {"a folder of every kind and one of corrupt and unreadable files",
         [](const MixedSources& s) { return QStringList{s.mixed, s.broken}; }, false},
        {"nested folders into a collection", [](const MixedSources& s) { return QStringList{s.nested}; }, true},
        // The same file dropped twice, through a link, and again inside its folder: made once; a copy
        // under another name is another file.
        {"duplicates within one drop",
         [](const MixedSources& s) {
             // By that rule the drop leaves 18 items: loose-a, loose-b, same-content and the
             // fifteen nested pictures. The repeated path, the link and the picture inside the
             // folder add none, and the missing file cannot become an item.
             return QStringList{s.at("loose-a.jpg"), s.at("loose-b.png"),  s.at("loose-a.jpg"),
                                s.at("link-to-b.png"), s.at("same-content.jpg"), s.nested,
                                s.nested + QStringLiteral("/Day 1/IMG_2.jpg"), s.at("missing.jpg")};
         },
         false},
        {"duplicates within one drop into a collection",
         [](const MixedSources& s) {
             // Here the single picture comes before the folder that holds it, the reverse of the
             // case above, so the folder walk is what meets a file already taken.
             return QStringList{s.nested + QStringLiteral("/Day 0/IMG_0.jpg"), s.nested, s.at("loose-a.jpg"),
                                s.at("loose-a.jpg"), s.broken};
         },
         true},
    };
    WorkerGroup group(QStringLiteral("test-ingest"), 4);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList paths = c.paths(sources);
        PassLibrary serial;
        PassLibrary parallel;
        // The reference result: the same paths and the same open gate, but no workers in the
        // request.
        const ImportPass::Tallies one =
            ImportPass::run(serial.db, serial.request(paths, c.intoCollection), [] { return true; });
        ImportPass::Request request = parallel.request(paths, c.intoCollection);
        // Few files ahead, so the window fills and the walk waits for the head many times.
        request.workers = onGroup(group, 3);
        const ImportPass::Tallies many = ImportPass::run(parallel.db, request, [] { return true; });

        // Without this, two passes that both made nothing would agree in every comparison below.
        EXPECT_GT(many.imported, 0);
        EXPECT_EQ(many.imported, one.imported);
        EXPECT_EQ(many.failed, one.failed);
        EXPECT_EQ(many.linked.count, one.linked.count);
        EXPECT_EQ(many.linkedItems.size(), one.linkedItems.size());
        EXPECT_EQ(many.emptyFolders, one.emptyFolders);
        EXPECT_EQ(many.touched.size(), one.touched.size());

        // The items, in the order they were reported and in the order they were stamped, come from the
        // same files, each once; their thumbnails are the same pictures.
        const std::vector<Asset> a = serial.rows();
        const std::vector<Asset> b = parallel.rows();
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(int(b.size()), many.imported);
        QSet<QString> sourcesSeen;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].sourcePath, a[i].sourcePath) << i;
            EXPECT_EQ(b[i].contentHash, a[i].contentHash) << i;
            EXPECT_EQ(b[i].colors, a[i].colors) << b[i].name.toStdString();
            EXPECT_EQ(b[i].pHash, a[i].pHash) << b[i].name.toStdString();
            EXPECT_EQ(std::tie(b[i].width, b[i].height, b[i].kind), std::tie(a[i].width, a[i].height, a[i].kind))
                << b[i].name.toStdString();
            EXPECT_FALSE(sourcesSeen.contains(b[i].sourcePath)) << b[i].sourcePath.utf8();
            sourcesSeen.insert(b[i].sourcePath);
            // Image thumbnails must match byte for byte. For other kinds the test only asks, in
            // expectOnlyWholeItems, that a thumbnail exists.
            if (b[i].kind == u"image") {
                EXPECT_EQ(fileDigest(parallel.db.assetsPath() + u'/' + b[i].id + QStringLiteral("/thumbnail.png")),
                          fileDigest(serial.db.assetsPath() + u'/' + a[i].id + QStringLiteral("/thumbnail.png")))
                    << b[i].name.toStdString();
            }
        }
        ASSERT_EQ(many.added.size(), one.added.size());
        // Across the two libraries the reports are compared by source file; the next loop then
        // compares ids, which have a meaning only within one library.
        for (qsizetype i = 0; i < many.added.size(); ++i)
            EXPECT_EQ(parallel.sourceOf(many.added[i]), serial.sourceOf(one.added[i])) << i;
        for (qsizetype i = 0; i < many.added.size(); ++i)
            EXPECT_EQ(many.added[i], b[size_t(i)].id) << "reported out of the stamped order at " << i;
        EXPECT_EQ(parallel.memberships(), serial.memberships());
        parallel.expectOnlyWholeItems();
    }
}

TEST(ImportPipeline, DecodesStayWithinTheByteBudget) {
    QTemporaryDir in;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        const QString path = in.path() + QStringLiteral("/large-%1.png").arg(i);
        writeSource(path, png(solid(2400 + 16 * i, 1600, QColor::fromHsv(i * 50, 200, 200))));
        files.append(path);
    }
    // Measured on the first and smallest picture, so it is a lower bound for the others. It must
    // exceed the plain pixels at four bytes each: 2400 x 1600 x 4 = 15,360,000 bytes.
    const qint64 each = ImageSource::open(files.first())->thumbnailDecodeBytes(600);
    ASSERT_GT(each, qint64(2400) * 1600 * 4);

    struct BudgetCase {
        const char* name;
        qint64 bytes;
        int mostAtOnce; // the most decodes the budget allows at once
    };
    // With one byte no decode fits, so each has to run alone. With two and a half times the
    // smallest decode, two fit and a third does not; the widest picture has only about 3% more
    // pixels than the first, so two of any still fit. The last bound is simply the number of
    // files.
    const BudgetCase cases[] = {
        {"smaller than one decode: one at a time", 1, 1},
        {"room for two and a half", each * 5 / 2, 2},
        {"room for all", each * 100, 6},
    };
    WorkerGroup group(QStringLiteral("test-budget"), 4);
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        PassLibrary library;
        const auto budget = std::make_shared<DecodeBudget>(c.bytes);
        ImportPass::Request request = library.request(files, false);
        // The window of six covers all the files, so it does not hold decodes back and hide what
        // the budget does.
        request.workers = onGroup(group, 6, budget);
        const ImportPass::Tallies tallies = ImportPass::run(library.db, request, [] { return true; });
        EXPECT_EQ(tallies.imported, int(files.size()));
        // Every reservation must have been given back by the time the pass returns, or later
        // decodes would find less room.
        EXPECT_EQ(budget->held(), 0);
        EXPECT_LE(budget->peakHolders(), c.mostAtOnce);
        // Only a decode alone may go past the budget.
        if (budget->peakHolders() > 1) {
            EXPECT_LE(budget->peakBytes(), c.bytes);
        }
        EXPECT_GE(budget->peakBytes(), each); // every decode asked for its bytes
        library.expectOnlyWholeItems();
    }
}

TEST(ImportPipeline, ADecodeLargerThanTheBudgetRunsAloneAndNothingWaitsForGood) {
    DecodeBudget budget(100);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // Odd threads ask for 500 of a limit of 100, even ones for 40. Two small ones hold 80
            // together and a third would make 120, which is why at most two may hold at once.
            const DecodeBudget::Reservation held = budget.reserve(i % 2 ? 500 : 40);
            const int now = ++running;
            int seen = mostAtOnce.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // either when now is stored or when another thread has stored a value at least as
            // high.
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            if (held.bytes() > budget.limit()) {
                EXPECT_EQ(now, 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Counted down before the reservation is released at the end of the lambda. The other
            // way round, the next holder could start while this thread was still counted, and the
            // check for running alone would fail wrongly.
            --running;
        });
    // A reservation that was never woken would keep its thread from ending, and the test would
    // hang here.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(budget.held(), 0);
    EXPECT_LE(budget.peakHolders(), 2);
    EXPECT_LE(mostAtOnce.load(), 2);
}

TEST(ImportPipeline, WorkersThatNeverGetToTheJobsDoNotStallThePass) {
    QTemporaryDir in;
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        const QString path = in.path() + QStringLiteral("/IMG_%1.jpg").arg(i);
        writeSource(path, detailedJpeg(320, 240, i));
        files.append(path);
    }
    // A group whose threads are all taken (or could not be started) accepts the jobs and runs them late.
    std::vector<std::function<void()>> late;
    PassLibrary library;
    ImportPass::Request request = library.request(files, false);
    request.workers = {.post =
                           [&late](std::function<void()> job) {
                               late.push_back(std::move(job));
                               return true;
                           },
                       .ahead = 2,
                       .budget = {}};
    // No posted job runs before this call returns, so all five items have to be made without the
    // workers, although the window of two fills up on the way.
    const ImportPass::Tallies tallies = ImportPass::run(library.db, request, [] { return true; });
    EXPECT_EQ(tallies.imported, int(files.size()));
    // Run late, the jobs find their files made and make nothing again.
    for (const auto& job : late)
        job();
    EXPECT_EQ(int(library.rows().size()), int(files.size()));
    library.expectOnlyWholeItems();
}

TEST(ImportPipeline, WritesMadeItemsInFullTransactionsInTheWalksOrder) {
    QTemporaryDir in;
    QStringList files;
    for (int i = 0; i < 48; ++i) {
        // The number is padded to three digits, so sorting by name gives the same order as the
        // list: IMG_009 comes before IMG_010.
        const QString path = in.path() + QStringLiteral("/IMG_%1.jpg").arg(i, 3, 10, QChar(u'0'));
        writeSource(path, detailedJpeg(96, 64, i));
        files.append(path);
    }
    PassLibrary library;
    // Every commit of the catalog's connection; a pass of small files writing an item or two per
    // transaction spends its time waiting for the journal instead of keeping the workers fed.
    int commits = 0;
    const auto countCommits = [&library](int* counter) {
        library.db.dbQueue().read([counter](sql::Connection& c) {
            // SQLite turns a commit into a rollback when this hook returns non-zero, so the comma
            // expression counts and then yields 0.
            int (*count)(void*) = [](void* n) { return ++*static_cast<int*>(n), 0; };
            sqlite3_commit_hook(c.handle(), counter ? count : nullptr, counter);
            return 0;
        });
    };
    // Installed only once the library is open, so commits made while opening it are not counted.
    // It is removed again right after the pass, before the counter it points to goes out of scope.
    countCommits(&commits);
    WorkerGroup group(QStringLiteral("test-batches"), 4);
    const ImportPass::Tallies tallies =
        ImportPass::importFiles(library.db, files, library.db.assetsPath(), std::nullopt, onGroup(group, 16), {});
    countCommits(nullptr);
    EXPECT_EQ(tallies.imported, int(files.size()));
    // With 16 ahead a full transaction holds 8 items, so 48 files need six; the bound of 7 leaves
    // one to spare.
    EXPECT_LE(commits, int(files.size()) / 8 + 1); // half of `ahead` per transaction
    QStringList sources;
    for (const Asset& a : library.rows())
        sources.append(a.sourcePath);
    // Comparing whole lists checks order, completeness and the absence of duplicates at once.
    EXPECT_EQ(sources, files);
    library.expectOnlyWholeItems();
}

TEST(ImportPipeline, StoppedHalfWayLeavesOnlyWholeItems) {
    QTemporaryDir in;
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString path = in.path() + QStringLiteral("/IMG_%1.jpg").arg(i, 3, 10, QChar(u'0'));
        writeSource(path, detailedJpeg(900, 600, i));
        files.append(path);
    }

    {
        SCOPED_TRACE("the pass's gate shuts after a few files");
        PassLibrary library;
        WorkerGroup group(QStringLiteral("test-stop"), 4);
        ImportPass::Request request = library.request(files, false);
        request.workers = onGroup(group, 8);
        std::atomic<int> asked{0};
        const ImportPass::Tallies tallies =
            ImportPass::run(library.db, request, [&] { return ++asked <= 12; });
        EXPECT_LT(tallies.imported, int(files.size()));
        // Files dropped because of the stop must not be counted as failures.
        EXPECT_EQ(tallies.failed, 0);
        EXPECT_EQ(int(library.rows().size()), tallies.imported);
        for (const QString& id : tallies.added)
            EXPECT_FALSE(library.sourceOf(id).isEmpty());
        library.expectOnlyWholeItems();
    }
    {
        SCOPED_TRACE("the session ends while the pass runs on its queues");
        PassLibrary library;
        ImportPass::Request request = library.request(files, false);
        const std::shared_ptr<LibrarySession> session = library.session;
        // Passes on the session's own answer instead of a fixed true, so the pass learns whether a
        // job was accepted. The captured pointer keeps the session alive for as long as the
        // request exists.
        request.workers = {.post = [session](std::function<void()> job) {
                               return session->post(LibrarySession::Queue::ingest, std::move(job));
                           },
                           .ahead = 8,
                           .budget = {}};
        std::atomic<int> reported{-1};
        ASSERT_TRUE(session->post(LibrarySession::Queue::import, [session, request, &reported] {
            reported = ImportPass::run(session->db(), request, [&session] { return session->writesOpen(); })
                           .imported;
        }));
        // Waits for the first stored row, so that the session is ended after the pass has begun to
        // write and not before.
        ASSERT_TRUE(waitUntil([&] { return !library.rows().empty(); }, 60000));
        EXPECT_TRUE(session->end());
        // reported stays at -1 until run returns, so this also shows that end() waited for the
        // pass; the job writes to a local variable of this test and must not outlive it.
        ASSERT_GE(reported.load(), 1);
        const int made = int(library.rows().size());
        EXPECT_EQ(made, reported.load());
        // Nothing the pass had started writes after the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(int(library.rows().size()), made);
        library.expectOnlyWholeItems();
    }
}

} // namespace
