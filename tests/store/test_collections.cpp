// Collections through the store: creating, renaming with sub-board tiles, colours, moving, deleting
// whole subtrees, picker labels and the membership queries.
#include "OrganiseFixture.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreCollections.h"
#include "store/StoreImports.h"

#include <QJsonArray>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Drives the collection side of the store against a real catalog and checks the outcome wherever
// it should show: the folder rows, the board files, the in-memory folder list, the selection and
// the toast. Folder rows seeded through the fixture or by raw SQL are followed by loadFolders
// before the store acts on them, because the store keeps its own copy of the folders. Failures
// come from triggers on single tables or rows, or from a read-only catalog, so a test can compare
// the state before and after a broken write. Expected results are read back with SQL, so they do
// not depend on that in-memory copy.
class CollectionsTest : public OrganiseTest {
protected:
    // Keeps the order in which childFolders returns the folders, so comparing the list checks the
    // sorting as well as the membership. A parent of nullopt asks for the top level.
    QStringList childNames(const std::optional<QString>& parent) {
        QStringList out;
        for (const Folder& f : store->collections().childFolders(parent))
            out.append(f.name);
        return out;
    }
    const Folder* folder(const QString& id) {
        for (const Folder& f : store->folders())
            if (f.id == id) return &f;
        return nullptr;
    }
};

TEST_F(CollectionsTest, SiblingsSortByOrderThenNaturalNameThenPlainText) {
    addFolder("a", "item 10", std::nullopt, 0);
    addFolder("b", "item 2", std::nullopt, 0);
    addFolder("c", "Item 2", std::nullopt, 0);
    addFolder("d", "zzz", std::nullopt, -1);
    // Sits under "a", so it must be missing from the top-level list and be the sole entry of the
    // nested one.
    addFolder("e", "child", QString("a"));
    store->loadFolders();
    EXPECT_EQ(childNames(std::nullopt), (QStringList{"zzz", "Item 2", "item 2", "item 10"}));
    EXPECT_EQ(childNames(QString("a")), QStringList{"child"});
}

// The first child gets order 0, a later one the largest sibling order plus one, and at the top of
// the 64-bit range the number stays where it is.
TEST_F(CollectionsTest, AddFolderNumbersAfterTheLargestSiblingAndWritesItsBoardFile) {
    addFolder("P", "Parent");
    store->loadFolders();
    // An empty name is replaced by the default one, and both the row and the board file must carry
    // that replacement.
    const QString first = store->collections().addFolder("", QString("P"));
    ASSERT_FALSE(first.isEmpty());
    // 36 characters is a UUID written with its hyphens but without braces; the next check asks for
    // capital letters.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(text("SELECT name FROM folder WHERE id = ?", {first}), "New Collection");
    EXPECT_EQ(count("SELECT sortOrder FROM folder WHERE id = ?", {first}), 0);
    EXPECT_EQ(board(first)["name"].toString(), "New Collection");
    EXPECT_EQ(board(first)["parentId"].toString(), "P");

    // Changes the row behind the store's back, so the reload is needed before the next addFolder
    // can be expected to count from 7 and give 8.
    exec("UPDATE folder SET sortOrder = 7 WHERE id = ?", {first});
    store->loadFolders();
    const QString second = store->collections().addFolder("Two", QString("P"));
    EXPECT_EQ(count("SELECT sortOrder FROM folder WHERE id = ?", {second}), 8);

    // This is the largest signed 64-bit value, and adding one would overflow. The new folder
    // shares the number instead, which leaves the name to break the tie between the two siblings.
    exec("UPDATE folder SET sortOrder = 9223372036854775807 WHERE id = ?", {second});
    store->loadFolders();
    const QString third = store->collections().addFolder("Three", QString("P"));
    EXPECT_EQ(count("SELECT sortOrder FROM folder WHERE id = ?", {third}),
              std::numeric_limits<qint64>::max());
}

