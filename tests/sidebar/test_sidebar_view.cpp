// The sidebar driven offscreen through QTest on a real temporary library: clicks, inline naming,
// confirmations, drops; results checked in the catalog, board files and preferences.
#include "SidebarFixture.h"

#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "folders/WatchedFolders.h"
#include "platform/FileManager.h"
#include "platform/Notifications.h"
#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarView.h"
#include "store/FileChooser.h"
#include "store/StoreCollections.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "store/StoreReveal.h"
#include "store/StoreSmartFilters.h"
#include "store/LiveFolderActions.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::sidebar;

namespace {

// Takes the place of the desktop's file manager. A reveal only lengthens a list, so no window
// opens during the run and a test can compare exact paths.
class RecordingFileManager : public FileManager {
public:
    // Grows with each reveal and is not cleared. Comparing it with a one-element list therefore
    // also proves that the reveal happened exactly once.
    QStringList shown;
    void showItems(const QStringList& paths) override { shown += paths; }
};

// Starts each test from the same tree: Alpha (a) holds item i1 and the nested Alpha One (a1),
// while Beta (b) and Gamma (c) are empty. Rows are addressed by key, whose prefix gives the kind:
// l: library source, h: section header, f: collection, t: tag, m: smart filter, a: action, and
// d0:, d1:, d2: for watched, hot and live folders.
class SidebarViewTest : public test::SidebarFixture {
protected:
    // Held by pointer so a test can destroy the sidebar and build another on the same store. It is
    // built on `*store`, so TearDown() resets it before the base fixture takes its own part down.
    std::unique_ptr<SidebarView> view;

    void SetUp() override {
        SidebarFixture::SetUp();
        addItems({QStringLiteral("i1"), QStringLiteral("i2"), QStringLiteral("i3")});
        addFolder(QStringLiteral("a"), QStringLiteral("Alpha"), std::nullopt, 0);
        addFolder(QStringLiteral("b"), QStringLiteral("Beta"), std::nullopt, 1);
        addFolder(QStringLiteral("c"), QStringLiteral("Gamma"), std::nullopt, 2);
        addFolder(QStringLiteral("a1"), QStringLiteral("Alpha One"), QStringLiteral("a"), 0);
        // Only Alpha gets a member. The deletion test depends on this: Gamma can go without a
        // question, and Beta asks only after the test has filed an item in it.
        addMember(QStringLiteral("a"), QStringLiteral("i1"));
        // One reload after all the inserts, so the view below is built over a store that already
        // knows these rows.
        store->reloadAll();
        makeView();
    }
    void TearDown() override {
        view.reset();
        SidebarFixture::TearDown();
    }
    // Also called by tests that need a second sidebar, either to imitate a restart or to have the
    // view built after other subsystems are installed. The window must be exposed before row
    // rectangles and synthetic mouse events can be relied on, and the tall size leaves room for
    // the rows that are clicked.
    void makeView() {
        view = std::make_unique<SidebarView>(*store);
        view->resize(260, 900);
        view->show();
        // A failed ASSERT leaves only this function. In SetUp() GoogleTest then skips the test
        // body, but a test that calls makeView() itself would carry on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    SidebarList& list() { return view->list(); }
    // Looked up anew on each call, because rows shift whenever something collapses, reloads or is
    // deleted. A negative result means the key has no row at the moment, which is how the tests
    // check that something is hidden.
    int row(const QString& key) { return view->model().rowOfKey(key); }
    // visualRect() answers in viewport coordinates, which is why click() and drop() send their
    // events to the viewport and not to the list widget itself.
    QRect rect(const QString& key) { return list().visualRect(view->model().index(row(key))); }
    // `at` is a point in the viewport, not relative to the row; without it the centre of the row
    // is clicked. The check on the row comes first because a missing key has no rectangle to aim
    // at.
    void click(const QString& key, std::optional<QPoint> at = std::nullopt) {
        ASSERT_GE(row(key), 0) << key.toStdString();
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, at.value_or(rect(key).center()));
    }
    // Builds the row's menu without showing it and fires the action with exactly this text, so
    // "Rename…" needs its ellipsis character. A missing or disabled entry fails the test. The menu
    // is destroyed on return, so whatever the action starts, such as an editor or a question, has
    // to live on without it.
    void triggerMenu(const QString& key, const QString& title) {
        std::unique_ptr<QMenu> menu(view->menuForRow(row(key), view.get()));
        ASSERT_TRUE(menu) << key.toStdString();
        for (QAction* action : menu->actions())
            if (action->text() == title) {
                ASSERT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
                // The action may already have reloaded the rows, so nothing more is looked at.
                // Without this return the loop would also run on into the FAIL() below.
                return;
            }
        FAIL() << "no menu item " << title.toStdString();
    }
    // Finds a button by its exact label in the question now open. The result is null both when no
    // question is open and when the question has no such button.
    QAbstractButton* confirmationButton(const QString& title) {
        QMessageBox* box = view->openConfirmation();
        if (!box) return nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) return b;
        return nullptr;
    }
    // A drag that enters over a row, moves to `yFraction` of its height and drops there.
    // Takes ownership of `data`.
    bool drop(const QString& key, double yFraction, QMimeData* owned, Qt::KeyboardModifiers mods = {},
              Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        // Qt's drag events only borrow the mime data, so this owner is declared before them and
        // outlives all three. It also frees the data on the early return.
        std::unique_ptr<QMimeData> kept(owned);
        QMimeData* data = kept.get();
        const QRect r = rect(key);
        // Turns the fraction into a height within the row. For a row with top 60 and height 30,
        // 0.1 gives y = 63, 0.5 gives 75 and 0.9 gives 87: near the upper edge, in the middle and
        // near the lower edge.
        const QPointF at(r.center().x(), r.top() + yFraction * r.height());
        QDragEnterEvent enter(at.toPoint(), offered, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(list().viewport(), &enter);
        // As in a real drag, a widget that refuses the enter event gets no move and no drop.
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at.toPoint(), offered, data, Qt::LeftButton, mods);
        // The answer to the move is not looked at, so the drop is delivered even if the move was
        // refused. The drop handler has to judge the data for itself.
        QCoreApplication::sendEvent(list().viewport(), &move);
        QDropEvent dropEvent(at, offered, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(list().viewport(), &dropEvent);
        QCoreApplication::processEvents(); // the queued store call
        // Qt's drop events start out ignored, so true means that a handler accepted this one. It
        // does not say that the catalog changed; tests check that separately.
        return dropEvent.isAccepted();
    }
    // Builds the payload of a dragged collection: its id as raw bytes under the sidebar's own
    // format. The bytes are passed through unchanged, so a test can also send an invalid id. The
    // caller owns the result, usually by handing it to drop().
    static QMimeData* collection(const QByteArray& payload) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("com.ostrel.collection"), payload);
        return data;
    }
    // Dragged items travel as plain text holding an item id, so any text at all can arrive this
    // way. The caller owns the result.
    static QMimeData* plain(const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        return data;
    }
    // Reads the catalog, not the store's memory. Sorting by id makes the result independent of
    // filing order: Beta gives i1, i2 even when i2 was filed first.
    QStringList members(const QString& folder) {
        return texts(
            QStringLiteral("SELECT assetId FROM collectionItem WHERE collectionId = ? ORDER BY assetId"),
            {folder});
    }
};

} // namespace

