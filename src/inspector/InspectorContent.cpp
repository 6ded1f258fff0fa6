/*
 * Builds the scrolling detail panel for one library item and keeps it in step with the store.
 * Typed text goes from the fields into state_, and syncTextFields copies state_ back into the
 * fields after a submit, a commit, a snippet or an outside change. Store signals arrive in
 * assetsChanged, which replaces current_ and rebuilds the data rows at once but leaves catalog
 * reads to a zero-delay timer. ownWrites_ marks changes that come from this panel's own text, so
 * that they don't cause such reads. If the item isn't found at construction, nothing is built or
 * connected, and the pointers to the fields must be checked before use.
 */
#include "inspector/InspectorContent.h"

#include "inspector/ColorDots.h"
#include "inspector/InspectorRows.h"
#include "inspector/InspectorStyle.h"
#include "inspector/LineageField.h"
#include "inspector/MembershipFields.h"
#include "inspector/PromptLibrary.h"
#include "platform/Notifications.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreItemEdits.h"
#include "store/StoreMemberships.h"
#include "ui/Fmt.h"
#include "ui/SectionLabel.h"
#include "ui/StarRating.h"
#include "ui/ThumbView.h"
#include "ui/Typeface.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// A holder keeps a row's fixed place in the column while refill swaps what is inside it, so
// optional rows come back in the same position.
QWidget* holder(QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return widget;
}

// Replaces what a holder shows. The old widgets are deleted after the current event: one of them may
// be handling it. The new content shows at once: a layout adding a child to a visible widget shows it
// only after the pending layout pass, which would first lay the panel out without the row, shorten it,
// pull a panel scrolled to its end up by the row's height and leave it there when the row comes back.
void refill(QWidget* holderWidget, QWidget* content) {
    QLayout* layout = holderWidget->layout();
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // Hiding the widget first keeps it off the screen until its deferred deletion.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!content) return;
    layout->addWidget(content);
    content->setVisible(true);
}

QPlainTextEdit* boxedEditor(const QFont& font, const Palette& palette, int height, QWidget* box) {
    auto* editor = new QPlainTextEdit(box);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFixedHeight(height);
    // Tab leaves the field instead of typing a tab character, so the keyboard can pass through the
    // notes and the prompt.
    editor->setTabChangesFocus(true);
    InspectorStyle::styleTextField(editor, palette);
    editor->viewport()->setAutoFillBackground(false);
    return editor;
}

} // namespace

namespace {

// The focusable widgets under a layout item in layout order (rows top to bottom, then left to right).
void collectFocusable(QLayoutItem* item, QList<QWidget*>& out);

// Tests isHidden rather than isVisible because the chain is also built before the panel is on
// screen, when no widget in it is visible yet. A hidden widget drops out with everything under it.
void collectFocusable(QWidget* widget, QList<QWidget*>& out) {
    if (widget->isHidden()) return;
    // The mask picks policies that contain the tab bit: StrongFocus (11) shares it with TabFocus
    // (1), ClickFocus (2) does not. A widget with a focus proxy is left out because focus given to
    // it lands on the proxy.
    if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) out.append(widget);
    if (auto* scroll = qobject_cast<QScrollArea*>(widget); scroll && scroll->widget()) {
        collectFocusable(scroll->widget(), out);
    } else if (QLayout* layout = widget->layout()) {
        for (int i = 0; i < layout->count(); ++i)
            collectFocusable(layout->itemAt(i), out);
    } else {
        // Without a layout there is no visual order to follow, so the children are taken in the
        // order the parent holds them.
        for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            collectFocusable(child, out);
    }
}

// Spacers are neither widget nor layout and add nothing to the list.
void collectFocusable(QLayoutItem* item, QList<QWidget*>& out) {
    if (QWidget* widget = item->widget())
        collectFocusable(widget, out);
    else if (QLayout* layout = item->layout())
        for (int i = 0; i < layout->count(); ++i)
            collectFocusable(layout->itemAt(i), out);
}

} // namespace

