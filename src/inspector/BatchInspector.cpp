/*
 * Builds the panel that edits many selected items together and turns its controls into calls on
 * the store. The constructor lays the controls out once; afterwards selectionChanged() refreshes
 * what depends on the selected ids and sourceChanged() what depends on the browsed source, without
 * rebuilding widgets. Ids are read from the store at the moment a button is pressed, except for
 * the removal from all collections, which freezes them when the question is asked. That removal
 * runs in two steps, requestRemoveAll() and the box's finished handler, joined by
 * pendingRemoveAll_, and viewOnlyChanged() can cancel it in between.
 */
#include "inspector/BatchInspector.h"

#include "inspector/BatchRenameSheet.h"
#include "inspector/InspectorStyle.h"
#include "inspector/MembershipFields.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreMemberships.h"
#include "store/StoreTags.h"
#include "ui/DialogStyle.h"
#include "ui/Fmt.h"
#include "ui/SectionLabel.h"
#include "ui/StarRating.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace BatchRules {

// Collects the distinct ratings in a set, so ratings 3, 3, 3 leave one entry and give 3, while 3
// and 4 leave two and give 0. An empty selection leaves no entry and also gives 0, the same result
// as items that all have rating 0. The pointers in `loaded` must not be null.
int sharedRating(const QSet<QString>& selected, const std::vector<AssetPtr>& loaded,
                 const std::function<AssetPtr(const QString&)>& lookup) {
    QSet<qint64> ratings;
    QSet<QString> found;
    found.reserve(selected.size());
    for (const AssetPtr& item : loaded) {
        if (!selected.contains(item->id)) continue;
        ratings.insert(item->rating);
        found.insert(item->id);
    }
    for (const QString& id : selected) {
        // An id already matched in the loaded items needs no lookup, which keeps catalog reads to
        // the ids that are left.
        if (found.contains(id)) continue;
        const AssetPtr item = lookup(id);
        if (!item) return 0;
        ratings.insert(item->rating);
    }
    return ratings.size() == 1 ? int(*ratings.begin()) : 0;
}

QString title(qsizetype count) {
    return QString::number(count) + QStringLiteral(" items selected");
}

// A folder source changes only the wording; the menu's entries call the same store move in either
// case.
QString collectionGroupTitle(const std::optional<Sel>& source) {
    return source && source->kind == Sel::Kind::folder ? QStringLiteral("Move All to Collection")
                                                       : QStringLiteral("Add All to Collection");
}

// Only the count of 1 drops the plural: 1 gives "1 item", 0 gives "0 items" and 5 gives "5 items".
QString removeAllMessage(qsizetype count) {
    return QStringLiteral("Remove ") + QString::number(count) + QStringLiteral(" item") +
           (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(
               " from every collection and its board? They stay in your library. This can’t be undone.");
}

QString deleteTitle(qsizetype count) {
    return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" from Library…");
}

} // namespace BatchRules