TEST_F(SidebarViewTest, ClicksSelectSourcesAndToggleSectionsThatStayCollapsed) {
    click(QStringLiteral("f:b"));
    EXPECT_EQ(store->selection(), Sel::folder(QStringLiteral("b")));
    click(QStringLiteral("l:All Items"));
    EXPECT_EQ(store->selection(), Sel::all());
    click(QStringLiteral("l:Duplicates")); // no count, still a source
    EXPECT_EQ(store->selection(), Sel::duplicates());

    click(QStringLiteral("h:Library"));
    EXPECT_LT(row(QStringLiteral("l:All Items")), 0);
    EXPECT_TRUE(storedList(QStringLiteral("collapsedSidebarSections")).contains(QStringLiteral("Library")));
    // The disclosure chevron of a collection collapses it; the id is kept in the preferences.
    const QRect alpha = rect(QStringLiteral("f:a"));
    // The point lies 20 pixels in from the row's left edge, on the chevron. The default click at
    // the centre would select Alpha instead.
    click(QStringLiteral("f:a"), QPoint(alpha.left() + 12 + 8, alpha.center().y()));
    EXPECT_LT(row(QStringLiteral("f:a1")), 0);
    EXPECT_EQ(storedList(QStringLiteral("collapsedCollections")), QStringList{"a"});
    // Duplicates is still the source, so the click on the chevron collapsed Alpha without
    // selecting it.
    EXPECT_EQ(store->selection(), Sel::duplicates());

    // A new sidebar (a restart) reads both back.
    view.reset();
    // Only the view is new; the store stays the same. The old view is destroyed first, so the
    // collapsed state can't come from a widget that is still alive.
    makeView();
    EXPECT_LT(row(QStringLiteral("l:All Items")), 0);
    EXPECT_LT(row(QStringLiteral("f:a1")), 0);

    // Keyboard: Return acts as a click on the current row.
    list().setFocus();
    // Gamma is not the current source, which is still Duplicates, so the expectation below can't
    // be met by a leftover selection.
    list().setCurrentIndex(view->model().index(row(QStringLiteral("f:c"))));
    QTest::keyClick(&list(), Qt::Key_Return);
    EXPECT_EQ(store->selection(), Sel::folder(QStringLiteral("c")));

    store->display().setViewMode(ViewMode::board);
    // The section was already collapsed, which was checked on a row beneath it. Here the header
    // itself must be gone in board mode, while the collections remain.
    EXPECT_LT(row(QStringLiteral("h:Library")), 0);
    EXPECT_GE(row(QStringLiteral("f:c")), 0);
}