// Runs a write to state_ with ownWrites_ raised, so that an assetsChanged signal delivered during
// the call can be told from a change made elsewhere. It is a counter, so a nested write doesn't
// end the outer one's mark.
template <class F> void InspectorContent::ownWrite(F&& write) {
    ++ownWrites_;
    write();
    --ownWrites_;
}

InspectorContent::InspectorContent(LibraryStore& store, QString assetID, const Palette& palette,
                                   UrlOpener opener, QWidget* parent)
    : QScrollArea(parent), store_(store), palette_(palette), opener_(std::move(opener)),
      state_(store, std::move(assetID)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    // Both timers gather bursts: starting a running single-shot timer only restarts it, so three
    // signals within one event lead to one check after that event.
    catalogCheck_ = new QTimer(this);
    catalogCheck_->setSingleShot(true);
    catalogCheck_->setInterval(0);
    connect(catalogCheck_, &QTimer::timeout, this, &InspectorContent::catalogCheck);
    membershipCheck_ = new QTimer(this);
    membershipCheck_->setSingleShot(true);
    membershipCheck_->setInterval(0);
    connect(membershipCheck_, &QTimer::timeout, this, [this] {
        if (!collections_) return;
        ++membershipReads_;
        collections_->refresh();
    });

    // The id was moved into state_ by the initialiser list, so it must be read from there and no
    // longer from the parameter.
    current_ = store_.assetByID(state_.assetID());
    if (!current_) return; // an empty view, without the text handlers
    // The order matters: state_ needs its texts before the fields are filled from it, and the
    // fields must exist before the store signals below are connected, because their slots use them
    // without a null check.
    state_.load();
    build(*current_);
    syncTextFields();

    connect(&store_, &LibraryStore::assetsChanged, this, &InspectorContent::assetsChanged);
    connect(&store_, &LibraryStore::tagsChanged, this, [this] { tags_->refresh(); });
    // Folder and folder count changes share one timer, so an action that emits both signals
    // refreshes the collections field once.
    connect(&store_, &LibraryStore::folderCountsChanged, membershipCheck_, qOverload<>(&QTimer::start));
    connect(&store_, &LibraryStore::foldersChanged, membershipCheck_, qOverload<>(&QTimer::start));
    connect(&store_, &LibraryStore::selectionChanged, this, &InspectorContent::updateRemoveButton);
    // Fires while the old library is still open, before a switch or at quit.
    connect(&Notifications::instance(), &Notifications::commitPendingEdits, this,
            &InspectorContent::commitAndDropUndo);
}

InspectorContent::~InspectorContent() {
    if (popup_) popup_->deleteLater();
}

