/*
 * Shows the store's prompt snippets as rows with action buttons, either at a fixed width or
 * filling a window. Changes go through the store: adding and deleting call it, and its
 * promptSnippetsChanged signal runs rebuildRows(), which throws away every row and builds the list
 * anew. The window content wraps one such list. A list keeps the palette it was built with, so a
 * new scheme or appearance replaces the whole list and carries the typed text over.
 */
#include "inspector/PromptLibrary.h"

#include "inspector/InspectorStyle.h"
#include "store/LibraryStore.h"
#include "store/StoreItemEdits.h"
#include "ui/Typeface.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace PromptLibraryRules {

// Empty text and "  " give false, while " a " and a lone line break give true. isSpace() also
// covers other Unicode spaces, such as the no-break space.
bool canAdd(const QString& text) {
    for (QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || !c.isSpace()) return true;
    }
    return false;
}

} // namespace PromptLibraryRules

PromptLibraryPopover::PromptLibraryPopover(LibraryStore& store, const Palette& palette, bool standalone,
                                           OnInsert onInsert, QWidget* parent)
    : QWidget(parent), store_(store), palette_(palette), standalone_(standalone),
      onInsert_(std::move(onInsert)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    if (!standalone) setFixedWidth(322);

    column->addWidget(InspectorStyle::plainLabel(QStringLiteral("Prompt Library"),
                                                 InspectorStyle::display(14, QFont::Bold), palette.ink));

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    auto* box = new InspectorStyle::Box(palette.surface, palette.line, 7, this);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(8, 6, 8, 6);
    field_ = new QLineEdit(box);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Add a snippet…"));
    field_->setFont(InspectorStyle::sans(12));
    InspectorStyle::styleTextField(field_, palette);
    boxLayout->addWidget(field_);
    addRow->addWidget(box, 1);
    add_ = InspectorStyle::plainButton(QStringLiteral("Add"), {}, palette.accent,
                                       InspectorStyle::sans(12, QFont::DemiBold), 12, this);
    // Set by hand because textChanged does not fire for a field that starts out empty.
    add_->setEnabled(false);
    addRow->addWidget(add_);
    column->addLayout(addRow);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(PromptLibraryRules::canAdd(text)); });
    // Enter reaches submit() even while Add is disabled, so the store can be handed blank text.
    connect(field_, &QLineEdit::returnPressed, this, &PromptLibraryPopover::submit);
    connect(add_, &QToolButton::clicked, this, &PromptLibraryPopover::submit);

    column->addWidget(InspectorStyle::divider(palette.line, this));

    auto* hint = InspectorStyle::plainLabel(
        QStringLiteral(
            "No snippets yet. Save prompt pieces you reuse, like “cinematic lighting, 8k, ultra detailed”."),
        InspectorStyle::sans(11.5), palette.muted, this);
    hint->setWordWrap(true);
    emptyHint_ = hint;
    column->addWidget(emptyHint_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Makes the rows follow the width of the viewport. The labels need that to wrap, as there is
    // no horizontal scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    scroll_->setWidget(rows_);
    // Repeated because setWidget() turns the background fill on again.
    rows_->setAutoFillBackground(false);
    if (!standalone) scroll_->setMaximumHeight(260);
    // Standalone, the list takes the spare height through its factor of 1, and the stretch of 0
    // below gets it only while the list is hidden. Otherwise the list keeps its own height and the
    // stretch of 1 takes the rest.
    column->addWidget(scroll_, standalone ? 1 : 0);
    if (standalone)
        column->addStretch(0);
    else
        column->addStretch(1);

    // With this as context the connection ends when the list is deleted, which the window content
    // does on each rebuild after its first.
    connect(&store_, &LibraryStore::promptSnippetsChanged, this, &PromptLibraryPopover::rebuildRows);
    rebuildRows();
}

void PromptLibraryPopover::submit() {
    // The clear below fires textChanged with empty text, which also disables Add again.
    const QString typed = field_->text();
    field_->clear(); // whatever the store does with it
    store_.itemEdits().addSnippet(typed);
}