// Both refusals return an empty id, so a caller tells them apart by the toast and the refusal
// counter, not by the return value.
TEST_F(CollectionsTest, AddFolderIsRefusedOnAViewOnlyLibraryAndReportsAFailedInsert) {
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openOnOtherMac);
    EXPECT_EQ(store->collections().addFolder("x", std::nullopt), "");
    EXPECT_EQ(store->viewOnlyRefusals(), 1);
    EXPECT_EQ(toast(), ViewOnly::toastText(LibraryStore::ViewOnlyReason::openOnOtherMac));
    // Lifts the view-only state so that the second attempt gets as far as the database and fails
    // there.
    store->setViewOnlyReason(std::nullopt);

    failUpdatesOf("folder", "INSERT");
    EXPECT_EQ(store->collections().addFolder("x", std::nullopt), "");
    EXPECT_EQ(toast(), "Couldn’t save changes — try again");
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 0);
    // The in-memory list must agree with the table: a folder whose insert failed may not linger in
    // the sidebar data.
    EXPECT_TRUE(store->folders().empty());
}

// A sub-board tile keeps the id of its target in extra and a copy of the target's name in text. A
// rename therefore has to update the folder row, each tile that shows the name and the board file
// of each collection holding such a tile.
TEST_F(CollectionsTest, RenameRelabelsSubBoardTilesAndRewritesTheirBoards) {
    addFolder("F", "Old");
    addFolder("B1", "Board one");
    addFolder("B2", "Board two");
    // The note "n" has the same text and extra as the tiles, so it catches an update that matches
    // on extra without looking at kind.
    exec("INSERT INTO canvasElement (id, collectionId, kind, text, extra) VALUES "
         "('t1', 'B1', 'subboard', 'Old', 'F'), ('t2', 'B2', 'subboard', 'Old', 'F'), ('n', 'B2', 'note', "
         "'Old', 'F')");
    store->loadFolders();
    store->collections().renameFolder("F", "New\nname");
    EXPECT_EQ(text("SELECT name FROM folder WHERE id = 'F'"), "New\nname");
    // Sorted by id the rows are n, t1, t2, so the leading "Old" is the note that had to stay as it
    // was.
    EXPECT_EQ(texts("SELECT text FROM canvasElement ORDER BY id"),
              (QStringList{"Old", "New\nname", "New\nname"}));
    // Two tiles changed but the revision rose by one: it counts renames that touched tiles, not
    // the tiles themselves.
    EXPECT_EQ(store->subboardLabelsRevision(), 1);
    EXPECT_EQ(board("F")["name"].toString(), "New\nname");
    // Looks at the boards that hold the tiles, not at the renamed folder's own board. The flag
    // starts as false, so a board file that lost its tile fails as well.
    for (const char* b : {"B1", "B2"}) {
        QJsonArray elements = board(b)["elements"].toArray();
        bool relabelled = false;
        for (const QJsonValue& e : elements)
            if (e["kind"].toString() == "subboard") relabelled = e["text"].toString() == "New\nname";
        EXPECT_TRUE(relabelled) << b;
    }

    // A rename that no tile shows leaves the revision alone.
    store->collections().renameFolder("B1", "Renamed");
    EXPECT_EQ(store->subboardLabelsRevision(), 1);
}

// The folder row and the tile labels change together or not at all. A failure in the tile table
// must therefore undo the new folder name too, and the label revision must not move.
TEST_F(CollectionsTest, AFailedRenameChangesNothingAndTellsWhy) {
    addFolder("F", "Old");
    exec("INSERT INTO canvasElement (id, collectionId, kind, text, extra) VALUES ('t1', 'B1', 'subboard', "
         "'Old', 'F')");
    store->loadFolders();
    failUpdatesOf("canvasElement");
    store->collections().renameFolder("F", "New");
    EXPECT_EQ(text("SELECT name FROM folder WHERE id = 'F'"), "Old");
    EXPECT_EQ(toast(), "Couldn’t rename the collection — try again");
    EXPECT_EQ(store->subboardLabelsRevision(), 0);
    EXPECT_FALSE(store->viewOnlyReason());

    // With the trigger gone, the read-only catalog is the one remaining cause of failure. That
    // error switches the store to view-only, and its toast takes the place of the rename message.
    stopFailing("canvasElement");
    makeCatalogReadOnly();
    store->collections().renameFolder("F", "New");
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_EQ(toast(), ViewOnly::toastText(LibraryStore::ViewOnlyReason::readOnly));
}

