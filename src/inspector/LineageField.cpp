/*
 * Shows an item's place among its variations and lets the user change it: one widget takes a
 * dropped item id as the parent, the other shows the parent, the children and a button into the
 * whole tree. refresh() reads the store, retires the widgets it built before and builds new ones,
 * so the field is empty until the first call. Clicks and drops only change the store; nothing here
 * redraws itself afterwards, the owner has to call refresh() again. Both widgets hold the store by
 * reference, so it must outlive them.
 */
#include "inspector/LineageField.h"

#include "catalog/IdValidation.h"
#include "inspector/InspectorStyle.h"
#include "store/LibraryStore.h"
#include "store/StoreItemSelection.h"
#include "store/StoreLineage.h"
#include "ui/Icons.h"
#include "ui/RoundedThumb.h"
#include "ui/Typeface.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Ids are at most 128 characters; anything much longer is not a dragged item.
constexpr int maxDropText = 4096;

// The given parent owns the thumbnail. One side length serves for width and height: 30 in the
// parent row, 46 in the children strip, where it equals the size of the button.
RoundedThumb* lineageThumb(const LibraryStore& store, const Asset& item, int side, const Palette& palette,
                           QWidget* parent) {
    auto* thumb = new RoundedThumb(InspectorStyle::thumbnailPath(store.libraryRoot(), item.id),
                                   item.contentHash.hex(), ThumbContentMode::fill, QSize(side, side), 5, parent);
    thumb->setStroke(palette.line, 1);
    return thumb;
}

} // namespace

