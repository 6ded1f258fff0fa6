/*
 * Buckets rectangle indexes by the square cells they touch, so a query looks at nearby entries
 * rather than the whole board. Insertion files an index under its cells, or in one shared list
 * when it spans too many. A query gathers both, drops repeats through a stamp array and returns
 * candidates: sharing a cell does not prove that two rectangles overlap.
 */
#include "boards/CanvasGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

// A 16 by 16 span (256 cells) is still filed cell by cell; 17 by 16 (272) goes to large_.
constexpr qint64 largeCells = 256;

// The cells a rectangle touches, edges included (a rectangle of no width still lies somewhere).
struct CellSpan {
    // The defaults put right before left, which marks an empty span that callers test for.
    qint64 left = 0, top = 0, right = -1, bottom = -1;
    qint64 count() const { return (right - left + 1) * (bottom - top + 1); }
};

CellSpan spanOf(const QRectF& r) {
    const QRectF n = r.normalized();
    if (!std::isfinite(n.left()) || !std::isfinite(n.top()) || !std::isfinite(n.right()) ||
        !std::isfinite(n.bottom()))
        return {};
    // Bounded far beyond any clamped board coordinate, so the keys never overflow.
    auto cell = [](double v) {
        return qint64(std::floor(std::clamp(v, -1e9, 1e9) / CanvasGrid::cellSide));
    };
    return {cell(n.left()), cell(n.top()), cell(n.right()), cell(n.bottom())};
}

} // namespace

void CanvasGrid::clear() {
    // seen_ and stamp_ may stay: the next query raises the stamp, so old marks no longer match.
    cells_.clear();
    large_.clear();
    count_ = 0;
}

void CanvasGrid::insert(int index, const QRectF& rect) {
    // Runs before the early returns, so count_ covers each index that query uses to address seen_.
    count_ = std::max(count_, index + 1);
    const CellSpan span = spanOf(rect);
    if (span.right < span.left) return; // not finite: it lies nowhere
    if (span.count() > largeCells) {
        large_.push_back(index);
        return;
    }
    for (qint64 row = span.top; row <= span.bottom; ++row)
        for (qint64 column = span.left; column <= span.right; ++column)
            cells_[cellKey(column, row)].push_back(index);
}

std::vector<int> CanvasGrid::query(const QRectF& rect) const {
    std::vector<int> found;
    const CellSpan span = spanOf(rect);
    if (span.right < span.left) return found;
    if (seen_.size() < size_t(count_)) seen_.assign(size_t(count_), 0);
    // Raising the stamp unmarks all entries at once; on wrapping to 0 old marks could match again,
    // hence the refill.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    auto take = [&](const std::vector<int>& indexes) {
        for (int i : indexes)
            if (seen_[size_t(i)] != stamp_) {
                seen_[size_t(i)] = stamp_;
                found.push_back(i);
            }
    };
    take(large_);
    if (span.count() > qint64(cells_.size())) {
        // A question wider than the board: the occupied cells are fewer than the asked ones.
        for (auto it = cells_.constBegin(); it != cells_.constEnd(); ++it) {
            const qint64 column = it.key() >> 32;
            // The cast through qint32 restores the sign: low bits 0xFFFFFFFF give row -1.
            const qint64 row = qint64(qint32(quint32(it.key() & 0xFFFFFFFF)));
            if (column >= span.left && column <= span.right && row >= span.top && row <= span.bottom) take(*it);
        }
    } else {
        for (qint64 row = span.top; row <= span.bottom; ++row)
            for (qint64 column = span.left; column <= span.right; ++column) {
                const auto it = cells_.constFind(cellKey(column, row));
                if (it != cells_.constEnd()) take(*it);
            }
    }
    // Hash order is arbitrary, so sorting makes the result ascending and repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace ostrel
