/*
 * Builds the tools panel of a board and keeps it in step with the board bridge and the library
 * store. User actions leave it as commands through post(), as direct writes of the bridge's zoom
 * or hand tool, or as a new canvas background. The controls do not set their own shown state:
 * change signals from the bridge and the store run the refresh methods, which read the current
 * values back into the widgets. build() has to run before any refresh, since the refreshes use its
 * widgets unchecked. refreshSelection() decides what shows, and the chips, the properties and the
 * background-removal check depend on its result.
 */
#include "canvas/BoardInspector.h"

#include "canvas/BoardInspectorControls.h"
#include "store/BoardBridge.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreAppearance.h"
#include "store/StoreBoards.h"
#include "ui/Icons.h"
#include "ui/PaletteInk.h"
#include "ui/Typeface.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using PanelLook = BoardToolButton::Look;

// The text is upper-cased once, here, so code that changes a caption later has to do the same.
// Plain text format keeps Qt from reading markup in it.
QLabel* panelCaption(const QString& text, double size, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    QFont font = Typeface::mono(size);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Passing the owner to the layout installs it there at once. The margins are zeroed because Qt
// would otherwise take them from the style.
QHBoxLayout* panelRow(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* panelColumn(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The smaller caption inside a section (above the background chips and the export buttons), set two
// points lower than the controls before it.
QWidget* smallCaptionBox(const QString& text, QWidget* parent, QLabel*& caption) {
    auto* box = new QWidget(parent);
    auto* column = panelColumn(box, 0);
    column->setContentsMargins(0, 2, 0, 0);
    // This label does not join captions_. The out parameter lets build() keep it, so that
    // applyPaletteToChildren() can colour it by name.
    caption = panelCaption(text, 9.5, box);
    column->addWidget(caption);
    return box;
}

// Menu titles show "&" as written, not as a mnemonic.
QString panelMenuText(QString title) {
    // Qt draws a doubled ampersand as a single one: "R&D" becomes "R&&D" and shows as "R&D", where
    // a lone "&" would vanish and underline the D.
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The panel keeps references to the store and its bridge, so both have to outlive it. Widgets come
// first, then the connections, then one run of the refreshes, because signals report only later
// changes and not the state at construction.
BoardInspector::BoardInspector(LibraryStore& store, QWidget* parent)
    : QScrollArea(parent), store_(store), bridge_(store.boards().bridge()) {
    setObjectName(QStringLiteral("boardInspector"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus); // Tab goes from control to control, with no stop on the panel itself
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    build();
    // The line is a child of the scroll area itself, not of the scrolled content, so it stays put
    // while the panel scrolls. Mouse events pass through it to what lies beneath.
    edge_ = new QWidget(this);
    edge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    edge_->setAutoFillBackground(true);
    edge_->raise();

    using B = BoardBridge;
    connect(&bridge_, &B::boardOpenChanged, this, &BoardInspector::refreshSelection);
    connect(&bridge_, &B::elementSelectionChanged, this, &BoardInspector::refreshSelection);
    // The card count feeds the same rules as the element count, so a change in either one
    // re-evaluates all sections.
    connect(&bridge_, &B::cardCountChanged, this, &BoardInspector::refreshSelection);
    connect(&bridge_, &B::selectedCardColorsChanged, this, &BoardInspector::refreshChips);
    connect(&bridge_, &B::zoomChanged, this, &BoardInspector::refreshZoom);
    connect(&bridge_, &B::handToolChanged, this, &BoardInspector::refreshTools);
    connect(&bridge_, &B::drawingChanged, this, &BoardInspector::refreshTools);
    connect(&store_, &LibraryStore::appearanceChanged, this, &BoardInspector::refreshBackground);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &BoardInspector::refreshAccess);
    // A changed selection asks only if the single selected item is a different one. The two
    // connections below pass true, because new assets or another library can change the answer for
    // the same item.
    connect(&store_, &LibraryStore::selectedIDsChanged, this, [this] { refreshRemovalAllowed(false); });
    connect(&store_, &LibraryStore::assetsChanged, this, [this] { refreshRemovalAllowed(true); });
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] { refreshRemovalAllowed(true); });
    // Folder changes only mark the menu as stale. It is rebuilt when next opened or read, so a run
    // of changes costs one rebuild.
    connect(&store_, &LibraryStore::foldersChanged, this, [this] { collectionMenuStale_ = true; });

    // Called directly, since setThemePalette() returns early for a palette equal to the default
    // one held from the start and would leave the children uncoloured.
    applyPaletteToChildren();
    refreshSelection();
    refreshZoom();
    refreshTools();
    refreshBackground();
    refreshAccess();
}

BoardInspector::~BoardInspector() {
    // The dialog is a child of the top-level window, not of this panel, so it would otherwise stay
    // open after the panel is gone.
    closeColorDialog();
}

// Returns the box and hands back its column through layout, with the caption already in it. The
// caption joins captions_, which is how it gets its colour on each palette change. captionOut is
// for a caller that changes the caption later, as the Image section does.
QWidget* BoardInspector::section(const QString& caption, QVBoxLayout*& layout, QLabel** captionOut) {
    auto* box = new QWidget(content_);
    layout = panelColumn(box, 8);
    QLabel* label = panelCaption(caption, 10, box);
    captions_.push_back(label);
    layout->addWidget(label);
    if (captionOut) *captionOut = label;
    return box;
}

// Creates every control once and in display order. Nothing is hidden or disabled here; the refresh
// methods do that after the constructor has called this.
void BoardInspector::build() {
    using namespace BoardCommands;
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("boardInspectorContent"));
    content_->setAutoFillBackground(true);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(18);

    // Makes a button whose click runs the given action. The panel is the context object of the
    // connection, so the action can no longer run once the panel is destroyed.
    auto button = [this](PanelLook look, const char* symbol, const QString& title, QWidget* parent,
                         std::function<void()> action) {
        auto* b = new BoardToolButton(look, QString::fromLatin1(symbol), title, parent);
        connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        return b;
    };
    // Wraps a command as a click action. The closure keeps its own copy and post() takes its
    // argument by value, so each click sends a fresh copy and the button can be used again.
    auto poster = [this](BoardCommand command) { return [this, command] { post(command); }; };

    // ---- The selection block: Align, Order, Actions, Image, Properties, then the divider. ----
    selectionBlock_ = new QWidget(content_);
    selectionBlock_->setObjectName(QStringLiteral("selectionBlock"));
    auto* block = panelColumn(selectionBlock_, 18);
    // Reused for all sections: each call of section() points it at the new column, so a widget
    // added through it lands in the section made last.
    QVBoxLayout* layout = nullptr;

    alignSection_ = section(QStringLiteral("Align"), layout);
    // section() parents its box to content_. The five selection sections move into
    // selectionBlock_, so that hiding or disabling the block reaches all of them.
    alignSection_->setParent(selectionBlock_);
    {
        auto* line = new QWidget(alignSection_);
        auto* h = panelRow(line, 0);
        const std::pair<const char*, AlignKind> aligns[] = {
            {"align.horizontal.left", AlignKind::left},  {"align.horizontal.center", AlignKind::hCenter},
            {"align.horizontal.right", AlignKind::right}, {"align.vertical.top", AlignKind::top},
            {"align.vertical.center", AlignKind::vCenter}, {"align.vertical.bottom", AlignKind::bottom}};
        // Places the six buttons as two groups of three. Buttons 1, 2, 4 and 5 get a fixed gap of
        // 6 before them; button 3 gets a spacer of at least 6 that takes the spare width, pushing
        // the vertical group to the right edge.
        for (int i = 0; i < 6; ++i) {
            if (i == 3)
                h->addSpacerItem(new QSpacerItem(6, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
            else if (i > 0)
                h->addSpacing(6);
            BoardToolButton* b =
                button(PanelLook::align, aligns[i].first, QString(), line, poster(Align{aligns[i].second}));
            b->setToolTip(QString());
            alignButtons_.push_back(b);
            h->addWidget(b);
        }
        layout->addWidget(line);
        // The distribute buttons have a column of their own because they can be hidden while the
        // align buttons above stay.
        distributeColumn_ = new QWidget(alignSection_);
        auto* v = panelColumn(distributeColumn_, 6);
        distributeH_ = button(PanelLook::smallLabeled, "arrow.left.and.right", QStringLiteral("Distribute Horizontally"),
                              distributeColumn_, poster(Distribute{true}));
        distributeV_ = button(PanelLook::smallLabeled, "arrow.up.and.down", QStringLiteral("Distribute Vertically"),
                              distributeColumn_, poster(Distribute{false}));
        v->addWidget(distributeH_);
        v->addWidget(distributeV_);
        layout->addWidget(distributeColumn_);
    }
    block->addWidget(alignSection_);

    orderSection_ = section(QStringLiteral("Order"), layout);
    orderSection_->setParent(selectionBlock_);
    {
        auto* line = new QWidget(orderSection_);
        auto* h = panelRow(line, 8);
        front_ = button(PanelLook::smallLabeled, "square.3.layers.3d.top.filled", QStringLiteral("Front"), line,
                        poster(BringToFront{}));
        back_ = button(PanelLook::smallLabeled, "square.3.layers.3d.bottom.filled", QStringLiteral("Back"), line,
                       poster(SendToBack{}));
        h->addWidget(front_, 1);
        h->addWidget(back_, 1);
        layout->addWidget(line);
    }
    block->addWidget(orderSection_);

    actionsSection_ = section(QStringLiteral("Actions"), layout);
    actionsSection_->setParent(selectionBlock_);
    duplicate_ = button(PanelLook::wide, "plus.square.on.square", QStringLiteral("Duplicate"), actionsSection_,
                        poster(Duplicate{}));
    remove_ = button(PanelLook::wide, "rectangle.badge.minus", QStringLiteral("Remove from Board"), actionsSection_,
                     poster(RemoveFromBoard{}));
    delete_ = button(PanelLook::wide, "trash", QStringLiteral("Delete from Library…"), actionsSection_,
                     poster(DeleteFromLibrary{}));
    layout->addWidget(duplicate_);
    layout->addWidget(remove_);
    layout->addWidget(delete_);
    block->addWidget(actionsSection_);

    imageSection_ = section(QStringLiteral("Image"), layout, &imageCaption_);
    imageSection_->setParent(selectionBlock_);
    {
        chipsRow_ = new QWidget(imageSection_);
        auto* h = panelRow(chipsRow_, 4);
        // The loop variable is a reference to the array slot, so the assignment fills chips_. All
        // chips are made up front; refreshChips() later only shows, hides and recolours them.
        for (ColorChip*& chip : chips_) {
            chip = new ColorChip(chipsRow_);
            h->addWidget(chip);
        }
        h->addStretch(1);
        layout->addWidget(chipsRow_);
        swatches_ = button(PanelLook::wide, "paintpalette", QStringLiteral("Add Swatches from Colors"), imageSection_,
                           poster(PaletteFromAsset{}));
        removeBackground_ = button(PanelLook::wide, "person.and.background.dotted", QStringLiteral("Remove Background"),
                                   imageSection_, poster(RemoveBackground{}));
        // Made without the button() helper because its click posts nothing: it opens the menu, and
        // the menu's entries post the command.
        addToCollection_ =
            new BoardToolButton(PanelLook::wide, QStringLiteral("folder.badge.plus"), QStringLiteral("Add to Collection"),
                                imageSection_);
        collectionMenu_ = new QMenu(addToCollection_);
        // aboutToShow arrives before the menu appears, so the user sees the current collections
        // even if they changed since the last opening.
        connect(collectionMenu_, &QMenu::aboutToShow, this, [this] {
            if (collectionMenuStale_) rebuildCollectionMenu();
        });
        addToCollection_->setMenu(collectionMenu_);
        // With InstantPopup a press opens the menu at once and the button's own action is not
        // triggered.
        addToCollection_->setPopupMode(QToolButton::InstantPopup);
        addToCollection_->setToolButtonStyle(Qt::ToolButtonTextOnly);
        layout->addWidget(swatches_);
        layout->addWidget(removeBackground_);
        layout->addWidget(addToCollection_);
    }
    block->addWidget(imageSection_);

    propertiesSection_ = section(QStringLiteral("Properties"), layout);
    propertiesSection_->setParent(selectionBlock_);
    {
        // The colour row and the text field are built once for all kinds of element.
        // refreshProperties() shows the ones that the selected element has.
        colorRow_ = new QWidget(propertiesSection_);
        auto* h = panelRow(colorRow_, 8);
        colorWord_ = new QLabel(QStringLiteral("Color"), colorRow_);
        colorWord_->setFont(Typeface::sans(12.5));
        colorWell_ = new ColorWell(colorRow_);
        connect(colorWell_, &QAbstractButton::clicked, this, &BoardInspector::openColorDialog);
        colorHex_ = new QLabel(colorRow_);
        colorHex_->setFont(Typeface::mono(10.5));
        colorHex_->setTextFormat(Qt::PlainText);
        h->addWidget(colorWord_);
        h->addStretch(1);
        h->addWidget(colorWell_);
        h->addWidget(colorHex_);
        layout->addWidget(colorRow_);
        textCaption_ = new QLabel(QStringLiteral("Text"), propertiesSection_);
        textCaption_->setFont(Typeface::sans(12.5));
        textField_ = new GrowingTextField(propertiesSection_);
        textField_->setAccessibleName(QStringLiteral("Text"));
        // Every change sends the whole text; the canvas applies it and republishes the element.
        connect(textField_, &QPlainTextEdit::textChanged, this, [this] {
            // An empty id means that no element is being edited, so there is nothing the text
            // could be sent to.
            if (propertiesElementId_.isEmpty()) return;
            post(BoardCommands::SetText{propertiesElementId_, textField_->toPlainText()});
        });
        layout->addWidget(textCaption_);
        layout->addWidget(textField_);
    }
    block->addWidget(propertiesSection_);
    stack->addWidget(selectionBlock_);

    divider_ = new QWidget(content_);
    divider_->setObjectName(QStringLiteral("selectionDivider"));
    // One pixel of line plus 2 above and 2 below makes 5. The column margins inside have to match
    // this sum.
    divider_->setFixedHeight(1 + 2 * 2);
    {
        auto* v = panelColumn(divider_, 0);
        v->setContentsMargins(0, 2, 0, 2);
        auto* line = new QWidget(divider_);
        // applyPaletteToChildren() finds the line by this name and uses the result unchecked, so
        // both places must keep the same string.
        line->setObjectName(QStringLiteral("dividerLine"));
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        v->addWidget(line);
    }
    stack->addWidget(divider_);

    // ---- Insert. ----
    insertSection_ = section(QStringLiteral("Insert"), layout);
    {
        using K = CanvasElementKind;
        // Table order is both the order on screen and the order of insertButtons_. A new kind
        // needs only a new row here.
        const std::tuple<const char*, const char*, K> inserts[] = {
            {"note.text", "Text Note", K::note},           {"paintpalette", "Color Swatch", K::swatch},
            {"link", "Link", K::link},                     {"checklist", "To-Do", K::todo},
            {"rectangle.dashed", "Group Frame", K::frame}, {"line.diagonal.arrow", "Connector", K::connector},
            {"square.on.square.dashed", "Sub-Board", K::subboard}};
        for (const auto& [symbol, title, kind] : inserts) {
            BoardToolButton* b = button(PanelLook::insert, symbol, QString::fromUtf8(title), insertSection_, poster(Add{kind}));
            insertButtons_.push_back(b);
            layout->addWidget(b);
        }
    }
    stack->addWidget(insertSection_);

    // ---- Templates. ----
    templatesSection_ = section(QStringLiteral("Templates"), layout);
    {
        // The second string is the label on the button; the third is the name sent in the command,
        // so a label can change without affecting what is applied.
        const std::tuple<const char*, const char*, const char*> templates[] = {
            {"square.grid.2x2", "Moodboard", "moodboard"},
            {"paintbrush.pointed", "Brand Board", "brand"},
            {"rectangle.split.2x1", "Comparison", "compare"}};
        for (const auto& [symbol, title, name] : templates) {
            BoardToolButton* b = button(PanelLook::wide, symbol, QString::fromUtf8(title), templatesSection_,
                                        poster(ApplyTemplate{QString::fromLatin1(name)}));
            templateButtons_.push_back(b);
            layout->addWidget(b);
        }
    }
    stack->addWidget(templatesSection_);

    // ---- View. ----
    viewSection_ = section(QStringLiteral("View"), layout);
    {
        auto* zoomRow = new QWidget(viewSection_);
        auto* h = panelRow(zoomRow, 8);
        // The two magnifiers are plain labels with no click action. Their pictures are set in
        // applyPaletteToChildren(), since they depend on the palette.
        zoomOut_ = new QLabel(zoomRow);
        zoomIn_ = new QLabel(zoomRow);
        zoomSlider_ = new QSlider(Qt::Horizontal, zoomRow);
        zoomSlider_->setObjectName(QStringLiteral("zoomSlider"));
        zoomSlider_->setAccessibleName(QStringLiteral("Zoom"));
        zoomSlider_->setRange(BoardInspectorRules::sliderMinimum, BoardInspectorRules::sliderMaximum);
        // Slider units are thousandths of the zoom factor: 10 is 0.01, one percentage point, and a
        // page step of 100 is ten points.
        zoomSlider_->setSingleStep(10);
        zoomSlider_->setPageStep(100);
        zoomSlider_->setFocusPolicy(Qt::TabFocus);
        // A slider value of 500 sets a zoom of 0.5. The percent text is not touched here; it
        // follows when the bridge reports zoomChanged.
        connect(zoomSlider_, &QSlider::valueChanged, this, [this](int value) { bridge_.setZoom(value / 1000.0); });
        zoomText_ = new QLabel(zoomRow);
        zoomText_->setFont(Typeface::mono(10.5));
        // A fixed width keeps the slider from changing length as the percentage gains or loses a
        // digit.
        zoomText_->setFixedWidth(38);
        zoomText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(zoomOut_);
        h->addWidget(zoomSlider_, 1);
        h->addWidget(zoomIn_);
        h->addWidget(zoomText_);
        layout->addWidget(zoomRow);

        auto* fitRow = new QWidget(viewSection_);
        auto* f = panelRow(fitRow, 8);
        fit_ = button(PanelLook::smallLabeled, "viewfinder", QStringLiteral("Fit to View"), fitRow, poster(Fit{}));
        // Zoom and hand tool are written straight to the bridge, so these clicks skip the
        // open-board check in post().
        actualSize_ = button(PanelLook::smallLabeled, "1.magnifyingglass", QStringLiteral("100%"), fitRow,
                             [this] { bridge_.setZoom(1.0); });
        f->addWidget(fit_, 1);
        f->addWidget(actualSize_, 1);
        layout->addWidget(fitRow);

        // The click reads the bridge's current state and asks for the opposite. The button lights
        // up only when handToolChanged leads to refreshTools().
        hand_ = button(PanelLook::toggle, "hand.draw", QStringLiteral("Hand tool — pan"), viewSection_,
                       [this] { bridge_.setHandTool(!bridge_.handTool()); });
        pen_ = button(PanelLook::toggle, "pencil.tip", QStringLiteral("Pen — draw freehand"), viewSection_,
                      poster(ToggleDraw{}));
        layout->addWidget(hand_);
        layout->addWidget(pen_);

        layout->addWidget(smallCaptionBox(QStringLiteral("BACKGROUND"), viewSection_, backgroundLabel_));
        backgroundRow_ = new QWidget(viewSection_);
        auto* b = panelRow(backgroundRow_, 8);
        // The order has to match the values table in refreshBackground(), which pairs chips and
        // values by index.
        const std::pair<const char*, const char*> chips[] = {{"Plain", "plain"}, {"Dots", "dots"}, {"Grid", "grid"}};
        for (int i = 0; i < 3; ++i) {
            const QString value = QString::fromLatin1(chips[i].second);
            backgrounds_[size_t(i)] = button(PanelLook::chip, "", QString::fromLatin1(chips[i].first), backgroundRow_,
                                             [this, value] { store_.appearance().setCanvasBackground(value); });
            b->addWidget(backgrounds_[size_t(i)], 1);
        }
        layout->addWidget(backgroundRow_);

        // Arrange and the exports share a container so that they show and hide together.
        // refreshAccess() disables only the arrange button in it, so exporting still works in
        // view-only mode.
        arrangeAndExport_ = new QWidget(viewSection_);
        auto* a = panelColumn(arrangeAndExport_, 8);
        arrange_ = button(PanelLook::wide, "square.grid.2x2", QStringLiteral("Arrange to Grid"), arrangeAndExport_,
                          poster(Arrange{}));
        a->addWidget(arrange_);
        a->addWidget(smallCaptionBox(QStringLiteral("EXPORT"), arrangeAndExport_, exportLabel_));
        auto* exportRow = new QWidget(arrangeAndExport_);
        auto* e = panelRow(exportRow, 8);
        png_ = button(PanelLook::smallLabeled, "photo", QStringLiteral("PNG"), exportRow, poster(ExportPNG{}));
        pdf_ = button(PanelLook::smallLabeled, "doc.richtext", QStringLiteral("PDF"), exportRow, poster(ExportPDF{}));
        e->addWidget(png_, 1);
        e->addWidget(pdf_, 1);
        a->addWidget(exportRow);
        layout->addWidget(arrangeAndExport_);
    }
    stack->addWidget(viewSection_);
    stack->addStretch(1);
    // Set last, because a scroll area expects the widget's layout to be in place already. From
    // here on the scroll area owns content_ and everything in it.
    setWidget(content_);
}

// The single way for commands to reach the bridge. With no board open the command is dropped
// silently, which also covers sources outside the panel's content, such as the colour dialog.
void BoardInspector::post(BoardCommand command) {
    if (!bridge_.boardOpen()) return;
    bridge_.post(std::move(command));
}

void BoardInspector::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The line is in no layout, so its height has to be set on each resize. Raising it keeps it
    // above the viewport.
    edge_->setGeometry(0, 0, 1, height());
    edge_->raise();
}

void BoardInspector::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    applyPaletteToChildren();
    refreshProperties(); // a frame without a colour shows the accent
}

// Pushes palette_ into every child that keeps its own colours. Buttons are found by type, so a new
// one is covered without further work; a new label has to be in captions_ or in the list below to
// be coloured.
void BoardInspector::applyPaletteToChildren() {
    auto fill = [](QWidget* widget, const QColor& color) {
        // Starts from the widget's own palette so that its other colour roles stay as they are.
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, color);
        p.setColor(QPalette::Base, color);
        widget->setPalette(p);
    };
    fill(this, palette_.ground);
    fill(viewport(), palette_.ground);
    viewport()->setAutoFillBackground(true);
    fill(content_, palette_.ground);
    if (edge_) fill(edge_, palette_.line);
    fill(divider_->findChild<QWidget*>(QStringLiteral("dividerLine")), palette_.line);
    // Every text of the panel outside its buttons is muted.
    for (QLabel* caption : captions_)
        setLabelInk(caption, palette_.muted);
    for (QLabel* label : {backgroundLabel_, exportLabel_, zoomText_, colorWord_, colorHex_, textCaption_})
        setLabelInk(label, palette_.muted);
    const qreal dpr = devicePixelRatioF();
    // A pixmap is fixed to the colour and pixel ratio it was drawn with, so both icons are drawn
    // anew on each pass.
    zoomOut_->setPixmap(Icons::pixmap(QStringLiteral("minus.magnifyingglass"), palette_.faint, 11, dpr));
    zoomIn_->setPixmap(Icons::pixmap(QStringLiteral("plus.magnifyingglass"), palette_.faint, 11, dpr));
    setSliderColors(zoomSlider_, palette_);
    for (BoardToolButton* b : content_->findChildren<BoardToolButton*>()) {
        b->setThemePalette(palette_);
        if (b == delete_) b->setTint(palette_.hard);
    }
    for (ColorChip* chip : chips_)
        chip->setThemePalette(palette_);
    colorWell_->setThemePalette(palette_);
    textField_->setThemePalette(palette_);
}

