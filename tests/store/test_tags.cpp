// Tags through the store: trimmed names, exact-case identity, merging renames, deletion and sidecars.
#include "OrganiseFixture.h"
#include "store/StoreItemSelection.h"
#include "store/StoreTags.h"

#include <QJsonArray>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Every test starts with items i1, i2 and i3 and a freshly loaded store. The helpers read the same
// tagging from three places, the catalogue tables through SQL, the sidecars and the store's own
// asset list, so a test can check that an edit reached all of them. The lists are sorted, so
// expectations do not depend on storage order.
class TagsTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"i1", "i2", "i3"});
        store->reloadAll();
    }
    QString tagId(const QString& name) { return text("SELECT id FROM tag WHERE name = ?", {name}); }
    QStringList sidecarTags(const QString& id) {
        QStringList out;
        for (const QJsonValue& v : sidecar(id)["tags"].toArray())
            out.append(v.toString());
        out.sort();
        return out;
    }
    QStringList shown() {
        QStringList out;
        for (const AssetPtr& a : store->assets())
            out.append(a->id);
        out.sort();
        return out;
    }
};

TEST_F(TagsTest, AddTrimsSpacesAndTabsButKeepsCaseAndLineBreaks) {
    // Spaces, a tab and an ideographic space surround the name. Once they are trimmed, the second
    // add finds the same tag, so there is one tag row with two taggings.
    store->tagEdits().addTag(QString::fromUtf8("  Sunset\t\u3000 "), "i1");
    store->tagEdits().addTag("Sunset", "i2");
    EXPECT_EQ(texts("SELECT name FROM tag"), QStringList{"Sunset"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag WHERE tagId = ?", {tagId("Sunset")}), 2);
    EXPECT_EQ(sidecarTags("i1"), QStringList{"Sunset"});
    EXPECT_EQ(tagId("Sunset").size(), 36);

    // Case is part of the identity, so "sunset" is a second tag. The third loses its trailing
    // space but keeps the line break inside it, which gives the count of 3.
    store->tagEdits().addTag("sunset", "i1");
    store->tagEdits().addTag("line\nbreak ", "i1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 3);
    EXPECT_NE(tagId("line\nbreak"), "<none>");

    store->tagEdits().addTag(" \t ", "i1"); // blank: nothing, not even a toast
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 3);
    EXPECT_EQ(toast(), "");
    EXPECT_EQ(store->tags().size(), 3u);
}

TEST_F(TagsTest, AddingWhileTheTagIsShownListsTheItemAtOnce) {
    store->tagEdits().addTag("Sky", "i1");
    // The tag is selected before the second add, with no reload after it, so the add itself has to
    // bring i2 into the shown list.
    store->setSelection(Sel::tag(tagId("Sky")));
    EXPECT_EQ(shown(), QStringList{"i1"});
    store->tagEdits().addTag("Sky", "i2");
    EXPECT_EQ(shown(), (QStringList{"i1", "i2"}));
    store->tagEdits().addTag("Sky", "i2"); // already there: no change, no message
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag"), 2);
    EXPECT_EQ(toast(), "");
}

TEST_F(TagsTest, ABlankNameOnAViewOnlyLibraryStillCountsARefusal) {
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // The blank name and the id "t", which no test step created, would otherwise end in no change.
    // All five calls count, so the view-only check has to come before any check of the arguments.
    store->tagEdits().addTag("  ", "i1");
    store->tagEdits().addTagToSelection("x");
    store->tagEdits().renameTag("t", "x");
    store->tagEdits().deleteTag("t");
    store->tagEdits().removeTag("t", "i1");
    EXPECT_EQ(store->viewOnlyRefusals(), 5);
}

TEST_F(TagsTest, TaggingTheSelectionIsOneTransaction) {
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    store->tagEdits().addTagToSelection(" Blue ");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag WHERE tagId = ?", {tagId("Blue")}), 3);
    for (const char* id : {"i1", "i2", "i3"})
        EXPECT_EQ(sidecarTags(id), QStringList{"Blue"}) << id;

    // Only the row for i3 fails. Were each item written on its own, the rows for i1 and i2 could
    // stay and the count below could be 5 instead of the 3 left by Blue.
    exec("CREATE TRIGGER injected BEFORE INSERT ON assetTag WHEN NEW.assetId = 'i3' BEGIN SELECT "
         "RAISE(ABORT, 'x'); END");
    store->tagEdits().addTagToSelection("Green");
    EXPECT_EQ(toast(), "Couldn’t add the tag — try again");
    // The new tag row belongs to the same transaction, so it must go as well, not just the
    // taggings.
    EXPECT_EQ(tagId("Green"), "<none>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag"), 3);

    // With nothing selected the add must stop before it creates the tag, or an unused Red would be
    // left behind.
    store->itemSelection().setSelectedIDs({});
    store->tagEdits().addTagToSelection("Red");
    EXPECT_EQ(tagId("Red"), "<none>");
}

TEST_F(TagsTest, RemovingTheLastTaggingKeepsTheTag) {
    store->tagEdits().addTag("Sky", "i1");
    const QString sky = tagId("Sky");
    store->setSelection(Sel::tag(sky));
    store->tagEdits().removeTag(sky, "i1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag"), 0);
    ASSERT_EQ(store->tags().size(), 1u);
    // A tag without items has no entry in the counts at all, rather than an entry of zero, so
    // readers must take a missing key as zero.
    EXPECT_FALSE(store->tagCounts().contains(sky));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(sidecarTags("i1").isEmpty());
}

