// The board inspector offscreen with a real store and bridge: the sections, titles and enabled states
// for each selection (set on the bridge directly, as the canvas publishes it), what every control
// posts or writes, the zoom slider, the background choice across a restart, the Image and Properties
// sections, and typing into a note on a real canvas model.
#include "BoardFixture.h"

#include "canvas/BoardInspector.h"
#include "canvas/BoardInspectorControls.h"
#include "store/StoreAppearance.h"
#include "store/StoreCollections.h"
#include "store/StoreItemSelection.h"

#include <QAction>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <future>

namespace ostrel::test {
namespace {

using namespace BoardCommands;

// Builds an element in memory only, with no row in the catalog. That is enough for tests that
// publish a selection on the bridge; the typing test adds a real element instead, because there
// the canvas model writes to it.
CanvasElement element(const QString& id, const QString& kind, const QString& text = {}, const QString& color = {}) {
    CanvasElement e;
    e.id = id;
    e.collectionId = QStringLiteral("B");
    e.kind = kind;
    e.w = e.h = 100;
    e.text = text;
    e.color = color;
    return e;
}

// Runs one panel against the fixture's store and records the commands that pass over the bridge. A
// test publishes a selection with select(), works a control, then compares posted, the bridge or
// the store with what it expects.
class InspectorTest : public BoardTest {
protected:
    std::unique_ptr<BoardInspector> panel;
    // Commands in the order they were posted. It is never emptied by the fixture, so a test clears
    // it before the step it wants to measure.
    std::vector<BoardCommand> posted;
    // Kept so that makePanel() can drop the old recording before it starts another. Two live
    // recorders would enter each command twice.
    QMetaObject::Connection recorder;

    // The base class goes first because the panel is built on its store.
    void SetUp() override {
        BoardTest::SetUp();
        makePanel();
    }
    void TearDown() override {
        // The panel holds a reference to the store, so it has to go before the base class tears
        // the store down.
        panel.reset();
        BoardTest::TearDown();
    }

    BoardBridge& bridge() { return store->boards().bridge(); }

    // Builds a fresh panel on the current store. Tests that replace the store call it again, since
    // both the panel and the recorder belong to the old store's bridge.
    void makePanel() {
        panel.reset();
        // Connected before any canvas model, so each command is seen before the model runs and clears it.
        QObject::disconnect(recorder);
        // The store is the context object, so the connection ends with it and the lambda cannot
        // run for a store that is gone.
        recorder = QObject::connect(&bridge(), &BoardBridge::commandChanged, store.get(), [this] {
            // The signal can also announce that the command was cleared. Only a command that is
            // present is recorded.
            if (bridge().command()) posted.push_back(*bridge().command());
        });
        panel = std::make_unique<BoardInspector>(*store);
        panel->resize(300, 1400);
        panel->show();
        QApplication::processEvents();
    }

    // The selection as the canvas publishes it.
    void select(std::vector<CanvasElement> elements, int cards, QStringList colors = {}) {
        bridge().setBoardOpen(true);
        bridge().setCardCount(cards);
        const int count = int(elements.size());
        // The element itself is published only when it is the sole element, whatever the number of
        // cards. One note with one card still publishes the note, while two notes publish just the
        // count 2.
        bridge().setElementSelection(count, count == 1 ? std::optional(elements.front()) : std::nullopt);
        bridge().setSelectedCardColors(std::move(colors));
    }

    // Asks whether the widget is hidden by itself or by a parent below the panel. Unlike
    // isVisible(), the answer does not depend on the panel's own window being shown.
    bool shows(QWidget* w) const { return w->isVisibleTo(panel.get()); }

    // The sections and optional controls showing, in panel order.
    QString visibleParts() const {
        // The order of this table is the order of the words in the expected strings, so a new part
        // needs its place in both. Only the horizontal distribute button stands for the pair; the
        // section test compares the two.
        const std::pair<const char*, QWidget*> parts[] = {
            {"block", panel->selectionBlock()},
            {"divider", panel->divider()},
            {"align", panel->alignSection()},
            {"distribute", panel->distributeHorizontally()},
            {"order", panel->orderSection()},
            {"actions", panel->actionsSection()},
            {"duplicate", panel->duplicateButton()},
            {"delete", panel->deleteButton()},
            {"image", panel->imageSection()},
            {"removeBackground", panel->removeBackgroundButton()},
            {"properties", panel->propertiesSection()},
            {"insert", panel->insertSection()},
            {"templates", panel->templatesSection()},
            {"view", panel->viewSection()},
            {"arrange", panel->arrangeAndExport()},
        };
        QStringList on;
        for (const auto& [name, widget] : parts)
            if (shows(widget)) on << QString::fromLatin1(name);
        return on.join(QLatin1Char(' '));
    }

