// Inline naming against a real temporary library: what each commit and cancel leaves in the catalog,
// the board files and the collapse preferences.
#include "SidebarFixture.h"

#include "sidebar/InlineEditController.h"
#include "sidebar/SidebarCollapse.h"
#include "store/StoreCollections.h"

#include <QFile>

using namespace ostrel;
using namespace ostrel::sidebar;

namespace {

// The controller under test works on the fixture's store and a collapse object of its own, so one
// test can check the database, the board files and the collapse state after the same call. Folder
// names are read back with SQL, not from the store's loaded list.
class EditControllerTest : public test::SidebarFixture {
protected:
    std::unique_ptr<SidebarCollapse> collapse;
    std::unique_ptr<InlineEditController> edits;

    void SetUp() override {
        SidebarFixture::SetUp();
        collapse = std::make_unique<SidebarCollapse>(store->prefs());
        edits = std::make_unique<InlineEditController>(*store, *collapse);
    }
    // Taken down in reverse order: the controller was given the store and the collapse object, so
    // it goes before either of them.
    void TearDown() override {
        edits.reset();
        collapse.reset();
        SidebarFixture::TearDown();
    }
    // A new collection's id is known only through the open edit, so read this before a commit or
    // cancel closes it; with no edit open it returns an empty string.
    QString created() const { return edits->editing() ? edits->editing()->id : QString(); }
    QString folderName(const QString& id) {
        return text(QStringLiteral("SELECT name FROM folder WHERE id = ?"), {id});
    }
    qint64 folderCount() { return count(QStringLiteral("SELECT COUNT(*) FROM folder")); }
};

} // namespace

TEST_F(EditControllerTest, NewCollectionCommitsOrGoesAwayWhenLeftEmpty) {
    struct Case {
        const char* typed;
        bool cancel;
        bool kept;
        const char* name;
    };
    const Case cases[] = {
        {"New Collection", false, true, "New Collection"}, // Return at once keeps the default name
        {"  Trips \n", false, true, "Trips"},              // trimmed
        {" \n\t", false, false, nullptr},                  // only blanks: removed
        {"Typed", true, false, nullptr},                   // Escape on a new, empty collection: removed
    };
    for (const Case& c : cases) {
        edits->createCollection(std::nullopt);
        const QString id = created();
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(edits->editingName(), QStringLiteral("New Collection"));
        EXPECT_TRUE(edits->editingNewCollection());
        // The board file exists before the name is committed, which gives the removal check below
        // something to prove.
        ASSERT_TRUE(QFile::exists(boardPath(id)));
        edits->setEditingName(QString::fromUtf8(c.typed));
        if (c.cancel)
            edits->cancelEdit(EditTarget::collection(id));
        else
            edits->commitEdit(EditTarget::collection(id));
        EXPECT_FALSE(edits->editing());
        if (c.kept) {
            EXPECT_EQ(folderName(id), QString::fromUtf8(c.name)) << c.typed;
        } else {
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {id}), 0) << c.typed;
            EXPECT_FALSE(QFile::exists(boardPath(id)));
        }
        // Deletes the rows without going through the store, so its folder list has to be reloaded
        // before the next case creates a collection.
        exec(QStringLiteral("DELETE FROM folder"));
        store->loadFolders();
    }
}

TEST_F(EditControllerTest, ANewCollectionWithContentIsKeptWhenEmptied) {
    addItems({QStringLiteral("i1")});
    edits->createCollection(std::nullopt);
    const QString member = created();
    // One item is enough to count as content: the empty name below then falls back to the default
    // instead of removing the collection.
    addMember(member, QStringLiteral("i1"));
    edits->setEditingName(QString());
    // With no target given, the commit applies to whichever edit is open.
    edits->commitEdit(std::nullopt);
    EXPECT_EQ(folderName(member), QStringLiteral("New Collection"));

    edits->createCollection(std::nullopt);
    const QString parent = created();
    // After this commit the collection no longer counts as new, so the later edit of it is a plain
    // rename.
    edits->commitEdit(std::nullopt);
    edits->createCollection(parent);
    edits->commitEdit(std::nullopt);
    // Renamed again later (not new any more): an empty name changes nothing.
    edits->beginEdit(EditTarget::collection(parent), QStringLiteral("New Collection"));
    edits->setEditingName(QString());
    edits->commitEdit(std::nullopt);
    // The three are the one holding i1, the parent and the one nested in it.
    EXPECT_EQ(folderCount(), 3);
    // A new collection that gained a nested one is kept too.
    EXPECT_FALSE(edits->newCollectionIsStillEmpty(parent));
}