// wasViewOnly_ takes the store's present state, so a panel made while the library is already
// view-only does not treat the next signal as a fresh turn.
BatchInspector::BatchInspector(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QScrollArea(parent), store_(store), palette_(palette),
      wasViewOnly_(store.viewOnlyReason().has_value()) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);

    title_ = InspectorStyle::plainLabel({}, InspectorStyle::display(16, QFont::Bold), palette.ink, page);
    column->addWidget(title_);

    stars_ = new StarRating(
        0, [this](int value) { store_.itemEdits().rateSelection(value); }, page);
    stars_->setThemePalette(palette);
    column->addWidget(InspectorStyle::captioned(QStringLiteral("Rate All"), stars_, palette, page));

    collectionButton_ =
        collectionMenuButton(QStringLiteral("folder"), palette.binary, QStringLiteral("Choose Collection…"),
                             palette.ink, palette, page);
    menu_ = new QMenu(collectionButton_);
    collectionButton_->setMenu(menu_);
    // The menu is filled each time it is about to open, so it needs no connection to changes in
    // the collections.
    connect(menu_, &QMenu::aboutToShow, this, &BatchInspector::fillMenu);
    auto* group =
        InspectorStyle::captioned(QStringLiteral("Add All to Collection"), collectionButton_, palette, page);
    // The caption label is fetched from the finished group because its text changes with the
    // source. sourceChanged() uses the pointer without a check, so the group must contain a
    // SectionLabel.
    groupLabel_ = group->findChild<SectionLabel*>();
    column->addWidget(group);

    auto* tagBox = InspectorStyle::surfaceBox(palette, QMargins(10, 7, 10, 7), page);
    auto* tagRow = new QHBoxLayout;
    tagRow->setSpacing(6);
    tagRow->addWidget(InspectorStyle::symbolLabel(QStringLiteral("plus"), palette.faint, 9, tagBox));
    tagField_ = new QLineEdit(tagBox);
    tagField_->setFrame(false);
    tagField_->setPlaceholderText(QStringLiteral("add tag…"));
    tagField_->setFont(InspectorStyle::mono(11.5));
    tagField_->setAccessibleName(QStringLiteral("Add Tag to All"));
    InspectorStyle::styleTextField(tagField_, palette);
    tagRow->addWidget(tagField_, 1);
    // The cast relies on surfaceBox() giving the box a QVBoxLayout; a different layout there would
    // make this undefined behaviour.
    static_cast<QVBoxLayout*>(tagBox->layout())->addLayout(tagRow);
    connect(tagField_, &QLineEdit::returnPressed, this, [this] {
        // The text is copied out before the field is cleared, and the field is cleared before the
        // store runs, so it ends up empty whatever the store does with the tag.
        const QString typed = tagField_->text();
        tagField_->clear();
        store_.tagEdits().addTagToSelection(typed);
    });
    column->addWidget(InspectorStyle::captioned(QStringLiteral("Add Tag to All"), tagBox, palette, page));

    const QFont buttonFont = InspectorStyle::sans(12.5);
    renameButton_ = InspectorStyle::plainButton(QStringLiteral("Batch Rename…"), QStringLiteral("textformat"),
                                                palette.accent, buttonFont, 12, page);
    connect(renameButton_, &QToolButton::clicked, this, &BatchInspector::openRenameSheet);
    auto* renameRow = new QWidget(page);
    auto* renameLayout = new QHBoxLayout(renameRow);
    renameLayout->setContentsMargins(0, 0, 0, 0);
    renameLayout->addWidget(renameButton_);
    renameLayout->addStretch(1);
    column->addWidget(InspectorStyle::captioned(QStringLiteral("Rename"), renameRow, palette, page));

    compare_ =
        InspectorStyle::plainButton(QStringLiteral("Compare These"), QStringLiteral("rectangle.split.2x1"),
                                    palette.accent, buttonFont, 12, page);
    connect(compare_, &QToolButton::clicked, this, [this] {
        // The ids are handed over before the comparison is switched on, so whatever reacts to the
        // switch already finds the new set.
        store_.display().setCompareSelection(store_.selectedIDs());
        store_.display().setShowCompare(true);
    });
    column->addWidget(compare_, 0, Qt::AlignLeft);

    column->addWidget(InspectorStyle::divider(palette.line, page));

    removeFromCollection_ = InspectorStyle::plainButton(QStringLiteral("Remove from Collection"),
                                                        QStringLiteral("rectangle.badge.minus"),
                                                        palette.muted, buttonFont, 12, page);
    connect(removeFromCollection_, &QToolButton::clicked, this,
            [this] { store_.memberships().removeFromCurrentCollection(ids(), false); });
    column->addWidget(removeFromCollection_, 0, Qt::AlignLeft);
    delete_ = InspectorStyle::plainButton({}, QStringLiteral("trash"), palette.hard, buttonFont, 12, page);
    connect(delete_, &QToolButton::clicked, this, [this] { store_.deletion().requestDeleteFromLibrary(ids()); });
    column->addWidget(delete_, 0, Qt::AlignLeft);
    column->addStretch(1);
    setWidget(page);
    page->setAutoFillBackground(false); // setWidget turns it on; the panel paints the ground

    // The store's selectionChanged signal leads to sourceChanged(), which reads selection(), the
    // browsed source. The method selectionChanged() reads selectedIDs() and runs here on
    // assetsChanged, since an edit can alter the shared rating while the ids stay the same; being
    // public, it can also be called from outside.
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &BatchInspector::viewOnlyChanged);
    connect(&store_, &LibraryStore::selectionChanged, this, &BatchInspector::sourceChanged);
    connect(&store_, &LibraryStore::assetsChanged, this, &BatchInspector::selectionChanged);
    // Both run once by hand because the title, the delete text and the visibility of two buttons
    // are not set during layout.
    sourceChanged();
    selectionChanged();
}

// Takes a snapshot of the selected ids. They come from a hash set, so their order is unspecified
// and must not carry meaning.
QStringList BatchInspector::ids() const {
    return QStringList(store_.selectedIDs().begin(), store_.selectedIDs().end());
}

