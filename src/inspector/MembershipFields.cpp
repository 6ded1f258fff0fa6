/*
 * Builds the two pill editors of one item, for its collections and for its tags, and the boxed
 * menu button that the first of them uses. Both work in one loop: a click or Enter writes to the
 * store, and the pills change when the owner calls refresh(), which empties the flow, adds one
 * pill per record and emits refreshed(). Neither field listens to the store itself, so without
 * that call it keeps showing the old memberships. In CollectionsField, refresh() also leaves its
 * result in holding_, which fillMenu() reads to leave out the collections that already have a
 * pill.
 */
#include "inspector/MembershipFields.h"

#include "inspector/InspectorStyle.h"
#include "inspector/PillTag.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreMemberships.h"
#include "store/StoreTags.h"
#include "ui/FlowLayout.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// A tool button painted as the surface box with symbol, title and chevrons; opens its menu on click.
class MenuBoxButton : public QToolButton {
public:
    MenuBoxButton(const QString& symbol, const QColor& symbolColor, const QString& title,
                  const QColor& titleColor, const Palette& palette, QWidget* parent)
        : QToolButton(parent), symbol_(symbol), symbolColor_(symbolColor), title_(title),
          titleColor_(titleColor), palette_(palette) {
        setFont(InspectorStyle::sans(12.5));
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
    }
    // The 16 leaves 8 above and below the text line. The width is only a hint, since the size
    // policy lets the button expand.
    QSize sizeHint() const override { return {200, fontMetrics().height() + 16}; }

protected:
    // The base class is not called, so the style draws no frame or menu arrow, and keyboard focus
    // has to be shown here through the border colour.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1-wide pen on a pixel centre, so the border
        // stays sharp and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, palette_.surface);
        painter.setPen(QPen(hasFocus() ? palette_.accent : palette_.line, 1));
        painter.drawPath(path);
        const qreal dpr = devicePixelRatioF();
        int x = 11;
        const int symbolSize = 11;
        painter.drawPixmap(x, (height() - symbolSize) / 2,
                           Icons::pixmap(symbol_, symbolColor_, symbolSize, dpr));
        x += symbolSize + 6;
        painter.setPen(titleColor_);
        painter.setFont(font());
        // At 200 wide the title starts at 11 + 11 + 6 = 28 and gets 200 - 28 - 30 = 142, so it
        // ends at 170. The chevrons start at 180. A longer title is cut off at 170 instead of
        // running under them.
        painter.drawText(QRect(x, 0, width() - x - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
        painter.drawPixmap(width() - 11 - 9, (height() - 9) / 2,
                           Icons::pixmap(QStringLiteral("chevron.up.chevron.down"), palette_.faint, 9, dpr));
    }

private:
    QString symbol_;
    QColor symbolColor_;
    QString title_;
    QColor titleColor_;
    Palette palette_;
};

// Callers need both results: the layout, handed back through flow, to add and remove pills, and
// the returned container to hide the whole row.
QWidget* pillContainer(FlowLayout*& flow, QWidget* parent) {
    auto* pills = new QWidget(parent);
    flow = new FlowLayout(6, pills);
    return pills;
}

// Takes the pills out of the flow. A pill may be the one whose remove button is being handled right
// now (the store reloads inside that click), so it is hidden and deleted once the event is over.
void retirePills(FlowLayout* flow) {
    // Takes from the end. Once the flow is empty the index is -1, and the loop relies on takeAt()
    // returning null for it.
    while (QLayoutItem* item = flow->takeAt(flow->count() - 1)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // the widget it wrapped.
        delete item;
    }
}

} // namespace

QToolButton* collectionMenuButton(const QString& symbol, const QColor& symbolColor, const QString& title,
                                  const QColor& titleColor, const Palette& palette, QWidget* parent) {
    return new MenuBoxButton(symbol, symbolColor, title, titleColor, palette, parent);
}