TEST_F(SidebarViewTest, CountChangesRepaintRowsWithoutAReset) {
    // A model reset makes a Qt view drop its selection, current row and editors, so a mere change
    // of number has to arrive as dataChanged. The spies are attached before the change so that
    // they see every signal it causes.
    QSignalSpy resets(&view->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(&view->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&view->model(), &QAbstractItemModel::dataChanged);
    // Written to the catalog behind the store's back. The store learns of it from
    // loadFolderCounts(), which takes Beta from 0 to 1.
    addMember(QStringLiteral("b"), QStringLiteral("i2"));
    store->loadFolderCounts();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(view->model().rowAt(row(QStringLiteral("f:b"))).count, 1);
}

TEST_F(SidebarViewTest, CreatesAndNamesANestedCollectionInline) {
    // Beta has no children yet, so this changes only its recorded state. It gives the last check
    // on the new row its meaning: the row can be visible only if creating the collection opened
    // Beta again.
    view->collapse().toggleCollection(QStringLiteral("b"));
    triggerMenu(QStringLiteral("f:b"), QStringLiteral("New Nested Collection"));
    // The editor is looked for only after queued events have run, since it need not exist yet when
    // the menu action returns.
    QApplication::processEvents();
    InlineEditor* editor = list().editor();
    ASSERT_NE(editor, nullptr);
    // The whole default name is selected, so the typed text replaces it. Otherwise the saved name
    // would be a mix of "New Collection" and "Sketches".
    EXPECT_EQ(editor->selectedText(), QStringLiteral("New Collection"));
    // Read now, because the editor is gone once Return has been handled and the catalog checks
    // below need the id.
    const QString id = editor->target().id;
    QTest::keyClicks(editor, QStringLiteral("Sketches"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = ?"), {id}), QStringLiteral("Sketches"));
    EXPECT_EQ(text(QStringLiteral("SELECT parentId FROM folder WHERE id = ?"), {id}), QStringLiteral("b"));
    EXPECT_TRUE(QFile::exists(boardPath(id)));
    EXPECT_EQ(list().editor(), nullptr);
    EXPECT_GE(row(QStringLiteral("f:") + id), 0); // the parent was expanded

    // Escape on a new, empty collection takes it away again.
    click(QStringLiteral("h:Collections"),
          rect(QStringLiteral("h:Collections")).topRight() + QPoint(-20, 20));
    QApplication::processEvents();
    ASSERT_NE(list().editor(), nullptr);
    const QString second = list().editor()->target().id;
    // The collection is in the catalog while its name is still being typed, so Escape has a real
    // row to remove. A null parent shows that the section header makes a top-level collection.
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ? AND parentId IS NULL"), {second}), 1);
    QTest::keyClick(list().editor(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {second}), 0);
}

TEST_F(SidebarViewTest, EditorSurvivesReloadsAndTheCommitNoticeSavesTheName) {
    triggerMenu(QStringLiteral("f:c"), QStringLiteral("Rename…"));
    QApplication::processEvents();
    ASSERT_NE(list().editor(), nullptr);
    QTest::keyClicks(list().editor(), QStringLiteral("Renamed"));
    // Another collection arrives and the tree reloads: the same editor stays with its text.
    QPointer<InlineEditor> editor = list().editor();
    // Inserted directly into the catalog, so the tree changes only when loadFolders() runs, at a
    // moment when the editor already holds unsaved text.
    addFolder(QStringLiteral("d"), QStringLiteral("Delta"), std::nullopt, 3);
    store->loadFolders();
    QApplication::processEvents();
    // The pointer is compared, not just the text: a fresh editor filled with the same words would
    // not do, as it would lose cursor and focus.
    EXPECT_EQ(list().editor(), editor.data());
    EXPECT_EQ(editor->text(), QStringLiteral("Renamed"));
    // Return is never pressed here. The notice alone has to save the name and close the editor.
    Notifications::postCommitPendingEdits();
    QApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = 'c'")), QStringLiteral("Renamed"));
    EXPECT_EQ(list().editor(), nullptr);
}

TEST_F(SidebarViewTest, DeletingACollectionAsksAndActsOnlyInItsOwnLibrary) {
    // A leaf without content goes at once.
    triggerMenu(QStringLiteral("f:c"), QStringLiteral("Delete"));
    // Checked without running the event loop: Gamma has neither members nor children, so the
    // deletion is complete when the action returns.
    EXPECT_EQ(view->openConfirmation(), nullptr);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = 'c'")), 0);

    // With a nested collection it asks; "Delete" removes both.
    triggerMenu(QStringLiteral("f:a"), QStringLiteral("Delete"));
    ASSERT_NE(view->openConfirmation(), nullptr);
    EXPECT_EQ(view->openConfirmation()->text(), QStringLiteral("Delete Collection?"));
    EXPECT_EQ(
        view->openConfirmation()->informativeText(),
        QStringLiteral("Delete “Alpha” and its 1 sub-collection? Their boards are deleted too. The items "
                       "stay in your library."));
    QAbstractButton* cancel = confirmationButton(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    QApplication::processEvents();
    EXPECT_EQ(view->openConfirmation(), nullptr);
    // Of the four collections only Gamma is gone, which leaves Alpha, Alpha One and Beta.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder")), 3);

    // A leaf with a member asks too; a library switch closes the question and deletes nothing.
    addMember(QStringLiteral("b"), QStringLiteral("i2"));
    triggerMenu(QStringLiteral("f:b"), QStringLiteral("Delete"));
    ASSERT_NE(view->openConfirmation(), nullptr);
    // Guarded, because closing the question may destroy the box or merely hide it. The check
    // further down accepts either.
    QPointer<QMessageBox> box = view->openConfirmation();
    // Noted before the switch, so that the same library can be opened again and its rows counted.
    const QString first = root();
    store->replaceSession(LibrarySession::open(dir.filePath(QStringLiteral("Other"))));
    QApplication::processEvents();
    EXPECT_EQ(view->openConfirmation(), nullptr);
    EXPECT_TRUE(!box || !box->isVisible());
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder")), 3);

    triggerMenu(QStringLiteral("f:a"), QStringLiteral("Delete"));
    confirmationButton(QStringLiteral("Delete"))->click();
    QApplication::processEvents();
    // Alpha One went with its parent although only Alpha was named. Its board file has to go too,
    // or it would be left on disk without a collection.
    EXPECT_EQ(texts(QStringLiteral("SELECT id FROM folder")), QStringList{"b"});
    EXPECT_FALSE(QFile::exists(boardPath(QStringLiteral("a1"))));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM asset")), 3); // the items stay
}

TEST_F(SidebarViewTest, ACommitNoticeWithAConfirmationOpenAndANamePendingActsInTheOldLibraryOnly) {
    addTag(QStringLiteral("t"), QStringLiteral("travel"), {QStringLiteral("i1")});
    store->loadTags();
    triggerMenu(QStringLiteral("t:t"), QStringLiteral("Delete"));
    ASSERT_NE(view->openConfirmation(), nullptr);
    EXPECT_EQ(view->openConfirmation()->informativeText(),
              QStringLiteral("Delete tag “travel”? It will be removed from 1 item. This can’t be undone."));
    // Switching libraries the way the application does: the notice first, then the new session.
    Notifications::postCommitPendingEdits();
    // The notice closes the question as if it had been declined. The last line of the test
    // confirms this: the tag is still there after both switches.
    EXPECT_EQ(view->openConfirmation(), nullptr);

    triggerMenu(QStringLiteral("f:b"), QStringLiteral("Rename…"));
    QApplication::processEvents();
    QTest::keyClicks(list().editor(), QStringLiteral("Kept"));
    const QString first = root();
    // The order matters. The first library is still the current session when the notice goes out,
    // so the name is saved there and nothing is pending when the next one takes its place.
    Notifications::postCommitPendingEdits();
    store->replaceSession(LibrarySession::open(dir.filePath(QStringLiteral("Other"))));
    QApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM folder")), 0); // nothing landed in the new one
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM folder WHERE id = 'b'")), QStringLiteral("Kept"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM tag")), 1);
}

TEST_F(SidebarViewTest, TagAndSmartFilterRows) {
    // One tag without items and one with two, because only a tag in use leads to a question.
    addTag(QStringLiteral("t0"), QStringLiteral("unused"));
    addTag(QStringLiteral("t1"), QStringLiteral("travel"), {QStringLiteral("i1"), QStringLiteral("i2")});
    exec(QStringLiteral("INSERT INTO smartFolder (id, name, rule, createdAt) VALUES "
                        "('s', 'Rated', '{\"filter\":{\"minRating\":3},\"search\":\"\"}', 0)"));
    // The rows were written straight to the catalog; the sidebar shows them only after the store
    // has loaded them.
    store->loadTags();
    store->loadSmartFilters();

    triggerMenu(QStringLiteral("t:t0"), QStringLiteral("Delete")); // no item carries it: at once
    EXPECT_EQ(view->openConfirmation(), nullptr);
    triggerMenu(QStringLiteral("t:t1"), QStringLiteral("Delete"));
    confirmationButton(QStringLiteral("Delete"))->click();
    QApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM tag")), 0);
    // With the last tag gone, the section header disappears as well.
    EXPECT_LT(row(QStringLiteral("h:Tags")), 0);

    click(QStringLiteral("m:s"));
    EXPECT_EQ(store->selection(), Sel::smart(QStringLiteral("s")));
    EXPECT_EQ(store->activeFilter().minRating, 3);
    // Changes the filter in use without touching the saved rule: the minimum rating goes from 3 to
    // 1 while the same smart filter stays the source. The next click has to bring back the 3.
    AssetFilter changed = store->activeFilter();
    changed.minRating = 1;
    store->setActiveFilter(changed);
    click(QStringLiteral("m:s")); // the current smart filter again: its saved rule comes back
    EXPECT_EQ(store->activeFilter().minRating, 3);

    // Updating to an empty filter asks first; Cancel leaves the rule.
    store->clearFilter();
    // A search of nothing but white space counts as empty, so the question about matching
    // everything must still appear.
    store->setSearchText(QStringLiteral(" \t"));
    // Kept as the stored text, so that Cancel can be shown to leave it unchanged to the letter and
    // Update to replace it.
    const QString rule = text(QStringLiteral("SELECT rule FROM smartFolder"));
    triggerMenu(QStringLiteral("m:s"), QStringLiteral("Update from Current Filters"));
    ASSERT_NE(view->openConfirmation(), nullptr);
    EXPECT_EQ(view->openConfirmation()->text(), QStringLiteral("Update “Rated” to match everything?"));
    confirmationButton(QStringLiteral("Cancel"))->click();
    QApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("SELECT rule FROM smartFolder")), rule);
    triggerMenu(QStringLiteral("m:s"), QStringLiteral("Update from Current Filters"));
    confirmationButton(QStringLiteral("Update"))->click();
    QApplication::processEvents();
    EXPECT_NE(text(QStringLiteral("SELECT rule FROM smartFolder")), rule);

    // Deleted while its question is open: the question names "Smart Filter"; Update then writes nothing.
    triggerMenu(QStringLiteral("m:s"), QStringLiteral("Update from Current Filters"));
    ASSERT_NE(view->openConfirmation(), nullptr);
    store->smartFilterEdits().deleteSmartFilter(QStringLiteral("s"));
    EXPECT_EQ(view->openConfirmation()->text(), QStringLiteral("Update “Smart Filter” to match everything?"));
    confirmationButton(QStringLiteral("Update"))->click();
    QApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM smartFolder")), 0);
    // The smart filter chosen above no longer exists, so the selection ends on All Items.
    EXPECT_EQ(store->selection(), Sel::all());
}

