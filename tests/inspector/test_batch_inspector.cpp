// The batch inspector and its rename sheet on a real temporary library.
#include "InspectorFixture.h"

#include "inspector/BatchInspector.h"
#include "inspector/InspectorView.h"
#include "store/StoreCollections.h"
#include "store/StoreItemSelection.h"
#include "ui/SectionLabel.h"
#include "ui/StarRating.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Takes its own copy from makeAsset, sets the rating there and only then wraps a const copy,
// because an AssetPtr offers no way to change the item later.
AssetPtr rated(const QString& id, int rating) {
    Asset a = makeAsset(id);
    a.rating = rating;
    return std::make_shared<const Asset>(a);
}

TEST(BatchRules, SharedRating) {
    const std::vector<AssetPtr> loaded = {rated("a", 3), rated("b", 3), rated("c", 3), rated("d", 2),
                                          rated("e", 5), rated("z", 0), rated("y", 0)};
    // "far" is left out of the loaded list, so its rating can reach sharedRating only through the
    // lookup. The id "nowhere" is in neither place and makes the lookup return null.
    const std::map<QString, AssetPtr> catalog = {{"far", rated("far", 3)}};
    const auto lookup = [&](const QString& id) {
        auto it = catalog.find(id);
        return it == catalog.end() ? nullptr : it->second;
    };
    struct Case {
        QSet<QString> selected;
        int shared;
    };
    // a, b and c all have 3, so 3 is shared. d (2) and e (5) differ and give 0. One id that cannot
    // be resolved also gives 0, even beside a rated item. z and y agree on 0, which reads the same
    // as no shared rating. "far" counts like a loaded item: with a it gives 3, with d it gives 0.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, 3}, {{"d", "e"}, 0},   {{"a", "nowhere"}, 0},
        {{"z", "y"}, 0},      {{"a", "far"}, 3}, {{"d", "far"}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchRules::sharedRating(c.selected, loaded, lookup), c.shared);

    EXPECT_EQ(BatchRules::removeAllMessage(1), "Remove 1 item from every collection and its board? They stay "
                                               "in your library. This can’t be undone.");
    EXPECT_TRUE(BatchRules::removeAllMessage(2).startsWith("Remove 2 items from"));
    // Only a folder selection turns the title into a move, because only there do the items have a
    // collection to leave. The other kinds of selection and no selection at all add instead.
    EXPECT_EQ(BatchRules::collectionGroupTitle(Sel::folder("x")), "Move All to Collection");
    for (const Sel& other : {Sel::all(), Sel::tag("t"), Sel::smart("s"), Sel::unsorted()})
        EXPECT_EQ(BatchRules::collectionGroupTitle(other), "Add All to Collection");
    EXPECT_EQ(BatchRules::collectionGroupTitle(std::nullopt), "Add All to Collection");
}

// Puts a shown InspectorView on the fixture's store with two folders, Alpha and Beta. The tests
// change the selection on the store and then read the batch panel through the view.
class BatchInspectorTest : public InspectorTest {
protected:
    std::unique_ptr<InspectorView> view;
    BatchInspector* batch() const { return view->batch(); }
    void SetUp() override {
        InspectorTest::SetUp();
        addFolder("A", "Alpha");
        addFolder("B", "Beta");
        // The folders must be loaded before the view is built, so that it starts on a store that
        // already knows them.
        store->reloadAll();
        view = std::make_unique<InspectorView>(*store);
        view->resize(320, 800);
        view->show();
    }
    // The view works on the store it was given, so it is destroyed first, and pending events run
    // while the base fixture is still up.
    void TearDown() override {
        view.reset();
        settle();
        InspectorTest::TearDown();
    }
};

