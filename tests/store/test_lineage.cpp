// Lineage through the store: parents with the ancestor guard, variations, grouping by prompt and the
// repair of cycles that arrive from elsewhere.
#include "OrganiseFixture.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Starts each test with four unlinked items, A being the oldest import. Links are set up straight
// in the catalog, so the loaded items do not know of them until loadAssets() runs, and the store's
// own edits are then judged by row, sidecar and toast.
class LineageTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"A", "B", "C", "D"});
        store->reloadAll();
    }
    // An empty result means that the item has no parent.
    QString parentOf(const QString& id) { return text("SELECT parentId FROM asset WHERE id = ?", {id}); }
    // Bypasses the store and its ancestor guard, which is how the tests can create self-links and
    // cycles that setParent() refuses.
    void link(const QString& child, const QString& parent) {
        exec("UPDATE asset SET parentId = ? WHERE id = ?", {parent, child});
    }
};

TEST_F(LineageTest, ReadsParentsChildrenAndLinks) {
    link("B", "A");
    link("C", "A");
    store->loadAssets();
    AssetPtr b = store->assetByID("B");
    ASSERT_TRUE(store->lineage().parentAsset(*b));
    EXPECT_EQ(store->lineage().parentAsset(*b)->id, "A");
    std::vector<AssetPtr> kids = store->lineage().children("A");
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->id, "B"); // oldest imported first
    // A has no parent but two children, and either direction counts as linked.
    EXPECT_TRUE(store->lineage().isLinked(*store->assetByID("A")));
    EXPECT_FALSE(store->lineage().isLinked(*store->assetByID("D")));
    EXPECT_FALSE(store->lineage().parentAsset(*store->assetByID("D")));
}

TEST_F(LineageTest, SetParentSkipsSelfAndCyclesAndCountsInItsToast) {
    link("A", "B"); // A derives from B
    // The list was not reloaded after link(), so the guard must find A's parent in the catalog and
    // not in the loaded items.
    EXPECT_EQ(store->lineage().setParent({"B"}, QString("A")), 0);
    EXPECT_EQ(toast(), "Can’t link — that image is already derived from this one");
    EXPECT_EQ(parentOf("B"), "");

    // Both mentions of C drop out as self-links and do not enter the total, so the toast is the
    // plain one and not "1 of 3".
    EXPECT_EQ(store->lineage().setParent({"C", "C", "D"}, QString("C")), 1); // C is never its own parent
    EXPECT_EQ(toast(), "Set “Derived from”");
    EXPECT_EQ(parentOf("D"), "C");
    EXPECT_EQ(sidecar("D")["parentId"].toString(), "C");
    EXPECT_EQ(store->assetByID("D")->parentId, "C");

    // Frees A from B, since otherwise the guard would refuse B as a child of A.
    link("A", "");
    exec("CREATE TRIGGER injected BEFORE UPDATE ON asset WHEN OLD.id = 'C' BEGIN SELECT RAISE(ABORT, 'x'); "
         "END");
    // The trigger rejects only C. B and D are written and stay written, which gives 2 of 3.
    EXPECT_EQ(store->lineage().setParent({"B", "C", "D"}, QString("A")), 2);
    EXPECT_EQ(toast(), "Set “Derived from” on 2 of 3 items");
    EXPECT_EQ(store->lineage().setParent({"C"}, QString("A")), 0);
    EXPECT_EQ(toast(), "Couldn’t link — try again");
    EXPECT_FALSE(store->viewOnlyReason());

    // C has no parent to remove, but its row is still updated, so the trigger makes it the failed
    // one of the two.
    EXPECT_EQ(store->lineage().setParent({"B", "C"}, std::nullopt), 1);
    EXPECT_EQ(toast(), "Removed “Derived from” from 1 of 2 items");
    // A null string asks for removal just as nullopt does, as the wording of the toast shows.
    EXPECT_EQ(store->lineage().setParent({"C"}, QString()), 0);
    EXPECT_EQ(toast(), "Couldn’t remove “Derived from” — try again");
    exec("DROP TRIGGER injected");
    // The result counts rows written, not links that existed: D had a parent and C had none, yet
    // both count.
    EXPECT_EQ(store->lineage().setParent({"D", "C"}, std::nullopt), 2);
    EXPECT_EQ(toast(), "Removed “Derived from”");
    EXPECT_EQ(store->lineage().setParent({}, std::nullopt), 0);
    EXPECT_EQ(toast(), "Removed “Derived from”");
}