CollectionsField::CollectionsField(LibraryStore& store, QString assetID, const Palette& palette,
                                   QWidget* parent)
    : QWidget(parent), store_(store), assetID_(std::move(assetID)), palette_(palette) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    pills_ = pillContainer(flow_, this);
    column->addWidget(pills_);
    menuButton_ = collectionMenuButton(QStringLiteral("plus"), palette.faint,
                                       QStringLiteral("Add to Collection"), palette.muted, palette, this);
    // setMenu() does not take ownership, so the button is made the menu's parent to have it
    // deleted with the button.
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    // Filled when opened, so a choice never deletes the action being triggered.
    connect(menu_, &QMenu::aboutToShow, this, &CollectionsField::fillMenu);
    column->addWidget(menuButton_);
    // This first refreshed() reaches no outside listener, because nobody can have connected before
    // the constructor returns.
    refresh();
}

void CollectionsField::refresh() {
    // Kept as a member so that the pills and the menu work from the same answer until the next
    // refresh.
    holding_ = store_.collections().collectionsOf(assetID_);
    retirePills(flow_);
    for (const Folder& folder : holding_) {
        const QString folderID = folder.id;
        LibraryStore* store = &store_;
        const QString item = assetID_;
        // The callback holds a store pointer and copies of both ids, and nothing of this field or
        // of holding_, which a reload may replace while the callback runs. The store must outlive
        // the pills.
        flow_->addWidget(new PillTag(
            folder.name, palette_.binary,
            [store, item, folderID] { store->memberships().removeFromCollection({item}, folderID); }, pills_));
    }
    // A hidden widget takes no room in the column, so with no pills the 8 of spacing goes too and
    // the menu button moves to the top.
    pills_->setVisible(!holding_.empty());
    emit refreshed();
}

void CollectionsField::fillMenu() {
    // Deletes the actions of the previous opening, and their connections with them.
    menu_->clear();
    QSet<QString> held;
    for (const Folder& folder : holding_)
        held.insert(folder.id);
    const QHash<QString, QString>& labels = store_.collections().pickerLabels();
    for (const Folder& folder : store_.collections().foldersForPicker()) {
        if (held.contains(folder.id)) continue;
        // Falls back to the plain name when the picker has no label for this id.
        const QString title = labels.value(folder.id, folder.name);
        QAction* action = menu_->addAction(Fmt::menuText(title));
        const QString folderID = folder.id;
        connect(action, &QAction::triggered, this, [this, folderID] {
            // Called from the menu's own event: the store reloads, and the owner rebuilds the pills.
            store_.memberships().addToCollection({assetID_}, folderID);
        });
    }
}

TagsEditor::TagsEditor(LibraryStore& store, QString assetID, const Palette& palette, QWidget* parent)
    : QWidget(parent), store_(store), assetID_(std::move(assetID)), palette_(palette) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    pills_ = pillContainer(flow_, this);
    column->addWidget(pills_);

    auto* box = InspectorStyle::surfaceBox(palette, QMargins(10, 7, 10, 7), this);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(InspectorStyle::symbolLabel(QStringLiteral("plus"), palette.faint, 9, box));
    field_ = new QLineEdit(box);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("add tag…"));
    field_->setFont(InspectorStyle::mono(11.5));
    InspectorStyle::styleTextField(field_, palette);
    field_->setAccessibleName(QStringLiteral("Add tag"));
    row->addWidget(field_, 1);
    // Relies on surfaceBox() giving its box a QVBoxLayout. With another layout type this unchecked
    // cast would be undefined behaviour.
    static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
    column->addWidget(box);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Read before the field is cleared, and the field is cleared before the store call, so
        // whatever reacts to the new tag already finds it empty.
        const QString typed = field_->text();
        // Emptied whatever the store does with the text (blank names are ignored there).
        field_->clear();
        store_.tagEdits().addTag(typed, assetID_);
    });
    refresh();
}

void TagsEditor::refresh() {
    const std::vector<Tag> tags = store_.tagsOf(assetID_);
    retirePills(flow_);
    for (const Tag& tag : tags) {
        const QString tagID = tag.id;
        LibraryStore* store = &store_;
        const QString item = assetID_;
        flow_->addWidget(new PillTag(
            tag.name, palette_.embed, [store, tagID, item] { store->tagEdits().removeTag(tagID, item); }, pills_));
    }
    pills_->setVisible(!tags.empty());
    // Emitted last, so a listener that measures the field sees the new pills and their final
    // visibility.
    emit refreshed();
}

} // namespace ostrel