    // Every button of the panel that is enabled (as the user could press it), by its title or symbol.
    QStringList usable() const {
        QStringList names;
        // Hidden buttons are left out even when they are enabled. A button without a title is
        // listed by its symbol.
        for (BoardToolButton* b : panel->findChildren<BoardToolButton*>())
            if (shows(b) && b->isEnabled()) names << (b->text().isEmpty() ? b->symbol() : b->text());
        // The slider is not a BoardToolButton, so the search above does not find it.
        if (shows(panel->zoomSlider()) && panel->zoomSlider()->isEnabled()) names << QStringLiteral("zoom");
        // Sorted so that a comparison does not depend on the order in which the children are
        // found; expected lists have to be sorted too.
        names.sort();
        return names;
    }

    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
};

TEST(BoardToolButtonTitle, IsElidedToTheRoomOfEachPaintAndFollowsItsText) {
    BoardToolButton button(BoardToolButton::Look::wide, QStringLiteral("trash"), QStringLiteral("Remove from Board"));
    // The width the button asks for with its first title. It is measured once, so later steps with
    // other titles still use this same width.
    const int whole = button.sizeHint().width();
    struct Step {
        const char* what;
        int width;
        const char* title; // null: keep the text
        bool elided;
    };
    // The steps run in order on one button and build on each other: a title set in one step stays
    // until another replaces it. The second step is the exact limit, where the whole title must
    // still fit.
    const Step steps[] = {
        {"room for all", whole + 40, nullptr, false},
        {"a scroll bar's width less, still room", whole, nullptr, false},
        {"too narrow", whole - 60, nullptr, true},
        {"wide again", whole + 40, nullptr, false},
        {"a longer title at the same width", whole + 40, "Remove from Board and from every Collection", true},
        {"a short title at that width", whole + 40, "Cut", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.title) button.setText(QString::fromLatin1(step.title));
        // Resizing does not by itself draw the title again. The grab below forces a paint, and
        // drawnTitle() is read after it.
        button.resize(step.width, button.sizeHint().height());
        (void)button.grab();
        if (step.elided) {
            // A shortened title ends in the ellipsis character and has fewer characters than the
            // full text, which the button keeps unchanged.
            EXPECT_TRUE(button.drawnTitle().endsWith(QChar(0x2026))) << button.drawnTitle().toStdString();
            EXPECT_LT(button.drawnTitle().size(), button.text().size());
        } else {
            EXPECT_EQ(button.drawnTitle(), button.text());
        }
    }
}

TEST_F(InspectorTest, APanelMadeBeforeAnyBoardOpensShowsNoSection) {
    // The first pass must hide what the rules hide even when they answer as a closed board's default.
    ASSERT_FALSE(bridge().boardOpen());
    EXPECT_EQ(visibleParts(), QString());
    // select() also opens the board, so even an empty selection brings up the parts that need no
    // selection.
    select({}, 0);
    EXPECT_EQ(visibleParts(), QStringLiteral("insert templates view arrange"));
}

// Publishes each selection in turn to the same panel, so a part left over from the case before
// would show up as a wrong list.
TEST_F(InspectorTest, SectionsTitlesAndEnabledStatesForEachSelection) {
    struct Case {
        const char* name;
        std::vector<CanvasElement> elements;
        int cards;
        bool viewOnly;
        const char* parts;
        // An empty title means that the case does not check that text.
        const char* removeTitle;
        const char* deleteTitle;
        const char* imageCaption;
    };
    const auto e = [](const char* id, const char* kind) { return element(QString::fromLatin1(id), QString::fromLatin1(kind)); };
    // Cards and elements count together for some parts: align needs two things and distribute
    // three. Duplicate needs an element, delete needs a card, and the image section needs cards
    // alone. One card with two notes makes three, so it shows distribute, duplicate and delete but
    // no image section. View-only changes none of these parts, only what is enabled.
    const Case cases[] = {
        {"nothing", {}, 0, false, "insert templates view arrange", "", "", ""},
        {"one card", {}, 1, false, "block divider order actions delete image removeBackground insert view",
         "Remove from Collection", "Delete from Library…", "IMAGE"},
        {"one note", {e("n", "note")}, 0, false, "block divider order actions duplicate properties insert view",
         "Remove from Board", "", ""},
        {"one swatch", {e("s", "swatch")}, 0, false, "block divider order actions duplicate properties insert view",
         "Remove from Board", "", ""},
        {"one frame", {e("f", "frame")}, 0, false, "block divider order actions duplicate properties insert view",
         "Remove from Board", "", ""},
        {"one link", {e("l", "link")}, 0, false, "block divider order actions duplicate properties insert view",
         "Remove from Board", "", ""},
        {"one drawing", {e("d", "drawing")}, 0, false,
         "block divider order actions duplicate properties insert view", "Remove from Board", "", ""},
        {"card and element", {e("n", "note")}, 1, false,
         "block divider align order actions duplicate delete properties insert view", "Remove Selection",
         "Delete Images from Library…", ""},
        {"two cards", {}, 2, false, "block divider align order actions delete image insert view",
         "Remove from Collection", "Delete from Library…", "IMAGES"},
        {"two elements", {e("a", "note"), e("b", "swatch")}, 0, false,
         "block divider align order actions duplicate insert view", "Remove from Board", "", ""},
        {"three mixed", {e("a", "note"), e("b", "swatch")}, 1, false,
         "block divider align distribute order actions duplicate delete insert view", "Remove Selection",
         "Delete Images from Library…", ""},
        {"view-only, nothing", {}, 0, true, "insert templates view arrange", "", "", ""},
        {"view-only, card and element", {e("n", "note")}, 1, true,
         "block divider align order actions duplicate delete properties insert view", "Remove Selection",
         "Delete Images from Library…", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, also to nothing, so that a view-only case does not affect the ones
        // after it.
        store->setViewOnlyReason(c.viewOnly ? std::optional(LibraryStore::ViewOnlyReason::openInOtherCopy)
                                            : std::nullopt);
        select(c.elements, c.cards);
        // The distribute buttons are one column: either both show or neither.
        EXPECT_EQ(shows(panel->distributeHorizontally()), shows(panel->distributeVertically()));
        EXPECT_EQ(visibleParts(), QString::fromLatin1(c.parts));
        // Without an expected title the text is compared with itself, which lets the cases that
        // hide the button pass.
        EXPECT_EQ(panel->removeButton()->text(), QString::fromUtf8(c.removeTitle).isEmpty()
                                                     ? panel->removeButton()->text()
                                                     : QString::fromUtf8(c.removeTitle));
        // The title is compared only while the button shows, because its text has no meaning for a
        // selection without cards.
        if (shows(panel->deleteButton())) EXPECT_EQ(panel->deleteButton()->text(), QString::fromUtf8(c.deleteTitle));
        if (shows(panel->imageSection())) EXPECT_EQ(panel->imageCaption()->text(), QString::fromUtf8(c.imageCaption));
        // Captions are upper-cased.
        EXPECT_EQ(panel->insertSection()->findChild<QLabel*>()->text(), QStringLiteral("INSERT"));
        if (c.viewOnly) {
            // Exactly the view controls that change nothing stored stay usable.
            QStringList expected = {QStringLiteral("Fit to View"), QStringLiteral("100%"),
                                    QStringLiteral("Hand tool — pan"), QStringLiteral("zoom")};
            // The exports sit in a part that shows only when nothing is selected, so they are
            // expected only then.
            if (c.elements.empty() && c.cards == 0) expected << QStringLiteral("PNG") << QStringLiteral("PDF");
            expected.sort();
            EXPECT_EQ(usable(), expected);
            EXPECT_FALSE(panel->textField()->isEnabled());
            EXPECT_FALSE(panel->colorWell()->isEnabled());
        } else {
            for (BoardToolButton* b : panel->findChildren<BoardToolButton*>())
                if (shows(b)) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        }
    }

    // A board that closes empties the panel; its ground and edge stay.
    bridge().setBoardOpen(false);
    // The last case's selection was not taken back by the test: closing the board is enough to
    // empty the panel.
    EXPECT_EQ(visibleParts(), QString());
    EXPECT_FALSE(shows(panel->widget()));
}

TEST_F(InspectorTest, EveryControlPostsItsCommandOrWritesTheBridge) {
    using K = CanvasElementKind;
    // Three things selected: every selection control shows (the card-only ones are checked below).
    select({element(QStringLiteral("n"), QStringLiteral("note")), element(QStringLiteral("s"), QStringLiteral("swatch"))}, 1);
    // Pairs each button with the one command it must post. Commands are compared by value, so a
    // right kind with a wrong argument fails too.
    std::vector<std::pair<QAbstractButton*, BoardCommand>> presses;
    // Listed in the order of the panel's buttons, since the two are matched by index below.
    const AlignKind aligns[] = {AlignKind::left, AlignKind::hCenter, AlignKind::right,
                                AlignKind::top,  AlignKind::vCenter, AlignKind::bottom};
    // Stops the test before the loop could index past the end if the number of buttons changes.
    ASSERT_EQ(panel->alignButtons().size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        presses.push_back({panel->alignButtons()[i], Align{aligns[i]}});
    presses.push_back({panel->distributeHorizontally(), Distribute{true}});
    presses.push_back({panel->distributeVertically(), Distribute{false}});
    presses.push_back({panel->frontButton(), BringToFront{}});
    presses.push_back({panel->backButton(), SendToBack{}});
    presses.push_back({panel->duplicateButton(), Duplicate{}});
    presses.push_back({panel->removeButton(), RemoveFromBoard{}});
    presses.push_back({panel->deleteButton(), DeleteFromLibrary{}});
    // Also in button order: the button at index 3, for instance, has to add a to-do.
    const K kinds[] = {K::note, K::swatch, K::link, K::todo, K::frame, K::connector, K::subboard};
    ASSERT_EQ(panel->insertButtons().size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        presses.push_back({panel->insertButtons()[i], Add{kinds[i]}});
    presses.push_back({panel->penToggle(), ToggleDraw{}});
    presses.push_back({panel->fitButton(), Fit{}});
    for (const auto& [button, command] : presses) {
        SCOPED_TRACE(button->text().toStdString() + " " + button->accessibleName().toStdString());
        // Checked first, so that a wrongly hidden button is reported as such and not as a missing
        // command.
        ASSERT_TRUE(shows(button));
        posted.clear();
        click(button);
        // Exactly one: this catches a button that is connected twice as well as one that is not
        // connected.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_TRUE(posted.front() == command);
    }

    // One card alone: the Image section.
    select({}, 1);
    posted.clear();
    click(panel->swatchesButton());
    click(panel->removeBackgroundButton());
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0] == BoardCommand(PaletteFromAsset{}));
    EXPECT_TRUE(posted[1] == BoardCommand(RemoveBackground{}));

    // Nothing selected: the templates, "Arrange to Grid" and the exports.
    select({}, 0);
    // These controls are hidden while anything is selected, so they need a pass of their own after
    // the selection is emptied.
    std::vector<std::pair<QAbstractButton*, BoardCommand>> idle = {
        {panel->templateButtons()[0], ApplyTemplate{QStringLiteral("moodboard")}},
        {panel->templateButtons()[1], ApplyTemplate{QStringLiteral("brand")}},
        {panel->templateButtons()[2], ApplyTemplate{QStringLiteral("compare")}},
        {panel->arrangeButton(), Arrange{}},
        {panel->pngButton(), ExportPNG{}},
        {panel->pdfButton(), ExportPDF{}},
    };
    for (const auto& [button, command] : idle) {
        SCOPED_TRACE(button->text().toStdString());
        posted.clear();
        click(button);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_TRUE(posted.front() == command);
    }
    // Pressing twice posts twice (the canvas runs each).
    posted.clear();
    click(panel->fitButton());
    click(panel->fitButton());
    EXPECT_EQ(posted.size(), 2u);

    // The hand toggle writes the bridge, no command; twice returns it to off.
    posted.clear();
    click(panel->handToggle());
    EXPECT_TRUE(bridge().handTool());
    EXPECT_TRUE(panel->handToggle()->isOn());
    click(panel->handToggle());
    EXPECT_FALSE(bridge().handTool());
    EXPECT_FALSE(panel->handToggle()->isOn());
    EXPECT_TRUE(posted.empty());

    // The pen shows what the canvas publishes.
    EXPECT_EQ(panel->penToggle()->text(), QStringLiteral("Pen — draw freehand"));
    // The pen was clicked earlier in this test, yet it still read as off: a click only posts the
    // command, and the look follows the drawing state on the bridge.
    bridge().setDrawing(true);
    EXPECT_EQ(panel->penToggle()->text(), QStringLiteral("Drawing — click to stop"));
    EXPECT_TRUE(panel->penToggle()->isOn());
    // On the accent ground the title takes the colour that can be read against it.
    EXPECT_EQ(panel->penToggle()->titleColor(), readableForeground(panel->themePalette().accent));
    bridge().setDrawing(false);
    EXPECT_FALSE(panel->penToggle()->isOn());

    // Space and Return press a focused button as a click does.
    posted.clear();
    panel->fitButton()->setFocus();
    QTest::keyClick(panel->fitButton(), Qt::Key_Space);
    QTest::keyClick(panel->fitButton(), Qt::Key_Return);
    EXPECT_EQ(posted.size(), 2u);

    // Nothing is posted while no board is open (the panel is empty then anyway).
    bridge().setBoardOpen(false);
    posted.clear();
    // The button is hidden now, so click() is called on it directly. That reaches its handler,
    // which has to refuse because no board is open.
    panel->fitButton()->click();
    EXPECT_TRUE(posted.empty());
}

TEST_F(InspectorTest, TabReachesEveryControlTopToBottom) {
    panel->activateWindow();
    // Qt reports a focus widget only for the active window; without this, the walk below would
    // find none and stop at once.
    QApplication::setActiveWindow(panel.get());
    // Follows the focus as a keyboard user would: it notes the focused control, then sends Tab to
    // it. If focus is lost the list ends early, and the comparison fails.
    auto walk = [this](QWidget* first, int steps) {
        first->setFocus(Qt::TabFocusReason);
        QStringList names;
        for (int i = 0; i < steps; ++i) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused) break;
            auto* b = qobject_cast<QAbstractButton*>(focused);
            // Symbol buttons have no text, and the slider and text field are not buttons, so these
            // go by their accessible name. The walk thus also fails when such a name is missing.
            names << (b ? (b->text().isEmpty() ? b->accessibleName() : b->text()) : focused->accessibleName());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return names;
    };
    select({}, 0);
    // There are 21 controls and 22 steps: the last one shows that Tab after PDF comes round to the
    // first control again.
    EXPECT_EQ(walk(panel->insertButtons()[0], 22),
              (QStringList{"Text Note", "Color Swatch", "Link", "To-Do", "Group Frame", "Connector", "Sub-Board",
                           "Moodboard", "Brand Board", "Comparison", "Zoom", "Fit to View", "100%",
                           "Hand tool — pan", "Pen — draw freehand", "Plain", "Dots", "Grid", "Arrange to Grid", "PNG",
                           "PDF", "Text Note"}));
    select({}, 1);
    // With one card the align buttons are hidden, so the walk starts at Front. Nine steps are
    // enough to pass through the Image section and on into Insert, with hidden controls skipped.
    EXPECT_EQ(walk(panel->frontButton(), 9),
              (QStringList{"Front", "Back", "Remove from Collection", "Delete from Library…", "Add Swatches from Colors",
                           "Remove Background", "Add to Collection", "Text Note", "Color Swatch"}));
    select({element(QStringLiteral("s"), QStringLiteral("frame"))}, 0);
    // A frame has both a colour and a text. The last step shows that Tab leaves the text field and
    // does not type a tab into it.
    EXPECT_EQ(walk(panel->duplicateButton(), 5),
              (QStringList{"Duplicate", "Remove from Board", "Color", "Text", "Text Note"}));
}

TEST_F(InspectorTest, ViewOnlyControlsCannotPost) {
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::openOnOtherMac);
    select({}, 0);
    // The store counts the changes it turns down. An unchanged count at the end proves that the
    // controls were stopped before they reached the store.
    const int refusals = store->viewOnlyRefusals();
    // One control from each group that changes something stored, tried with both the mouse and the
    // keyboard.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             panel->insertButtons()[0], panel->templateButtons()[0], panel->penToggle(), panel->backgroundChips()[2],
             panel->arrangeButton()}) {
        posted.clear();
        click(b);
        QTest::keyClick(b, Qt::Key_Space);
        EXPECT_TRUE(posted.empty()) << b->text().toStdString();
    }
    // The third chip, Grid, was among the controls pressed above. It writes to the store and posts
    // nothing, so the empty list alone would not prove that it was stopped.
    EXPECT_NE(store->canvasBackground(), QStringLiteral("grid"));
    select({element(QStringLiteral("n"), QStringLiteral("note"))}, 1);
    posted.clear();
    // The search also returns buttons hidden for this selection, so these are pressed as well.
    for (QAbstractButton* b : panel->selectionBlock()->findChildren<QAbstractButton*>()) {
        click(b);
        QTest::keyClick(b, Qt::Key_Return);
    }
    QTest::keyClicks(panel->textField(), QStringLiteral("x"));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(store->viewOnlyRefusals(), refusals); // nothing even asked

    // The view controls work.
    select({}, 0);
    click(panel->actualSizeButton());
    click(panel->handToggle());
    click(panel->pngButton());
    click(panel->pdfButton());
    click(panel->fitButton());
    EXPECT_TRUE(bridge().handTool());
    // Five clicks make three commands, because the actual-size button and the hand toggle write
    // their state to the bridge and post nothing.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_TRUE(posted[0] == BoardCommand(ExportPNG{}));
    EXPECT_TRUE(posted[1] == BoardCommand(ExportPDF{}));
    EXPECT_TRUE(posted[2] == BoardCommand(Fit{}));
}