// Runs once, from the constructor. The order in which rows join column_ is both their order on
// screen and, through fixTabOrder, the order in which Tab visits them.
void InspectorContent::build(const Asset& item) {
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(18, 18, 18, 18);
    column_->setSpacing(18);
    const QString root = store_.libraryRoot();

    // 1. Preview.
    auto* preview = new InspectorStyle::Box(palette_.surface, palette_.line, 10, page);
    preview->setFixedHeight(190);
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(8, 8, 8, 8);
    auto* thumb = new ThumbView(InspectorStyle::thumbnailPath(root, item.id), ThumbContentMode::fit,
                                item.contentHash.hex(), preview);
    thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
    previewLayout->addWidget(thumb);
    column_->addWidget(preview);

    // 2. Name.
    name_ = new QLineEdit(page);
    name_->setFrame(false);
    name_->setPlaceholderText(QStringLiteral("Name"));
    name_->setFont(InspectorStyle::display(16, QFont::Bold));
    name_->setAccessibleName(QStringLiteral("Name"));
    InspectorStyle::styleTextField(name_, palette_);
    InspectorStyle::showStartUnlessFocused(name_);
    // textEdited reports typing but not setText, so filling the field from state_ doesn't come
    // back as an edit. Typing only updates state_; the submit waits for Return or for
    // commitPendingNameAndSource.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setName(text); });
    connect(name_, &QLineEdit::returnPressed, this, [this] {
        ownWrite([&] { state_.submitName(); });
        syncTextFields();
    });
    column_->addWidget(name_);

    // 3–5. Metadata, colours, camera.
    metaHolder_ = holder(page);
    column_->addWidget(metaHolder_);
    colorsRow_ = holder(page);
    column_->addWidget(colorsRow_);
    cameraRow_ = holder(page);
    column_->addWidget(cameraRow_);

    // 6. Rating.
    LibraryStore* store = &store_;
    // The handlers below keep a copy of the id because `item` refers to the object held by
    // current_, which is replaced when the item changes.
    const QString id = item.id;
    stars_ = new StarRating(
        int(item.rating), [store, id](int value) { store->itemEdits().setRating(id, value); }, page);
    stars_->setThemePalette(palette_);
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Rating"), stars_, palette_, page));

    // 7. Collections.
    collections_ = new CollectionsField(store_, id, palette_, page);
    // Creating the field counts as the first read, so the counter is 1 after the build and 2 after
    // the first timed refresh.
    ++membershipReads_;
    column_->addWidget(
        InspectorStyle::captioned(QStringLiteral("Collections"), collections_, palette_, page));

    // 8. Source address.
    auto* sourceBox = InspectorStyle::surfaceBox(palette_, QMargins(10, 7, 10, 7), page);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(6);
    sourceRow->addWidget(InspectorStyle::symbolLabel(QStringLiteral("link"), palette_.faint, 10, sourceBox));
    source_ = new QLineEdit(sourceBox);
    source_->setFrame(false);
    source_->setPlaceholderText(QStringLiteral("—"));
    source_->setFont(InspectorStyle::mono(11));
    source_->setAccessibleName(QStringLiteral("Source URL"));
    InspectorStyle::styleTextField(source_, palette_);
    InspectorStyle::showStartUnlessFocused(source_);
    sourceRow->addWidget(source_, 1);
    openSource_ = InspectorStyle::plainButton({}, QStringLiteral("arrow.up.right.square"), palette_.accent,
                                              font(), 13, sourceBox);
    openSource_->setAccessibleName(QStringLiteral("Open Source URL"));
    sourceRow->addWidget(openSource_);
    static_cast<QVBoxLayout*>(sourceBox->layout())->addLayout(sourceRow);
    connect(source_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.setSource(text);
        updateOpenButton();
    });
    connect(source_, &QLineEdit::returnPressed, this, [this] {
        ownWrite([&] { state_.submitSource(); });
        syncTextFields();
    });
    connect(openSource_, &QToolButton::clicked, this, [this] {
        // Only http, https and mailto leave the application; other schemes and bare words do nothing.
        const QUrl url(state_.source(), QUrl::TolerantMode);
        if (isExternalUrlAllowed(url) && opener_) opener_(url);
    });
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Source URL"), sourceBox, palette_, page));

    // 9. Tags.
    tags_ = new TagsEditor(store_, id, palette_, page);
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Tags"), tags_, palette_, page));

    // 10. Notes.
    auto* notesBox = InspectorStyle::surfaceBox(palette_, QMargins(6, 6, 6, 6), page);
    notes_ = boxedEditor(InspectorStyle::sans(12.5), palette_, 84, notesBox);
    notes_->setAccessibleName(QStringLiteral("Notes"));
    notesBox->layout()->addWidget(notes_);
    notes_->installEventFilter(this);
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = notes_->toPlainText();
        // textChanged also fires when the text is set by code, so only a text that differs from
        // state_ is passed on. Unlike the name and the source, notes and prompt go through an own
        // write on each change, without waiting for Return.
        if (text != state_.notes()) ownWrite([&] { state_.editNotes(text); });
    });
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Notes"), notesBox, palette_, page));

    // 11. Prompt and its tools.
    auto* promptColumn = new QWidget(page);
    auto* promptLayout = new QVBoxLayout(promptColumn);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    promptLayout->setSpacing(5);
    auto* promptBox = InspectorStyle::surfaceBox(palette_, QMargins(6, 6, 6, 6), promptColumn);
    prompt_ = boxedEditor(InspectorStyle::sans(11.5), palette_, 58, promptBox);
    prompt_->setAccessibleName(QStringLiteral("Prompt"));
    promptBox->layout()->addWidget(prompt_);
    prompt_->installEventFilter(this);
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = prompt_->toPlainText();
        if (text != state_.prompt()) ownWrite([&] { state_.editPrompt(text); });
        updatePromptTools();
    });
    promptLayout->addWidget(promptBox);
    auto* tools = new QHBoxLayout;
    tools->setSpacing(12);
    const QFont toolFont = InspectorStyle::sans(11);
    snippets_ = InspectorStyle::plainButton(QStringLiteral("Snippets"), QStringLiteral("books.vertical"),
                                            palette_.accent, toolFont, 11, promptColumn);
    saveSnippet_ =
        InspectorStyle::plainButton(QStringLiteral("Save Snippet"), QStringLiteral("plus.square.on.square"),
                                    palette_.accent, toolFont, 11, promptColumn);
    copyPrompt_ = InspectorStyle::plainButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"),
                                              palette_.accent, toolFont, 11, promptColumn);
    tools->addWidget(snippets_);
    tools->addWidget(saveSnippet_);
    tools->addStretch(1);
    tools->addWidget(copyPrompt_);
    promptLayout->addLayout(tools);
    connect(snippets_, &QToolButton::clicked, this, &InspectorContent::showPromptLibrary);
    connect(saveSnippet_, &QToolButton::clicked, this, [this] { store_.itemEdits().addSnippet(state_.prompt()); });
    connect(copyPrompt_, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(state_.prompt());
        store_.showToast(QStringLiteral("Prompt copied"));
    });
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Prompt"), promptColumn, palette_, page));

    // 12–13. Negative prompt, generation.
    negativeRow_ = holder(page);
    column_->addWidget(negativeRow_);
    generationRow_ = holder(page);
    column_->addWidget(generationRow_);

    // 14. Variations.
    lineage_ = new LineageField(store_, palette_, page);
    lineage_->refresh(item);
    ++lineageReads_;
    column_->addWidget(InspectorStyle::captioned(QStringLiteral("Variations"), lineage_, palette_, page));

    // 15–16. Divider and actions.
    column_->addWidget(InspectorStyle::divider(palette_.line, page));
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    removeFromCollection_ = InspectorStyle::plainButton(QStringLiteral("Remove from Collection"),
                                                        QStringLiteral("rectangle.badge.minus"),
                                                        palette_.muted, InspectorStyle::sans(12.5), 12, page);
    connect(removeFromCollection_, &QToolButton::clicked, this,
            [store, id] { store->memberships().removeFromCurrentCollection({id}, false); });
    delete_ = InspectorStyle::plainButton(QStringLiteral("Delete from Library…"), QStringLiteral("trash"),
                                          palette_.hard, InspectorStyle::sans(12.5), 12, page);
    connect(delete_, &QToolButton::clicked, this, [store, id] { store->deletion().requestDeleteFromLibrary({id}); });
    actions->addWidget(removeFromCollection_, 0, Qt::AlignLeft);
    actions->addWidget(delete_, 0, Qt::AlignLeft);
    column_->addLayout(actions);
    column_->addStretch(1);

    setWidget(page);
    page->setAutoFillBackground(false); // setWidget turns it on; the panel paints the ground
    // Must come after all rows are created: it fills the holders, sets the stars and walks the
    // whole column to order the focus chain.
    refreshItemRows(item);
    updateRemoveButton();
    // These two fields can rebuild their contents without refreshItemRows, so each refresh has to
    // put the tab order right again.
    connect(tags_, &TagsEditor::refreshed, this, &InspectorContent::fixTabOrder);
    connect(collections_, &CollectionsField::refreshed, this, &InspectorContent::fixTabOrder);
}