// Works out what should show from the open state and the two counts, and touches the section
// widgets only when that differs from the last result or on the first pass. shown_ is stored
// before the calls at the end, because all three read it.
void BoardInspector::refreshSelection() {
    const BoardInspectorRules::Shown next =
        BoardInspectorRules::shown(bridge_.boardOpen(), bridge_.elementCount(), bridge_.cardCount());
    const bool changed = !shownApplied_ || next != shown_;
    shown_ = next;
    shownApplied_ = true;
    if (changed) {
        content_->setVisible(shown_.content);
        selectionBlock_->setVisible(shown_.selectionBlock);
        divider_->setVisible(shown_.selectionBlock);
        alignSection_->setVisible(shown_.align);
        distributeColumn_->setVisible(shown_.distribute);
        duplicate_->setVisible(shown_.duplicate);
        remove_->setText(shown_.removeTitle);
        remove_->setAccessibleName(shown_.removeTitle);
        delete_->setVisible(shown_.deleteButton);
        delete_->setText(shown_.deleteTitle);
        delete_->setAccessibleName(shown_.deleteTitle);
        imageSection_->setVisible(shown_.image);
        // Upper-cased again here, since panelCaption() did so only for the first text.
        imageCaption_->setText(shown_.imageCaption.toUpper());
        removeBackground_->setVisible(shown_.removeBackground);
        propertiesSection_->setVisible(shown_.properties);
        templatesSection_->setVisible(shown_.templates);
        arrangeAndExport_->setVisible(shown_.arrangeAndExport);
        remove_->update();
        delete_->update();
    }
    // These run even when nothing above changed: going from one selected card to another can leave
    // shown_ equal while the colours, the edited element and the item to check are all different.
    refreshChips();
    refreshProperties();
    refreshRemovalAllowed(false);
}