// The height of the pointer within a row decides the outcome: near the top places before it, near
// the bottom after it, in the middle inside it. Each step starts from the order the previous one
// left: a b c, then c a b, then a b c, then c inside b.
TEST_F(SidebarViewTest, DraggingCollectionsReordersAndNests) {
    EXPECT_TRUE(drop(QStringLiteral("f:a"), 0.1, collection("c"))); // before Alpha
    EXPECT_EQ(siblings(std::nullopt), (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(drop(QStringLiteral("f:b"), 0.9, collection("c"))); // after the last sibling
    EXPECT_EQ(siblings(std::nullopt), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(drop(QStringLiteral("f:b"), 0.5, collection("c"))); // into Beta
    EXPECT_EQ(siblings(QStringLiteral("b")), QStringList{"c"});
    EXPECT_TRUE(QFile::exists(boardPath(QStringLiteral("c"))));

    // Into its own subtree, on its own row, unknown ids, bytes that are not UTF-8: nothing changes.
    drop(QStringLiteral("f:a1"), 0.5, collection("a"));
    // Before Alpha One still means inside Alpha, so this would make Alpha its own parent just as
    // the drop into the middle would.
    drop(QStringLiteral("f:a1"), 0.1, collection("a"));
    drop(QStringLiteral("f:a"), 0.1, collection("a"));
    drop(QStringLiteral("f:a"), 0.5, collection("nobody"));
    drop(QStringLiteral("f:a"), 0.5, collection(QByteArray("\xff\xfe", 2)));
    // Gamma is absent here because it still sits inside Beta from the step before. The refused
    // drops are judged by the resulting order, not by what drop() returned.
    EXPECT_EQ(siblings(std::nullopt), (QStringList{"a", "b"}));
    EXPECT_EQ(siblings(QStringLiteral("a")), QStringList{"a1"});
}

TEST_F(SidebarViewTest, DroppingItemsAddsOrWithCtrlMoves) {
    EXPECT_TRUE(drop(QStringLiteral("f:b"), 0.5, plain(QStringLiteral("i2"))));
    EXPECT_EQ(members(QStringLiteral("b")), QStringList{"i2"});

    // Ctrl while viewing Alpha: the item leaves Alpha for Beta, though the grid offers copying only.
    store->setSelection(Sel::folder(QStringLiteral("a")));
    EXPECT_TRUE(
        drop(QStringLiteral("f:b"), 0.5, plain(QStringLiteral("i1")), Qt::ControlModifier, Qt::CopyAction));
    // A move needs a collection to take the item from, and that is the one being viewed. i1 leaves
    // Alpha and joins i2, which was filed in Beta above.
    EXPECT_EQ(members(QStringLiteral("a")), QStringList{});
    EXPECT_EQ(members(QStringLiteral("b")), (QStringList{"i1", "i2"}));

    // One tile of a larger selection files the whole selection.
    store->itemSelection().setSelectedIDs({QStringLiteral("i1"), QStringLiteral("i3")});
    // The drag carries only i3, but i3 is part of the selection, so i1 is filed along with it.
    drop(QStringLiteral("f:c"), 0.5, plain(QStringLiteral("i3")));
    EXPECT_EQ(members(QStringLiteral("c")), (QStringList{"i1", "i3"}));
    // An unselected tile files only itself.
    drop(QStringLiteral("f:a1"), 0.5, plain(QStringLiteral("i2")));
    EXPECT_EQ(members(QStringLiteral("a1")), QStringList{"i2"});

    // Text that is not a known item, hostile text, megabytes, file addresses: nothing.
    for (const QString& junk : {QStringLiteral("unknown-id"), QStringLiteral("../../x"),
                                QString(2'000'000, u'z'), QStringLiteral("file:///etc/passwd")})
        drop(QStringLiteral("f:a1"), 0.5, plain(junk));
    // A file address can also arrive as a URL list instead of text, which is a different kind of
    // mime data and so is tried separately.
    auto* urls = new QMimeData;
    urls->setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))});
    drop(QStringLiteral("f:a1"), 0.5, urls);
    // i2 is left from the step before, so the list shows both that nothing was added and that
    // nothing was lost.
    EXPECT_EQ(members(QStringLiteral("a1")), QStringList{"i2"});
}