// The setter stores whatever string it is given, even "##a1b2c3"; checking is left to
// validFolderColor, which the table at the end covers.
TEST_F(CollectionsTest, ColoursAreStoredAsGivenAndNormalisedOnlyByValidFolderColor) {
    addFolder("F", "Red");
    store->loadFolders();
    store->collections().setFolderColor("F", QString("##a1b2c3"));
    EXPECT_EQ(text("SELECT color FROM folder"), "##a1b2c3");
    store->collections().setFolderColor("F", std::nullopt);
    EXPECT_EQ(text("SELECT color FROM folder"), "");
    store->collections().setFolderColor("F", QString("A1b2C3"));
    EXPECT_EQ(board("F")["color"].toString(), "A1b2C3");

    failUpdatesOf("folder");
    store->collections().setFolderColor("F", QString("000000"));
    EXPECT_EQ(toast(), "Couldn’t change the color — try again");
    EXPECT_EQ(text("SELECT color FROM folder"), "A1b2C3");

    struct Case {
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // Spaces and tabs around the value and one leading # are dropped, then exactly six ASCII hex
    // digits must remain, and their case is kept. So " \t#a1B2c3 " gives "a1B2c3", while five
    // digits, a g, a second # or a trailing newline give nullopt. The full-width 3 is a digit to
    // Unicode, so a general digit test would wrongly let it through.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(" \t#a1B2c3 "), QString("a1B2c3")},
        {QString("#a1b2c"), std::nullopt},
        {QString("a1b2cg"), std::nullopt},
        {QString("##a1b2c3"), std::nullopt},
        {QString::fromUtf8("a1b2c\xEF\xBC\x93"), std::nullopt}, // full-width 3
        {QString("a1b2c3\n"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CollectionRules::validFolderColor(c.in), c.out) << c.in.value_or("<nil>").toStdString();
}

// Moving rewrites the sort orders of the new siblings as 0, 1, 2 and so on, and places the folder
// before the given sibling or at the end.
TEST_F(CollectionsTest, MoveRenumbersTheNewSiblingsAndNeverEntersItsOwnSubtree) {
    addFolder("P", "Parent");
    addFolder("s0", "a", QString("P"), 0);
    addFolder("s5", "b", QString("P"), 5);
    addFolder("s9", "c", QString("P"), 9);
    addFolder("M", "Moved", std::nullopt, 3);
    addFolder("old", "Old sibling", std::nullopt, 7);
    addFolder("MC", "Child", QString("M"));
    store->loadFolders();

    // Either of these two moves would cut M and its child off from the top level as a loop. They
    // are ignored silently: the parent stays empty and no toast appears.
    store->collections().moveFolder("M", QString("MC"), std::nullopt); // into its own child
    store->collections().moveFolder("M", QString("M"), std::nullopt);
    EXPECT_EQ(text("SELECT parentId FROM folder WHERE id = 'M'"), "<none>");
    EXPECT_EQ(toast(), "");

    // An unknown sibling id means the end of the list. The orders 0, 5, 9 are closed up to 0, 1, 2
    // and M gets 3.
    store->collections().moveFolder("M", QString("P"), QString("not-a-sibling"));
    EXPECT_EQ(texts("SELECT id || '=' || sortOrder FROM folder WHERE parentId = 'P' ORDER BY sortOrder"),
              (QStringList{"s0=0", "s5=1", "s9=2", "M=3"}));
    // The siblings M left behind are not renumbered; a gap does no harm, because sorting needs
    // just the relative order.
    EXPECT_EQ(count("SELECT sortOrder FROM folder WHERE id = 'old'"), 7);
    for (const char* id : {"s0", "s5", "s9", "M"})
        EXPECT_EQ(board(id)["parentId"].toString(), "P") << id;

    // The same parent again, this time with a real sibling: M moves from the end to the place
    // directly before s5.
    store->collections().moveFolder("M", QString("P"), QString("s5"));
    EXPECT_EQ(texts("SELECT id FROM folder WHERE parentId = 'P' ORDER BY sortOrder"),
              (QStringList{"s0", "M", "s5", "s9"}));

    store->collections().moveFolder("M", std::nullopt, std::nullopt);
    EXPECT_EQ(text("SELECT parentId FROM folder WHERE id = 'M'"), "<none>");
    // A top-level board leaves the key out altogether instead of writing an empty or null parent.
    EXPECT_FALSE(board("M").contains("parentId"));

    store->collections().moveFolder("ghost", std::nullopt, std::nullopt); // unknown ids are ignored
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 7);
}

TEST_F(CollectionsTest, AFailedMoveLeavesEveryRowAsItWas) {
    addFolder("P", "Parent");
    addFolder("a", "a", QString("P"), 4);
    addFolder("M", "Moved");
    store->loadFolders();
    // Fails just the write that gives M its new order. In a successful move "a" would go from 4 to
    // 0, so reading 4 afterwards shows that no part of the renumbering was kept.
    exec("CREATE TRIGGER injected BEFORE UPDATE OF sortOrder ON folder WHEN NEW.id = 'M' BEGIN SELECT "
         "RAISE(ABORT, 'x'); END");
    store->collections().moveFolder("M", QString("P"), std::nullopt);
    EXPECT_EQ(toast(), "Couldn’t move the collection — try again");
    EXPECT_EQ(text("SELECT parentId FROM folder WHERE id = 'M'"), "<none>");
    EXPECT_EQ(count("SELECT sortOrder FROM folder WHERE id = 'a'"), 4);
}

// F holds C and C holds G, so the delete has to walk two levels down. Other is not in that subtree
// and must lose nothing except its tile pointing at G.
TEST_F(CollectionsTest, DeleteRemovesTheWholeSubtreeTilesFilesAndLegacyReferences) {
    addItems({"i1", "i2", "i3"});
    addFolder("F", "Top");
    addFolder("C", "Child", QString("F"));
    addFolder("G", "Grandchild", QString("C"));
    addFolder("Other", "Other board");
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('F','i1'), ('G','i2'), ('Other','i3')");
    exec("INSERT INTO canvasItem (collectionId, assetId) VALUES ('G','i2'), ('Other','i3')");
    exec("INSERT INTO canvasElement (id, collectionId, kind, extra) VALUES ('e1','C','note',''), "
         "('tile','Other','subboard','G'), ('keep','Other','note','')");
    exec("UPDATE asset SET folderId = 'C' WHERE id = 'i2'");
    exec("UPDATE asset SET folderId = 'Other' WHERE id = 'i3'");
    store->loadFolders();
    // The board files must exist beforehand, or the checks that they are gone would pass without
    // proving anything.
    for (const char* id : {"F", "C", "G", "Other"})
        ASSERT_TRUE(store->boardFiles().writeBoardSidecar(id));
    // Selects a descendant, not the deleted folder itself, so the selection has to fall back to
    // all items for the whole subtree.
    store->setSelection(Sel::folder("C"));

    store->collections().deleteFolder("F");
    EXPECT_EQ(texts("SELECT id FROM folder"), QStringList{"Other"});
    EXPECT_EQ(texts("SELECT collectionId || ':' || assetId FROM collectionItem"), QStringList{"Other:i3"});
    EXPECT_EQ(texts("SELECT collectionId FROM canvasItem"), QStringList{"Other"});
    // e1 went with its board C, and the tile went because its target G is gone even though its own
    // board stays.
    EXPECT_EQ(texts("SELECT id FROM canvasElement"), QStringList{"keep"});
    EXPECT_EQ(text("SELECT folderId FROM asset WHERE id = 'i2'"), "<none>");
    EXPECT_EQ(text("SELECT folderId FROM asset WHERE id = 'i3'"), "Other");
    for (const char* id : {"F", "C", "G"})
        EXPECT_FALSE(QFile::exists(boardPath(id))) << id;
    // Other had two elements, the tile and the note, so a count of one shows that its file was
    // rewritten after the tile was removed.
    EXPECT_EQ(board("Other")["elements"].toArray().size(), 1);
    EXPECT_FALSE(sidecar("i2").contains("folderId"));
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_EQ(store->collections().userDeletedFolderIds(), (QSet<QString>{"F", "C", "G"}));
}

TEST_F(CollectionsTest, DeleteKeepsTheSourceWhenAnotherCollectionIsShownAndHonoursPruning) {
    addFolder("A", "A");
    addFolder("B", "B");
    store->loadFolders();
    store->setSelection(Sel::folder("B"));
    store->collections().deleteFolder("A");
    EXPECT_EQ(store->selection(), Sel::folder("B"));
    EXPECT_TRUE(store->collections().userDeletedFolderIds().contains("A"));

    // With the pruning flag set, a deletion is not recorded as the user's own. "A" entered the set
    // with the first deletion, so the last check asks for the id to be gone, not merely left
    // unadded.
    store->collections().setPruningSubboardChild(true);
    addFolder("A", "A again");
    store->loadFolders();
    store->collections().deleteFolder("A");
    EXPECT_FALSE(store->collections().userDeletedFolderIds().contains("A"));
}

// The subtree is both deep and wide: odd ids form a chain of 1000 levels, even ids lie flat under
// the root. With the root that makes 2001 rows, which must go in one transaction.
TEST_F(CollectionsTest, DeletingTwoThousandDescendantsIsAllOrNothing) {
    write([&](sql::Connection& c) {
        QString parent = "root";
        Folder{parent, "Root", std::nullopt, 0, QDateTime::currentDateTimeUtc(), {}}.insert(c);
        for (int i = 0; i < 2000; ++i) {
            const QString id = QString("f%1").arg(i);
            // Half nested in a chain, half flat under the root.
            Folder{id,
                   "n",
                   i % 2 ? std::optional<QString>(parent) : std::optional<QString>("root"),
                   0,
                   QDateTime::currentDateTimeUtc(),
                   {}}
                .insert(c);
            // Moves the chain on for odd ids alone, so f3 lies under f1 and f5 under f3, while f2
            // and f4 stay under the root.
            if (i % 2) parent = id;
        }
    });
    store->loadFolders();
    // The very last row of the last chunk fails: nothing may be gone.
    exec("CREATE TRIGGER injected BEFORE DELETE ON folder WHEN OLD.id = 'f1998' BEGIN SELECT RAISE(ABORT, "
         "'x'); END");
    store->collections().deleteFolder("root");
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 2001);
    EXPECT_EQ(toast(), "Couldn’t delete the collection — nothing was removed");
    // The ids count as deleted by the user just when the rows are really gone, so a rolled-back
    // delete must leave this set empty.
    EXPECT_TRUE(store->collections().userDeletedFolderIds().isEmpty());

    exec("DROP TRIGGER injected");
    store->collections().deleteFolder("root");
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 0);
    EXPECT_EQ(store->collections().userDeletedFolderIds().size(), 2001);
}