// Fills the chips from the left and hides the rest. Three colours show chips 0 to 2 and hide 3 to
// 7; colours beyond the eighth are ignored. With no colours or no Image section the whole row is
// hidden.
void BoardInspector::refreshChips() {
    const QStringList& colors = bridge_.selectedCardColors();
    const bool any = shown_.image && !colors.isEmpty();
    chipsRow_->setVisible(any);
    if (!any) return;
    for (size_t i = 0; i < chips_.size(); ++i) {
        const bool has = qsizetype(i) < colors.size();
        chips_[i]->setVisible(has);
        if (has) chips_[i]->setHex(colors[qsizetype(i)]);
    }
}

// Loads the single selected element into the Properties controls. propertiesElementId_ holds the
// element loaded before until the last line, so the comparisons in between can tell a new element
// from an update of the same one.
void BoardInspector::refreshProperties() {
    const std::optional<CanvasElement>& single = bridge_.singleElement();
    if (!shown_.properties || !single) {
        // Clearing the id stops the text field from posting and the colour well from opening a
        // dialog until another element is loaded.
        if (!propertiesElementId_.isEmpty()) closeColorDialog();
        propertiesElementId_.clear();
        return;
    }
    const CanvasElement& element = *single;
    const BoardInspectorRules::Properties props = BoardInspectorRules::properties(element, palette_.accent);
    // SetColor carries a colour but no element id, so a dialog left open from the previous element
    // would recolour the new one.
    if (element.id != propertiesElementId_) closeColorDialog();
    colorRow_->setVisible(props.colorRow);
    if (props.colorRow) {
        colorWell_->setColor(colorFromHex(props.shownHex));
        colorHex_->setText(QLatin1Char('#') + props.shownHex);
    }
    textCaption_->setVisible(props.textField);
    textField_->setVisible(props.textField);
    if (props.textField) {
        textCaption_->setText(props.textCaption);
        textField_->setPlaceholderText(props.placeholder);
        // The field follows the republished text without sending it back and without moving the
        // cursor while what is shown is already that text.
        if (element.id != propertiesElementId_ || textField_->toPlainText() != element.text) {
            // propertiesElementId_ may still name the previous element at this point. An unblocked
            // textChanged would post the new element's text to that one.
            const QSignalBlocker quiet(textField_);
            const int cursor = textField_->textCursor().position();
            textField_->setPlainText(element.text);
            if (element.id == propertiesElementId_) {
                QTextCursor moved = textField_->textCursor();
                // setPlainText() puts the cursor at the start, so for the same element its old
                // place is restored, limited to the new length: position 12 in a text now 8 long
                // becomes 8. A newly selected element keeps the cursor at the start.
                moved.setPosition(std::min(cursor, int(element.text.size())));
                textField_->setTextCursor(moved);
            }
        }
    }
    propertiesElementId_ = element.id;
}

