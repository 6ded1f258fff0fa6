// Operations called with ids that live inside the store's own lists, as views call them (a row of the
// sidebar, an inspector's tag pill). Each operation reloads the list the id came from; an id taken by
// reference would then be read after it was freed.
#include "OrganiseFixture.h"
#include "store/StoreCollections.h"
#include "store/StoreTags.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class IdsByValueTest : public OrganiseTest {
protected:
    void SetUp() override {
        OrganiseTest::SetUp();
        addItems({"i1"});
        addFolder("F1", "One");
        addFolder("F2", "Two");
        store->reloadAll();
        store->tagEdits().addTag("Sunset", "i1");
        store->tagEdits().addTag("Dawn", "i1");
        ASSERT_EQ(store->tags().size(), 2u);
    }
};

TEST_F(IdsByValueTest, CollectionOperationsWithAnIdFromTheLoadedList) {
    store->collections().renameFolder(store->folders().front().id, "Renamed");
    EXPECT_EQ(text("SELECT name FROM folder WHERE id = 'F1'"), "Renamed");
    EXPECT_EQ(board("F1")["name"].toString(), "Renamed");

    store->collections().setFolderColor(store->folders().front().id, QStringLiteral("#FF0000"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder WHERE color IS NOT NULL AND color <> ''"), 1);

    store->collections().moveFolder(store->folders().back().id, store->folders().front().id, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder WHERE parentId IS NOT NULL"), 1);

    store->collections().deleteFolder(store->folders().front().id);
    EXPECT_TRUE(store->folders().empty());
}

TEST_F(IdsByValueTest, TagOperationsWithAnIdFromTheLoadedLists) {
    const QString firstId = store->tagsOf("i1").front().id;
    store->tagEdits().removeTag(store->tagsOf("i1").front().id, store->assets().front()->id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assetTag WHERE tagId = ?", {firstId}), 0);

    store->tagEdits().renameTag(store->tags().front().id, "Evening");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag WHERE name = 'Evening'"), 1);

    store->tagEdits().deleteTag(store->tags().front().id);
    EXPECT_EQ(store->tags().size(), 1u);
}

} // namespace
