/*
 * Converts between canvas units and document points, bounds numbers read from records, lays out
 * to-do lists and finds snap targets. Apart from SnapAxis the functions keep no state, and
 * docPoint and canvasPoint undo each other as long as both get the same non-zero zoom. SnapAxis
 * works in phases: add gathers targets, finish turns them into sorted distinct values, and find
 * searches those, so targets added after finish stay unseen until it runs again.
 */
#include "boards/CanvasSpace.h"

#include <algorithm>
#include <cmath>

namespace ostrel::CanvasSpace {

double margin(double zoom) {
    // At zoom 1 both terms are 1400. At zoom 2 the second gives 2720, so a point at minBaseCoord,
    // -1320, lands at -2640 + 2720 = 80.
    return std::max(canvasPad, canvasEdge + 1320 * zoom);
}

QPointF docPoint(QPointF canvas, double zoom) {
    const double l = margin(zoom);
    return {canvas.x() * zoom + l, canvas.y() * zoom + l};
}

QPointF canvasPoint(QPointF doc, double zoom) {
    const double l = margin(zoom);
    return {(doc.x() - l) / zoom, (doc.y() - l) / zoom};
}

double clampCoord(double v) {
    // std::clamp would hand a NaN straight back; an infinity also becomes 0 here, not the nearer
    // bound.
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, minBaseCoord, maxCoord);
}

double clampExtent(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -maxExtent, maxExtent);
}

QRectF elementBox(const CanvasElement& e) {
    return QRectF(e.x, e.y, e.w, e.h).normalized();
}

bool holds(const QRectF& r, QPointF p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

TodoLayout todoLayout(QPointF at, double width, const std::vector<TodoItem>& items) {
    constexpr double inset = 10, headerH = 18, rowH = 18, gap = 4, addH = 16;
    width = std::max(0.0, width);
    TodoLayout layout;
    layout.header = QRectF(at.x() + inset, at.y() + inset, std::max(0.0, width - 2 * inset), headerH);
    double y = at.y() + inset + headerH + gap;
    for (const TodoItem& item : items) {
        TodoLayout::Row row;
        row.id = item.id;
        row.check = QRectF(at.x() + inset, y + 1, 12, 12);
        row.remove = QRectF(at.x() + width - inset - 9, y + 3, 9, 9);
        const double textLeft = row.check.right() + 7;
        // With the corner at x = 0 and a width of 200, the check box ends at 22, the text runs
        // from 29 to 174 and the remove mark starts at 181. A narrow list gets a text width of 0,
        // not a negative one.
        row.text = QRectF(textLeft, y, std::max(0.0, row.remove.left() - 7 - textLeft), rowH);
        layout.rows.push_back(row);
        y += rowH + gap;
    }
    layout.add = QRectF(at.x() + inset, y + 1, std::min(90.0, std::max(0.0, width - 2 * inset)), addH);
    layout.height = layout.add.bottom() + inset - at.y();
    return layout;
}

void SnapAxis::add(double target) {
    if (std::isfinite(target)) raw_.push_back({target, raw_.size()});
}

void SnapAxis::finish() {
    std::sort(raw_.begin(), raw_.end(), [](const Target& a, const Target& b) {
        return a.value != b.value ? a.value < b.value : a.order < b.order;
    });
    values_.clear();
    firstOrder_.clear();
    for (const Target& t : raw_) {
        if (!values_.empty() && values_.back() == t.value) continue; // sorted: the first has the least order
        values_.push_back(t.value);
        firstOrder_.push_back(t.order);
    }
    raw_.clear();
    raw_.shrink_to_fit();
}

std::optional<SnapAxis::Hit> SnapAxis::find(const double lines[3], double reach) const {
    std::optional<Hit> hit;
    // The comparison below is strict, so a target exactly `reach` away is no hit.
    double best = reach;
    for (int i = 0; i < 3; ++i) {
        const double line = lines[i];
        if (!std::isfinite(line) || values_.empty()) continue;
        const auto above = std::lower_bound(values_.begin(), values_.end(), line);
        std::optional<size_t> pick;
        double distance = 0;
        auto consider = [&](size_t at) {
            const double d = std::abs(values_[at] - line);
            if (!pick || d < distance || (d == distance && firstOrder_[at] < firstOrder_[*pick])) {
                pick = at;
                distance = d;
            }
        };
        // The values are sorted and distinct, so the nearest one is either the first at or above
        // the line or the one just before it.
        if (above != values_.end()) consider(size_t(above - values_.begin()));
        if (above != values_.begin()) consider(size_t(above - values_.begin()) - 1);
        if (pick && distance < best) {
            best = distance;
            hit = Hit{values_[*pick] - line, values_[*pick]};
        }
    }
    return hit;
}

} // namespace ostrel::CanvasSpace
