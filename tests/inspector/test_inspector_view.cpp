// The inspector panel driven offscreen on a real temporary library: what it shows for a selection,
// and what its fields write into the catalog and the sidecars.
#include "InspectorFixture.h"

#include "inspector/ColorDots.h"
#include "inspector/InspectorView.h"
#include "inspector/LineageField.h"
#include "inspector/MembershipFields.h"
#include "inspector/PillTag.h"
#include "inspector/PromptLibrary.h"
#include "platform/Notifications.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "ui/StarRating.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Leaves building the view to each test, so that a test can first write rows and reload the store.
// Everything shown is reached through the view.
class InspectorViewTest : public InspectorTest {
protected:
    std::unique_ptr<InspectorView> view;
    // Addresses the view asked to open, recorded here so that no browser or mail program starts.
    QList<QUrl> opened;

    void makeView() {
        view = std::make_unique<InspectorView>(*store);
        // The lambda writes to a member of the fixture, so the view must not outlive it. TearDown
        // destroys the view explicitly.
        view->setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        view->resize(320, 900);
        view->show();
    }
    // Ask for this again after a selection change and do not keep the pointer: the content belongs
    // to the item shown, and it can be null when there is none.
    InspectorContent* content() const { return view->content(); }
    // The view goes before the store it works on, and events it left behind are run before the
    // base fixture is taken down.
    void TearDown() override {
        view.reset();
        settle();
        InspectorTest::TearDown();
    }
};

TEST_F(InspectorViewTest, ChoosesPlaceholderSingleOrBatchFromTheSelection) {
    makeView();
    EXPECT_EQ(view->mode(), InspectorView::Mode::placeholder);
    EXPECT_FALSE(view->helpButton()->isEnabled()); // no help window to open yet
    bool helped = false;
    view->setHelpHandler([&] { helped = true; });
    QTest::mouseClick(view->helpButton(), Qt::LeftButton);
    EXPECT_TRUE(helped);

    store->itemSelection().selectSingle("i1");
    ASSERT_EQ(view->mode(), InspectorView::Mode::single);
    EXPECT_EQ(content()->assetID(), "i1");

    store->itemSelection().setSelectedIDs({"i1", "i2"});
    EXPECT_EQ(view->mode(), InspectorView::Mode::batch); // even with selectedAssetID set

    store->itemSelection().setSelectedIDs({});
    // An id that matches no item counts as no selection.
    store->itemSelection().setSelectedAssetID(QString("gone"));
    EXPECT_EQ(view->mode(), InspectorView::Mode::placeholder);

    // The shown item deleted elsewhere: the placeholder once the change is seen.
    store->itemSelection().selectSingle("i2");
    ASSERT_EQ(view->mode(), InspectorView::Mode::single);
    // The row is deleted directly in the database, so the store learns of it only by loading
    // again. The view may follow later, hence the wait.
    exec("DELETE FROM asset WHERE id = 'i2'");
    store->loadAssets();
    ASSERT_TRUE(waitUntil([&] { return view->mode() == InspectorView::Mode::placeholder; }));
}

TEST_F(InspectorViewTest, NameNotesPromptAndSnippetReachTheCatalog) {
    makeView();
    store->itemSelection().selectSingle("i1");
    QLineEdit* name = content()->nameField();
    // Selecting everything first makes the typed text replace the old name.
    name->selectAll();
    QTest::keyClicks(name, "Harbour");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(column("i1", "name"), "Harbour");
    // A rename is written twice, to the catalog row and to the item's sidecar file.
    EXPECT_EQ(sidecar("i1")["name"].toString(), "Harbour");

    // Counting starts before the typing. Notes are saved on every keystroke, so the four letters
    // of "calm" make four writes.
    countWritesOf("notes");
    content()->notesEditor()->setFocus();
    QTest::keyClicks(content()->notesEditor(), "calm");
    EXPECT_EQ(writesOf("notes"), 4);
    EXPECT_EQ(column("i1", "notes"), "calm");
    EXPECT_TRUE(content()->notesEditor()->document()->isUndoAvailable());

    // Leaving the notes editor clears its undo history once the event is over.
    QTest::keyClicks(content()->promptEditor(), " ");
    // The event is sent directly and handled before sendEvent returns, so the next check sees the
    // state inside the event's own turn. Clearing happens only when settle runs the queued work.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(content()->notesEditor(), &leave);
    EXPECT_TRUE(content()->notesEditor()->document()->isUndoAvailable()); // only after the event
    settle();
    EXPECT_FALSE(content()->notesEditor()->document()->isUndoAvailable());

    // A prompt of one space shows Save Snippet and Copy; an empty one only Snippets.
    EXPECT_FALSE(content()->saveSnippetButton()->isHidden());
    content()->promptEditor()->clear();
    EXPECT_TRUE(content()->saveSnippetButton()->isHidden());
    EXPECT_TRUE(content()->copyPromptButton()->isHidden());
    EXPECT_FALSE(content()->snippetsButton()->isHidden());

    QTest::keyClicks(content()->promptEditor(), "a cat");
    // The snippet is added before the popover opens, so it is the popover's first row.
    store->itemEdits().addSnippet("golden hour");
    QTest::mouseClick(content()->snippetsButton(), Qt::LeftButton);
    ASSERT_TRUE(content()->promptLibraryShown());
    auto* popover = content()->popup()->findChild<PromptLibraryPopover*>();
    ASSERT_NE(popover, nullptr);
    QTest::mouseClick(popover->rowButton(0, "Insert"), Qt::LeftButton);
    // Inserting appends to the existing prompt with a comma and a space, and both the editor and
    // the catalog get the result.
    EXPECT_EQ(column("i1", "prompt"), "a cat, golden hour");
    EXPECT_EQ(content()->promptEditor()->toPlainText(), "a cat, golden hour");
    EXPECT_TRUE(content()->promptLibraryShown()); // inserting leaves the popover open
}