TEST_F(SidebarViewTest, FeedbackFollowsThePointerAndViewOnlyRefusesDrops) {
    // The events are sent one by one here instead of through drop(), because the feedback has to
    // be read between them, before a drop would end it. The data stays owned by the test, as the
    // events only borrow it.
    std::unique_ptr<QMimeData> data(collection("c"));
    const QRect r = rect(QStringLiteral("f:b"));
    QDragEnterEvent enter(r.center(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &enter);
    QDragMoveEvent move(QPoint(r.center().x(), r.top() + 2), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &move);
    ASSERT_TRUE(list().dropHint());
    EXPECT_EQ(*list().dropHint(), (DropHint{QStringLiteral("b"), DropZone::before}));
    std::unique_ptr<QMimeData> items(plain(QStringLiteral("i1")));
    store->setSelection(Sel::folder(QStringLiteral("a")));
    // The drag now carries an item, not a collection. The line between rows has to give way to a
    // highlighted target row, and Ctrl while viewing Alpha marks the drop as a move.
    QDragMoveEvent itemMove(r.center(), Qt::CopyAction | Qt::MoveAction, items.get(), Qt::LeftButton,
                            Qt::ControlModifier);
    QCoreApplication::sendEvent(list().viewport(), &itemMove);
    EXPECT_FALSE(list().dropHint());
    EXPECT_EQ(list().dropTarget(), QStringLiteral("b"));
    EXPECT_TRUE(list().dropIsMove());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(list().viewport(), &leave);
    // Leaving without a drop must clear the target, or the row would stay highlighted after the
    // drag has gone.
    EXPECT_FALSE(list().dropTarget());

    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_FALSE(drop(QStringLiteral("f:b"), 0.5, plain(QStringLiteral("i3"))));
    EXPECT_EQ(members(QStringLiteral("b")), QStringList{});
    // A view-only library still gives the row a menu; its entries are there but disabled.
    std::unique_ptr<QMenu> menu(view->menuForRow(row(QStringLiteral("f:b")), view.get()));
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // Rows stay selectable.
    click(QStringLiteral("f:b"));
    EXPECT_EQ(store->selection(), Sel::folder(QStringLiteral("b")));
}

TEST_F(SidebarViewTest, DiskFolderRowsRevealButTheirOperationsWaitForTheirSubsystems) {
    exec(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt, mirror, volumeID) VALUES "
                        "('w', '/home/me/Shots', 0, 1, '')"));
    store->loadWatchFolders();
    // Shared, so the test can read the recorded paths while the view uses the same object.
    auto files = std::make_shared<RecordingFileManager>();
    view->setFileManager(files);
    ASSERT_GE(row(QStringLiteral("d0:w")), 0);
    // The title is the last part of the path: /home/me/Shots is shown as Shots.
    EXPECT_EQ(view->model().rowAt(row(QStringLiteral("d0:w"))).title, QStringLiteral("Shots"));
    std::unique_ptr<QMenu> menu(view->menuForRow(row(QStringLiteral("d0:w")), view.get()));
    QStringList enabled;
    for (QAction* action : menu->actions())
        if (action->isEnabled() && !action->isSeparator()) enabled.append(action->text());
    EXPECT_EQ(enabled, QStringList{"Reveal in File Manager"});
    triggerMenu(QStringLiteral("d0:w"), QStringLiteral("Reveal in File Manager"));
    EXPECT_EQ(files->shown, QStringList{"/home/me/Shots"});
    click(QStringLiteral("d0:w"));
    EXPECT_EQ(store->selection(), Sel::watched(QStringLiteral("w")));
}

