// Memberships through the store: adding, moving, removing from one, the shown or all collections, the
// confirmations, and the temporary record of when memberships were added.
#include "OrganiseFixture.h"

#include "session/LibrarySession.h"
#include "store/CollectionRemoval.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreMemberships.h"

#include <QJsonArray>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Drives a store's membership operations over a small library and checks what they leave behind.
// Starting rows are mostly written with plain SQL, an operation runs, and the test compares the
// membership rows with the boards, cards, sidecars, toasts and questions that must agree with
// them. The scripted alerts play the user: the choice is an index into the buttons offered, and
// the count of questions asked shows whether one appeared. What a removal covers depends on the
// selection, so tests about the shown collection select it first.
class MembershipsTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"i1", "i2", "i3"});
        addFolder("A", "Alpha");
        // S sits below A, so operations on the shown A have a subtree to cover. T stays outside
        // it.
        addFolder("S", "Sub", QString("A"));
        addFolder("T", "Target");
        store->loadFolders();
    }
    QStringList members(const QString& collection) {
        // Reads the catalog's rows, sorted so that the expected lists don't depend on insertion
        // order.
        return texts("SELECT assetId FROM collectionItem WHERE collectionId = ? ORDER BY assetId",
                     {collection});
    }
    // Reads the board's own list of items, to be compared with the rows that members() returns. A
    // board with no "items" array gives an empty list.
    QStringList boardMembers(const QString& collection) {
        QStringList out;
        for (const QJsonValue& v : board(collection)["items"].toArray())
            out.append(v["assetId"].toString());
        out.sort();
        return out;
    }
};