TEST_F(InspectorViewTest, PendingNameLandsOnlyInTheLibraryItWasTypedIn) {
    makeView();
    store->itemSelection().selectSingle("i1");
    // Moves the cursor to the end without selecting, so that the typing adds to the name.
    content()->nameField()->end(false);
    QTest::keyClicks(content()->nameField(), " (edited)");
    const QString first = root();
    const QString copy = dir.filePath("Copy");
    QDir().mkpath(copy);
    // The database is copied while the edit is still only in the field, so the copy holds the old
    // name "name i1".
    ASSERT_TRUE(QFile::copy(first + "/library.sqlite", copy + "/library.sqlite"));

    // The commit notice precedes the switch and lands in the library the text was typed in.
    Notifications::postCommitPendingEdits();
    store->replaceSession(LibrarySession::open(copy));
    settle();
    EXPECT_EQ(column("i1", "name"), "name i1"); // the copy
    // The queries read the library that is open, so the first one is opened again to see where the
    // edit landed.
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(column("i1", "name"), "name i1 (edited)");

    // Without the notice the view goes only after the new library is open: nothing is written.
    store->itemSelection().selectSingle("i2");
    ASSERT_EQ(view->mode(), InspectorView::Mode::single);
    content()->nameField()->end(false);
    QTest::keyClicks(content()->nameField(), " (lost)");
    store->replaceSession(LibrarySession::open(copy));
    // Both libraries have an i2, so a late write would show up in one of them. Both are checked
    // and must still hold the old name.
    settle();
    EXPECT_EQ(column("i2", "name"), "name i2");
    store->replaceSession(LibrarySession::open(first));
    EXPECT_EQ(column("i2", "name"), "name i2");
}

TEST_F(InspectorViewTest, SelectingAnotherItemCommitsTheEditedName) {
    makeView();
    store->itemSelection().selectSingle("i1");
    // The library turns view-only while the item is already shown, so Return finds a field with
    // text that it may not save.
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // setText does not count as typing in Qt. The key clicks that follow are what make the field
    // edited.
    content()->nameField()->setText("");
    QTest::keyClicks(content()->nameField(), "Refused");
    QTest::keyClick(content()->nameField(), Qt::Key_Return);
    EXPECT_EQ(content()->nameField()->text(), "Refused"); // stays typed
    store->setViewOnlyReason(std::nullopt);
    // Once writing is allowed again, leaving the item is enough to save the refused text, without
    // another Return. It must land on i1, the item it was typed for, and not on i2.
    store->itemSelection().selectSingle("i2");
    EXPECT_EQ(column("i1", "name"), "Refused");
}

