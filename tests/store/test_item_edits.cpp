// Item edits through the store: ratings, names, notes, prompts, source addresses, batch renames and
// the prompt library.
#include "OrganiseFixture.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"

#include <QJsonArray>
#include <QSettings>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Starts each test with four loaded items, named "name i1" to "name i4", and nothing selected. An
// edit can show in three places, the catalog row, the sidecar and the store's loaded item, and the
// tests check that these agree after a success and that a failed edit leaves the old values.
class ItemEditsTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"i1", "i2", "i3", "i4"});
        store->reloadAll();
    }
    // Searches only the list the store has loaded now, so null means the item is outside the
    // current view, not that it is gone from the catalog.
    AssetPtr loaded(const QString& id) {
        for (const AssetPtr& a : store->assets())
            if (a->id == id) return a;
        return nullptr;
    }
    // Reads the catalog row, so it shows what was written even for items that are not loaded.
    QString name(const QString& id) { return text("SELECT name FROM asset WHERE id = ?", {id}); }
};

TEST_F(ItemEditsTest, SingleFieldEditsWritePatchAndRewriteTheSidecar) {
    store->itemEdits().setRating("i1", 4);
    EXPECT_EQ(count("SELECT rating FROM asset WHERE id = 'i1'"), 4);
    EXPECT_EQ(loaded("i1")->rating, 4);
    EXPECT_EQ(sidecar("i1")["rating"].toInt(), 4);

    EXPECT_TRUE(store->itemEdits().setNotes("i1", "first"));
    // The earlier "first" makes this a real change: an empty note is a valid value and clears the
    // old one.
    EXPECT_TRUE(store->itemEdits().setNotes("i1", ""));
    EXPECT_EQ(text("SELECT notes FROM asset WHERE id = 'i1'"), "");
    // Prompts are stored as given, outer spaces included, in memory and in the sidecar alike.
    EXPECT_TRUE(store->itemEdits().setPrompt("i1", "  a cat "));
    EXPECT_EQ(loaded("i1")->prompt, "  a cat ");
    EXPECT_TRUE(store->itemEdits().setSourceURL("i1", "https://example.com/x"));
    const QJsonObject json = sidecar("i1");
    EXPECT_EQ(json["prompt"].toString(), "  a cat ");
    EXPECT_EQ(json["sourceURL"].toString(), "https://example.com/x");

    // Not in the loaded list: the catalog and the sidecar change, the list does not.
    store->setSelection(Sel::unsorted());
    // The membership row alone takes i2 out of the unsorted list, even though no folder X exists.
    exec("INSERT INTO collectionItem (collectionId, assetId) SELECT 'X', 'i2'");
    store->loadAssets();
    // If i2 were still loaded, the edit below would not exercise the path for items outside the
    // list.
    ASSERT_FALSE(loaded("i2"));
    store->itemEdits().setRating("i2", 2);
    EXPECT_EQ(count("SELECT rating FROM asset WHERE id = 'i2'"), 2);
    EXPECT_EQ(sidecar("i2")["rating"].toInt(), 2);
}

TEST_F(ItemEditsTest, RenameChecksBlanksButWritesTheNameAsGiven) {
    // Only the blank check looks past whitespace. A name with some visible text keeps its outer
    // spaces.
    EXPECT_FALSE(store->itemEdits().rename("i1", "  \n"));
    EXPECT_EQ(name("i1"), "name i1");
    EXPECT_TRUE(store->itemEdits().rename("i1", "  Beach "));
    EXPECT_EQ(name("i1"), "  Beach ");
    EXPECT_EQ(loaded("i1")->name, "  Beach ");
    bool shown = false;
    for (const AssetPtr& a : store->displayedAssets())
        shown = shown || a->name == "  Beach ";
    EXPECT_TRUE(shown); // the display pass ran at once
    EXPECT_EQ(sidecar("i1")["name"].toString(), "  Beach ");
}