void BoardInspector::refreshZoom() {
    const double zoom = bridge_.zoom();
    {
        // Following the bridge is not a change of the user's: nothing is written back.
        const QSignalBlocker quiet(zoomSlider_);
        // The slider holds only whole steps within its range, so a write-back could replace an
        // exact zoom such as 0.6667 with a rounded one.
        zoomSlider_->setValue(BoardInspectorRules::sliderValue(zoom));
    }
    zoomText_->setText(BoardInspectorRules::zoomPercent(zoom));
}

// Takes both toggles from the bridge, so they are also right when a tool is switched on or off
// from outside the panel. The pen's title doubles as its accessible name and the two change
// together.
void BoardInspector::refreshTools() {
    hand_->setOn(bridge_.handTool());
    const bool drawing = bridge_.drawing();
    pen_->setOn(drawing);
    const QString title = drawing ? QStringLiteral("Drawing — click to stop") : QStringLiteral("Pen — draw freehand");
    pen_->setText(title);
    pen_->setAccessibleName(title);
}

void BoardInspector::refreshBackground() {
    // Plain equality: a stored value that is none of the three selects no chip.
    static const char* const values[] = {"plain", "dots", "grid"};
    const QString& background = store_.canvasBackground();
    for (size_t i = 0; i < backgrounds_.size(); ++i)
        backgrounds_[i]->setOn(background == QLatin1String(values[i]));
}