TEST_F(MembershipsTest, AddingSkipsUnknownItemsCollectionsAndExistingMembers) {
    store->memberships().addMembership({"i1", "nope", "i2"}, "A");
    EXPECT_EQ(members("A"), (QStringList{"i1", "i2"}));
    EXPECT_EQ(boardMembers("A"), (QStringList{"i1", "i2"}));
    EXPECT_EQ(store->folderCounts().value("A"), 2);
    // Of the three items only i3 is still in no collection.
    EXPECT_EQ(store->unsortedCount(), 1);

    // An unknown collection leaves nothing to add, which counts as success: true is returned, no
    // row is written and no toast appears.
    EXPECT_TRUE(store->memberships().addToCollection({"i1"}, "missing"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM collectionItem WHERE collectionId = 'missing'"), 0);
    EXPECT_EQ(toast(), "");
}

TEST_F(MembershipsTest, AddFailuresReportAndRefusalsCount) {
    // With inserts failing, neither of the two items may end up in A, and the caller learns of it
    // through both the result and the toast.
    failUpdatesOf("collectionItem", "INSERT");
    EXPECT_FALSE(store->memberships().addToCollection({"i1", "i2"}, "A"));
    EXPECT_EQ(toast(), "Couldn’t add to the collection — try again");
    EXPECT_TRUE(members("A").isEmpty());

    stopFailing("collectionItem", "INSERT");
    makeCatalogReadOnly();
    store->memberships().addMembership({"i1"}, "A");
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    // The attempt above leaves the store view only. This one is refused, and the two attempts
    // together give a count of one.
    store->memberships().addMembership({"i1"}, "A");
    EXPECT_EQ(store->viewOnlyRefusals(), 1);
}

TEST_F(MembershipsTest, TheAddRecordTracksOnlyNewMemberships) {
    // Written before tracking starts, so i1 must stay out of the record, also when it is added
    // again below.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A', 'i1')");
    store->memberships().installMembershipAddTracking();
    store->memberships().installMembershipAddTracking(); // once per connection
    store->memberships().addToCollection({"i1", "i2"}, "A");
    EXPECT_EQ(texts("SELECT assetId FROM membershipAdded ORDER BY assetId"), QStringList{"i2"});
    // A missing row reads as 0, which is far outside the 60 seconds allowed below, so the time
    // check also proves that the row exists.
    const double added = store->db()->dbQueue().read([](sql::Connection& c) {
        sql::Statement s =
            c.prepare("SELECT addedAt FROM membershipAdded WHERE collectionId = 'A' AND assetId = 'i2'");
        return s.step() ? s.real(0) : 0.0;
    });
    EXPECT_NEAR(added, QDateTime::currentSecsSinceEpoch(), 60);
    // The record is the connection's own, never stored in the catalog file.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'membershipAdded'"), 0);
}

// Nothing is selected here, so the source is A alone: its sub-collection S keeps i1 and no
// question is asked. The card on A's board and the folderId pointing at A must go together with
// the membership.
TEST_F(MembershipsTest, MovingFromAnotherCollectionLeavesOnlyThatCollection) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('S','i1')");
    exec("INSERT INTO canvasItem (collectionId, assetId) VALUES ('A','i1')");
    exec("UPDATE asset SET folderId = 'A' WHERE id = 'i1'");
    store->memberships().moveMembership({"i1"}, QString("A"), "T"); // A is not the shown source
    EXPECT_EQ(alerts.asked, 0);
    EXPECT_EQ(members("T"), QStringList{"i1"});
    EXPECT_TRUE(members("A").isEmpty());
    EXPECT_EQ(members("S"), QStringList{"i1"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvasItem"), 0);
    EXPECT_FALSE(sidecar("i1").contains("folderId"));
    EXPECT_TRUE(boardMembers("A").isEmpty());
    EXPECT_EQ(boardMembers("T"), QStringList{"i1"});

    // Adding to T and then removing from T would lose the membership, so a move onto its own
    // source has to stop early.
    store->memberships().moveMembership({"i1"}, QString("T"), "T"); // same collection: nothing
    EXPECT_EQ(members("T"), QStringList{"i1"});
}

// While A is shown, its items include those of S. Moving i2 out of A therefore takes it from S, a
// collection the user didn't name, and that is what calls for the question.
TEST_F(MembershipsTest, MovingOutOfTheShownCollectionAsksWhenSubCollectionsAreAffected) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('S','i2')");
    store->setSelection(Sel::folder("A"));
    alerts.choice = 1; // Cancel
    store->memberships().moveMembership({"i1", "i2"}, QString("A"), "T");
    EXPECT_EQ(alerts.asked, 1);
    EXPECT_EQ(alerts.lastMessage, "Remove 2 items from “Alpha” and its sub-collections?");
    EXPECT_EQ(alerts.lastInformative, "Their cards will also be removed from those boards.");
    EXPECT_EQ(alerts.lastButtons, (QStringList{"Move", "Cancel"}));
    // Cancelling stops the whole move: the items aren't added to the target either.
    EXPECT_TRUE(members("T").isEmpty());

    alerts.choice = 0; // Move
    store->memberships().moveMembership({"i1", "i2"}, QString("A"), "T");
    EXPECT_EQ(members("T"), (QStringList{"i1", "i2"}));
    EXPECT_TRUE(members("A").isEmpty());
    EXPECT_TRUE(members("S").isEmpty());

    // Board view never asks and leaves the source alone.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i3'), ('S','i3')");
    store->display().setViewMode(ViewMode::board);
    store->memberships().moveMembership({"i3"}, QString("A"), "T");
    // Still the two questions from the list view, one cancelled and one accepted.
    EXPECT_EQ(alerts.asked, 2);
    EXPECT_EQ(members("S"), QStringList{"i3"});
}

// A removal that went ahead after the failed add would leave i1 in neither collection, so the
// failure has to end the move.
TEST_F(MembershipsTest, AMoveWhoseAddFailsRemovesNothing) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1')");
    failUpdatesOf("collectionItem", "INSERT");
    store->memberships().moveMembership({"i1"}, QString("A"), "T");
    EXPECT_EQ(members("A"), QStringList{"i1"});
    EXPECT_EQ(toast(), "Couldn’t add to the collection — try again");
}

// i1 is directly in A, i2 only in its sub-collection S and also in T. Removing both from the shown
// A must clear A and S, with the card on S's board, and leave T alone.
TEST_F(MembershipsTest, RemoveFromCurrentCollectionCoversTheSubtree) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('S','i2'), ('T','i2')");
    exec("INSERT INTO canvasItem (collectionId, assetId) VALUES ('S','i2')");
    store->setSelection(Sel::folder("A"));

    store->memberships().removeFromCurrentCollection({"i3"});
    EXPECT_EQ(toast(), "This item isn’t in “Alpha”");
    // The plural follows the number of ids passed, even though one of them is no item at all.
    store->memberships().removeFromCurrentCollection({"i3", "nope"});
    EXPECT_EQ(toast(), "These items aren’t in “Alpha”");

    // An answer that is neither button index counts as a refusal, so i2 stays in S.
    alerts.choice = -1;
    store->memberships().removeFromCurrentCollection({"i2"});
    EXPECT_EQ(alerts.lastMessage, "Remove 1 item from “Alpha” and its sub-collections?");
    EXPECT_EQ(alerts.lastButtons, (QStringList{"Remove", "Cancel"}));
    EXPECT_EQ(members("S"), QStringList{"i2"});

    // The second argument skips the question. The count stays at 1, which also shows that the two
    // calls answered by a toast never asked.
    store->memberships().removeFromCurrentCollection({"i1", "i2"}, true);
    EXPECT_EQ(alerts.asked, 1);
    EXPECT_TRUE(members("A").isEmpty());
    EXPECT_TRUE(members("S").isEmpty());
    EXPECT_EQ(members("T"), QStringList{"i2"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvasItem"), 0);

    // With all items shown there is no collection to remove from, so i2 stays in T even without a
    // question to stop it.
    store->setSelection(Sel::all());
    store->memberships().removeFromCurrentCollection({"i2"}, true); // not a collection source
    EXPECT_EQ(members("T"), QStringList{"i2"});
}

TEST_F(MembershipsTest, RemoveFailuresKeepEveryRow) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('A','i2')");
    exec("UPDATE asset SET folderId = 'A'");
    // Only i2's update fails. RAISE(ABORT) undoes just its own statement, so whatever earlier
    // statements did for i1 has to be rolled back with the transaction.
    exec("CREATE TRIGGER injected BEFORE UPDATE ON asset WHEN OLD.id = 'i2' BEGIN SELECT RAISE(ABORT, 'x'); "
         "END");
    store->memberships().removeFromCollection({"i1", "i2"}, "A");
    EXPECT_EQ(toast(), "Couldn’t remove from the collection — try again");
    EXPECT_EQ(members("A"), (QStringList{"i1", "i2"}));
    EXPECT_EQ(text("SELECT folderId FROM asset WHERE id = 'i1'"), "A");

    // The trigger is still in place, so removing from all collections meets the same failure and
    // must also keep both items' rows.
    store->memberships().removeFromAllCollections({"i1", "i2"});
    EXPECT_EQ(toast(), "Couldn’t remove from collections — try again");
    EXPECT_EQ(members("A"), (QStringList{"i1", "i2"}));
}

TEST_F(MembershipsTest, RemoveFromAllIsConfirmedInTheSameLibraryOnly) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('T','i1'), ('S','i2')");
    exec("INSERT INTO canvasItem (collectionId, assetId) VALUES ('T','i1')");
    exec("UPDATE asset SET folderId = 'T' WHERE id = 'i1'");
    // Empty ids are dropped, and a request with none left isn't made at all.
    store->memberships().requestRemoveFromAllCollections({"", ""});
    EXPECT_FALSE(store->pendingRemoveAll());

    store->memberships().requestRemoveFromAllCollections({"i1", ""});
    ASSERT_TRUE(store->pendingRemoveAll());
    EXPECT_EQ(store->pendingRemoveAll()->ids, QStringList{"i1"});
    EXPECT_EQ(store->pendingRemoveAll()->library, store->currentLibraryPath());
    // Confirming uses up the request and clears i1 from A and T alike, along with its card, its
    // folderId and its board entries.
    store->memberships().confirmPendingRemoveAll();
    EXPECT_FALSE(store->pendingRemoveAll());
    EXPECT_EQ(count("SELECT COUNT(*) FROM collectionItem WHERE assetId = 'i1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvasItem"), 0);
    EXPECT_EQ(store->removedFromAll().gen, 1);
    EXPECT_EQ(store->removedFromAll().ids, QSet<QString>{"i1"});
    EXPECT_TRUE(boardMembers("A").isEmpty());
    EXPECT_TRUE(boardMembers("T").isEmpty());
    EXPECT_FALSE(sidecar("i1").contains("folderId"));

    // i1 is in no collection by now, yet a confirmed request still raises the generation, from 1
    // to 2.
    store->memberships().requestRemoveFromAllCollections({"i1"});
    store->memberships().confirmPendingRemoveAll();
    EXPECT_EQ(store->removedFromAll().gen, 2);

    // A request made in another library removes nothing here.
    store->memberships().requestRemoveFromAllCollections({"i2"});
    // The accessor is read-only, so the cast lets the test change the request's library in place.
    // It then no longer matches the open one, and confirming must leave i2 in S and the generation
    // at 2.
    auto& pending = const_cast<std::optional<Memberships::PendingRemoveAll>&>(store->pendingRemoveAll());
    pending->library = "/elsewhere";
    store->memberships().confirmPendingRemoveAll();
    EXPECT_EQ(members("S"), QStringList{"i2"});
    EXPECT_EQ(store->removedFromAll().gen, 2);
}