TEST_F(InspectorTest, ZoomSliderPercentageAndActualSize) {
    select({}, 0);
    QSlider* slider = panel->zoomSlider();
    // The slider counts in thousandths of the zoom, so 300 to 2000 stands for 0.3 to 2.0.
    EXPECT_EQ(slider->minimum(), 300);
    EXPECT_EQ(slider->maximum(), 2000);
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("100%"));

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(bridge().zoom(), 0.3);
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("30%"));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(bridge().zoom(), 2.0);
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("200%"));
    // One arrow key moves the slider by 10, from 2000 to 1990, which is a zoom of 1.99.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(bridge().zoom(), 1.99);

    click(panel->actualSizeButton());
    EXPECT_EQ(bridge().zoom(), 1.0); // exactly
    EXPECT_EQ(slider->value(), 1000);
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("100%"));

    // The slider follows the canvas's zoom without writing its rounded value back.
    bridge().setZoom(0.5555);
    // The slider rounds 555.5 up to 556, while the label cuts 55.55 down to 55%. Had the slider
    // written its value back, the bridge would now hold 0.556.
    EXPECT_EQ(slider->value(), 556);
    EXPECT_EQ(bridge().zoom(), 0.5555);
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("55%"));
    bridge().setZoom(0.999);
    // Cutting down, not rounding, keeps the label from claiming 100% while the zoom is still just
    // below it.
    EXPECT_EQ(panel->zoomText()->text(), QStringLiteral("99%"));
    EXPECT_EQ(bridge().zoom(), 0.999);
    // Zoom travels as a value on the bridge, so none of the steps above posts a command.
    EXPECT_TRUE(posted.empty());
}