TEST_F(CollectionsTest, DeleteWaitsForImportsAndNeverRemovesFilesOutsideTheBoardsFolder) {
    addFolder("A", "A");
    store->loadFolders();
    // While an import is marked busy, deletion is turned down with a toast. The matching
    // endImportBusy below is needed for the second half of the test.
    store->imports().beginImportBusy();
    store->collections().deleteFolder("A");
    EXPECT_EQ(toast(), "Finish importing before deleting collections");
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 1);
    store->imports().endImportBusy();

    // A catalog from elsewhere with an id that walks out of "boards".
    QFile outside(root() + "/victim.json");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // Joined to the boards folder this id gives boards/../victim.json, which is the file created
    // above. Deleting the parent must remove the row but leave that file alone.
    addFolder("../victim", "Hostile", QString("A"));
    store->loadFolders();
    store->collections().deleteFolder("A");
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), 0);
    EXPECT_TRUE(QFile::exists(root() + "/victim.json"));
}

TEST_F(CollectionsTest, PickerLabelsNameTheParentsOfRepeatedNamesOnly) {
    addFolder("w", "Work");
    addFolder("x1", "Ideas");
    addFolder("x2", "Ideas");
    addFolder("x3", "Ideas", QString("w"));
    addFolder("u", "Unique", QString("w"));
    // A cycle in the parent links stops the walk.
    addFolder("c1", "Loop", QString("c2"));
    addFolder("c2", "Loop", QString("c1"));
    store->loadFolders();
    // The map holds just folders whose name occurs more than once. x1 and x2 have no parent to
    // name and keep the bare "Ideas"; x3 gets its parent in front. For c1 the walk adds c2 and
    // stops on coming back to c1, hence two names and not an endless label.
    const QHash<QString, QString> labels = store->collections().pickerLabels();
    EXPECT_EQ(labels.value("x1"), "Ideas");
    EXPECT_EQ(labels.value("x2"), "Ideas");
    EXPECT_EQ(labels.value("x3"), "Work ▸ Ideas");
    EXPECT_EQ(labels.value("c1"), "Loop ▸ Loop");
    EXPECT_FALSE(labels.contains("u"));
    EXPECT_FALSE(labels.contains("w"));
    // The picker sorts by the label shown, so x3 stands after "Work" and not beside the other
    // "Ideas". Folders missing from the map fall back to their plain name.
    QStringList order;
    for (const Folder& f : store->collections().foldersForPicker())
        order.append(labels.value(f.id, f.name));
    EXPECT_EQ(order, (QStringList{"Ideas", "Ideas", "Loop ▸ Loop", "Loop ▸ Loop", "Unique", "Work",
                                  "Work ▸ Ideas"}));

    // Leaves x1 as the one "Ideas", so its label disappears, while x2 and x3 now share "Solo" and
    // x2 enters the map.
    exec("UPDATE folder SET name = 'Solo' WHERE id IN ('x2', 'x3')");
    store->loadFolders();
    EXPECT_FALSE(store->collections().pickerLabels().contains("x1"));
    EXPECT_EQ(store->collections().pickerLabels().value("x2"), "Solo");
}