// The row menu's Mirror Deletions reloads the folder list (and so the rows) from inside its own signal;
// toggled again and again, each click is stored.
TEST_F(SidebarViewTest, MirrorDeletionsFromTheRowMenuIsStoredEachTime) {
    const QString folder = dir.filePath(QStringLiteral("Shots"));
    QDir().mkpath(folder);
    exec(QStringLiteral("INSERT INTO watchFolder (id, path, createdAt, mirror, volumeID) VALUES ('w', ?, 0, 0, '')"),
         {folder});
    SourceFolders& sources = SourceFolders::install(*store);
    WatchedFolders::install(*store);
    // A source folder not marked as used on this computer counts as paused. The ASSERT below makes
    // sure of the mark before mirroring is tested.
    sources.markSourceFoldersUsedHere({QStringLiteral("w")});
    store->loadWatchFolders();
    ASSERT_FALSE(sources.pausedSourceFolderIDs().contains(QStringLiteral("w")));
    for (int click = 1; click <= 4; ++click) {
        // triggerMenu() builds a new menu on each pass, so each click meets the rows as the
        // previous reload left them.
        triggerMenu(QStringLiteral("d0:w"), QStringLiteral("Mirror Deletions"));
        // The row was inserted with mirror 0, so clicks 1 and 3 turn it on and clicks 2 and 4 turn
        // it off. The store's list and the sidebar row must agree each time.
        EXPECT_EQ(store->watchFolders().front().mirror, click % 2 == 1) << click;
        EXPECT_EQ(view->model().rowAt(row(QStringLiteral("d0:w"))).mirror, click % 2 == 1) << click;
    }
    // Waits until no import is running, so that none is still at work when the fixture is taken
    // down.
    ASSERT_TRUE(test::waitUntil([&] { return !store->imports().isImporting(); }, 10000));
}

namespace {

// Writes down each request as a verb and the folder's id, so "Use This Drive" on the folder
// `moved` becomes "drive moved". Methods the row menu test doesn't need do nothing.
class RecordingLiveActions : public LiveFolderActions {
public:
    QStringList calls;
    void addLiveFolder() override { calls.append(QStringLiteral("add")); }
    void requestRemoveLiveFolder(const QString& id) override { calls.append(QStringLiteral("remove ") + id); }
    void relocateLiveFolder(const QString& id) override { calls.append(QStringLiteral("relocate ") + id); }
    void useThisDrive(const QString& id) override { calls.append(QStringLiteral("drive ") + id); }
    void refreshLiveFolders() override {}
    void relinkAsset(const QString&) override {}
    void copyIntoLibrary(const QStringList&) override {}
    // Answers false for every folder, as does driveChanged(). The test below still expects paused
    // and moved rows, so those states have to come from SourceFolders and not from here.
    bool isPausedHere(const QString&) const override { return false; }
    bool driveChanged(const QString&) const override { return false; }
};

} // namespace