TEST_F(InspectorTest, BackgroundChoiceIsStoredAndSurvivesARestart) {
    select({}, 0);
    // Returns all the lit chips, not just the first, so that two lit at once would fail as well as
    // none.
    const auto selected = [this] {
        QStringList on;
        for (BoardToolButton* chip : panel->backgroundChips())
            if (chip->isOn()) on << chip->text();
        return on;
    };
    EXPECT_EQ(selected(), QStringList{QStringLiteral("Dots")}); // the default
    // The chips are in the order Plain, Dots, Grid.
    click(panel->backgroundChips()[2]);
    EXPECT_EQ(store->canvasBackground(), QStringLiteral("grid"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("Grid")});
    EXPECT_EQ(panel->backgroundChips()[2]->titleColor(), readableForeground(panel->themePalette().accent));
    EXPECT_EQ(panel->backgroundChips()[0]->titleColor(), panel->themePalette().muted);
    EXPECT_TRUE(posted.empty());

    // A new run of the program reads it back.
    panel.reset();
    // The old store is closed before another opens on the same options. The panel goes first,
    // since it refers to the store.
    store.reset();
    store = std::make_unique<LibraryStore>(options);
    // The new store has a new bridge with no board open, so the panel, the recorder and the
    // selection are all set up again.
    makePanel();
    select({}, 0);
    EXPECT_EQ(store->canvasBackground(), QStringLiteral("grid"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("Grid")});

    // A stored value that is none of the three highlights no chip until one is chosen.
    panel.reset();
    store.reset();
    // Written while no store is open, so the next one finds it when it starts. The temporary
    // QSettings object writes its change to the file when it is destroyed at the end of the
    // statement.
    QSettings(options.settingsFile, QSettings::IniFormat).setValue(QStringLiteral("canvasBackground"), QStringLiteral("stripes"));
    store = std::make_unique<LibraryStore>(options);
    makePanel();
    // No board is opened in this run. That does not matter here, because isOn() gives a chip's
    // state whether or not its section shows.
    EXPECT_EQ(selected(), QStringList());
    click(panel->backgroundChips()[0]);
    EXPECT_EQ(selected(), QStringList{QStringLiteral("Plain")});
}

