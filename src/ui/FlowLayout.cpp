/*
 * Connects the plain row arithmetic of FlowRows to Qt's layout protocol. The size hints of the
 * non-empty items are collected, broken into rows there, and the result becomes a height, a size
 * hint or the items' geometry. Height and placement use the same sizes and spacing, so they agree
 * on the rows for the same width. The layout owns its items, but the widgets in them are deleted
 * only by clear().
 */
#include "ui/FlowLayout.h"

#include "ui/FlowRows.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ostrel {

FlowLayout::FlowLayout(qreal spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // Only the items go; their widgets belong to the parent widget.
    for (QLayoutItem* item : items_)
        delete item;
}

void FlowLayout::clear() {
    while (!items_.empty()) {
        // The item leaves the list before its widget is deleted, because Qt's layout also drops
        // and deletes the item of a child widget that goes away, which would free it twice. Taking
        // from the back saves shifting the rest.
        QLayoutItem* item = takeAt(int(items_.size()) - 1);
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < int(items_.size()) ? items_[index] : nullptr;
}

// The caller owns the returned item. Null for an index out of range is what Qt's own loops over a
// layout rely on to stop.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= int(items_.size())) return nullptr;
    QLayoutItem* item = items_[index];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> FlowLayout::visibleItems() const {
    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_) {
        // The item of a hidden widget normally counts as empty, so it takes neither room nor
        // spacing.
        if (!item->isEmpty()) visible.push_back(item);
    }
    return visible;
}

std::vector<QSizeF> FlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : visibleItems())
        sizes.emplace_back(item->sizeHint());
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Margins wider than the offered width would make this negative; it stops at 0.
    const qreal inner = std::max(0, width - m.left() - m.right());
    const QSizeF size = FlowRows::sizeThatFits(idealSizes(), spacing_, inner);
    // Rounded up so a fraction is not cut off: two rows of 24 with 7.5 between them need 55.5,
    // reported as 56 plus the margins.
    return int(std::ceil(size.height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // With no width limit nothing wraps, so the preferred size is one single row.
    const QSizeF size = FlowRows::sizeThatFits(idealSizes(), spacing_, FlowRows::unbounded);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))).grownBy(m);
}

QSize FlowLayout::minimumSize() const {
    // Narrow enough to hold the widest child; the height follows from heightForWidth.
    int widest = 0;
    int tallest = 0;
    for (QLayoutItem* item : visibleItems()) {
        const QSize hint = item->sizeHint();
        widest = std::max(widest, hint.width());
        tallest = std::max(tallest, hint.height());
    }
    return QSize(widest, tallest).grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const std::vector<QLayoutItem*> visible = visibleItems();
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : visible)
        sizes.emplace_back(item->sizeHint());
    const std::vector<QPointF> corners = FlowRows::place(sizes, spacing_, inner.topLeft(), inner.width());
    for (size_t i = 0; i < visible.size(); ++i) {
        // Rounding to whole pixels happens only here, on finished corners, so errors do not add up
        // along a row.
        visible[i]->setGeometry(QRect(corners[i].toPoint(), sizes[i].toSize()));
    }
}

} // namespace ostrel