TEST_F(EditControllerTest, UnreadableContentCountsAsContent) {
    edits->createCollection(std::nullopt);
    const QString id = created();
    // The board-element count can no longer be read: the collection must not be deleted on a guess.
    exec(QStringLiteral("ALTER TABLE canvasElement RENAME TO canvasElementGone"));
    // The renamed table makes the count query fail, and the store answers true for a failed read,
    // since a wrong false would let the cancel below delete the collection.
    EXPECT_TRUE(store->collections().folderHasContent(id));
    // Escape removes a new collection that is known to be empty; here the same call only closes
    // the edit.
    edits->cancelEdit(EditTarget::collection(id));
    EXPECT_EQ(folderName(id), QStringLiteral("New Collection"));
}

TEST_F(EditControllerTest, EscapeWhileRenamingKeepsTheOldNameAndCallsNothing) {
    addFolder(QStringLiteral("c"), QStringLiteral("Old"));
    store->loadFolders();
    edits->beginEdit(EditTarget::collection(QStringLiteral("c")), QStringLiteral("Old"));
    edits->setEditingName(QStringLiteral("New"));
    // Taking the file away first turns it into a probe: a store operation that saved the board
    // would bring it back.
    QFile::remove(boardPath(QStringLiteral("c")));
    edits->cancelEdit(EditTarget::collection(QStringLiteral("c")));
    EXPECT_EQ(folderName(QStringLiteral("c")), QStringLiteral("Old"));
    EXPECT_FALSE(QFile::exists(boardPath(QStringLiteral("c")))); // no store operation rewrote it
}

TEST_F(EditControllerTest, ANewEditCommitsTheFirstAndLateCallbacksOfTheFirstDoNothing) {
    addFolder(QStringLiteral("a"), QStringLiteral("A"));
    addFolder(QStringLiteral("b"), QStringLiteral("B"), std::nullopt, 1);
    store->loadFolders();
    const EditTarget a = EditTarget::collection(QStringLiteral("a"));
    const EditTarget b = EditTarget::collection(QStringLiteral("b"));
    edits->beginEdit(a, QStringLiteral("A"));
    edits->setEditingName(QStringLiteral("A2"));
    edits->beginEdit(a, QStringLiteral("A"));
    EXPECT_EQ(edits->editingName(), QStringLiteral("A2")); // the same target keeps what was typed
    // Opening an edit on another target commits the open one, so A2 is written with no commit call
    // for it.
    edits->beginEdit(b, QStringLiteral("B"));
    EXPECT_EQ(folderName(QStringLiteral("a")), QStringLiteral("A2"));
    edits->setEditingName(QStringLiteral("B2"));
    // A commit or cancel that names a target acts only if that target is the open edit. Both calls
    // name a while b is open, so B2 stays typed and uncommitted.
    edits->commitEdit(a); // the first editor's late end of editing
    edits->cancelEdit(a);
    // Without a target, cancel and commit differ: this cancel leaves the edit of b open, while the
    // commit without a target below saves it.
    edits->cancelEdit(std::nullopt);
    EXPECT_EQ(edits->editing(), b);
    edits->commitEdit(std::nullopt); // as the commit notice does
    EXPECT_EQ(folderName(QStringLiteral("b")), QStringLiteral("B2"));
}