// Live folders in each state on this computer: set up elsewhere (paused), gone from their place
// (missing), on another drive than the bound one, and both paused and gone.
TEST_F(SidebarViewTest, DiskFolderRowsShowTheirStateHereAndOfferWhatFitsIt) {
    SourceFolders& sources = SourceFolders::install(*store);
    RecordingLiveActions live;
    store->setLiveFolderActions(&live);
    // Rebuilt so that the sidebar is constructed with the source folders and the live folder
    // actions already in place on the store.
    view.reset();
    makeView();
    auto files = std::make_shared<RecordingFileManager>();
    view->setFileManager(files);
    const QString here = dir.filePath(QStringLiteral("Here"));
    const QString elsewhere = dir.filePath(QStringLiteral("Elsewhere"));
    QDir().mkpath(here);
    QDir().mkpath(elsewhere);
    for (const auto& [id, path] : {std::pair{"paused", elsewhere}, std::pair{"missing", dir.filePath("Gone")},
                                   std::pair{"moved", here}, std::pair{"pausedGone", dir.filePath("AlsoGone")}})
        exec(QStringLiteral("INSERT INTO liveFolder (id, path, createdAt, volumeID) VALUES (?, ?, 0, '')"),
             {QString::fromLatin1(id), path});
    // Leaving out `paused` and `pausedGone` is what makes them paused. The directories for
    // `missing` and `pausedGone` are never created, so `pausedGone` is both at once.
    sources.markSourceFoldersUsedHere({QStringLiteral("missing"), QStringLiteral("moved")});
    // Binds the folder to a drive id that the drive under the temporary directory doesn't have, so
    // the row reports a changed drive although the folder itself is there.
    sources.bindDriveHere(QStringLiteral("moved"), QStringLiteral("uuid:the-drive-it-was-on"));
    store->loadLiveFolders();
    sources.checkSourceVolume(sources.cachedSourceRoot(here), SourceFolders::Kind::live);
    // Finds the row again on each call and returns its present state, so waitUntil() can watch it
    // change.
    auto rowOf = [&](const char* id) { return view->model().rowAt(row(QStringLiteral("d2:") + id)); };
    // That a folder is gone is found out in the background, so the table is compared only once
    // this state has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return rowOf("missing").diskState == DiskState::missing; }));

    // The two lists together describe the whole menu apart from separators. An entry in neither
    // must be absent: `paused` may not offer "Relocate…" even as a disabled entry.
    struct Case {
        const char* id;
        DiskState state;
        const char* symbol;
        bool driveChanged;
        QStringList items; // enabled items, in order
        QStringList disabled;
    } cases[] = {
        {"paused", DiskState::paused, "pause.circle", false,
         {"Turn On for This Computer", "Reveal in File Manager", "Remove Live Folder"}, {}},
        {"missing", DiskState::missing, "exclamationmark.triangle.fill", false,
         {"Relocate…", "Remove Live Folder"}, {"Reveal in File Manager"}},
        {"moved", DiskState::normal, "bolt.horizontal.circle", true,
         {"Reveal in File Manager", "Relocate…", "Use This Drive", "Remove Live Folder"}, {}},
        // Paused wins over missing, and a paused folder that is gone can't be revealed.
        {"pausedGone", DiskState::paused, "pause.circle", false,
         {"Turn On for This Computer", "Remove Live Folder"}, {"Reveal in File Manager"}},
    };
    for (const Case& c : cases) {
        const SidebarRow r = rowOf(c.id);
        EXPECT_EQ(r.diskState, c.state) << c.id;
        EXPECT_EQ(r.symbol, QString::fromLatin1(c.symbol)) << c.id;
        EXPECT_EQ(r.driveChanged, c.driveChanged) << c.id;
        std::unique_ptr<QMenu> menu(view->menuForRow(row(QStringLiteral("d2:") + c.id), view.get()));
        QStringList enabled, disabled;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) (action->isEnabled() ? enabled : disabled).append(action->text());
        EXPECT_EQ(enabled, c.items) << c.id;
        EXPECT_EQ(disabled, c.disabled) << c.id;
    }

    triggerMenu(QStringLiteral("d2:moved"), QStringLiteral("Use This Drive"));
    EXPECT_EQ(live.calls, QStringList{"drive moved"});
    // Turned on here: the row is drawn as usual again.
    triggerMenu(QStringLiteral("d2:paused"), QStringLiteral("Turn On for This Computer"));
    // Turning a folder on takes effect some time after the click, so the row is polled, not read
    // at once.
    ASSERT_TRUE(test::waitUntil([&] { return rowOf("paused").diskState == DiskState::normal; }));
    EXPECT_EQ(rowOf("paused").symbol, QStringLiteral("bolt.horizontal.circle"));

    // Read-only: only revealing stays.
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // This folder is gone from disk, so revealing is unavailable as well and the whole menu must
    // be disabled.
    std::unique_ptr<QMenu> menu(view->menuForRow(row(QStringLiteral("d2:pausedGone")), view.get()));
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // The store was given a plain pointer to a local object, so it is taken back before that
    // object goes out of scope.
    store->setLiveFolderActions(nullptr);
}

