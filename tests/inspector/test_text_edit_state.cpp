// The commit rules of the inspector's free-text fields, checked on the catalog of a real library.
#include "InspectorFixture.h"

#include "inspector/TextEditState.h"
#include "store/StoreItemEdits.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class TextEditStateTest : public InspectorTest {};

TEST(TextEditRules, SnippetJoining) {
    struct Case {
        const char* prompt;
        const char* joined;
    };
    // Only a truly empty prompt takes the snippet without a separator. A single space counts as
    // text and is kept, which gives " , glow".
    for (const Case& c : std::vector<Case>{{"", "glow"}, {"a cat", "a cat, glow"}, {" ", " , glow"}}) {
        EXPECT_EQ(TextEditState::joinedPrompt(c.prompt, "glow"), c.joined) << c.prompt;
    }
}

TEST_F(TextEditStateTest, LoadsAndSavesNotesAndPromptOnEveryChange) {
    store->itemEdits().setNotes("i1", "old");
    TextEditState state(*store, "i1");
    state.load();
    EXPECT_EQ(state.name(), "name i1");
    EXPECT_EQ(state.notes(), "old");
    EXPECT_EQ(state.openedLibrary(), store->currentLibraryPath());

    // Counting starts after the first notes were stored and loaded, so only the edits below count:
    // "oldh" up to "oldhello", five edits and five writes. Each goes to the catalog and to the
    // item's sidecar.
    countWritesOf("notes");
    const QString typed = "hello";
    for (int i = 1; i <= typed.size(); ++i)
        state.editNotes("old" + typed.left(i));
    EXPECT_EQ(writesOf("notes"), 5);
    EXPECT_EQ(column("i1", "notes"), "oldhello");
    EXPECT_EQ(sidecar("i1")["notes"].toString(), "oldhello");
    state.editNotes("oldhello"); // unchanged: nothing written
    EXPECT_EQ(writesOf("notes"), 5);

    // Inserting saves at once, with no commit. The second snippet joins onto the prompt the first
    // one left.
    state.insertSnippet("soft light");
    EXPECT_EQ(column("i1", "prompt"), "soft light");
    state.insertSnippet("8k");
    EXPECT_EQ(column("i1", "prompt"), "soft light, 8k");
}

TEST_F(TextEditStateTest, NameAndSourceSubmitRules) {
    TextEditState state(*store, "i1");
    state.load();
    countWritesOf("name");
    countWritesOf("sourceURL");

    // A name of spaces only is refused and the field returns to the stored name. Any other name is
    // saved exactly as typed, outer spaces included, as "  Beach " shows.
    state.setName("   ");
    state.submitName();
    EXPECT_EQ(state.name(), "name i1"); // shows the stored name again
    EXPECT_EQ(writesOf("name"), 0);

    state.setName("  Beach ");
    state.submitName();
    EXPECT_EQ(column("i1", "name"), "  Beach ");
    EXPECT_FALSE(state.nameEdited());

    state.submitSource(); // unchanged and empty: still written once
    EXPECT_EQ(writesOf("sourceURL"), 1);

    // Refused on Return while view-only: the typed name stays edited and the commit tries again.
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    state.setName("Dunes");
    state.submitName();
    EXPECT_TRUE(state.nameEdited());
    EXPECT_EQ(column("i1", "name"), "  Beach ");
    store->setViewOnlyReason(std::nullopt);
    // With writing allowed again, commit() saves the name that was refused, because it was still
    // marked as edited.
    state.commit();
    EXPECT_EQ(column("i1", "name"), "Dunes");
}

TEST_F(TextEditStateTest, FollowsChangesElsewhereOnlyWhileNotEdited) {
    TextEditState state(*store, "i1");
    state.load();
    // A copy of the record is needed here: follow() compares the item before and after a change,
    // and the rename would otherwise leave nothing to compare with.
    const Asset before = *store->assetByID("i1");
    store->itemEdits().rename("i1", "Elsewhere");
    state.follow(before, *store->assetByID("i1"));
    EXPECT_EQ(state.name(), "Elsewhere");

    // The name is only typed, while editNotes() has saved already, so before2 holds the new notes.
    // Of the two changes made elsewhere, the prompt is taken over and the name is not; the later
    // commit then replaces "Again" with "Typed".
    state.setName("Typed");
    state.editNotes("mine");
    const Asset before2 = *store->assetByID("i1");
    store->itemEdits().rename("i1", "Again");
    store->itemEdits().setPrompt("i1", "from elsewhere");
    state.follow(before2, *store->assetByID("i1"));
    EXPECT_EQ(state.name(), "Typed");
    EXPECT_EQ(state.prompt(), "from elsewhere");
    EXPECT_EQ(state.notes(), "mine");
    state.commit();
    EXPECT_EQ(column("i1", "name"), "Typed");
}

TEST_F(TextEditStateTest, CommitWritesNothingIntoAGoneItemOrAnotherLibrary) {
    TextEditState gone(*store, "i2");
    gone.load();
    gone.setName("Never");
    // The row goes while an edited name is still waiting. The commit must not bring the item back.
    exec("DELETE FROM asset WHERE id = 'i2'");
    store->reloadAll();
    gone.commit();
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE name = 'Never'"), 0);

    // The same ids in a copy of the library: a commit after the switch leaves both untouched.
    TextEditState moved(*store, "i3");
    moved.load();
    moved.setName("Typed before the switch");
    // Both libraries hold an item i3, so the id alone can't tell them apart; the state also knows
    // which library it was opened on. The path is kept here to switch back and check the first
    // library too.
    const QString first = root();
    const QString copy = dir.filePath("Copy");
    QDir().mkpath(copy);
    ASSERT_TRUE(QFile::copy(first + "/library.sqlite", copy + "/library.sqlite"));
    store->replaceSession(LibrarySession::open(copy));
    moved.commit();
    EXPECT_EQ(column("i3", "name"), "name i3");
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(column("i3", "name"), "name i3");
}

} // namespace