TEST_F(TagsTest, RenameOntoAnotherTagMergesAndFollowsTheSource) {
    store->tagEdits().addTag("Blue", "i1");
    store->tagEdits().addTag("Blue", "i2");
    // i2 carries both tags, which is the hard case of a merge. Four taggings go in, and i2 must
    // come out with one Sky, leaving three.
    store->tagEdits().addTag("Sky", "i2");
    store->tagEdits().addTag("Sky", "i3");
    const QString blue = tagId("Blue");
    const QString sky = tagId("Sky");
    store->setSelection(Sel::tag(blue));
    store->tagEdits().renameTag(blue, "  Sky ");
    EXPECT_EQ(texts("SELECT name FROM tag"), QStringList{"Sky"});
    EXPECT_EQ(texts("SELECT assetId FROM assetTag WHERE tagId = ? ORDER BY assetId", {sky}),
              (QStringList{"i1", "i2", "i3"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag"), 3);
    // The selected source tag no longer exists after the merge, so the selection has to move to
    // the tag that survived.
    EXPECT_EQ(store->selection(), Sel::tag(sky));
    EXPECT_EQ(shown(), (QStringList{"i1", "i2", "i3"}));
    EXPECT_EQ(sidecarTags("i1"), QStringList{"Sky"});
    EXPECT_EQ(sidecarTags("i2"), QStringList{"Sky"});
}

TEST_F(TagsTest, RenameIsPlainForOtherCaseItsOwnNameAndBlankNames) {
    store->tagEdits().addTag("Sky", "i1");
    store->tagEdits().addTag("Blue", "i2");
    const QString blue = tagId("Blue");
    // "sky" and the existing "Sky" are different names, so this is no merge: Blue's row keeps its
    // id and only its name changes.
    store->tagEdits().renameTag(blue, "sky");
    EXPECT_EQ(tagId("sky"), blue);
    EXPECT_EQ(sidecarTags("i2"), QStringList{"sky"});
    // Treating this as a merge would delete the very tag it merges into, so the id must still be
    // there afterwards.
    store->tagEdits().renameTag(blue, "sky"); // onto itself
    EXPECT_EQ(tagId("sky"), blue);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 2);
    // A no-break space and a space trim to nothing, and a blank new name leaves the old one in
    // place without a message.
    store->tagEdits().renameTag(blue, QString::fromUtf8("\u00a0 "));
    EXPECT_EQ(tagId("sky"), blue);
    EXPECT_EQ(toast(), "");
}

TEST_F(TagsTest, FailedTagWritesChangeNothing) {
    store->tagEdits().addTag("Blue", "i1");
    store->tagEdits().addTag("Sky", "i2");
    const QString blue = tagId("Blue");
    // The trigger lets the statements before the tag's deletion succeed, so the checks below show
    // that those are rolled back too.
    exec("CREATE TRIGGER injected BEFORE DELETE ON tag BEGIN SELECT RAISE(ABORT, 'x'); END");
    store->tagEdits().renameTag(blue, "Sky"); // the merge fails at its last statement
    EXPECT_EQ(toast(), "Couldn’t rename the tag — try again");
    EXPECT_EQ(tagId("Blue"), blue);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag WHERE tagId = ?", {blue}), 1);
    store->tagEdits().deleteTag(blue);
    EXPECT_EQ(toast(), "Couldn’t delete the tag — try again");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag WHERE tagId = ?", {blue}), 1);

    // The trigger has to go first, so that the next failure can come only from the read-only
    // catalogue.
    exec("DROP TRIGGER injected");
    makeCatalogReadOnly();
    store->tagEdits().addTag("New", "i1");
    // A write that meets a read-only catalogue leaves the store in view-only mode, not just with a
    // failed edit.
    EXPECT_EQ(store->viewOnlyReason(), LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_EQ(tagId("New"), "<none>");
}

TEST_F(TagsTest, DeletingTheShownTagSwitchesToAllItems) {
    store->tagEdits().addTag("Blue", "i1");
    store->tagEdits().addTag("Blue", "i2");
    const QString blue = tagId("Blue");
    store->setSelection(Sel::tag(blue));
    store->tagEdits().deleteTag(blue);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag"), 0);
    EXPECT_EQ(store->selection(), Sel::all());
    EXPECT_TRUE(store->tags().empty());
    // Both items carried the tag, so both sidecars have to be rewritten, not only the first one.
    EXPECT_TRUE(sidecarTags("i1").isEmpty());
    EXPECT_TRUE(sidecarTags("i2").isEmpty());
}

} // namespace
