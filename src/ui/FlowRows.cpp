/*
 * Breaks a list of sizes into rows greedily, in order, and derives both the total size and the
 * child positions from those rows. Since measuring and placing share the same breaking, a
 * container measured at one width has room for its children when placed at that width. Children
 * are referred to by their index in the input list throughout.
 */
#include "ui/FlowRows.h"

#include <algorithm>
#include <cmath>

namespace ostrel::FlowRows {

std::vector<Row> rows(const std::vector<QSizeF>& sizes, qreal spacing, qreal maxWidth) {
    std::vector<Row> result;
    Row current;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const qreal w = sizes[i].width();
        const qreal h = sizes[i].height();
        // With widths 40, 40, 40, spacing 8 and a limit of 100, the second child fits (88) and the
        // third does not (136), giving rows {0, 1} and {2}. The emptiness test lets a too wide
        // first child stay in its row instead of leaving an empty row before it.
        if (!current.indices.empty() && current.width + spacing + w > maxWidth) {
            result.push_back(std::move(current));
            current = Row{{i}, w, h};
            continue;
        }
        current.width = current.indices.empty() ? w : current.width + spacing + w;
        current.height = std::max(current.height, h);
        current.indices.push_back(i);
    }
    if (!current.indices.empty()) result.push_back(std::move(current));
    return result;
}

QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, qreal spacing, qreal proposedWidth) {
    const std::vector<Row> broken = rows(sizes, spacing, proposedWidth);
    qreal width = 0;
    if (std::isfinite(proposedWidth)) {
        width = proposedWidth;
    } else {
        for (const Row& row : broken)
            width = std::max(width, row.width);
    }
    qreal height = 0;
    for (const Row& row : broken)
        height += row.height;
    // Spacing goes between rows only; the guard also keeps the unsigned size() - 1 from wrapping
    // when there are no rows.
    if (broken.size() > 1) height += spacing * qreal(broken.size() - 1);
    return {width, height};
}

std::vector<QPointF> place(const std::vector<QSizeF>& sizes, qreal spacing, QPointF origin,
                           qreal boundsWidth) {
    std::vector<QPointF> corners(sizes.size());
    qreal y = origin.y();
    for (const Row& row : rows(sizes, spacing, boundsWidth)) {
        qreal x = origin.x();
        for (int index : row.indices) {
            const QSizeF size = sizes[index];
            // Half the spare height goes above the child: one 20 high in a row of 30 starts 5
            // below the row's top.
            corners[index] = QPointF(x, y + (row.height - size.height()) * 0.5);
            x += size.width() + spacing;
        }
        y += row.height + spacing;
    }
    return corners;
}

} // namespace ostrel::FlowRows