// The steps build on each other: the three items filed into Alpha here are the ones later moved to
// Beta, so the counts depend on the order.
TEST_F(BatchInspectorTest, RatesTagsAndFilesTheSelection) {
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    ASSERT_EQ(view->mode(), InspectorView::Mode::batch);
    EXPECT_EQ(batch()->titleLabel()->text(), "3 items selected");
    EXPECT_FALSE(batch()->compareButton()->isHidden());

    // Cells are cellSize wide, so two cells plus 9 pixels lands in the third star and asks for a
    // rating of 3.
    QTest::mouseClick(batch()->stars(), Qt::LeftButton, {}, QPoint(StarRating::cellSize * 2 + 9, 9));
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE rating = 3 AND id IN ('i1','i2','i3')"), 3);
    EXPECT_EQ(batch()->stars()->value(), 3);
    // A tap on the shared rating's own star clears every selected item's rating.
    QTest::mouseClick(batch()->stars(), Qt::LeftButton, {}, QPoint(StarRating::cellSize * 2 + 9, 9));
    // Four and not three: the cleared items are counted together with the one the selection left
    // out, which was never rated.
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE rating = 0"), 4);

    // A tag of blanks only is ignored, so Return leaves the tag table empty.
    QTest::keyClicks(batch()->tagField(), "   ");
    QTest::keyClick(batch()->tagField(), Qt::Key_Return);
    EXPECT_EQ(count("SELECT count(*) FROM tag"), 0);
    QTest::keyClicks(batch()->tagField(), "sea");
    QTest::keyClick(batch()->tagField(), Qt::Key_Return);
    EXPECT_EQ(batch()->tagField()->text(), "");
    // One link row for each of the three selected items.
    EXPECT_EQ(count("SELECT count(*) FROM assetTag"), 3);

    // The label shows the title from BatchRules in capitals.
    EXPECT_EQ(batch()->collectionGroupLabel()->text(), "ADD ALL TO COLLECTION");
    // The signal is emitted by hand so that the menu builds its entries without being opened on
    // screen.
    emit batch()->collectionMenu()->aboutToShow();
    QList<QAction*> actions = batch()->collectionMenu()->actions();
    ASSERT_EQ(actions.size(), 4); // Alpha, Beta, divider, remove from all
    EXPECT_EQ(actions[3]->text(), "Remove from All Collections…");
    actions[0]->trigger();
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem WHERE collectionId = 'A'"), 3);

    store->setSelection(Sel::folder("A"));
    // i4 was not filed into Alpha, yet selecting it along with the other three still gives the
    // batch panel and its button for removing from the collection.
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3", "i4"});
    ASSERT_EQ(view->mode(), InspectorView::Mode::batch);
    EXPECT_EQ(batch()->collectionGroupLabel()->text(), "MOVE ALL TO COLLECTION");
    EXPECT_FALSE(batch()->removeFromCollectionButton()->isHidden());
    // The selection is narrowed so that i3 stays behind: Beta gets 2 items and Alpha drops from 3
    // to 1. A plain add would leave Alpha at 3.
    store->itemSelection().setSelectedIDs({"i1", "i2"});
    emit batch()->collectionMenu()->aboutToShow();
    batch()->collectionMenu()->actions()[1]->trigger(); // Beta: they leave Alpha
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem WHERE collectionId = 'B'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem WHERE collectionId = 'A'"), 1);
}

TEST_F(BatchInspectorTest, CompareButtonForTwoToFourItems) {
    // Four is the upper limit, so the button still shows. Its click copies the selected ids into
    // the compare set and opens compare mode.
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3", "i4"});
    EXPECT_FALSE(batch()->compareButton()->isHidden());
    QTest::mouseClick(batch()->compareButton(), Qt::LeftButton);
    EXPECT_EQ(store->compareSelection(), (QSet<QString>{"i1", "i2", "i3", "i4"}));
    EXPECT_TRUE(store->showCompare());
    // The fifth item has to be loaded into the store before it can be selected. With five selected
    // the panel stays in batch mode and only the compare button goes.
    addItems({"i5"});
    store->reloadAll();
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3", "i4", "i5"});
    ASSERT_EQ(view->mode(), InspectorView::Mode::batch);
    EXPECT_TRUE(batch()->compareButton()->isHidden());
    EXPECT_EQ(batch()->deleteButton()->text(), "Delete 5 from Library…");
}

