/*
 * Works out which item an arrow press leads to, as plain arithmetic over indices and rectangles
 * with no state. arrowTarget picks the rule: in the masonry it asks masonryNeighbour for the
 * cheapest tile ahead, and elsewhere, or when that finds none, indexStep moves through the display
 * order. masonryTarget applies the same pair of rules to a partial list of tiles.
 */
#include "browser/ArrowNavigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::arrow_navigation {

int masonryNeighbour(std::span<const QRectF> rects, int current, int dx, int dy) {
    if (current < 0 || size_t(current) >= rects.size()) return -1;
    const QRectF& from = rects[size_t(current)];
    const QPointF centre = from.center();
    int best = -1;
    double bestCost = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < rects.size(); ++i) {
        if (int(i) == current) continue;
        const QPointF c = rects[i].center();
        const double ddx = c.x() - centre.x();
        const double ddy = c.y() - centre.y();
        double cost = 0;
        if (dy != 0) {
            if (dy > 0 ? !(ddy > 1) : !(ddy < -1)) continue;
            if (std::abs(ddx) > 0.8 * from.width()) continue;
            cost = std::abs(ddy) + 0.5 * std::abs(ddx);
        } else {
            if (dx > 0 ? !(ddx > 1) : !(ddx < -1)) continue;
            if (std::abs(ddy) > 0.8 * from.height()) continue;
            cost = std::abs(ddx) + 0.5 * std::abs(ddy);
        }
        // A tile 100 ahead and 20 across costs 110 and beats one 105 ahead and 30 across, which
        // costs 120.
        if (cost < bestCost) {
            bestCost = cost;
            best = int(i);
        }
    }
    return best;
}

int indexStep(int itemCount, int current, int step) {
    if (itemCount <= 0) return -1;
    // The sum is taken in 64 bits, so a large step cannot overflow int before the clamp brings it
    // back into range.
    return int(std::clamp<qint64>(qint64(current) + step, 0, itemCount - 1));
}

int arrowTarget(LayoutMode layout, int itemCount, int current, int dx, int dy, int columns,
                std::span<const QRectF> masonryRects) {
    if (itemCount <= 0) return -1;
    if (current >= itemCount) current = -1;
    if (layout == LayoutMode::masonry && masonryRects.size() == size_t(itemCount) && current >= 0) {
        const int neighbour = masonryNeighbour(masonryRects, current, dx, dy);
        return neighbour >= 0 ? neighbour : indexStep(itemCount, current, dy != 0 ? dy : dx);
    }
    const int step = dy != 0 ? dy * (layout == LayoutMode::list ? 1 : std::max(columns, 1)) : dx;
    return indexStep(itemCount, current, step);
}

int masonryTarget(std::span<const int> near, std::span<const QRectF> nearRects, int itemCount, int current,
                  int dx, int dy) {
    if (itemCount <= 0) return -1;
    // The binary search relies on `near` being ascending. The neighbour found is a position in
    // `near`, so it is mapped back to a display index below.
    const auto at = std::lower_bound(near.begin(), near.end(), current);
    const int neighbour = at != near.end() && *at == current
                              ? masonryNeighbour(nearRects, int(at - near.begin()), dx, dy)
                              : -1;
    return neighbour >= 0 ? near[size_t(neighbour)] : indexStep(itemCount, current, dy != 0 ? dy : dx);
}

} // namespace ostrel::arrow_navigation