TEST_F(ItemEditsTest, FailedEditsNameTheItemOrSwitchToViewOnly) {
    exec("UPDATE asset SET name = '' WHERE id = 'i4'");
    store->loadAssets();
    // This has to follow the UPDATE that blanks i4's name, since that is itself an update of
    // asset.
    failUpdatesOf("asset");
    EXPECT_FALSE(store->itemEdits().setNotes("i1", "x"));
    EXPECT_EQ(toast(), "Couldn’t save changes to “name i1” — try again");
    // A failed write must not reach the loaded item, or the list would show a note that the
    // catalog lacks.
    EXPECT_EQ(loaded("i1")->notes, "");
    EXPECT_FALSE(store->itemEdits().setNotes("i4", "x")); // no name to show
    EXPECT_EQ(toast(), "Couldn’t save changes — try again");

    // Three failed items are reported by count, while the single one selected further down is
    // reported by name.
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    store->itemEdits().rateSelection(5);
    EXPECT_EQ(toast(), "Couldn’t save changes to 3 items — try again");
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset WHERE rating = 5"), 0);
    store->itemSelection().setSelectedIDs({"i2"});
    store->itemEdits().rateSelection(5);
    EXPECT_EQ(toast(), "Couldn’t save changes to “name i2” — try again");

    // With the injected failure gone, the read-only catalog is the only cause left for the next
    // error.
    stopFailing("asset");
    makeCatalogReadOnly();
    EXPECT_FALSE(store->itemEdits().rename("i1", "New"));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_EQ(loaded("i1")->name, "name i1");
    EXPECT_FALSE(store->itemEdits().setPrompt("i1", "x"));
    // The rename met the read-only error and switched the store to view-only, which is a failure
    // and not a refusal. Only the setPrompt after it was turned away, hence 1.
    EXPECT_EQ(store->viewOnlyRefusals(), 1);
}

TEST_F(ItemEditsTest, RateSelectionWritesEveryItemOnce) {
    store->itemEdits().rateSelection(3); // nothing selected: nothing at all
    EXPECT_EQ(toast(), "");
    store->itemSelection().setSelectedIDs({"i1", "i3"});
    store->itemEdits().rateSelection(3);
    // The exact list also proves that the unselected i2 and i4 were left alone.
    EXPECT_EQ(texts("SELECT id FROM asset WHERE rating = 3 ORDER BY id"), (QStringList{"i1", "i3"}));
    EXPECT_EQ(loaded("i3")->rating, 3);
    EXPECT_EQ(sidecar("i3")["rating"].toInt(), 3);
}

TEST_F(ItemEditsTest, BatchRenameBySequenceNumbersVisibleThenHiddenItems) {
    // Only i2 is displayed (the shown collection holds it); i3 and i4 are selected but hidden.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('X','i2')");
    exec("INSERT INTO folder (id, name, sortOrder, createdAt, color) VALUES ('X', 'x', 0, '2024-01-01 "
         "00:00:00.000', '')");
    store->loadFolders();
    store->loadFolderCounts(); // the membership was written behind the store's back
    store->setSelection(Sel::folder("X"));
    // The selection is a set, so the order written here carries no meaning. Numbering starts with
    // the displayed i2 and goes on through the hidden i3 and i4.
    store->itemSelection().setSelectedIDs({"i2", "i4", "i3"});
    store->itemEdits().batchRename(ItemEdits::RenameOp::sequence("Shoot"));
    EXPECT_EQ(name("i2"), "Shoot 1");
    EXPECT_EQ(name("i3"), "Shoot 2");
    EXPECT_EQ(name("i4"), "Shoot 3");
    EXPECT_EQ(store->displayedAssets().front()->name, "Shoot 1");
    EXPECT_EQ(sidecar("i4")["name"].toString(), "Shoot 3");
}

TEST_F(ItemEditsTest, BatchRenameByFindAndReplaceIsLiteralAndCaseSensitive) {
    // Two matches in one name: both are replaced by nothing, which leaves "_.png".
    exec("UPDATE asset SET name = 'IMG_IMG.png' WHERE id = 'i1'");
    exec("UPDATE asset SET name = 'IMG_1' WHERE id = 'i2'");
    exec("UPDATE asset SET name = 'IMG' WHERE id = 'i3'");
    exec("UPDATE asset SET name = 'a.*b' WHERE id = 'i4'");
    store->loadAssets();
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    store->itemEdits().batchRename(ItemEdits::RenameOp::findReplace("IMG", ""));
    EXPECT_EQ(name("i1"), "_.png");
    EXPECT_EQ(name("i2"), "_1");
    EXPECT_EQ(name("i3"), "IMG"); // blank result: skipped
    // The lower-case pattern matches nothing in "IMG", so the name stays.
    store->itemEdits().batchRename(ItemEdits::RenameOp::findReplace("img", "x"));
    EXPECT_EQ(name("i3"), "IMG");
    store->itemSelection().setSelectedIDs({"i4"});
    // Read as a regular expression, ".*" would match the whole name. Taken literally it matches
    // only the two characters between a and b, and "$1" goes in as plain text.
    store->itemEdits().batchRename(ItemEdits::RenameOp::findReplace(".*", "$1"));
    EXPECT_EQ(name("i4"), "a$1b");
}

