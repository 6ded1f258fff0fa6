// The catalog failing under the store (full disk, I/O error, a busy or failing sync) in the middle of
// multi-row operations: whatever the store reports and shows afterwards must be what the catalog holds.
#include "OrganiseFixture.h"

#include "catalog/RecordRows.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "support/FaultyVfs.h"

#include <sqlite3.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// One row of the fault table. arm() copies every field but name, which only labels the trace of a
// failing case.
struct FaultCase {
    const char* name;
    FaultyVfs::Operation operation;
    int failAt;
    bool sticky;
    int code;
};

// Each test walks this table in order against one store, so a case starts from whatever the
// earlier cases left behind.
const FaultCase faultCases[] = {
    {"disk full for good", FaultyVfs::Operation::Write, 1, true, SQLITE_FULL},
    {"one write fails", FaultyVfs::Operation::Write, 2, false, SQLITE_IOERR_WRITE},
    {"a later write fails", FaultyVfs::Operation::Write, 9, false, SQLITE_FULL},
    {"sync fails", FaultyVfs::Operation::Sync, 1, false, SQLITE_IOERR_FSYNC},
    {"busy", FaultyVfs::Operation::Write, 1, false, SQLITE_BUSY},
};

class InjectedFailureTest : public OrganiseTest {
protected:
    void SetUp() override {
        FaultyVfs::install(true);
        OrganiseTest::SetUp(); // the store's catalog connection goes through the faulty file system
    }
    void TearDown() override {
        // A test may end with its fault still armed, so it is cleared before the base teardown
        // runs. The default file system comes back last because the store's connection was opened
        // through the faulty one.
        FaultyVfs::disarm();
        OrganiseTest::TearDown();
        FaultyVfs::restoreDefault();
    }
    void arm(const FaultCase& c) {
        FaultyVfs::Fault fault;
        fault.operation = c.operation;
        fault.failAt = c.failAt;
        fault.sticky = c.sticky;
        fault.code = c.code;
        // The prefix ties the fault to files under the test library's folder.
        fault.pathPrefix = root();
        FaultyVfs::arm(fault);
    }
    QSet<QString> idsInCatalog(const QString& prefix) {
        // The prefixes hold no LIKE wildcards, so "d0-" matches d0-0 to d0-299 and nothing from
        // another case.
        const QStringList all = texts("SELECT id FROM asset WHERE id LIKE ?", {prefix + "%"});
        return QSet<QString>(all.begin(), all.end());
    }
};

TEST_F(InjectedFailureTest, DeletionReportsExactlyWhatLeftTheCatalog) {
    int caseNumber = 0;
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(c.name);
        // Two removal groups, so one may fail while the other is kept.
        const QString prefix = QStringLiteral("d%1-").arg(caseNumber++);
        QStringList ids;
        for (int i = 0; i < 300; ++i)
            ids << prefix + QString::number(i);
        addItems(ids);
        store->reloadAll();

        arm(c);
        const QSet<QString> removed = store->deletion().deleteFromLibrary(ids, false);
        const int injected = FaultyVfs::injected();
        FaultyVfs::disarm();
        // Without this check a case could pass merely because its fault was not reached.
        EXPECT_GT(injected, 0);

        const QSet<QString> left = idsInCatalog(prefix);
        EXPECT_FALSE(removed.intersects(left));
        // Together with the disjoint check this puts each of the 300 ids on exactly one side. The
        // sum alone would miss one id counted on both sides while another is on neither.
        EXPECT_EQ(removed.size() + left.size(), ids.size());
        // Files must follow the catalog: a removed row has no asset folder, and a kept row still
        // has its own.
        for (const QString& id : removed)
            EXPECT_FALSE(QFileInfo::exists(root() + "/assets/" + id)) << id.toStdString();
        for (const QString& id : left)
            EXPECT_TRUE(QFileInfo::exists(root() + "/assets/" + id)) << id.toStdString();
        if (!left.isEmpty())
            EXPECT_EQ(toast(), QStringLiteral("Couldn’t delete %1 item%2 — left in your library")
                                   .arg(left.size())
                                   .arg(left.size() == 1 ? "" : "s"));
        // This compares the whole table, so leftovers of earlier cases count here too.
        EXPECT_EQ(store->allCount(), int(count("SELECT COUNT(*) FROM asset")));
    }
}

TEST_F(InjectedFailureTest, BatchRenameShowsTheNamesTheCatalogKept) {
    QStringList ids;
    for (int i = 0; i < 200; ++i)
        ids << QStringLiteral("r%1").arg(i);
    addItems(ids);
    store->reloadAll();
    store->itemSelection().setSelectedIDs(QSet<QString>(ids.begin(), ids.end()));
    int round = 0;
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(c.name);
        arm(c);
        // The round number makes each case's names distinct, for example "Round 0 1" and then
        // "Round 1 1", so a name left over from another round cannot pass for a new one.
        store->itemEdits().batchRename(
            ItemEdits::RenameOp::sequence(QStringLiteral("Round %1").arg(round++)));
        FaultyVfs::disarm();
        int mismatches = 0;
        // The list in memory is compared with a fresh read of each row, made after disarming so
        // that the fault cannot disturb the check.
        for (const AssetPtr& asset : store->assets())
            if (asset->name != text("SELECT name FROM asset WHERE id = ?", {asset->id})) ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(InjectedFailureTest, CollectionMovesShowTheTreeTheCatalogKept) {
    for (int i = 1; i <= 6; ++i)
        addFolder(QStringLiteral("F%1").arg(i), QStringLiteral("Folder %1").arg(i), std::nullopt, i);
    store->reloadAll();
    int round = 0;
    for (const FaultCase& c : faultCases) {
        SCOPED_TRACE(c.name);
        // The five rounds move F6 into F1, F5 into F2, F4 into F1, F6 into F2 and F5 into F1. Only
        // F4 to F6 move and only F1 and F2 receive, so no move can ask for a cycle.
        const QString moved = QStringLiteral("F%1").arg(6 - round % 3);
        const QString into = QStringLiteral("F%1").arg(1 + round % 2);
        ++round;
        arm(c);
        store->collections().moveFolder(moved, into, std::nullopt);
        FaultyVfs::disarm();
        std::vector<Folder> inCatalog = store->db()->dbQueue().read(
            [](sql::Connection& conn) { return fetchAll<Folder>(conn, "SELECT * FROM folder"); });
        std::vector<Folder> shown = store->folders();
        // The SELECT has no ORDER BY, so both lists are sorted by id before they are compared.
        // What is sorted is a copy, not the store's own list.
        auto byId = [](const Folder& a, const Folder& b) { return a.id < b.id; };
        std::sort(inCatalog.begin(), inCatalog.end(), byId);
        std::sort(shown.begin(), shown.end(), byId);
        EXPECT_EQ(shown, inCatalog);
    }
}

} // namespace