// Rebuilds the rows that depend on the item's data; the editable texts are left to syncTextFields.
// A holder without content is hidden as well as emptied, because a visible empty widget still
// takes part in the column's spacing: its neighbours would stand 36 pixels apart instead of 18.
void InspectorContent::refreshItemRows(const Asset& item) {
    // The JSON texts are parsed once per text, not once per redraw: a large or deeply nested value costs
    // its parse once.
    if (item.genParams != parsedGenParams_) {
        // The source text is stored together with its parsed pairs, so the two must be updated
        // together or a later comparison would keep stale pairs.
        parsedGenParams_ = item.genParams;
        genPairs_ = item.genPairs();
    }
    if (item.exif != parsedExif_) {
        parsedExif_ = item.exif;
        exifPairs_ = item.exifPairs();
    }

    refill(metaHolder_, InspectorRows::grid(InspectorRows::metaRows(item), palette_));

    const std::vector<QString> colours = item.colorList();
    colorsRow_->setVisible(!colours.empty());
    if (!colours.empty()) {
        QStringList hexes;
        for (const QString& hex : colours)
            hexes << hex;
        LibraryStore* store = &store_;
        auto* dots = new ColorDots(hexes, [store](const QString& hex) {
            // Starts from a copy of the active filter and replaces only the colour, so the other
            // criteria stay in force when a dot is clicked.
            AssetFilter filter = store->activeFilter();
            filter.color = hex;
            store->setActiveFilter(filter);
        });
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(dots);
        rowLayout->addStretch(1);
        refill(colorsRow_, InspectorStyle::captioned(QStringLiteral("Colors"), row, palette_));
    } else {
        refill(colorsRow_, nullptr);
    }

    cameraRow_->setVisible(!exifPairs_.empty());
    refill(cameraRow_, exifPairs_.empty()
                           ? nullptr
                           : InspectorStyle::captioned(QStringLiteral("Camera"),
                                                       InspectorRows::grid(exifPairs_, palette_), palette_));

    stars_->setValue(int(item.rating));

    negativeRow_->setVisible(!item.negPrompt.isEmpty());
    if (!item.negPrompt.isEmpty()) {
        auto* box = InspectorStyle::surfaceBox(palette_, QMargins(8, 8, 8, 8));
        auto* text =
            InspectorStyle::plainLabel(item.negPrompt, InspectorStyle::sans(11.5), palette_.muted, box);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box->layout()->addWidget(text);
        refill(negativeRow_, InspectorStyle::captioned(QStringLiteral("Negative prompt"), box, palette_));
    } else {
        refill(negativeRow_, nullptr);
    }

    // One of the three is enough: an item with no tool and no model but a single parameter pair
    // still gets the section.
    const bool generation = !item.genTool.isEmpty() || !item.genModel.isEmpty() || !genPairs_.empty();
    generationRow_->setVisible(generation);
    refill(generationRow_,
           generation ? InspectorStyle::captioned(
                            QStringLiteral("Generation"),
                            InspectorRows::grid(InspectorRows::genRows(item, genPairs_), palette_), palette_)
                      : nullptr);
    fixTabOrder();
}