TEST_F(InspectorViewTest, TagsAndCollectionsFromTheirPills) {
    // The ampersand is there for the menu check below, since Qt would take a single one as a
    // shortcut marker.
    addFolder("A", "Alpha & Co");
    addFolder("B", "Beta");
    store->reloadAll();
    makeView();
    store->itemSelection().selectSingle("i1");

    QLineEdit* tagField = content()->tagsEditor()->field();
    // The blanks around the word are dropped, so the stored tag is "cat". The field empties once
    // the tag is added.
    QTest::keyClicks(tagField, " cat ");
    QTest::keyClick(tagField, Qt::Key_Return);
    EXPECT_EQ(tagField->text(), "");
    EXPECT_EQ(count("SELECT count(*) FROM assetTag JOIN tag ON tag.id = tagId WHERE assetId = 'i1' AND "
                    "tag.name = 'cat'"),
              1);
    QTest::keyClicks(tagField, "   ");
    QTest::keyClick(tagField, Qt::Key_Return);
    // Still only "cat": blanks alone make no tag.
    EXPECT_EQ(count("SELECT count(*) FROM tag"), 1);

    CollectionsField* collections = content()->collectionsField();
    // The menu fills itself when it is about to show, so the signal is emitted before each look at
    // its entries. The second time only Beta is left.
    emit collections->menu()->aboutToShow();
    QList<QAction*> actions = collections->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Alpha && Co"); // shown verbatim, not as a shortcut marker
    actions[0]->trigger();
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem WHERE assetId = 'i1' AND collectionId = 'A'"), 1);
    ASSERT_EQ(collections->holding().size(), 1u);
    emit collections->menu()->aboutToShow();
    EXPECT_EQ(collections->menu()->actions().size(), 1); // the holding collection is left out

    // The pills are looked up after the change has settled, because the one for Alpha exists only
    // since then. Removing it deletes the membership row.
    auto pills = collections->findChildren<PillTag*>();
    ASSERT_EQ(pills.size(), 1);
    QTest::mouseClick(pills[0]->removeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM collectionItem WHERE assetId = 'i1'"), 0);

    auto tagPills = content()->tagsEditor()->findChildren<PillTag*>();
    ASSERT_EQ(tagPills.size(), 1);
    QTest::mouseClick(tagPills[0]->removeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(count("SELECT count(*) FROM assetTag WHERE assetId = 'i1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tag"), 1); // the tag stays in the library
}

TEST_F(InspectorViewTest, RemoveFromCollectionOnlyWhileViewingAHoldingCollection) {
    addFolder("P", "Parent");
    addFolder("N", "Nested", QString("P"));
    // The item is placed only in the nested folder, so viewing the parent holds it just
    // indirectly.
    exec("INSERT INTO collectionItem (collectionId, assetId) VALUES ('N', 'i1')");
    store->reloadAll();
    makeView();
    store->itemSelection().selectSingle("i1");
    EXPECT_TRUE(content()->removeFromCollectionButton()->isHidden()); // All Items
    store->setSelection(Sel::folder("P"));
    // The item is selected again after the change of collection, so the test does not depend on
    // the selection surviving it.
    store->itemSelection().selectSingle("i1");
    ASSERT_EQ(view->mode(), InspectorView::Mode::single);
    EXPECT_FALSE(content()->removeFromCollectionButton()->isHidden()); // held through a nested one
    store->setSelection(Sel::unsorted());
    // A filed item does not belong to the unsorted ones, so the view may drop it altogether.
    // Either no content or a hidden button is accepted.
    EXPECT_TRUE(!content() || content()->removeFromCollectionButton()->isHidden());
}

TEST_F(InspectorViewTest, SourceButtonOpensOnlyWebAndMailAddresses) {
    makeView();
    store->itemSelection().selectSingle("i1");
    struct Case {
        const char* text;
        bool shown;
        bool opens;
    };
    // Any text shows the button, but only web and mail schemes open, whatever their case: "HTTPS"
    // works, while ftp, file, javascript and a bare word are shown and then refused.
    const std::vector<Case> cases = {
        {"", false, false},
        {"ftp://example.com/a", true, false},
        {"mailto:someone@example.com", true, true},
        {"HTTPS://example.com/b", true, true},
        {"javascript:alert(1)", true, false},
        {"file:///etc/passwd", true, false},
        {"word", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        opened.clear();
        QLineEdit* source = content()->sourceField();
        source->selectAll();
        // The old text is removed with a key press, as a user would do it. For the empty case
        // nothing is typed afterwards, so this alone must hide the button.
        QTest::keyClick(source, Qt::Key_Delete);
        QTest::keyClicks(source, c.text);
        // Return has not been pressed yet, so the button follows the typing and not the saved
        // value.
        EXPECT_EQ(!content()->openSourceButton()->isHidden(), c.shown);
        if (c.shown) QTest::mouseClick(content()->openSourceButton(), Qt::LeftButton);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
    }
    QTest::keyClick(content()->sourceField(), Qt::Key_Return);
    // The field saves the last case although it cannot be opened: what may be stored is not
    // limited to addresses.
    EXPECT_EQ(column("i1", "sourceURL"), "word");
}

TEST_F(InspectorViewTest, OptionalRowsFollowTheItem) {
    // Only i2 gets these values. i1 stays bare, so the same captions can be checked as absent and
    // then as present.
    exec("UPDATE asset SET colors = 'FF0000,00FF00', genModel = 'm1', negPrompt = 'blur', "
         "genParams = '{\"Seed\":\"7\",\"Steps\":\"30\"}' WHERE id = 'i2'");
    store->reloadAll();
    makeView();
    store->itemSelection().selectSingle("i1");
    QStringList captions = content()->shownCaptions();
    for (const char* absent : {"COLORS", "CAMERA", "NEGATIVE PROMPT", "GENERATION"})
        EXPECT_FALSE(captions.contains(absent)) << absent;
    // The variations row does not depend on the item's data and is shown even for the bare item.
    EXPECT_TRUE(captions.contains("VARIATIONS"));

    store->itemSelection().selectSingle("i2");
    captions = content()->shownCaptions();
    for (const char* present : {"COLORS", "NEGATIVE PROMPT", "GENERATION"})
        EXPECT_TRUE(captions.contains(present)) << present;

    // A swatch replaces the filter's colour and keeps its other settings.
    AssetFilter filter;
    // Set beforehand so that the click on the swatch has another setting it could lose.
    filter.minRating = 2;
    store->setActiveFilter(filter);
    auto swatches = content()->findChildren<ColorSwatch*>();
    ASSERT_EQ(swatches.size(), 2);
    QTest::mouseClick(swatches[1], Qt::LeftButton);
    EXPECT_EQ(store->activeFilter().color, QString("00FF00"));
    EXPECT_EQ(store->activeFilter().minRating, 2);

    // Tab follows the rows top to bottom, also through rows rebuilt after the first build.
    QList<QWidget*> chain;
    // The focus chain is a ring, so the walk ends on coming back to the name field. Widgets that
    // Tab skips or that are hidden are left out.
    for (QWidget* w = content()->nameField()->nextInFocusChain(); w && w != content()->nameField();
         w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(content())) chain << w;
    const auto position = [&](QWidget* w) { return chain.indexOf(w); };
    // indexOf gives -1 for a widget that is not in the chain, which would pass as "before"
    // anything. The swatch must therefore be found first.
    ASSERT_GE(position(swatches[0]), 0);
    EXPECT_LT(position(swatches[0]), position(content()->stars()));
    EXPECT_LT(position(content()->stars()), position(content()->sourceField()));
    EXPECT_LT(position(content()->notesEditor()), position(content()->promptEditor()));

    // Rating through the stars.
    QTest::mouseClick(content()->stars(), Qt::LeftButton, {}, QPoint(StarRating::cellSize * 3 + 9, 9));
    EXPECT_EQ(count("SELECT rating FROM asset WHERE id = 'i2'"), 4);
    EXPECT_EQ(content()->stars()->value(), 4);
}

// A name longer than the field shows from its first letter whenever the field is not being typed in:
// as loaded, when the keyboard leaves it, and when the item changes elsewhere.
TEST_F(InspectorViewTest, ALongNameShowsFromItsStartUnlessTypedIn) {
    const QString longName = QStringLiteral("Canon_40D_photoshop_import_with_a_very_long_tail_of_words");
    exec(QStringLiteral("UPDATE asset SET name = '%1' WHERE id = 'i1'").arg(longName));
    store->reloadAll();
    makeView();
    // Keyboard focus takes effect only in an active window, and the checks below depend on the
    // name field gaining and losing it.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    store->itemSelection().selectSingle("i1");
    QLineEdit* name = content()->nameField();
    // The test means something only if the name really does not fit, so this is checked before the
    // cursor is looked at.
    ASSERT_LT(name->width(), name->fontMetrics().horizontalAdvance(longName));
    EXPECT_EQ(name->cursorPosition(), 0);

    name->setFocus(Qt::MouseFocusReason);
    name->end(false);
    QTest::keyClicks(name, "X");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(column("i1", "name"), longName + "X");
    // Return saves but keeps the focus in the field, so the cursor stays behind the new "X". Only
    // moving on to the notes brings it back to 0.
    EXPECT_EQ(name->cursorPosition(), longName.size() + 1) << "while typed in, where the typing is";
    content()->notesEditor()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(name->cursorPosition(), 0);

    // The new text differs from the saved one, which ends in "X", so the field has to take it
    // over. It is not focused now, so the start must show again.
    exec(QStringLiteral("UPDATE asset SET name = '%1' WHERE id = 'i1'").arg(longName + "Y"));
    store->loadAssets();
    settle();
    ASSERT_EQ(name->text(), longName + "Y");
    EXPECT_EQ(name->cursorPosition(), 0);
}

// Scrolled to its end, the inspector stays where it is under the pointer when an edit rebuilds its
// rows: the first letter of a note or a prompt, the first rating.
TEST_F(InspectorViewTest, EditsKeepTheScrollPosition) {
    makeView();
    // The view is made low so that the content overflows. The assertion on the maximum makes sure
    // there is real room to scroll.
    view->resize(320, 420);
    store->itemSelection().selectSingle("i1");
    settle();
    QScrollBar* bar = content()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    // All cases run on the same item in turn, each filling something that was empty until then.
    // The rating goes through the store and not the stars, so rows are also rebuilt without any
    // click in the panel.
    const Case cases[] = {
        {"first letter of the notes",
         [&] {
             content()->notesEditor()->setFocus();
             QTest::keyClicks(content()->notesEditor(), "a");
         }},
        {"first letter of the prompt",
         [&] {
             content()->promptEditor()->setFocus();
             QTest::keyClicks(content()->promptEditor(), "a");
         }},
        {"first rating", [&] { store->itemEdits().setRating("i1", 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the end again, and the value is read before the edit. The maximum
        // may change with the rows, so the position itself is compared.
        bar->setValue(bar->maximum());
        const int before = bar->value();
        c.edit();
        settle();
        EXPECT_EQ(bar->value(), before);
    }
}

TEST_F(InspectorViewTest, DerivedFromDropAndLineageReadsOncePerChange) {
    makeView();
    store->itemSelection().selectSingle("i1");
    LineageField* field = content()->lineageField();
    // An item without a parent offers the drop zone, and one without relatives has no button for
    // showing variations.
    ASSERT_NE(field->dropZone(), nullptr);
    EXPECT_EQ(field->showVariationsButton(), nullptr);
    // Refused are the item itself, text that is no proper id, an unknown id and an empty one.
    for (const char* refused : {"i1", "../x", "nobody", ""})
        EXPECT_FALSE(field->dropZone()->dropText(refused)) << refused;
    // An overlong text is turned down as well, and the column stays empty after all the refusals.
    EXPECT_FALSE(field->dropZone()->dropText(QString(100000, 'a')));
    EXPECT_EQ(column("i1", "parentId"), "");

    // Showing the item has already read the lineage, so only the difference from here on counts.
    // The drop may cost one read.
    const int readsBefore = content()->lineageReads();
    EXPECT_TRUE(field->dropZone()->dropText("i2"));
    settle();
    EXPECT_EQ(column("i1", "parentId"), "i2");
    EXPECT_EQ(content()->lineageReads(), readsBefore + 1);
    // With a parent set, its button is there and so is the one for variations.
    ASSERT_NE(field->parentButton(), nullptr);
    ASSERT_NE(field->showVariationsButton(), nullptr);

    // Typing notes writes the item but reads no lineage.
    QTest::keyClicks(content()->notesEditor(), "abc");
    settle();
    EXPECT_EQ(content()->lineageReads(), readsBefore + 1);

    // A descendant as parent would close a cycle: refused, nothing changes.
    store->itemSelection().selectSingle("i2");
    // i1 now has i2 as its parent, so i1 cannot become the parent of i2. The field is fetched anew
    // because the content now shows i2.
    EXPECT_FALSE(content()->lineageField()->dropZone()->dropText("i1"));
    EXPECT_EQ(column("i2", "parentId"), "");
    ASSERT_EQ(content()->lineageField()->childButtons().size(), 1);
    QTest::mouseClick(content()->lineageField()->showVariationsButton(), Qt::LeftButton);
    EXPECT_EQ(store->lineageAssetID(), QString("i2"));
    // Clicking the only child selects it, which brings the panel back to i1.
    QTest::mouseClick(content()->lineageField()->childButtons()[0], Qt::LeftButton);
    settle();
    ASSERT_EQ(content()->assetID(), "i1");
    // Clearing empties the parent column, and the drop zone returns for a new parent.
    QTest::mouseClick(content()->lineageField()->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(column("i1", "parentId"), "");
    EXPECT_NE(content()->lineageField()->dropZone(), nullptr);
}

} // namespace