// Disabling a container disables its children but keeps their own settings. A "Remove Background"
// button switched off by its check therefore stays off when the block is enabled again, and
// enabling it inside a disabled block has no effect until the block is enabled.
void BoardInspector::refreshAccess() {
    const bool writable = !store_.viewOnlyReason();
    // While view-only only the view controls that change nothing stored stay usable: zoom, fit, 100 %,
    // the hand tool and the exports.
    selectionBlock_->setEnabled(writable);
    insertSection_->setEnabled(writable);
    templatesSection_->setEnabled(writable);
    pen_->setEnabled(writable);
    backgroundRow_->setEnabled(writable);
    arrange_->setEnabled(writable);
    // The dialog is a separate window that disabling the block does not reach, so it has to be
    // closed.
    if (!writable) closeColorDialog();
}

// Decides whether "Remove Background" is enabled. For an item already asked about, neither branch
// runs and the last answer in removalAllowed_ is applied again.
void BoardInspector::refreshRemovalAllowed(bool askAgain) {
    // Asked only while the button shows and the store's selection is one item; otherwise it stays
    // enabled. The same item is not asked again until the items change.
    const QSet<QString>& ids = store_.selectedIDs();
    std::optional<QString> subject;
    if (shown_.removeBackground && ids.size() == 1) subject = *ids.begin();
    if (!subject) {
        removalAskedFor_.reset();
        // Raising the generation makes an answer still on its way count as outdated, so it cannot
        // disable the button after the selection has moved on.
        ++removalGeneration_;
        removalAllowed_ = true;
    } else if (askAgain || removalAskedFor_ != subject) {
        removalAskedFor_ = subject;
        // Each question gets its own number. If item A is asked as 4 and item B as 5, a late
        // answer for A finds 5 stored and is dropped.
        const int generation = ++removalGeneration_;
        // The button stays enabled while the answer is pending. This is set before the call, so
        // that an answer given during the call is not overwritten.
        removalAllowed_ = true;
        // The answer may arrive after the panel is destroyed. The QPointer is null by then, and
        // the callback returns before touching any member.
        QPointer<BoardInspector> self(this);
        store_.boards().probeCanRemoveBackground(
            *subject,
            [self, generation](bool allowed) {
                if (!self || self->removalGeneration_ != generation) return;
                self->removalAllowed_ = allowed;
                self->removeBackground_->setEnabled(allowed);
            },
            probeBoundMs_);
    }
    removeBackground_->setEnabled(removalAllowed_);
}