TEST_F(InspectorTest, ImageSectionChipsAndCollectionMenu) {
    // Ten colours, one not hex: eight chips, in order; the unreadable one is black.
    QStringList colors;
    // Each colour repeats a two-digit number three times: 0 gives 000000, 1 gives 111111 and 9
    // gives 999999. All differ, so a wrong order would be seen.
    for (int i = 0; i < 10; ++i)
        colors << QStringLiteral("%1%1%1").arg(i * 11, 2, 10, QLatin1Char('0'));
    colors[1] = QStringLiteral("nothex");
    select({}, 1, colors);
    int chips = 0;
    for (ColorChip* chip : panel->colorChips())
        if (shows(chip)) ++chips;
    EXPECT_EQ(chips, 8);
    EXPECT_EQ(panel->colorChips()[0]->hex(), colors[0]);
    // The eighth chip holds the eighth colour, so it is the last two of the ten that are left out.
    EXPECT_EQ(panel->colorChips()[7]->hex(), colors[7]);
    EXPECT_EQ(colorFromHex(panel->colorChips()[1]->hex()), QColor(Qt::black));
    // Two cards: the bridge publishes no colours, so no chips.
    select({}, 2, {});
    EXPECT_FALSE(shows(panel->colorChips()[0]));

    // A library without collections: an empty menu.
    EXPECT_TRUE(panel->collectionMenu()->actions().isEmpty());

    // Collections: a shared name shows its path; the entries are in label order and post their id.
    addFolder(QStringLiteral("P1"), QStringLiteral("Work"));
    addFolder(QStringLiteral("P2"), QStringLiteral("Home"));
    addFolder(QStringLiteral("C1"), QStringLiteral("Ideas"), QStringLiteral("P1"));
    addFolder(QStringLiteral("C2"), QStringLiteral("Ideas"), QStringLiteral("P2"));
    addFolder(QStringLiteral("C3"), QStringLiteral("R&D"));
    // Has the store take in the folders just added; the menu is read after that.
    store->loadFolders();
    QStringList titles;
    for (QAction* a : panel->collectionMenu()->actions())
        titles << a->text();
    // "Ideas" exists twice, so each of the two is shown with its parent. The doubled ampersand is
    // how Qt shows a plain one: a single "&" in a menu title would mark a shortcut letter instead.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Home"), QStringLiteral("Home ▸ Ideas"), QStringLiteral("R&&D"),
                                   QStringLiteral("Work"), QStringLiteral("Work ▸ Ideas")}));
    posted.clear();
    // The last entry is "Work ▸ Ideas", the folder C1 under P1. The command carries that id, which
    // tells it apart from the other "Ideas".
    panel->collectionMenu()->actions()[4]->trigger();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted.front() == BoardCommand(AddToCollection{QStringLiteral("C1")}));

    // The menu opens from the keyboard and its entries are chosen with it.
    select({}, 1);
    posted.clear();
    panel->addToCollectionButton()->setFocus();
    // The keys are queued before the press that opens the menu. An open menu can keep control in
    // an event loop of its own until it closes, so keys sent after the press might come too late.
    QTimer::singleShot(0, [this] {
        QMenu* menu = panel->collectionMenu();
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(panel->addToCollectionButton(), Qt::Key_Space);
    QApplication::processEvents();
    ASSERT_EQ(posted.size(), 1u);
    // One Down from the fresh menu lands on the first entry, Home, whose id is P2.
    EXPECT_TRUE(posted.front() == BoardCommand(AddToCollection{QStringLiteral("P2")}));
}

TEST_F(InspectorTest, RemoveBackgroundAsksTheStoreAboutTheOneSelectedItem) {
    addItems({QStringLiteral("img"), QStringLiteral("gone"), QStringLiteral("vid")});
    // The statement goes to the catalog directly, past the store, so the reload after it is needed
    // for the store to see the new kind.
    exec(QStringLiteral("UPDATE asset SET kind = 'video', ext = 'mp4' WHERE id = 'vid'"));
    store->reloadAll();
    // "gone" is left without a file. "vid" does get one, so its kind is the only reason for its
    // refusal.
    for (const char* id : {"img", "vid"}) {
        const auto asset = store->assetByID(QString::fromLatin1(id));
        ASSERT_TRUE(asset);
        const auto path = store->originalLocation(*asset);
        ASSERT_TRUE(path);
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    select({}, 1);
    BoardToolButton* button = panel->removeBackgroundButton();
    struct Case {
        QStringList selected;
        bool enabled;
    };
    // Only a single selected item can disable the button. With none or several the question is not
    // asked and the button stays enabled, as in the fifth case, where neither item would qualify
    // alone.
    const Case cases[] = {
        {{QStringLiteral("img")}, true},
        {{QStringLiteral("vid")}, false},  // not an image
        {{QStringLiteral("gone")}, false}, // its file is missing
        {{QStringLiteral("nobody")}, false},
        {{QStringLiteral("gone"), QStringLiteral("vid")}, true}, // not exactly one item: not asked
        {{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(QLatin1Char(',')).toStdString());
        // The bridge keeps saying one card throughout; the item ids come from the store's own
        // selection, and that is what changes here.
        store->itemSelection().setSelectedIDs(QSet<QString>(c.selected.begin(), c.selected.end()));
        // The file is tested away from this thread, so the answer arrives later and has to be
        // waited for.
        ASSERT_TRUE(waitFor([&] { return button->isEnabled() == c.enabled; }, 5000));
        EXPECT_EQ(button->drawnOpacity(), c.enabled ? 1.0 : 0.45);
    }
    // A file removed later is noticed when the items change.
    store->itemSelection().setSelectedIDs({QStringLiteral("img")});
    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
    QFile::remove(*store->originalLocation(*store->assetByID(QStringLiteral("img"))));
    // Deleting the file tells the panel nothing. The reload makes it ask about the same selected
    // item again.
    store->reloadAll();
    EXPECT_TRUE(waitFor([&] { return !button->isEnabled(); }));
    posted.clear();
    click(button);
    EXPECT_TRUE(posted.empty());
}

TEST_F(InspectorTest, RemoveBackgroundCountsAFileTestPastItsBoundAsAMissingFile) {
    // Every worker of the session is held, as a dead network mount would hold the file test: the
    // panel must not wait for it, and must answer "missing" once the bound has passed.
    addItems({QStringLiteral("img")});
    const auto asset = store->assetByID(QStringLiteral("img"));
    ASSERT_TRUE(asset);
    {
        QFile file(*store->originalLocation(*asset));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    // A short bound keeps the test quick. The file does exist, so only the time limit can lead to
    // the answer "missing".
    panel->setRemovalProbeBoundMs(150);
    auto held = std::make_shared<std::promise<void>>();
    // A shared future, so that every held worker can wait on a copy of it and one set_value()
    // frees them all.
    const std::shared_future<void> release = held->get_future().share();
    // Frees the workers also when an ASSERT leaves the test early; otherwise they would stay
    // blocked for good.
    const auto releaseWorkers = qScopeGuard([&] {
        if (held) held->set_value();
    });
    // One waiting task for each worker the session can have, so that none is left to run the file
    // test.
    for (int i = 0; i < LibrarySession::maxWorkers(); ++i)
        ASSERT_TRUE(store->session()->post(LibrarySession::Queue::work, [release] { release.wait(); }));

    select({}, 1);
    BoardToolButton* button = panel->removeBackgroundButton();
    QElapsedTimer asked;
    // Started before the selection changes, so the measured time cannot come out shorter than the
    // panel's own wait.
    asked.start();
    store->itemSelection().setSelectedIDs({QStringLiteral("img")});
    // The file test did not run on this thread: its answer is still out.
    EXPECT_TRUE(button->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !button->isEnabled(); }, 5000));
    // Slightly under the 150 ms bound, to allow for the coarseness of timers.
    EXPECT_GE(asked.elapsed(), 140); // the bound, not an answer of the held test

    // Once the workers are free, the next change of the items asks again and the file is there.
    panel->setRemovalProbeBoundMs(5000);
    held->set_value();
    // Tells the guard above that the promise is already kept. Setting its value a second time
    // would throw.
    held.reset();
    store->reloadAll();
    EXPECT_TRUE(waitFor([&] { return button->isEnabled(); }, 5000));
}

TEST_F(InspectorTest, PropertiesShowTheElementAndTheWellSendsColours) {
    select({element(QStringLiteral("f"), QStringLiteral("frame"), QStringLiteral("Moods"))}, 0);
    EXPECT_TRUE(shows(panel->colorRow()));
    // This frame has no colour of its own, so the row shows the theme's accent.
    EXPECT_EQ(panel->colorHex()->text(), QLatin1Char('#') + hexString(panel->themePalette().accent));
    EXPECT_EQ(panel->textCaption()->text(), QStringLiteral("Title"));
    EXPECT_EQ(panel->textField()->placeholderText(), QStringLiteral("Frame"));
    EXPECT_EQ(panel->textField()->toPlainText(), QStringLiteral("Moods"));

    select({element(QStringLiteral("s"), QStringLiteral("swatch"), {}, QStringLiteral("nothex"))}, 0);
    // The label repeats the stored text in upper case even when it is not a colour, while the
    // well, which has to paint something, falls back to black.
    EXPECT_EQ(panel->colorHex()->text(), QStringLiteral("#NOTHEX"));
    EXPECT_EQ(panel->colorWell()->color(), QColor(Qt::black));
    EXPECT_FALSE(shows(panel->textField()));

    select({element(QStringLiteral("c"), QStringLiteral("connector"), {}, QStringLiteral("a1b2c3"))}, 0);
    EXPECT_EQ(panel->colorHex()->text(), QStringLiteral("#A1B2C3"));
    EXPECT_EQ(panel->colorWell()->color(), QColor(0xA1, 0xB2, 0xC3));

    // Each of these is given a text and a colour, yet neither control shows: the section depends
    // on there being one element, the controls in it on the kind.
    for (const char* kind : {"link", "todo", "drawing", "subboard"}) {
        select({element(QStringLiteral("x"), QString::fromLatin1(kind), QStringLiteral("t"), QStringLiteral("FF0000"))}, 0);
        EXPECT_TRUE(shows(panel->propertiesSection())) << kind;
        EXPECT_FALSE(shows(panel->colorRow())) << kind;
        EXPECT_FALSE(shows(panel->textField())) << kind;
    }
    // A kind the panel does not know is treated as a note, so its text can still be edited.
    select({element(QStringLiteral("u"), QStringLiteral("sticker"), QStringLiteral("odd"))}, 0);
    EXPECT_TRUE(shows(panel->textField()));
    EXPECT_EQ(panel->textField()->placeholderText(), QStringLiteral("Note"));
    EXPECT_EQ(panel->textCaption()->text(), QStringLiteral("Text"));

    // The well opens a picker that stays open beside the board and sends every change, alpha dropped.
    select({element(QStringLiteral("s"), QStringLiteral("swatch"))}, 0);
    // A swatch without a stored colour shows C9CDD3, and the picker below has to open on that same
    // colour.
    EXPECT_EQ(panel->colorHex()->text(), QStringLiteral("#C9CDD3"));
    posted.clear();
    click(panel->colorWell());
    QColorDialog* dialog = panel->colorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->currentColor().rgb(), colorFromHex(u"C9CDD3").rgb());
    EXPECT_TRUE(posted.empty()); // opening sends nothing
    // In hex 10, 20 and 30 are 0A, 14 and 1E, so 0A141E is sent and the alpha of 128 is lost.
    dialog->setCurrentColor(QColor(10, 20, 30, 128));
    dialog->setCurrentColor(QColor(255, 0, 0));
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0] == BoardCommand(SetColor{QStringLiteral("0A141E")}));
    EXPECT_TRUE(posted[1] == BoardCommand(SetColor{QStringLiteral("FF0000")}));
    // Another element closes it, so its changes never reach the wrong element.
    select({element(QStringLiteral("t"), QStringLiteral("swatch"))}, 0);
    // The dialog may be deleted only once events run, so the test waits for the pointer to become
    // null.
    EXPECT_TRUE(waitFor([&] { return panel->colorDialog() == nullptr; }));
}