DerivedFromZone::DerivedFromZone(LibraryStore& store, QString assetID, const Palette& palette,
                                 QWidget* parent)
    : QWidget(parent), store_(store), assetID_(std::move(assetID)), palette_(palette) {
    // Without this Qt delivers none of the drag and drop events handled below.
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(7);
    row->addWidget(
        InspectorStyle::symbolLabel(QStringLiteral("arrow.triangle.branch"), palette.faint, 11, this));
    auto* text = InspectorStyle::plainLabel(QStringLiteral("Drag the image this was made from here"),
                                            InspectorStyle::sans(11), palette.muted, this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
}

// Only the first line counts, trimmed: a drag carrying the lines a1 and b2 is read as a1. The
// length is checked before the text is cut up, and an id reaches the store only once isSafe() has
// passed it. The answer is true only if setParent() reports more than zero, so a change the store
// does not make counts as a refused drop.
bool DerivedFromZone::dropText(const QString& text) {
    if (text.isEmpty() || text.size() > maxDropText) return false;
    const QString id = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (id.isEmpty() || id == assetID_ || !IDValidation::isSafe(id)) return false;
    if (!store_.assetByID(id)) return false;
    return store_.lineage().setParent({assetID_}, id) > 0;
}

// Asks only whether there is text, so a drag can look acceptable here and still be refused by
// dropText() on release.
void DerivedFromZone::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void DerivedFromZone::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

// The event is answered after the store was changed. Should the owner call refresh() during that
// change, this zone is already hidden but still alive, because refresh() deletes with
// deleteLater().
void DerivedFromZone::dropEvent(QDropEvent* event) {
    if (dropText(event->mimeData()->text()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DerivedFromZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half pixel inset keeps the whole width of the one pixel pen inside the widget; on the
    // bare rectangle half of it would be cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette_.surface);
    QPen pen(palette_.lineStrong, 1);
    // Dash lengths are counted in pen widths, here 4 pixels drawn and 4 left out.
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.drawPath(path);
}

LineageField::LineageField(LibraryStore& store, const Palette& palette, QWidget* parent)
    : QWidget(parent), store_(store), palette_(palette), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

// The strip exists only while the item has children; without it the list is empty.
QList<QToolButton*> LineageField::childButtons() const {
    return strip_ ? strip_->findChildren<QToolButton*>() : QList<QToolButton*>();
}

void LineageField::refresh(const Asset& item) {
    // The parent, the children and whether the item is linked: the three reads of one refresh.
    const AssetPtr parentItem = store_.lineage().parentAsset(item);
    const std::vector<AssetPtr> children = store_.lineage().children(item.id);
    // Goes by the stored parent id, not by the parent found: an item whose parent cannot be looked
    // up gets the drop zone and still keeps "Show Variations".
    const bool linked = !item.parentId.isEmpty() || !children.empty();

    if (content_) {
        // Hidden at once because the old content stays in the column until its deletion runs, and
        // a layout gives hidden widgets no space.
        content_->hide();
        content_->deleteLater(); // a button of it may be the one being clicked
    }
    // These point into the content just retired. Resetting them keeps the accessors from handing
    // out widgets about to be deleted and leaves null for the parts this refresh does not build.
    dropZone_ = nullptr;
    showVariations_ = clear_ = parentButton_ = nullptr;
    strip_ = nullptr;
    content_ = new QWidget(this);
    column_->addWidget(content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // A copy, since the click handlers below run long after this call, when the reference to the
    // item may no longer hold.
    const QString id = item.id;

    if (parentItem) {
        auto* box = InspectorStyle::surfaceBox(palette_, QMargins(8, 8, 8, 8), content_);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        parentButton_ = new InspectorStyle::BareButton(box);
        parentButton_->setAccessibleName(QStringLiteral("Derived from ") + parentItem->name);
        parentButton_->setCursor(Qt::PointingHandCursor);
        auto* inner = new QHBoxLayout(parentButton_);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(8);
        inner->addWidget(lineageThumb(store_, *parentItem, 30, palette_, parentButton_));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* caption = InspectorStyle::plainLabel(QStringLiteral("Derived from"), InspectorStyle::mono(9.5),
                                                   palette_.muted, parentButton_);
        auto* name = InspectorStyle::plainLabel(parentItem->name, InspectorStyle::sans(12), palette_.ink,
                                                parentButton_);
        // The labels lie on top of the button; this lets clicks on the text through to it.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(caption);
        texts->addWidget(name);
        inner->addLayout(texts);
        // As high as the 30 pixel thumbnail inside; the width takes whatever the clear button
        // leaves of the row.
        parentButton_->setMinimumHeight(30);
        parentButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const QString parentID = parentItem->id;
        LibraryStore* store = &store_;
        connect(parentButton_, &QToolButton::clicked, this,
                [store, parentID] { store->itemSelection().selectSingle(parentID); });
        row->addWidget(parentButton_, 1);
        clear_ = InspectorStyle::plainButton({}, QStringLiteral("xmark.circle.fill"), palette_.faint, font(),
                                             14, box);
        clear_->setToolTip(QStringLiteral("Clear Derived From"));
        clear_->setAccessibleName(QStringLiteral("Clear Derived From"));
        connect(clear_, &QToolButton::clicked, this, [store, id] { store->lineage().setParent({id}, std::nullopt); });
        row->addWidget(clear_);
        // The cast is unchecked, so surfaceBox() has to give its box a QVBoxLayout.
        static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
        stack->addWidget(box);
    } else {
        dropZone_ = new DerivedFromZone(store_, id, palette_, content_);
        stack->addWidget(dropZone_);
    }

    if (!children.empty()) {
        const int n = int(children.size());
        stack->addWidget(InspectorStyle::plainLabel(QString::number(n) + QStringLiteral(" variation") +
                                                        (n == 1 ? QString() : QStringLiteral("s")),
                                                    InspectorStyle::mono(9.5), palette_.muted, content_));
        auto* scroll = new QScrollArea(content_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(46);
        // The strip keeps its own width and may be wider than the field: five children need 5 * 46
        // + 4 * 6 = 254 pixels.
        scroll->setWidgetResizable(false);
        scroll->viewport()->setAutoFillBackground(false);
        strip_ = new QWidget;
        strip_->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(strip_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        LibraryStore* store = &store_;
        for (const AssetPtr& child : children) {
            auto* button = new InspectorStyle::BareButton(strip_);
            button->setFixedSize(46, 46);
            button->setAccessibleName(child->name);
            button->setToolTip(QString());
            auto* thumb = lineageThumb(store_, *child, 46, palette_, button);
            thumb->move(0, 0);
            const QString childID = child->id;
            connect(button, &QToolButton::clicked, this, [store, childID] { store->itemSelection().selectSingle(childID); });
            row->addWidget(button);
        }
        // The scroll area does not resize the strip, so it needs its full size, buttons included,
        // before it is handed over.
        strip_->adjustSize();
        scroll->setWidget(strip_);
        // Repeated because QScrollArea::setWidget() switches the background filling on.
        strip_->setAutoFillBackground(false);
        stack->addWidget(scroll);
    }

    if (linked) {
        showVariations_ = InspectorStyle::plainButton(
            QStringLiteral("Show Variations"), QStringLiteral("arrow.triangle.branch"), palette_.accent,
            InspectorStyle::sans(11.5), 12, content_);
        LibraryStore* store = &store_;
        // Only sets the id in the store; LineageOverlay reacts to the change and opens.
        connect(showVariations_, &QToolButton::clicked, this, [store, id] { store->lineage().setLineageAssetID(id); });
        stack->addWidget(showVariations_, 0, Qt::AlignLeft);
    }
}

} // namespace ostrel