// Brings the menu up to date for callers that read it without opening it, when aboutToShow has not
// run.
QMenu* BoardInspector::collectionMenu() {
    if (collectionMenuStale_) rebuildCollectionMenu();
    return collectionMenu_;
}

void BoardInspector::rebuildCollectionMenu() {
    collectionMenuStale_ = false;
    // Clearing deletes the old entries that the menu owns, and their connections go with them.
    collectionMenu_->clear();
    const QHash<QString, QString>& labels = store_.collections().pickerLabels();
    for (const Folder& folder : store_.collections().foldersForPicker()) {
        const QString id = folder.id;
        // A folder with no picker label falls back to its own name.
        QAction* entry = collectionMenu_->addAction(panelMenuText(labels.value(id, folder.name)));
        entry->setData(id);
        // The id is captured by value because the folder in the loop need not outlive this method,
        // while the entry stays until the next rebuild.
        connect(entry, &QAction::triggered, this, [this, id] { post(BoardCommands::AddToCollection{id}); });
    }
}

// Opens the picker for the loaded element, or brings an open one to the front with the well's
// current colour. Does nothing without an element or in view-only mode.
void BoardInspector::openColorDialog() {
    if (propertiesElementId_.isEmpty() || store_.viewOnlyReason()) return;
    if (!colorDialog_) {
        colorDialog_ = new QColorDialog(window());
        // Closing the dialog deletes it and the QPointer then turns null, so a later click builds
        // a new one.
        colorDialog_->setAttribute(Qt::WA_DeleteOnClose);
        colorDialog_->setWindowTitle(QStringLiteral("Colors"));
        // Without buttons there is no accept or cancel step: each pick is posted as it is made.
        colorDialog_->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons |
                                 QColorDialog::DontUseNativeDialog);
        colorDialog_->setWindowModality(Qt::NonModal);
        // Only red, green and blue reach the board; the opacity control changes nothing stored.
        connect(colorDialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
            if (!shown_.properties) return;
            // The picker reports one pick more than once, and a change of opacity alone changes nothing.
            QString hex = hexString(color);
            if (hex == sentHex_) return;
            sentHex_ = hex;
            post(BoardCommands::SetColor{std::move(hex)});
        });
    }
    {
        // Loading the starting colour is not a pick, so the dialog's signal is blocked and nothing
        // is posted for it.
        const QSignalBlocker quiet(colorDialog_.data());
        colorDialog_->setCurrentColor(colorWell_->color());
    }
    // Taking the opening colour as already sent means that a change of opacity alone, which leaves
    // the hex the same, posts nothing even as the first action.
    sentHex_ = hexString(colorWell_->color());
    colorDialog_->show();
    colorDialog_->raise();
    colorDialog_->activateWindow();
}

// Does nothing when no dialog exists, so callers need not check first.
void BoardInspector::closeColorDialog() {
    if (colorDialog_) colorDialog_->close();
}

} // namespace ostrel