TEST_F(CollectionsTest, QueriesAboutContentAndHolders) {
    addItems({"i1", "i2"});
    addFolder("M", "Member board");
    addFolder("C", "Card board");
    addFolder("E", "Elements only");
    addFolder("N", "Nothing");
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('M','i1')");
    exec("INSERT INTO canvasItem (collectionId, assetId) VALUES ('C','i2')");
    exec("INSERT INTO canvasElement (id, collectionId, kind) VALUES ('e','E','note')");
    store->loadFolders();
    EXPECT_TRUE(store->collections().folderHasContent("M"));
    EXPECT_TRUE(store->collections().folderHasContent("E"));
    EXPECT_FALSE(store->collections().folderHasContent("N"));
    ASSERT_EQ(store->collections().collectionsOf("i1").size(), 1u);
    EXPECT_TRUE(store->collections().collectionsOf("i2").empty()); // a card alone is no membership
    // Holding an item is wider than membership: M holds i1 as a member, C holds i2 as a card. E
    // has content, but a note is not an item, so it is left out.
    EXPECT_EQ(store->collections().collectionsHolding({"i1", "i2"}, {"M", "C", "E", "N"}),
              (QSet<QString>{"M", "C"}));
    EXPECT_TRUE(store->collections().collectionsHolding({}, {"M"}).isEmpty());

    QStringList many;
    for (int i = 0; i < 1000; ++i)
        many.append(QString("x%1").arg(i));
    // Index 1000 falls in the chunk from 800 to 1000, so the result is right only if the lookup
    // goes on after chunks without a match. M is absent because i1 is not in this list.
    many.append("i2"); // in the third chunk of 400
    EXPECT_EQ(store->collections().collectionsHolding(many, {"M", "C"}), QSet<QString>{"C"});

    EXPECT_FALSE(store->collections().currentCollectionName());
    store->setSelection(Sel::folder("M"));
    EXPECT_EQ(store->collections().currentCollectionName(), QString("Member board"));
}

} // namespace