// Makes the focus chain follow the column from top to bottom. It has to run after each change that
// creates focusable widgets. In an empty view column_ is null and there is nothing to order.
void InspectorContent::fixTabOrder() {
    // Rows rebuilt after the first build would otherwise join the end of the focus chain.
    if (!column_) return;
    QList<QWidget*> chain;
    for (int i = 0; i < column_->count(); ++i)
        collectFocusable(column_->itemAt(i), chain);
    // Each call places the second widget directly after the first, so the pairs must be linked
    // front to back: for A, B, C first A to B, then B to C. A chain of fewer than two widgets
    // needs no call.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Copies state_ into the fields, never the other way. A field that already shows the right text is
// left alone, since setting it again would move the cursor and clear its undo history in the
// middle of typing.
void InspectorContent::syncTextFields() {
    const auto setLine = [](QLineEdit* field, const QString& text) {
        if (field->text() == text) return;
        const QSignalBlocker block(field);
        field->setText(text);
        InspectorStyle::showStartUnlessFocused(field);
    };
    const auto setEditor = [](QPlainTextEdit* editor, const QString& text) {
        if (editor->toPlainText() == text) return;
        // Without the block, textChanged would run the edit handler for a text that came from
        // state_ in the first place.
        const QSignalBlocker block(editor);
        editor->setPlainText(text);
        editor->moveCursor(QTextCursor::End);
    };
    setLine(name_, state_.name());
    setLine(source_, state_.source());
    setEditor(notes_, state_.notes());
    setEditor(prompt_, state_.prompt());
    // The blocked signals also skip the handlers that update these buttons, so both updates are
    // made here explicitly.
    updateOpenButton();
    updatePromptTools();
}

void InspectorContent::updatePromptTools() {
    // A prompt of spaces counts as not empty: the plain character count decides.
    const bool hasPrompt = !state_.prompt().isEmpty();
    saveSnippet_->setVisible(hasPrompt);
    copyPrompt_->setVisible(hasPrompt);
}

// Visibility only asks whether the text parses as an address; which schemes may be opened is
// decided when the button is clicked. An empty text hides the button.
void InspectorContent::updateOpenButton() {
    const QString& text = state_.source();
    openSource_->setVisible(!text.isEmpty() && QUrl(text, QUrl::TolerantMode).isValid());
}

// Needs both a folder as the current selection and the item among the loaded ones. An item known
// only from the catalog therefore doesn't offer removal, even while a folder is selected.
void InspectorContent::updateRemoveButton() {
    if (!removeFromCollection_) return;
    const auto& source = store_.selection();
    const bool inCollection = source && source->kind == Sel::Kind::folder;
    // The loaded items are those of the collection shown (nested collections included): an O(1) lookup.
    removeFromCollection_->setVisible(inCollection && store_.loadedAsset(state_.assetID()) != nullptr);
}

// Handles both this panel's writes and changes from elsewhere. What is already loaded is applied
// at once; whatever needs the catalog is only marked and left to catalogCheck.
void InspectorContent::assetsChanged() {
    const AssetPtr now = store_.loadedAsset(state_.assetID());
    // Compares pointers, not contents: a different object for the same id is treated as a new
    // version, which keeps the common case of an unrelated change cheap.
    if (now && now != current_) {
        // Holds the previous version after current_ moves on, because state_ needs both versions
        // to follow the change and the parent ids are compared below.
        const AssetPtr before = current_;
        current_ = now;
        state_.follow(*before, *now);
        syncTextFields();
        refreshItemRows(*now);
        if (before->parentId != now->parentId) lineageDirty_ = true;
    }
    // Another item's change may give this one a child or take one away; this view's own text writes
    // cannot, and reading the catalog on each keystroke would be waste.
    if (!ownWrites_) lineageDirty_ = true;
    updateRemoveButton();
    // Typing in the notes of a loaded item ends here without a timer: ownWrites_ is 1, and
    // lineageDirty_ stays false unless it was already set or the parent changed. A change from
    // elsewhere sets the flag and so starts the check.
    if (lineageDirty_ || (!now && !ownWrites_)) scheduleCatalogCheck();
}

void InspectorContent::scheduleCatalogCheck() {
    catalogCheck_->start();
}

// Runs from the timer, after the event that asked for it. An item that isn't loaded may merely be
// outside the list now shown, so the catalog is asked before it is declared gone.
void InspectorContent::catalogCheck() {
    if (!store_.loadedAsset(state_.assetID())) {
        const AssetPtr now = store_.findAsset(state_.assetID());
        if (!now) {
            emit itemVanished();
            return;
        }
        // Compares contents here, because a catalog lookup may return a separate object with equal
        // values, and that shouldn't rebuild the rows.
        if (*now != *current_) {
            const AssetPtr before = current_;
            current_ = now;
            state_.follow(*before, *now);
            syncTextFields();
            refreshItemRows(*now);
        }
    }
    // A loaded item comes straight here, since assetsChanged has already applied its new version.
    if (lineageDirty_) refreshLineage();
}

void InspectorContent::refreshLineage() {
    // Cleared before the read, so a change signalled while the field refreshes marks it dirty
    // again instead of being lost.
    lineageDirty_ = false;
    ++lineageReads_;
    lineage_->refresh(*current_);
    fixTabOrder();
}

// Submits a name or source that was typed but not confirmed with Return, then shows what state_
// holds afterwards. An empty view has nothing to commit.
void InspectorContent::commitPendingNameAndSource() {
    if (!current_) return;
    ownWrite([&] { state_.commit(); });
    if (name_) syncTextFields();
}

// Clears the undo history of all four text fields while keeping their texts. In an empty view the
// pointers are null and are skipped.
void InspectorContent::dropTextUndo() {
    // Only the inspector's own text fields: other undo histories (the board's) are not ours to clear.
    for (QLineEdit* field : {name_, source_}) {
        if (!field) continue;
        const int cursor = field->cursorPosition();
        // The text stays the same, so listeners needn't hear of it. setText moves the cursor to
        // the end, which is why its position is saved before and restored after.
        const QSignalBlocker block(field);
        field->setText(field->text()); // setting the text clears a line edit's undo history
        field->setCursorPosition(cursor);
    }
    for (QPlainTextEdit* editor : {notes_, prompt_}) {
        if (editor) editor->document()->clearUndoRedoStacks();
    }
}

// The commit comes first because it may still change the texts; clearing the histories last leaves
// nothing to undo back to an earlier text.
void InspectorContent::commitAndDropUndo() {
    commitPendingNameAndSource();
    dropTextUndo();
}

bool InspectorContent::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == notes_ || watched == prompt_) && event->type() == QEvent::FocusOut) {
        // Deferred until the focus change has been processed. With this panel as the timer's
        // context, the call is dropped if the panel is destroyed first. Leaving either editor
        // clears the histories of all four fields.
        QTimer::singleShot(0, this, &InspectorContent::dropTextUndo);
    }
    return QScrollArea::eventFilter(watched, event);
}