TEST_F(BatchInspectorTest, RenameSheetRenamesOnReturnAndClosesWhenViewOnly) {
    store->itemSelection().setSelectedIDs({"i1", "i2", "i3"});
    QTest::mouseClick(batch()->renameButton(), Qt::LeftButton);
    BatchRenameSheet* sheet = batch()->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->mode(), 0);
    // Being the default button is what lets Return in a line edit of the dialog press Rename,
    // which the key click below relies on.
    EXPECT_TRUE(sheet->renameButton()->isDefault());
    QTest::mouseClick(sheet->modeButton(1), Qt::LeftButton);
    EXPECT_EQ(sheet->mode(), 1);
    EXPECT_EQ(sheet->baseField()->text(), "Asset");
    sheet->baseField()->setFocus();
    QTest::keyClick(sheet->baseField(), Qt::Key_Return);
    settle();
    // The sheet is gone once it has renamed, so the local pointer must be fetched again after the
    // next opening.
    EXPECT_EQ(batch()->renameSheet(), nullptr);
    EXPECT_EQ(texts("SELECT name FROM asset WHERE id IN ('i1','i2','i3') ORDER BY name"),
              (QStringList{"Asset 1", "Asset 2", "Asset 3"}));

    // Find & Replace, literal and case-sensitive.
    QTest::mouseClick(batch()->renameButton(), Qt::LeftButton);
    sheet = batch()->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->mode(), 0); // made afresh
    // The names are now "Asset 1" to "Asset 3", so replacing "Asset" with "Shot" gives "Shot 1"
    // and so on, which the LIKE pattern counts.
    QTest::keyClicks(sheet->findField(), "Asset");
    QTest::keyClicks(sheet->replaceField(), "Shot");
    QTest::mouseClick(sheet->renameButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE name LIKE 'Shot %'"), 3);

    // Turning view-only closes an open sheet without renaming anything.
    QTest::mouseClick(batch()->renameButton(), Qt::LeftButton);
    ASSERT_NE(batch()->renameSheet(), nullptr);
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    settle();
    EXPECT_EQ(batch()->renameSheet(), nullptr);
    EXPECT_EQ(count("SELECT count(*) FROM asset WHERE name LIKE 'Shot %'"), 3);
}

TEST_F(BatchInspectorTest, RemoveFromAllCollectionsAsksAndIsTiedToItsLibrary) {
    // Three rows in all, and each belongs to i1 or i2. Cancel must therefore leave 3, and Remove
    // must leave 0 across both folders.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('B','i1'), ('A','i2')");
    store->reloadAll();
    store->itemSelection().setSelectedIDs({"i1", "i2"});
    batch()->requestRemoveAll();
    QMessageBox* box = batch()->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), BatchRules::removeAllMessage(2));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Cancel") b->click();
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem"), 3);

    batch()->requestRemoveAll();
    // The button is looked up by its text first and clicked after the loop, so a missing button
    // fails the assertion and does not pass unnoticed.
    QPushButton* remove = nullptr;
    for (QAbstractButton* b : batch()->confirmation()->buttons())
        if (b->text() == "Remove") remove = static_cast<QPushButton*>(b);
    ASSERT_NE(remove, nullptr);
    remove->click();
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem"), 0);

    // Asked, then another library was opened: confirming removes nothing.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('A','i1'), ('A','i2')");
    store->reloadAll();
    store->itemSelection().setSelectedIDs({"i1", "i2"});
    batch()->requestRemoveAll();
    // Switching libraries may destroy the box, so it is held in a QPointer, which then turns null.
    // The test accepts either a vanished box or one whose Remove does nothing.
    QPointer<QMessageBox> asked = batch()->confirmation();
    // The path is kept before the switch because the first library has to be opened again to count
    // its rows.
    const QString first = root();
    store->replaceSession(LibrarySession::open(dir.filePath("Other")));
    if (asked) {
        for (QAbstractButton* b : asked->buttons())
            if (b->text() == "Remove") b->click();
    }
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem"), 2);
}

} // namespace