// The one test here with a canvas model running: a command goes from the field over the bridge to
// the model, and the model's new state comes back to the field the same way.
TEST_F(InspectorTest, TypingIntoANoteSendsEachKeystrokeAndTheCanvasKeepsOneUndoStep) {
    openBoard({QStringLiteral("a")});
    const QString id = store->boards().addElement(boardId, CanvasElementKind::note, 0, 0, 200, 120,
                                                  QStringLiteral("Hi"), {}, {});
    model->reload();
    // Selecting in the model publishes the note on the bridge, which is what makes the text field
    // show.
    model->selectElement(id);
    ASSERT_TRUE(shows(panel->textField()));
    EXPECT_EQ(panel->textField()->toPlainText(), QStringLiteral("Hi"));
    // Taken as a base because the stack may already hold steps; only the growth caused by typing
    // matters.
    const size_t undoBefore = model->undoStack().size();

    panel->textField()->setFocus();
    panel->textField()->moveCursor(QTextCursor::End);
    posted.clear();
    QTest::keyClicks(panel->textField(), QStringLiteral(" yo"));
    // Three keys, the space included, make three commands. Each carries the whole text so far and
    // the note's id, not just the key.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_TRUE(posted[0] == BoardCommand(SetText{id, QStringLiteral("Hi ")}));
    EXPECT_TRUE(posted[1] == BoardCommand(SetText{id, QStringLiteral("Hi y")}));
    EXPECT_TRUE(posted[2] == BoardCommand(SetText{id, QStringLiteral("Hi yo")}));
    // The canvas ran each: the catalog holds the text, the field kept its cursor, one undo step.
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {id}), QStringLiteral("Hi yo"));
    EXPECT_EQ(panel->textField()->toPlainText(), QStringLiteral("Hi yo"));
    // Five is the end of "Hi yo". If the text coming back from the canvas had been set into the
    // field again, the cursor would have jumped to the start.
    EXPECT_EQ(panel->textField()->textCursor().position(), 5);
    // The three changes share one step, which the single undo below relies on.
    EXPECT_EQ(model->undoStack().size(), undoBefore + 1);
    // The model clears a command once it has run it, so nothing is left to run again.
    EXPECT_FALSE(bridge().command().has_value());

    // One undo on the canvas takes the whole typing back; shown again, the field has the old text and
    // sends nothing for it.
    posted.clear();
    model->undo();
    EXPECT_EQ(text(QStringLiteral("SELECT text FROM canvasElement WHERE id = ?"), {id}), QStringLiteral("Hi"));
    // Selected again so that the note is published with its restored text, whatever the undo did
    // to the selection.
    model->selectElement(id);
    EXPECT_EQ(panel->textField()->toPlainText(), QStringLiteral("Hi"));
    // A republished text of the element being edited replaces the field's, again without an echo.
    ASSERT_TRUE(bridge().singleElement().has_value());
    CanvasElement changed = *bridge().singleElement();
    changed.text = QStringLiteral("Hello");
    // Same id, new text: the field has to take the text in without treating it as typing.
    bridge().setElementSelection(1, changed);
    EXPECT_EQ(panel->textField()->toPlainText(), QStringLiteral("Hello"));
    // Covers both the undo and the republished text. A command sent back here would overwrite the
    // canvas with what it had just published.
    EXPECT_TRUE(posted.empty());
}

} // namespace
} // namespace ostrel::test