// A closed popup is deleted a little later, so a pointer that is still set doesn't prove that the
// popup is on screen.
bool InspectorContent::promptLibraryShown() const {
    return popup_ && popup_->isVisible();
}

// Opens the snippet list under its button, or above it when there is no room below. The popup
// deletes itself on closing, so each opening builds a new one.
void InspectorContent::showPromptLibrary() {
    if (promptLibraryShown()) return;
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setAutoFillBackground(true);
    QPalette colours = frame->palette();
    colours.setColor(QPalette::Window, palette_.ground);
    frame->setPalette(colours);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PromptLibraryPopover(
        store_, palette_, false, [this](const QString& text) { insertSnippet(text); }, frame));
    // The size must be settled before the position, because the limits below use the frame's width
    // and height.
    frame->adjustSize();
    QPoint at = snippets_->mapToGlobal(QPoint(0, snippets_->height() + 4));
    if (const QScreen* screen = snippets_->screen()) {
        const QRect room = screen->availableGeometry();
        // Keeps the popup within the screen: with left 0, right 1439 and a width of 400, x is at
        // most 1039, so 1200 becomes 1039. The inner max keeps the upper limit from falling below
        // the lower one, which std::clamp requires, so a frame wider than the screen starts at its
        // left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - frame->width())));
        // Example: a button at y 800 and 20 high puts the popup at 824; with a height of 300 it
        // would reach 1124, past a bottom of 899, so it moves to 800 - 300 - 4 = 496. It never
        // starts above the top of the available area.
        if (at.y() + frame->height() > room.bottom())
            at.setY(std::max(room.top(), snippets_->mapToGlobal(QPoint(0, 0)).y() - frame->height() - 4));
    }
    frame->move(at);
    popup_ = frame;
    frame->show();
}

// The snippet is inserted into state_ rather than into the editor, so the sync is what makes it
// appear; it also leaves the cursor at the end of the prompt.
void InspectorContent::insertSnippet(const QString& text) {
    ownWrite([&] { state_.insertSnippet(text); });
    syncTextFields();
}

QStringList InspectorContent::shownCaptions() const {
    QStringList captions;
    if (!widget()) return captions;
    for (SectionLabel* label : widget()->findChildren<SectionLabel*>()) {
        // Visibility is tested relative to the page, so the answer doesn't depend on the panel
        // being on screen. Captions in hidden holders are left out, and so are replaced ones that
        // refill has hidden but that aren't deleted yet.
        if (label->isVisibleTo(widget())) captions << label->text();
    }
    return captions;
}

} // namespace ostrel