void PromptLibraryPopover::rebuildRows() {
    // Also removes the trailing stretch, an item without a widget, which is why it is added again
    // at the end.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater(); // the Delete button being clicked may be in it
        }
        delete item;
    }
    const auto& snippets = store_.promptSnippets();
    emptyHint_->setVisible(snippets.empty());
    scroll_->setVisible(!snippets.empty());
    for (const PromptSnippet& snippet : snippets) {
        auto* row = InspectorStyle::surfaceBox(palette_, QMargins(9, 9, 9, 9), rows_);
        // Relies on surfaceBox() having given the row a QVBoxLayout.
        auto* layout = static_cast<QVBoxLayout*>(row->layout());
        layout->setSpacing(6);
        auto* text = InspectorStyle::plainLabel(snippet.text, InspectorStyle::sans(12), palette_.ink, row);
        text->setWordWrap(true);
        // With a line spacing of 15 the limit is 47. Only the display is cut: Insert and Copy use
        // the full text.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 2); // at most three lines shown
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(14);
        // The handlers keep copies, since the store's list may have changed by the time a button
        // is clicked.
        const QString full = snippet.text;
        const QString id = snippet.id;
        // Without an action there is no button, so an empty std::function is never called, which
        // would throw.
        if (onInsert_) {
            auto* insert =
                InspectorStyle::plainButton(QStringLiteral("Insert"), QStringLiteral("text.insert"),
                                            palette_.accent, InspectorStyle::sans(11), 11, row);
            // The object names are the keys that rowButton() searches by, so renaming one breaks
            // that lookup.
            insert->setObjectName(QStringLiteral("Insert"));
            connect(insert, &QToolButton::clicked, this, [this, full] { onInsert_(full); });
            buttons->addWidget(insert);
        }
        auto* copy = InspectorStyle::plainButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"),
                                                 palette_.muted, InspectorStyle::sans(11), 11, row);
        copy->setObjectName(QStringLiteral("Copy"));
        connect(copy, &QToolButton::clicked, this, [this, full] {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setText(full);
            store_.showToast(QStringLiteral("Snippet copied"));
        });
        buttons->addWidget(copy);
        buttons->addStretch(1);
        auto* remove =
            InspectorStyle::plainButton({}, QStringLiteral("trash"), palette_.hard, font(), 11, row);
        remove->setObjectName(QStringLiteral("Delete"));
        remove->setToolTip(QStringLiteral("Delete snippet"));
        remove->setAccessibleName(QStringLiteral("Delete snippet"));
        connect(remove, &QToolButton::clicked, this, [this, id] { store_.itemEdits().deleteSnippet(id); });
        buttons->addWidget(remove);
        layout->addLayout(buttons);
        rowsLayout_->addWidget(row);
    }
    // Keeps a few rows together at the top instead of spreading them over the height.
    rowsLayout_->addStretch(1);
}

// Two snippets give three layout items, as the stretch is one too. Only items with a widget count
// as rows.
int PromptLibraryPopover::rowCount() const {
    int n = 0;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (rowsLayout_->itemAt(i)->widget()) ++n;
    return n;
}

// Rows are numbered from 0 in layout order. An index out of range gives null, and so does a button
// the row lacks, such as Insert without an action.
QToolButton* PromptLibraryPopover::rowButton(int index, const QString& which) const {
    int n = 0;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        QWidget* row = rowsLayout_->itemAt(i)->widget();
        if (!row) continue;
        if (n++ == index) return row->findChild<QToolButton*>(which);
    }
    return nullptr;
}

bool PromptLibraryPopover::showsEmptyHint() const {
    // isVisible() would be false whenever the window itself is not shown. isHidden() tells only
    // whether the hint was hidden on its own.
    return !emptyHint_->isHidden();
}

PromptLibraryWindowContent::PromptLibraryWindowContent(LibraryStore& store, bool dark, QWidget* parent)
    : QWidget(parent), store_(store), dark_(dark) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needed for the Window colour set in rebuild() to be painted at all.
    setAutoFillBackground(true);
    connect(&store_, &LibraryStore::appearanceChanged, this, &PromptLibraryWindowContent::rebuild);
    rebuild();
}

void PromptLibraryWindowContent::setDark(bool dark) {
    // An unchanged scheme must not rebuild, since that would lose the scroll position and the
    // cursor in the add field.
    if (dark_ == dark) return;
    dark_ = dark;
    rebuild();
}

void PromptLibraryWindowContent::rebuild() {
    palette_ = windowPalette(dark_, store_.lightBackgroundHex(), store_.accentHex());
    // Starts from the current palette, so the roles not set here keep their colours.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, palette_.ground);
    colours.setColor(QPalette::Highlight, palette_.accent);
    setPalette(colours);
    QString typed;
    // Null only on the first call, made by the constructor.
    if (list_) {
        typed = list_->addField()->text();
        // Deleting the old list also takes it out of the layout, so the new one stands there
        // alone.
        delete list_;
    }
    list_ = new PromptLibraryPopover(store_, palette_, true, {}, this);
    // Restoring the text fires textChanged, which sets the new Add button to match it.
    list_->addField()->setText(typed);
    layout()->addWidget(list_);
}

} // namespace ostrel