TEST_F(LineageTest, ReadOnlyLineageWritesOnlyToastAndTheAncestorWalkStopsAt64) {
    makeCatalogReadOnly();
    EXPECT_EQ(store->lineage().setParent({"B"}, QString("A")), 0);
    EXPECT_EQ(toast(), "Couldn’t link — try again");
    // Unlike a failed item edit, a failed lineage write does not switch the store to view-only.
    EXPECT_FALSE(store->viewOnlyReason());
    makeCatalogWritable();

    // Builds one chain in which n0 is the root and each item derives from the one before it, up to
    // n69.
    write([&](sql::Connection& c) {
        for (int i = 0; i < 70; ++i) {
            Asset a = makeAsset(QString("n%1").arg(i));
            if (i > 0) a.parentId = QString("n%1").arg(i - 1);
            a.insert(c);
        }
    });
    const QSet<QString> above = store->lineage().ancestorIDs("n69");
    // The walk from n69 takes in n68 down to n5, which is 64 items, and stops short of n4.
    EXPECT_EQ(above.size(), 64);
    EXPECT_FALSE(above.contains("n4"));
    EXPECT_TRUE(above.contains("n5"));
    // Beyond the guard the link goes through, as the walk does not see that far.
    EXPECT_EQ(store->lineage().setParent({"n0"}, QString("n69")), 1);
}

TEST_F(LineageTest, GroupAsVariationsPrefersTheFirstPickedItem) {
    // The picking order B, A, C differs from the order of the ids passed in, so B can become the
    // root only through the selection.
    store->itemSelection().selectSingle("B");
    store->itemSelection().toggleSelect("A");
    store->itemSelection().toggleSelect("C");
    store->lineage().groupAsVariations({"A", "B", "C"});
    EXPECT_EQ(parentOf("A"), "B");
    EXPECT_EQ(parentOf("C"), "B");
    EXPECT_EQ(parentOf("B"), "");

    store->itemSelection().setSelectedIDs({});
    store->lineage().groupAsVariations({"D"}); // fewer than two: nothing
    EXPECT_EQ(parentOf("D"), "");
}

TEST_F(LineageTest, GroupByPromptLinksEachGroupToItsOldestItem) {
    exec("UPDATE asset SET prompt = 'A cat' WHERE id = 'B'");
    // Case, the doubled space and the trailing em space and newline all normalise away, so this
    // equals B's "A cat" as "a cat".
    exec("UPDATE asset SET prompt = ?  WHERE id = 'A'", {QString::fromUtf8("a  cat\u2003\n")});
    exec("UPDATE asset SET prompt = 'A dog' WHERE id = 'C'");
    exec("UPDATE asset SET prompt = '   ' WHERE id = 'D'");
    store->loadAssets();
    // C shares its prompt with nobody, D's prompt is blank and "ghost" matches no item, so A and B
    // form the only group.
    store->lineage().groupByPrompt({"B", "A", "C", "D", "ghost"});
    EXPECT_EQ(parentOf("B"), "A"); // A was imported first
    EXPECT_EQ(parentOf("A"), "");
    EXPECT_EQ(parentOf("C"), "");
    EXPECT_EQ(toast(), "Linked 1 variation by prompt");
    EXPECT_EQ(sidecar("B")["parentId"].toString(), "A");

    store->lineage().groupByPrompt({"B", "A"}); // every member linked already
    EXPECT_EQ(toast(), "No shared prompts to group");
    // The no-break space and the space after it collapse into one, the tab becomes a space, and
    // the ends are trimmed.
    EXPECT_EQ(LineageRules::normalizedPrompt(QString::fromUtf8(" A\tB\u00a0 c\n")), "a b c");
}