TEST_F(MembershipsTest, ConfirmTitleCountsInTheSingularOnlyForOne) {
    EXPECT_EQ(CollectionRemoval::confirmTitle(1, "Trips"),
              "Remove 1 item from “Trips” and its sub-collections?");
    // Zero takes the plural, so the singular can't be chosen by testing for "at most one".
    EXPECT_EQ(CollectionRemoval::confirmTitle(0, "Trips"),
              "Remove 0 items from “Trips” and its sub-collections?");
    EXPECT_EQ(CollectionRemoval::confirmTitle(3, "Trips"),
              "Remove 3 items from “Trips” and its sub-collections?");
}

TEST_F(MembershipsTest, MoveWithoutATargetLeavesEveryCollection) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('T','i1')");
    store->setSelection(Sel::folder("A"));
    // No target means leaving every collection: i1 also goes from T, which isn't the shown one.
    store->itemEdits().move({"i1"}, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM collectionItem"), 0);
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i2')");
    // With a target, i2 leaves A, which is still the shown collection, and ends up only in T.
    store->itemEdits().move({"i2"}, QString("T"));
    EXPECT_EQ(members("T"), QStringList{"i2"});
    EXPECT_TRUE(members("A").isEmpty());
}

} // namespace

namespace {

// A question can outlive the call that asked it. Its answer must carry out the move if the same
// library is still open, and do nothing if another has taken its place.
TEST_F(MembershipsTest, TheQuestionIsAnsweredLaterWithoutBlockingAndNotAfterALibrarySwitch) {
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('S','i2')");
    store->setSelection(Sel::folder("A"));
    alerts.answerLater = true;
    store->memberships().moveMembership({"i1", "i2"}, QString("A"), "T");
    // The operation returned with the question pending; nothing moved yet.
    EXPECT_TRUE(store->alertPending());
    EXPECT_TRUE(members("T").isEmpty());
    // Taking the held callback out lets the test decide when the user answers. Index 0 is the Move
    // button.
    auto answer = std::move(alerts.pending);
    answer({0, {}});
    EXPECT_FALSE(store->alertPending());
    EXPECT_EQ(members("T"), (QStringList{"i1", "i2"}));

    // Asked in one library, answered after another was opened: dropped.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i3'), ('S','i3')");
    store->memberships().moveMembership({"i3"}, QString("A"), "T");
    answer = std::move(alerts.pending);
    // Noted before the switch, so that this library can be opened again to look at its rows.
    const QString first = root();
    store->replaceSession(LibrarySession::open(dir.filePath("Other")));
    answer({0, {}});
    // The checks read the open library, so the first one has to be back before they can show that
    // i3 never moved.
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(members("S"), QStringList{"i3"});
    EXPECT_FALSE(members("T").contains("i3"));
}

} // namespace