// Hot folders share the rows' states with the other kinds; their own entries (Run Now, Relocate…,
// Remove Hot Folder) go to hot folder management, and Run Now waits until the folder is on and there.
TEST_F(SidebarViewTest, HotFolderRowsOfferRunNowOnlyWhenTheFolderIsOnAndThere) {
    SourceFolders& sources = SourceFolders::install(*store);
    HotFolderManagement& management = HotFolderManagement::install(*store);
    QStringList ran;
    // Only runNow is filled in, since it is the one pass this test triggers. It notes the id
    // instead of processing the folder.
    HotFolderManagement::Passes passes;
    passes.runNow = [&ran](const QString& id) { ran.append(id); };
    management.setPasses(std::move(passes));
    // Built again after hot folder management is installed and has its passes, so the new sidebar
    // starts with both in place.
    view.reset();
    makeView();
    auto files = std::make_shared<RecordingFileManager>();
    view->setFileManager(files);
    const QString here = dir.filePath(QStringLiteral("Drop"));
    const QString elsewhere = dir.filePath(QStringLiteral("ElsewhereDrop"));
    QDir().mkpath(here);
    QDir().mkpath(elsewhere);
    for (const auto& [id, path] : {std::pair{"paused", elsewhere}, std::pair{"missing", dir.filePath("GoneDrop")},
                                   std::pair{"here", here}})
        exec(QStringLiteral("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES (?, ?, 0, '{}')"),
             {QString::fromLatin1(id), path});
    sources.markSourceFoldersUsedHere({QStringLiteral("missing"), QStringLiteral("here")});
    store->loadInboxFolders();
    auto rowOf = [&](const char* id) { return view->model().rowAt(row(QStringLiteral("d1:") + id)); };
    // As with live folders, a missing directory is noticed in the background and has to be waited
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return rowOf("missing").diskState == DiskState::missing; }));

    // Here too an entry in neither list must be absent. "Run Now" is different from "Relocate…":
    // when it can't be used it stays in the menu, disabled.
    struct Case {
        const char* id;
        DiskState state;
        const char* symbol;
        QStringList items; // enabled items, in order
        QStringList disabled;
    } cases[] = {
        {"paused", DiskState::paused, "pause.circle",
         {"Turn On for This Computer", "Reveal in File Manager", "Remove Hot Folder"}, {"Run Now"}},
        {"missing", DiskState::missing, "exclamationmark.triangle.fill", {"Relocate…", "Remove Hot Folder"},
         {"Run Now", "Reveal in File Manager"}},
        {"here", DiskState::normal, "flame", {"Run Now", "Reveal in File Manager", "Relocate…", "Remove Hot Folder"}, {}},
    };
    for (const Case& c : cases) {
        const SidebarRow r = rowOf(c.id);
        EXPECT_EQ(r.diskState, c.state) << c.id;
        EXPECT_EQ(r.symbol, QString::fromLatin1(c.symbol)) << c.id;
        std::unique_ptr<QMenu> menu(view->menuForRow(row(QStringLiteral("d1:") + c.id), view.get()));
        QStringList enabled, disabled;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) (action->isEnabled() ? enabled : disabled).append(action->text());
        EXPECT_EQ(enabled, c.items) << c.id;
        EXPECT_EQ(disabled, c.disabled) << c.id;
    }

    triggerMenu(QStringLiteral("d1:here"), QStringLiteral("Run Now"));
    EXPECT_EQ(ran, QStringList{"here"});
}

TEST_F(SidebarViewTest, KeyboardReachesTheSwitchAndTheListAndOpensRowMenus) {
    // Key focus belongs to the active window, so the sidebar is activated before focus is given to
    // its parts.
    view->activateWindow();
    view->modeSwitch().setFocus();
    QTest::keyClick(&view->modeSwitch(), Qt::Key_Right);
    EXPECT_EQ(store->viewMode(), ViewMode::board);
    QTest::keyClick(&view->modeSwitch(), Qt::Key_Left);
    EXPECT_EQ(store->viewMode(), ViewMode::file);
    // Tab has to lead from the switch straight to the list, with no other widget between them.
    EXPECT_EQ(view->modeSwitch().nextInFocusChain(), &list());

    list().setFocus();
    list().setCurrentIndex(view->model().index(row(QStringLiteral("f:a"))));
    QTest::keyClick(&list(), Qt::Key_Left); // collapses the current collection
    EXPECT_LT(row(QStringLiteral("f:a1")), 0);
    QTest::keyClick(&list(), Qt::Key_Right);
    EXPECT_GE(row(QStringLiteral("f:a1")), 0);
    // A menu asked for by keyboard belongs to the current row, Alpha, and not to whatever lies
    // under the point (5, 5). The first entry below shows that a collection's menu came up.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5));
    QCoreApplication::sendEvent(&list(), &menuKey);
    // The menu is already open when sendEvent() returns, so it was shown without blocking.
    // Otherwise the test would hang on the line above.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("New Nested Collection"));
    // An open popup grabs mouse and keyboard, so it is closed before the test ends.
    menu->close();
}

namespace {

// Records what the import commands ask of the open panel and answers Cancel.
class RecordingChooser : public ostrel::FileChooser {
public:
    void choose(const Request& request, Chosen chosen) override {
        // The request is stored before the answer is given, because the callback runs at once,
        // inside this call. An empty answer stands for Cancel, so no import follows.
        requests.push_back(request);
        chosen({});
    }
    std::vector<Request> requests;
};

} // namespace

TEST_F(SidebarViewTest, TheImportRowOpensThePanelForFilesOnly) {
    RecordingChooser chooser;
    store->imports().setFileChooser(&chooser);
    click(QStringLiteral("a:Import"));
    // ASSERT rather than EXPECT, because the lines below read the first request and need it to
    // exist.
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_FALSE(chooser.requests.front().folders);
    EXPECT_TRUE(chooser.requests.front().multiple);
    click(QStringLiteral("a:Add Watched Folder…"));
    EXPECT_EQ(chooser.requests.size(), 1u); // the watched folders are not there yet
    // The chooser is a local object that the store knows only by pointer, so it is detached before
    // it is destroyed.
    store->imports().setFileChooser(nullptr);
}
