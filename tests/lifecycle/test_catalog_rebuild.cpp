/*
 * Checks that a lost catalog can be put back from the item sidecars and board files beside it. A
 * typical test fills a library or writes sidecars by hand, takes a snapshot, deletes the catalog,
 * which ends the session and opens an empty one on the same folder, and then rebuilds and
 * compares. Rebuilding has two passes in a fixed order: items first, then board files, which need
 * the placeholder collections and the id remap the first pass reports. Broken files are set up
 * before the catalog goes, since only files outlive it. The session must be open before the
 * library is used.
 */
#include "RebuildFixture.h"

#include "catalog/BoardSidecar.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/DatabaseQueue.h"
#include "session/CatalogRebuild.h"
#include "session/LibrarySession.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Everything of the catalog a rebuild must bring back, in a form that compares field by field (tags by
// name: their ids are new after a rebuild).
struct CatalogSnapshot {
    // The vectors are read in id order and the links are kept in sets, so two snapshots compare
    // equal whatever order the rows were written in.
    std::vector<Asset> assets;
    // An item without tags has no entry here, before and after alike.
    std::map<QString, std::set<QString>> tagsByItem;
    std::vector<Folder> folders;
    std::set<std::pair<QString, QString>> members;
    std::vector<CanvasItem> cards;
    std::vector<CanvasElement> elements;
};

// Reads the tables straight from the database, so a comparison shows what was stored and not what
// a report claims.
CatalogSnapshot snapshot(LibraryDatabase& library) {
    CatalogSnapshot s;
    library.dbQueue().read([&](sql::Connection& db) {
        s.assets = fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset ORDER BY id"));
        sql::Statement t = db.prepare(QStringLiteral(
            "SELECT assetTag.assetId, tag.name FROM assetTag JOIN tag ON tag.id = assetTag.tagId"));
        while (t.step())
            s.tagsByItem[t.text(0)].insert(t.text(1));
        s.folders = fetchAll<Folder>(db, QStringLiteral("SELECT * FROM folder ORDER BY id"));
        sql::Statement m = db.prepare(QStringLiteral("SELECT collectionId, assetId FROM collectionItem"));
        while (m.step())
            s.members.emplace(m.text(0), m.text(1));
        s.cards = fetchAll<CanvasItem>(
            db, QStringLiteral("SELECT * FROM canvasItem ORDER BY collectionId, assetId"));
        s.elements = fetchAll<CanvasElement>(db, QStringLiteral("SELECT * FROM canvasElement ORDER BY id"));
    });
    return s;
}

class CatalogRebuildTest : public ::testing::Test {
public:
    // The order of these members matters: root is made from temp, and the session is destroyed
    // before temp removes the folder under it.
    QTemporaryDir temp;
    QString root = temp.filePath(QStringLiteral("Library"));
    std::shared_ptr<LibrarySession> session;

    // Opens the library at root. On a new folder, or once the catalog file is gone, this gives an
    // empty catalog; item folders and board files already there stay as they are.
    void openFresh() { session = LibrarySession::open(root); }
    LibraryDatabase& library() { return session->db(); }

    // Ends the session and removes the catalog, as a user or a failing disk might.
    void deleteCatalog() {
        // The session goes first so that the database is closed before its files are removed. The
        // side files must go too: SQLite could otherwise apply an old journal or log to the new
        // catalog. Removing one that does not exist just fails, which is fine here.
        session.reset();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(root + QStringLiteral("/library.sqlite") + QLatin1String(suffix));
        openFresh();
    }

    // Runs both passes in the order they need. Collections the items name but the catalog lacks
    // become placeholders in the first pass, and the second fills them from the board files; the
    // remap tells it which item ids were merged into others. The board report is kept in
    // lastBoards for the tests to look at.
    CatalogRebuild::ItemReport rebuild() {
        CatalogRebuild::Options options;
        // Sixty item folders, for example, take nine batches: eight of seven and one of four.
        options.batchSize = 7; // several batches even in small libraries
        CatalogRebuild::ItemReport report = CatalogRebuild::rebuildItems(library(), options);
        lastBoards = CatalogRebuild::mergeBoardFiles(library(), report.recoveredPlaceholders, report.remap);
        return report;
    }
    CatalogRebuild::BoardReport lastBoards;

