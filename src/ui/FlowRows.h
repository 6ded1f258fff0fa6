#pragma once

#include <QPointF>
#include <QSizeF>

#include <limits>
#include <vector>

// The row breaking of FlowLayout, free of widgets so it can be checked with plain sizes. Children are
// never shrunk or split: one wider than the limit gets a row of its own that is wider than the limit.
namespace ostrel::FlowRows {

struct Row {
    std::vector<int> indices; // positions of the row's children, in order
    qreal width = 0;          // including the spacing between its children
    qreal height = 0;         // the tallest child of the row
    bool operator==(const Row&) const = default;
};

inline constexpr qreal unbounded = std::numeric_limits<qreal>::infinity();

// Breaks children of the given ideal sizes into rows no wider than maxWidth where possible.
std::vector<Row> rows(const std::vector<QSizeF>& sizes, qreal spacing, qreal maxWidth);

// The container's size for a proposed width (unbounded when the proposal leaves it open): the
// proposed width itself when finite, else the widest row; the rows' heights plus spacing between rows.
QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, qreal spacing, qreal proposedWidth);

// The top-left corner of every child (in child order) within bounds starting at origin and
// boundsWidth wide; each child sits centred vertically in its row at its ideal size.
std::vector<QPointF> place(const std::vector<QSizeF>& sizes, qreal spacing, QPointF origin,
                           qreal boundsWidth);

} // namespace ostrel::FlowRows