TEST_F(EditControllerTest, RenamingATagToAnotherTagsNameMergesThem) {
    addItems({QStringLiteral("i1"), QStringLiteral("i2")});
    addTag(QStringLiteral("t1"), QStringLiteral("travel"), {QStringLiteral("i1")});
    addTag(QStringLiteral("t2"), QStringLiteral("trips"), {QStringLiteral("i2")});
    addTag(QStringLiteral("t3"), QStringLiteral("misc"));
    exec(QStringLiteral("INSERT INTO smartFolder (id, name, rule, createdAt) VALUES ('s', 'Old', '{}', 0)"));
    store->loadTags();
    store->loadSmartFilters();
    edits->beginEdit(EditTarget::tag(QStringLiteral("t2")), QStringLiteral("trips"));
    edits->setEditingName(QStringLiteral(" travel "));
    // The name is trimmed before it is compared, so " travel " matches t1. The merge keeps t1,
    // moves i2 over to it and drops t2, which leaves two tags and two links on t1.
    edits->commitEdit(EditTarget::tag(QStringLiteral("t2")));
    EXPECT_EQ(texts(QStringLiteral("SELECT name FROM tag ORDER BY name")), (QStringList{"misc", "travel"}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM assetTag WHERE tagId = 't1'")), 2);
    // Empty names change nothing for tags and smart filters.
    edits->beginEdit(EditTarget::tag(QStringLiteral("t3")), QStringLiteral("misc"));
    edits->setEditingName(QStringLiteral("  "));
    edits->commitEdit(std::nullopt);
    edits->beginEdit(EditTarget::smart(QStringLiteral("s")), QStringLiteral("Old"));
    edits->setEditingName(QStringLiteral("Recent"));
    edits->commitEdit(EditTarget::smart(QStringLiteral("s")));
    EXPECT_EQ(texts(QStringLiteral("SELECT name FROM tag ORDER BY name")), (QStringList{"misc", "travel"}));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM smartFolder")), QStringLiteral("Recent"));
}

TEST_F(EditControllerTest, CreatingExpandsTheParentOrTheSectionAndRefusesWhenViewOnly) {
    addFolder(QStringLiteral("p"), QStringLiteral("Parent"));
    store->loadFolders();
    collapse->toggleCollection(QStringLiteral("p"));
    collapse->toggleSection(QStringLiteral("Collections"));
    // Creating inside a collapsed parent expands it, in memory and in the stored preference, so
    // the row being named is visible.
    edits->createCollection(QStringLiteral("p"));
    EXPECT_FALSE(collapse->collections().contains(QStringLiteral("p")));
    EXPECT_FALSE(storedList(QStringLiteral("collapsedCollections")).contains(QStringLiteral("p")));
    EXPECT_TRUE(collapse->sections().contains(QStringLiteral("Collections"))); // a nested one leaves it
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM folder WHERE id = ?"), {created()}),
              QStringLiteral("p"));
    // Nothing was typed for the nested one, so this implicit commit keeps it under the default
    // name: p, the nested one and the new one make three.
    edits->createCollection(std::nullopt); // commits the nested one first
    EXPECT_FALSE(collapse->sections().contains(QStringLiteral("Collections")));
    EXPECT_EQ(folderCount(), 3);
    edits->commitEdit(std::nullopt);

    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    const int refusals = store->viewOnlyRefusals();
    edits->createCollection(std::nullopt);
    EXPECT_FALSE(edits->editing());
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 1);
    EXPECT_EQ(folderCount(), 3);
}

TEST_F(EditControllerTest, AnEditLeftOpenAcrossALibrarySwitchEndsWithoutActing) {
    addFolder(QStringLiteral("c"), QStringLiteral("Old"));
    store->loadFolders();
    edits->beginEdit(EditTarget::collection(QStringLiteral("c")), QStringLiteral("Old"));
    edits->setEditingName(QStringLiteral("Typed"));
    const QString first = root();
    store->replaceSession(LibrarySession::open(dir.filePath(QStringLiteral("Other"))));
    EXPECT_FALSE(edits->editing());
    edits->commitEdit(EditTarget::collection(QStringLiteral("c"))); // a late editor callback
    // A commit that still acted would be working on the second library, which has no collections.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder")), 0);
    store->replaceSession(LibrarySession::open(first));
    // Reopening the first library shows that the typed text was dropped by the switch, not
    // committed.
    EXPECT_EQ(folderName(QStringLiteral("c")), QStringLiteral("Old"));
}