void BatchInspector::selectionChanged() {
    const qsizetype n = store_.selectedIDs().size();
    title_->setText(BatchRules::title(n));
    // Each selected item by id (a hash lookup for a loaded one), not a walk over the source's items,
    // which may be a million.
    sharedRating_ = BatchRules::sharedRating(store_.selectedIDs(), {},
                                             [this](const QString& id) { return store_.assetByID(id); });
    stars_->setValue(sharedRating_);
    // Comparing is offered for 2, 3 or 4 items, matching the "of 4 images" of the compare tray;
    // with 5 selected the button is hidden.
    compare_->setVisible(n >= 2 && n <= 4);
    delete_->setText(Fmt::menuText(BatchRules::deleteTitle(n)));
}

void BatchInspector::sourceChanged() {
    groupLabel_->setCaption(BatchRules::collectionGroupTitle(store_.selection()));
    const auto& source = store_.selection();
    // Without a source, or with one that is not a folder, there is no current collection to remove
    // from, so the button is hidden.
    removeFromCollection_->setVisible(source && source->kind == Sel::Kind::folder);
}

void BatchInspector::fillMenu() {
    // Clearing also deletes the actions the menu owns, and their connections go with them, so
    // reopening does not pile up handlers.
    menu_->clear();
    const QHash<QString, QString>& labels = store_.collections().pickerLabels();
    for (const Folder& folder : store_.collections().foldersForPicker()) {
        // The handler runs after the loop has ended, so it captures its own copy of the id and not
        // the loop's reference. The selected ids are read only when the entry is chosen.
        const QString folderID = folder.id;
        // A folder without an entry in the label table is shown under its plain name.
        QAction* action = menu_->addAction(Fmt::menuText(labels.value(folder.id, folder.name)));
        connect(action, &QAction::triggered, this, [this, folderID] { store_.itemEdits().move(ids(), folderID); });
    }
    menu_->addSeparator();
    QAction* removeAll = menu_->addAction(QStringLiteral("Remove from All Collections…"));
    connect(removeAll, &QAction::triggered, this, &BatchInspector::requestRemoveAll);
}

void BatchInspector::openRenameSheet() {
    // sheet_ is a QPointer and the sheet deletes itself on close, so the pointer turns null by
    // itself and the next call can open a new sheet. While one is open, a second request does
    // nothing.
    if (sheet_) return;
    // Made afresh each time, so it opens with its initial values.
    auto* sheet = new BatchRenameSheet(store_, palette_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

// Stores the ids and the library path before asking, so the handler acts on the same items the
// message counted even if the selection changes while the box is open.
void BatchInspector::requestRemoveAll() {
    pendingRemoveAll_ = ids();
    pendingRemoveAllLib_ = store_.currentLibraryPath();
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove from All Collections?"),
                        BatchRules::removeAllMessage(pendingRemoveAll_->size()), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so pressing Enter straight away or Escape
    // leaves the collections alone.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    DialogStyle::apply(box, palette_);
    DialogStyle::markDestructive(remove, palette_);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        const bool confirmed = box->clickedButton() == remove;
        // Taking the value out empties the member in the same step, so an answer is used at most
        // once and a cancelled one leaves nothing behind.
        const std::optional<QStringList> pending = std::exchange(pendingRemoveAll_, std::nullopt);
        if (!confirmed || !pending) return;
        // Tied to the library it was asked in: after a switch, confirming does nothing.
        if (store_.currentLibraryPath() != pendingRemoveAllLib_) return;
        if (store_.viewOnlyReason()) {
            store_.ensureWritable(); // counts the refusal and shows the reason's toast
            return;
        }
        store_.memberships().removeFromAllCollections(*pending);
    });
    confirmation_ = box;
    box->open();
}

// Acts only on the step from writable to view-only. A change from one reason to another, or back
// to writable, just updates wasViewOnly_.
void BatchInspector::viewOnlyChanged() {
    const bool viewOnly = store_.viewOnlyReason().has_value();
    const bool turned = viewOnly && !wasViewOnly_;
    wasViewOnly_ = viewOnly;
    if (!turned) return;
    // Turning view-only closes an open sheet and drops a waiting confirmation without effect.
    pendingRemoveAll_.reset();
    if (sheet_) sheet_->reject();
    // Closing the box runs its finished handler, which finds the pending ids already cleared and
    // returns. The pointer check covers a box that was never opened or has deleted itself.
    if (confirmation_) confirmation_->close();
}

} // namespace ostrel