TEST_F(ItemEditsTest, BatchRenameKeepsGoingPastAFailedItemAndStopsPerItemWhenViewOnly) {
    // The trigger rejects only i2's row, so i1 and i3 show whether the batch carries on after an
    // error.
    exec("CREATE TRIGGER injected BEFORE UPDATE ON asset WHEN OLD.id = 'i2' BEGIN SELECT RAISE(ABORT, 'x'); "
         "END");
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    store->itemEdits().batchRename(ItemEdits::RenameOp::sequence("N"));
    EXPECT_EQ(name("i2"), "name i2");
    // LIKE ignores ASCII case, but the space after N keeps untouched names such as "name i2" out
    // of the count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset WHERE name LIKE 'N %'"), 2);

    // Dropping a trigger is a write, so it has to happen before the catalog turns read-only.
    exec("DROP TRIGGER injected");
    makeCatalogReadOnly();
    store->itemEdits().batchRename(ItemEdits::RenameOp::sequence("M"));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_EQ(store->viewOnlyRefusals(), 2); // the two items after the failed one
}

TEST_F(ItemEditsTest, BatchRenameRefusesEvenBlankResultsOnceTheLibraryTurnsViewOnly) {
    // Shown newest first: i3 fails read-only, then i2 and the blank-named i1 are each refused.
    exec("UPDATE asset SET name = 'X' WHERE id = 'i1'");
    store->loadAssets();
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    makeCatalogReadOnly();
    // Neither i3 nor i2 contains X, yet i3 is still written with its unchanged name, and that
    // write is what discovers the read-only catalog.
    store->itemEdits().batchRename(ItemEdits::RenameOp::findReplace("X", ""));
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    // The view-only check comes before the blank check. Otherwise i1, whose new name is blank,
    // would be skipped silently and the count would be 1.
    EXPECT_EQ(store->viewOnlyRefusals(), 2);
}

TEST_F(ItemEditsTest, PromptLibraryTrimsSkipsExactDuplicatesAndPersists) {
    store->itemEdits().addSnippet("  golden hour\n");
    store->itemEdits().addSnippet("golden hour");
    store->itemEdits().addSnippet("Golden hour");
    store->itemEdits().addSnippet("golden  hour");
    store->itemEdits().addSnippet(" \n ");
    // Trimming makes the second call a duplicate and the last one blank, so both add nothing. Case
    // and inner spacing do count, which leaves three entries, newest first.
    ASSERT_EQ(store->promptSnippets().size(), 3u);
    EXPECT_EQ(store->promptSnippets()[0].text, "golden  hour");
    EXPECT_EQ(store->promptSnippets()[2].text, "golden hour");
    // The blank snippet came last and did not replace the message of an earlier save.
    EXPECT_EQ(toast(), "Saved to Prompt Library");

    const QString middle = store->promptSnippets()[1].id;
    store->itemEdits().deleteSnippet(middle);
    ASSERT_EQ(store->promptSnippets().size(), 2u);

    // Another store on the same preferences reads the same list, whatever library it opens.
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly); // the prompt library is never refused
    store->itemEdits().addSnippet("view-only is fine");
    // The second store reads the settings file, so pending changes must be written out before it
    // is built.
    store->prefs().sync();
    StoreOptions options;
    options.libraryPath = dir.filePath("Other");
    options.settingsFile = dir.filePath("prefs.ini");
    LibraryStore other(options);
    ASSERT_EQ(other.promptSnippets().size(), 3u);
    EXPECT_EQ(other.promptSnippets()[0].text, "view-only is fine");
    // Equal ids show that they are saved with the text and not made anew on each load.
    EXPECT_EQ(other.promptSnippets()[1].id, store->promptSnippets()[1].id);
}

} // namespace