TEST_F(LineageTest, GroupByPromptNeverLinksAnItemAboveItsRoot) {
    exec("UPDATE asset SET prompt = 'same'");
    link("A", "B"); // the oldest (A, the root) derives from B: B must not become A's child
    link("C", "D");
    store->loadAssets();
    // All four share a prompt and A is the root. B is skipped as A's ancestor and C already has a
    // parent, so only D is linked.
    store->lineage().groupByPrompt({"A", "B", "C", "D"});
    EXPECT_EQ(parentOf("B"), "");
    EXPECT_EQ(parentOf("D"), "A");
    EXPECT_EQ(parentOf("C"), "D"); // existing links stay
    EXPECT_EQ(toast(), "Linked 1 variation by prompt");
}

TEST_F(LineageTest, GroupByPromptWalksPastACycleFromElsewhere) {
    exec("UPDATE asset SET prompt = 'same' WHERE id IN ('A', 'D')");
    link("A", "B");
    link("B", "C");
    link("C", "B");
    store->loadAssets();
    // The ancestors of A run B, C, B and so on. The walk has to end on a repeat, and as D is not
    // among them, D can still be linked.
    store->lineage().groupByPrompt({"A", "D"});
    EXPECT_EQ(parentOf("D"), "A");
    EXPECT_EQ(parentOf("A"), "B");
}

TEST_F(LineageTest, AFailedGroupByPromptLinksNothing) {
    exec("UPDATE asset SET prompt = 'same'");
    store->loadAssets();
    exec("CREATE TRIGGER injected BEFORE UPDATE ON asset WHEN OLD.id = 'D' BEGIN SELECT RAISE(ABORT, 'x'); "
         "END");
    // Grouping is all or nothing: D's failure also leaves B and C unlinked, whereas setParent()
    // keeps the rows that succeeded.
    store->lineage().groupByPrompt({"A", "B", "C", "D"});
    EXPECT_EQ(toast(), "Couldn’t link — try again");
    // Comparing NULL with '' is not true in SQL, so rows without any parent value are left out as
    // well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset WHERE parentId <> ''"), 0);
}

TEST_F(LineageTest, BreakLineageCyclesClearsOnlyCycleMembers) {
    link("A", "B");
    link("B", "A");
    link("C", "A");
    link("D", "D");
    write([&](sql::Connection& c) {
        for (const char* id : {"x", "y", "z", "w"})
            makeAsset(id).insert(c);
    });
    link("x", "y");
    link("y", "z");
    link("z", "x");
    link("w", "x");
    link("A2", "gone"); // a link to a missing item is not a cycle
    // Three cycles are present: A with B, D with itself, and x, y, z. C and w only hang below a
    // cycle, so their links must survive.
    store->lineage().breakLineageCycles();
    EXPECT_EQ(texts("SELECT id || '>' || parentId FROM asset WHERE parentId <> '' ORDER BY id"),
              (QStringList{"C>A", "w>x"}));
    // The repair works silently.
    EXPECT_EQ(toast(), "");
}

TEST_F(LineageTest, ViewOnlyRefusesEveryLineageEdit) {
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openOnOtherMac);
    EXPECT_EQ(store->lineage().setParent({"B"}, QString("A")), 0);
    store->lineage().groupAsVariations({"A", "B"});
    store->lineage().groupByPrompt({"A", "B"});
    // Each call counts as one refusal however many items it names, unlike a batch rename, which is
    // refused item by item.
    EXPECT_EQ(store->viewOnlyRefusals(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset WHERE parentId <> ''"), 0);
}

} // namespace