    // A valid sidecar with the single tag "sky". The tests for bad files start from it, so that
    // only what they change can be the cause of a failure.
    QByteArray goodSidecar(const QString& id) {
        Asset a = makeAsset(id, QStringLiteral("extra"));
        return *ItemSidecar::encode(a, {QStringLiteral("sky")});
    }
    // The folder name and the id inside the sidecar are given separately, so a test can make them
    // disagree. A failed ASSERT leaves only this function, not the test that called it.
    void writeFolder(const QString& name, const QByteArray& sidecar) {
        QDir().mkpath(root + QStringLiteral("/assets/") + name);
        QFile f(root + QStringLiteral("/assets/") + name + QStringLiteral("/metadata.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sidecar);
    }
    // Takes a valid sidecar apart, lets the caller change or add keys, and writes it as JSON
    // again. The result always parses; only the values can be wrong.
    QByteArray edited(const QString& id, const std::function<void(QJsonObject&)>& edit) {
        QJsonObject o = QJsonDocument::fromJson(goodSidecar(id)).object();
        edit(o);
        return QJsonDocument(o).toJson();
    }
};

} // namespace

TEST_F(CatalogRebuildTest, ADeletedCatalogComesBackFieldByField) {
    openFresh();
    fillLibrary(library(), 60, 8);
    const CatalogSnapshot before = snapshot(library());
    // These checks, and the one for an empty catalog after the deletion, keep the comparison
    // honest: two empty snapshots, or a catalog that was never removed, would compare equal as
    // well.
    ASSERT_EQ(before.assets.size(), 60u);
    ASSERT_FALSE(before.cards.empty());

    deleteCatalog();
    ASSERT_TRUE(snapshot(library()).assets.empty());
    const CatalogRebuild::ItemReport report = rebuild();
    const CatalogSnapshot after = snapshot(library());

    EXPECT_EQ(after.assets, before.assets);
    EXPECT_EQ(after.tagsByItem, before.tagsByItem);
    EXPECT_EQ(after.folders, before.folders);
    EXPECT_EQ(after.members, before.members);
    EXPECT_EQ(after.cards, before.cards);
    EXPECT_EQ(after.elements, before.elements);

    EXPECT_EQ(report.inserted, 60);
    EXPECT_EQ(
        report.toast(),
        QStringLiteral("Rebuilt from files — recovered 60 items. Add your Watched, Hot and Live Folders "
                       "again — items you’d removed from them will come back"));
    // A full recovery has nothing to explain: no detail lines, no items to refresh and no message
    // from the board pass.
    EXPECT_TRUE(report.detailLines().isEmpty());
    EXPECT_TRUE(report.refreshIds.empty());
    EXPECT_TRUE(lastBoards.listed);
    EXPECT_EQ(lastBoards.toast(), QString());

    // A second pass finds nothing missing and changes nothing.
    const CatalogRebuild::ItemReport again = rebuild();
    EXPECT_EQ(again.toast(), QStringLiteral("Rebuilt from files — nothing was missing"));
    const CatalogSnapshot twice = snapshot(library());
    EXPECT_EQ(twice.assets, before.assets);
    EXPECT_EQ(twice.members, before.members);
}

namespace {
// One kind of bad file and the counts it must lead to. The setup runs on the open, filled library,
// before its catalog is deleted.
struct BadCase {
    const char* name;
    std::function<void(CatalogRebuildTest&)> setup;
    int unreadable;
    int addFailed;
    int inserted; // besides the library's own items
    // Null when the message is not checked for this case.
    const char* toast;
    int refused = 0;
    int duplicateIds = 0;
};
} // namespace

// The parameter is an index into badCases().
class BadSidecarTest : public CatalogRebuildTest, public ::testing::WithParamInterface<int> {};

// The table is built on the first call, so it is ready whether the listing of the cases or a test
// asks first. The setups in it run only inside their own test.
const std::vector<BadCase>& badCases() {
    static const std::vector<BadCase> cases = {
        {"truncated", [](CatalogRebuildTest& t) { t.writeFolder("X1", t.goodSidecar("X1").left(120)); }, 1, 0,
         0,
         "Rebuilt from files; 1 item folder couldn’t be read yet — try Rebuild Library from Files again once "
         "syncing finishes"},
        {"not JSON", [](CatalogRebuildTest& t) { t.writeFolder("X2", "\x89PNG not json"); }, 1, 0, 0,
         nullptr},
        {"unsafe id",
         [](CatalogRebuildTest& t) {
             // An item's id names its folder, so one that climbs out of assets/ makes the sidecar
             // count as unreadable.
             t.writeFolder("X3", t.edited("X3", [](QJsonObject& o) { o["id"] = "../x"; }));
         },
         1, 0, 0, nullptr},
        {"duplicate id", [](CatalogRebuildTest& t) { t.writeFolder("Dup", t.goodSidecar("I0000002")); }, 0, 0,
         0, "Rebuilt from files; 1 item folder wasn’t added — its sidecar names an item that’s already in the library",
         0, 1},
        // A FIFO never blocks the rebuild, and a sidecar larger than any real one is never read whole.
        {"FIFO as sidecar",
         [](CatalogRebuildTest& t) {
             // Opening a FIFO for reading waits until someone writes to it, which would hang the
             // rebuild. It is therefore refused as not a regular file, and not counted among those
             // that may be readable later.
             QDir().mkpath(t.root + QStringLiteral("/assets/F1"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(t.root + QStringLiteral("/assets/F1/metadata.json")), 0600), 0);
         },
         0, 0, 0, "Rebuilt from files; 1 item folder was left out — its metadata.json is too large or not a regular file",
         1},
        {"oversized sidecar",
         [](CatalogRebuildTest& t) {
             t.writeFolder("F2", t.goodSidecar("F2"));
             QFile f(t.root + QStringLiteral("/assets/F2/metadata.json"));
             // The start of the file is still a good sidecar, and one byte over the limit is
             // enough: the size alone decides.
             ASSERT_TRUE(f.resize(ItemSidecar::maxFileBytes + 1)); // sparse: nothing is written
         },
         0, 0, 0, nullptr, 1},
        {"date out of range",
         [](CatalogRebuildTest& t) {
             // Month 13, day 45 and hour 25 name no moment. The item is left out as unreadable and
             // not added with a made-up date.
             t.writeFolder("X4",
                           t.edited("X4", [](QJsonObject& o) { o["createdAt"] = "2023-13-45T25:00:00Z"; }));
         },
         1, 0, 0, nullptr},
        {"huge number",
         [](CatalogRebuildTest& t) {
             // Valid JSON, but far beyond what an integer can hold. It is not cut down to fit; the
             // sidecar counts as unreadable.
             t.writeFolder("X5", t.edited("X5", [](QJsonObject& o) { o["width"] = 1e300; }));
         },
         1, 0, 0, nullptr},
        {"epoch date out of range falls back to the written date",
         [](CatalogRebuildTest& t) {
             // Unlike the broken written date above, a bad epoch value costs nothing: createdAt is
             // still good, so the item is added and no problem is counted.
             t.writeFolder("X6", t.edited("X6", [](QJsonObject& o) { o["createdAtEpoch"] = 1e12; }));
         },
         0, 0, 1, nullptr},
        {"plain file in assets",
         [](CatalogRebuildTest& t) {
             // Anything in assets/ that is not an item folder is counted as unreadable too, even a
             // plain file.
             QFile f(t.root + QStringLiteral("/assets/stray.txt"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         1, 0, 0, nullptr},
        {"linked item folder",
         [](CatalogRebuildTest& t) {
             // The sidecar behind the link is good, so the link itself is what keeps the item out:
             // a folder outside the library is not taken in.
             const QString outside = t.temp.filePath(QStringLiteral("outside"));
             QDir().mkpath(outside);
             QFile f(outside + QStringLiteral("/metadata.json"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(t.goodSidecar("X7"));
             f.close();
             ASSERT_TRUE(QFile::link(outside, t.root + QStringLiteral("/assets/X7")));
         },
         1, 0, 0, nullptr},
        {"deleted item",
         [](CatalogRebuildTest& t) {
             t.writeFolder("X8", t.goodSidecar("X8"));
             // The empty marker file beside a good sidecar is enough. The item stays deleted, and
             // since that is no problem, no count goes up.
             QFile f(t.root + QStringLiteral("/assets/X8/metadata.deleted.json"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         0, 0, 0, "Rebuilt from files — nothing was missing"},
    };
    return cases;
}

TEST_P(BadSidecarTest, IsCountedAndLosesNothingReadable) {
    const BadCase& c = badCases()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    openFresh();
    fillLibrary(library(), 6, 2);
    const CatalogSnapshot before = snapshot(library());
    // The order matters: the snapshot holds only the library's own items, and the bad file must be
    // on disk before the rebuild looks.
    c.setup(*this);
    deleteCatalog();
    const CatalogRebuild::ItemReport report = rebuild();
    EXPECT_EQ(report.unreadable, c.unreadable);
    EXPECT_EQ(report.addFailed, c.addFailed);
    EXPECT_EQ(report.refused, c.refused);
    EXPECT_EQ(report.duplicateIds, c.duplicateIds);
    EXPECT_EQ(report.inserted, 6 + c.inserted);
    // The message depends on whether items were recovered. Six always are here, so a copy of the
    // report with that count set to zero gives the wording for the problem alone.
    if (c.toast) {
        // Items recovered alongside: the toast names them first; the lone-problem form needs none.
        CatalogRebuild::ItemReport alone = report;
        alone.inserted = 0;
        EXPECT_EQ(alone.toast(), QString::fromUtf8(c.toast));
    }
    const CatalogSnapshot after = snapshot(library());
    // Looked up by id because a case may add an item of its own, as the bad epoch date does. For
    // the duplicate id this also shows that I0000002 keeps its own record and not the one from the
    // folder "Dup".
    for (const Asset& a : before.assets) {
        const auto it = std::find_if(after.assets.begin(), after.assets.end(),
                                     [&](const Asset& b) { return b.id == a.id; });
        ASSERT_NE(it, after.assets.end()) << a.id.toStdString();
        EXPECT_EQ(*it, a);
    }
    EXPECT_EQ(after.folders, before.folders);
    EXPECT_EQ(after.members, before.members);
}

// Range() leaves out its end, so the indexes run from 0 to the last case.
INSTANTIATE_TEST_SUITE_P(Cases, BadSidecarTest, ::testing::Range(0, int(badCases().size())));

TEST_F(CatalogRebuildTest, ParentCyclesAreBrokenAndUnknownCollectionsBecomePlaceholders) {
    openFresh();
    fillLibrary(library(), 4, 2);
    // P1 and P2 form a cycle and P3 hangs on it. Self is its own parent, Orphan names an id that
    // has no folder, and Kept names one whose folder exists but can't be read. Each of these links
    // needs a decision of its own.
    writeFolder("P1", edited("P1", [](QJsonObject& o) { o["parentId"] = "P2"; }));
    writeFolder("P2", edited("P2", [](QJsonObject& o) { o["parentId"] = "P1"; }));
    writeFolder("P3", edited("P3", [](QJsonObject& o) { o["parentId"] = "P2"; }));
    writeFolder("Self", edited("Self", [](QJsonObject& o) { o["parentId"] = "Self"; }));
    writeFolder("Orphan", edited("Orphan", [](QJsonObject& o) { o["parentId"] = "Gone"; }));
    writeFolder("Kept", edited("Kept", [](QJsonObject& o) { o["parentId"] = "Unread"; }));
    writeFolder("Unread", "{");
    writeFolder("N1", edited("N1", [](QJsonObject& o) {
                    o["folderId"] = "Nowhere";
                    o["rating"] = 7;
                }));
    writeFolder("N2", edited("N2", [](QJsonObject& o) { o["folderId"] = "Nowhere"; }));
    deleteCatalog();
    const CatalogRebuild::ItemReport report = rebuild();
    // Four items from the fixture and eight written here: P1, P2, P3, Self, Orphan, Kept, N1 and
    // N2. Unread is the one problem.
    EXPECT_EQ(report.inserted, 4 + 8);
    EXPECT_EQ(report.unreadable, 1);
    EXPECT_EQ(report.toast(), QStringLiteral("Rebuilt from files — recovered 12 items; 1 problem"));
    EXPECT_EQ(
        report.detailLines(),
        QStringList({QStringLiteral("Recovered 12 items"),
                     QStringLiteral("1 item folder couldn’t be read yet — try Rebuild Library from Files "
                                    "again once syncing finishes"),
                     report.hint()}));

    std::map<QString, QString> parents;
    library().dbQueue().read([&](sql::Connection& db) {
        sql::Statement s = db.prepare(QStringLiteral("SELECT id, parentId FROM asset"));
        while (s.step())
            parents[s.text(0)] = s.text(1);
    });
    EXPECT_EQ(parents["P1"], QString());
    EXPECT_EQ(parents["P2"], QString());
    EXPECT_EQ(parents["P3"], QStringLiteral("P2")); // leads into the cycle, is not on it
    EXPECT_EQ(parents["Self"], QString());
    EXPECT_EQ(parents["Orphan"], QString());
    EXPECT_EQ(parents["Kept"], QStringLiteral("Unread")); // its parent's folder is still there
    EXPECT_EQ(parents["I0000004"], QString()); // fixture: every fifth is a variation; 4 items have none
    // N1 is listed because its rating of 7 was stored as 5, and Orphan because its parent was
    // dropped. The items freed from a cycle are not in the list.
    EXPECT_EQ(report.refreshIds, std::vector<QString>({QStringLiteral("N1"), QStringLiteral("Orphan")}));

    // The fixture's own collections come back as placeholders too until their board files are merged.
    ASSERT_EQ(
        report.recoveredPlaceholders,
        std::set<QString>({QStringLiteral("C0000"), QStringLiteral("C0001"), QStringLiteral("Nowhere")}));
    library().dbQueue().read([&](sql::Connection& db) {
        // No board file describes this collection, so it keeps the placeholder's name and stands
        // at the top level even after the board pass. Its two members are N1 and N2, taken from
        // their sidecars.
        const auto f = fetchOne<Folder>(db, QStringLiteral("SELECT * FROM folder WHERE id = 'Nowhere'"));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->name, QStringLiteral("Recovered"));
        EXPECT_EQ(f->sortOrder, 0);
        EXPECT_FALSE(f->parentId);
        EXPECT_EQ(db.scalarInt(
                      QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId = 'Nowhere'")),
                  2);
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT rating FROM asset WHERE id = 'N1'")), 5);
    });
}

TEST_F(CatalogRebuildTest, BoardFilesFillPlaceholdersAndBreakCollectionCycles) {
    openFresh();
    fillLibrary(library(), 6, 2); // collections C0000 and C0001 (a child of C0000)
    // A board whose parent points back at its own child, and one left in the cloud.
    BoardSidecar loop;
    // This board exists only as a file. The snapshot taken below therefore lacks it, which is why
    // the folders are checked one by one and not compared as a whole.
    loop.id = QStringLiteral("L1");
    loop.name = QStringLiteral("Loop");
    loop.parentId = QStringLiteral("C0001");
    loop.createdAt = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    loop.color = QStringLiteral("#12ab34");
    ASSERT_TRUE(BoardSidecarFile::write(root, loop));
    library().dbQueue().write([&](sql::Connection& db) {
        // Closes the circle: C0001 is already a child of C0000, and L1 a child of C0001. The board
        // file has to be written again, since the changed row is lost with the catalog and only
        // the file carries the new parent on.
        db.execute(QStringLiteral("UPDATE folder SET parentId = 'L1' WHERE id = 'C0000'"));
        const auto top = fetchOne<Folder>(db, QStringLiteral("SELECT * FROM folder WHERE id = 'C0000'"));
        ASSERT_TRUE(BoardSidecarFile::write(root, BoardSidecarFile::build(db, *top)));
    });
    QFile placeholder(root + QStringLiteral("/boards/.C9.json.icloud"));
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    QFile broken(root + QStringLiteral("/boards/Broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"id\":");
    broken.close();
    // A FIFO never blocks the merge, and a file larger than any board is never read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/boards/Pipe.json")), 0600), 0);
    QFile huge(root + QStringLiteral("/boards/Huge.json"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(BoardSidecarFile::maxFileBytes + 1)); // sparse: nothing is written
    huge.close();
    const CatalogSnapshot before = snapshot(library());

    deleteCatalog();
    rebuild();
    // The four are the cloud placeholder, the cut-off JSON, the FIFO and the oversized file.
    // Unlike the item pass, this one puts them all under a single count.
    EXPECT_EQ(lastBoards.unread, 4);
    EXPECT_EQ(lastBoards.toast(),
              QStringLiteral("4 board files couldn’t be read yet — try Rebuild Library from "
                             "Files again once syncing finishes"));
    const CatalogSnapshot after = snapshot(library());
    EXPECT_EQ(after.members, before.members);
    EXPECT_EQ(after.cards, before.cards);
    // C0000 → L1 → C0001 → C0000: exactly one of them loses its parent; C0000 comes first by id, so
    // its walk reaches C0001 last.
    std::map<QString, Folder> byId;
    for (const Folder& f : after.folders)
        byId[f.id] = f;
    // C0000, C0001 and L1 only: none of the unread files leaves a row behind.
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId["C0000"].parentId, QStringLiteral("L1"));
    EXPECT_EQ(byId["L1"].parentId, QStringLiteral("C0001"));
    EXPECT_FALSE(byId["C0001"].parentId);
    // The file had "#12ab34"; the catalog keeps colours without the leading #.
    EXPECT_EQ(byId["L1"].color, QStringLiteral("12ab34"));
    EXPECT_EQ(byId["C0000"].name, QStringLiteral("Collection 0")); // the placeholder took the file's name
}

TEST_F(CatalogRebuildTest, TwoSidecarsOfOneReferencedFileBecomeOneItem) {
    openFresh();
    // Only the path is shared; no file is ever made there. Sidecars of referenced items can be
    // merged without the file itself.
    const QString source = temp.filePath(QStringLiteral("elsewhere/photo.png"));
    writeFolder("R1", edited("R1", [&](QJsonObject& o) {
                    o["storage"] = "referenced";
                    o["sourcePath"] = source;
                    o["prompt"] = "a lake";
                }));
    writeFolder("R2", edited("R2", [&](QJsonObject& o) {
                    o["storage"] = "referenced";
                    o["sourcePath"] = source;
                    o["notes"] = "from the copy";
                    o["rating"] = 3;
                    o["tags"] = QJsonArray{"sky", "lake"};
                }));
    writeFolder("Child", edited("Child", [](QJsonObject& o) { o["parentId"] = "R2"; }));
    deleteCatalog();
    // Which of the two comes first is the listing's business; the other merges into it.
    const CatalogRebuild::ItemReport report = rebuild();
    // One item for the file and one for Child. The other sidecar counts as merged and not as
    // inserted.
    EXPECT_EQ(report.inserted, 2);
    EXPECT_EQ(report.mergedInto, 1);
    ASSERT_EQ(report.remap.size(), 1);
    // The remap leads from the id that was merged away to the one that was kept. Reading both from
    // it makes the checks below hold whichever sidecar came first.
    const QString kept = report.remap.cbegin().value();
    const QString merged = report.remap.cbegin().key();
    EXPECT_EQ(report.mergedFolders, std::vector<QString>({merged}));
    EXPECT_EQ(report.toast(),
              QStringLiteral("Rebuilt from files — recovered 2 items, 1 merged into existing item. ") +
                  report.hint());
    library().dbQueue().read([&](sql::Connection& db) {
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE sourcePath = ?"), {source}),
                  1);
        // Only one of the two rows exists, as the count above shows. Its notes come from R2 in
        // either case: as its own, or carried over into R1.
        EXPECT_EQ(db.scalarText(QStringLiteral("SELECT notes FROM asset WHERE id = 'R1' OR id = 'R2'")),
                  QStringLiteral("from the copy"));
        // The tags of both are joined without repeats: "sky" from R1, "sky" and "lake" from R2,
        // two in all.
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM assetTag WHERE assetId = ?"), {kept}), 2);
        // The child pointed at R2; it now points at whichever item stands for the file.
        EXPECT_EQ(db.scalarText(QStringLiteral("SELECT parentId FROM asset WHERE id = 'Child'")), kept);
    });
}

// A copy whose file is in the library already (the same path and content: what an import counts as a
// file it has) is the folder of an import cut short whose file was imported again: it merges into that
// item wherever the file lay. The same path with other content, or the same content from elsewhere,
// are items of their own, as an import makes them.
TEST_F(CatalogRebuildTest, ACopyOfAFileTheLibraryHoldsMergesIntoItsItem) {
    openFresh();
    const QString photo = temp.filePath(QStringLiteral("Downloads/photo.jpg"));
    const QString hash = QString(64, u'a');
    library().dbQueue().write([&](sql::Connection& db) {
        // K1 is only a row, with no folder of its own, and the catalog is not deleted here. The
        // rebuild runs on a library in use and must match the copies against rows that are already
        // there.
        Asset kept = makeAsset(QStringLiteral("K1"));
        kept.sourcePath = photo;
        kept.contentHash = hash;
        kept.insert(db);
    });
    const auto copy = [&](const QString& id, const QString& path, const QString& content) {
        writeFolder(id, edited(id, [&](QJsonObject& o) {
                        o["sourcePath"] = path;
                        o["contentHash"] = content;
                        o["notes"] = "from " + id;
                    }));
    };
    copy(QStringLiteral("O1"), photo, hash);
    copy(QStringLiteral("O2"), photo, QString(64, u'b'));
    copy(QStringLiteral("O3"), temp.filePath(QStringLiteral("Elsewhere/photo.jpg")), hash);
    const CatalogRebuild::ItemReport report = rebuild();
    // O2 has other content and O3 another path, so both become items. O1 matches in both and is
    // merged; its notes end up on K1.
    EXPECT_EQ(report.inserted, 2);
    EXPECT_EQ(report.mergedInto, 1);
    EXPECT_EQ(report.mergedFolders, std::vector<QString>({QStringLiteral("O1")}));
    library().dbQueue().read([&](sql::Connection& db) {
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id IN ('O2', 'O3')")), 2);
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset WHERE id = 'O1'")), 0);
        EXPECT_EQ(db.scalarText(QStringLiteral("SELECT notes FROM asset WHERE id = 'K1'")), QStringLiteral("from O1"));
    });
}

TEST_F(CatalogRebuildTest, AnUnsafeCollectionIdStaysInTheRowAndNamesNothing) {
    openFresh();
    // An unsafe item id makes a sidecar unreadable, but an unsafe collection id does not: the item
    // is added and keeps the text. It gets no placeholder and no membership, though.
    writeFolder("U1", edited("U1", [](QJsonObject& o) { o["folderId"] = "../boards"; }));
    deleteCatalog();
    const CatalogRebuild::ItemReport report = rebuild();
    EXPECT_EQ(report.inserted, 1);
    EXPECT_EQ(report.unreadable, 0);
    EXPECT_TRUE(report.recoveredPlaceholders.empty());
    library().dbQueue().read([](sql::Connection& db) {
        EXPECT_EQ(db.scalarText(QStringLiteral("SELECT folderId FROM asset WHERE id = 'U1'")),
                  QStringLiteral("../boards"));
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM folder")), 0);
        EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem")), 0);
    });
    // Board files lie in boards/ and are named after their collection, so this id would have led
    // to boards.json one level up.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/boards.json")));
}

TEST_F(CatalogRebuildTest, WritesClosingMidwayStopsThePassAndKeepsWhatWasAdded) {
    openFresh();
    fillLibrary(library(), 30, 2);
    // The library turns view-only once ten rows are in, wherever that falls in a batch: with the
    // default batch size all thirty items are in the first one.
    for (const int batchSize : {7, CatalogRebuild::Options{}.batchSize}) {
        SCOPED_TRACE(batchSize);
        deleteCatalog();
        CatalogRebuild::Options options;
        options.batchSize = batchSize;
        // Says yes while fewer than ten rows exist. With batches of seven the answer turns in the
        // middle of the second one, after 7 + 3 rows; with the default size it turns inside the
        // first.
        options.writesOpen = [&] {
            // Asked inside the pass's write transaction too: the count includes its rows so far.
            return library().dbQueue().read([](sql::Connection& db) {
                return db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")).value_or(0) < 10;
            });
        };
        // Called directly and not through rebuild(), which sets its own batch size and would go on
        // to the board files.
        const CatalogRebuild::ItemReport report = CatalogRebuild::rebuildItems(library(), options);
        EXPECT_TRUE(report.aborted);
        // Exactly ten, so the question is asked again before each row and not just once for a
        // batch. The rows already added stay: stopping does not undo the batch it falls in.
        EXPECT_EQ(report.inserted, 10);
        library().dbQueue().read([](sql::Connection& db) {
            EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM asset")), 10);
        });
        EXPECT_TRUE(report.refreshIds.empty());
    }
}
