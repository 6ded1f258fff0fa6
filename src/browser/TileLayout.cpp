#include "browser/TileLayout.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

using namespace tile_metrics;

namespace {

// The size control offers 110 to 300; anything below 1 would make the column count meaningless.
double usableThumbSize(double thumbSize) {
    return std::isfinite(thumbSize) ? std::max(thumbSize, 1.0) : 1.0;
}

// Rows [first, last] of equal pitch whose span reaches into [lo, hi], or first > last when none.
// Row r spans [origin + r × pitch, origin + r × pitch + height].
std::pair<int, int> rowsInBand(int rows, double origin, double pitch, double height, double lo, double hi) {
    if (rows <= 0) return {0, -1};
    const auto top = [&](int r) { return origin + r * pitch; };
    const auto bottom = [&](int r) { return top(r) + height; };
    // Estimate by division, then settle on the exact inclusive bounds the comparisons give.
    int first = int(std::clamp(std::ceil((lo - origin - height) / pitch), 0.0, double(rows)));
    while (first > 0 && bottom(first - 1) >= lo)
        --first;
    while (first < rows && bottom(first) < lo)
        ++first;
    int last = int(std::clamp(std::floor((hi - origin) / pitch), -1.0, double(rows - 1)));
    while (last + 1 < rows && top(last + 1) <= hi)
        ++last;
    while (last >= 0 && top(last) > hi)
        --last;
    return {first, last};
}

} // namespace

MasonryGeometry masonryGeometry(double width, double thumbSize) {
    thumbSize = usableThumbSize(thumbSize);
    double available = width - 2 * contentPadding;
    if (!(available > thumbSize)) available = thumbSize; // also when the width is not a number
    const int count = std::max(1, int(std::min((available + gap) / (thumbSize + gap), 1e6)));
    return {count, (available - gap * (count - 1)) / count};
}

double masonryAspect(int width, int height) {
    if (height < 1) return 1;
    return std::clamp(double(width) / double(height), minAspect, maxAspect);
}

QString masonryGeometryKey(const MasonryGeometry& geometry, double thumbSize) {
    return QString::number(qint64(geometry.colW)) + QLatin1Char('|') + QString::number(qint64(thumbSize));
}

MasonryPlacement placeMasonry(std::span<const TileAspect> items, const MasonryGeometry& geometry) {
    MasonryPlacement placement;
    placement.geometry = geometry;
    placement.rects.reserve(items.size());
    placement.columns.resize(size_t(geometry.count));
    for (auto& column : placement.columns)
        column.reserve(items.size() / size_t(geometry.count) + 1);
    std::vector<double> bottoms(size_t(geometry.count), 0.0);
    const double colW = geometry.colW;
    for (size_t i = 0; i < items.size(); ++i) {
        size_t column = 0;
        for (size_t c = 1; c < bottoms.size(); ++c)
            if (bottoms[c] < bottoms[column]) column = c; // strictly smaller: ties stay with the leftmost
        const double height = colW / masonryAspect(items[i].width, items[i].height) + captionBand;
        placement.rects.emplace_back(double(column) * (colW + gap), bottoms[column], colW, height);
        placement.columns[column].push_back(int(i));
        bottoms[column] += height + gap;
    }
    placement.totalHeight = *std::max_element(bottoms.begin(), bottoms.end());
    return placement;
}

// ---- Masonry

MasonryLayout::MasonryLayout(std::span<const TileAspect> items, double width, double thumbSize)
    : placement_(placeMasonry(items, masonryGeometry(width, thumbSize))) {}

QRectF MasonryLayout::tileRect(int index) const {
    return placement_.rects[size_t(index)].translated(contentPadding, contentPadding);
}

double MasonryLayout::contentHeight(double viewportHeight, double bottomRoom) const {
    return std::max(viewportHeight, placement_.totalHeight) + 2 * contentPadding + bottomRoom;
}

double MasonryLayout::contentWidth() const {
    const MasonryGeometry& g = placement_.geometry;
    return 2 * contentPadding + g.count * g.colW + (g.count - 1) * gap;
}

std::vector<int> MasonryLayout::itemsInWindow(double top, double viewportHeight) const {
    // The bounds in the placement's own coordinates, where the visible top is `top` − padding.
    const double lo = top - contentPadding - viewportHeight;
    const double hi = top - contentPadding + 2 * viewportHeight;
    const std::vector<QRectF>& rects = placement_.rects;
    std::vector<int> found;
    for (const std::vector<int>& column : placement_.columns) {
        // A column's tiles are stacked without overlap, so tops and bottoms both rise down the list.
        auto it = std::partition_point(column.begin(), column.end(),
                                       [&](int i) { return rects[size_t(i)].bottom() < lo; });
        for (; it != column.end() && rects[size_t(*it)].top() <= hi; ++it)
            found.push_back(*it);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int MasonryLayout::itemAt(QPointF point) const {
    const MasonryGeometry& g = placement_.geometry;
    const double x = point.x() - contentPadding;
    const double y = point.y() - contentPadding;
    if (x < 0 || y < 0) return -1;
    const int column = int(x / (g.colW + gap));
    if (column >= g.count || x - column * (g.colW + gap) >= g.colW) return -1;
    const std::vector<int>& indices = placement_.columns[size_t(column)];
    const std::vector<QRectF>& rects = placement_.rects;
    auto it = std::partition_point(indices.begin(), indices.end(),
                                   [&](int i) { return rects[size_t(i)].bottom() <= y; });
    return it != indices.end() && rects[size_t(*it)].top() <= y ? *it : -1;
}

// ---- Uniform grid

GridLayout::GridLayout(int itemCount, double width, double thumbSize)
    : count_(std::max(itemCount, 0)), geometry_(masonryGeometry(width, thumbSize)),
      tileHeight_(usableThumbSize(thumbSize) + captionBand) {}

QRectF GridLayout::tileRect(int index) const {
    const int row = index / geometry_.count;
    const int column = index % geometry_.count;
    return {contentPadding + column * (geometry_.colW + gap), contentPadding + row * (tileHeight_ + gap),
            geometry_.colW, tileHeight_};
}

double GridLayout::contentHeight(double, double bottomRoom) const {
    const int rows = rowCount();
    const double grid = rows * tileHeight_ + std::max(rows - 1, 0) * gap;
    return std::max(minGridHeight, grid + 2 * contentPadding + bottomRoom);
}

double GridLayout::contentWidth() const {
    return 2 * contentPadding + geometry_.count * geometry_.colW + (geometry_.count - 1) * gap;
}

std::vector<int> GridLayout::itemsInWindow(double top, double viewportHeight) const {
    const auto [first, last] = rowsInBand(rowCount(), contentPadding, tileHeight_ + gap, tileHeight_,
                                          top - viewportHeight, top + 2 * viewportHeight);
    std::vector<int> found;
    if (first > last) return found;
    const int begin = first * geometry_.count;
    const int end = std::min(count_, (last + 1) * geometry_.count);
    found.reserve(size_t(end - begin));
    for (int i = begin; i < end; ++i)
        found.push_back(i);
    return found;
}

int GridLayout::itemAt(QPointF point) const {
    const double x = point.x() - contentPadding;
    const double y = point.y() - contentPadding;
    if (x < 0 || y < 0) return -1;
    const int column = int(x / (geometry_.colW + gap));
    const int row = int(y / (tileHeight_ + gap));
    if (column >= geometry_.count || x - column * (geometry_.colW + gap) >= geometry_.colW) return -1;
    if (y - row * (tileHeight_ + gap) >= tileHeight_) return -1;
    const qint64 index = qint64(row) * geometry_.count + column;
    return index < count_ ? int(index) : -1;
}

// ---- List

ListLayout::ListLayout(int itemCount, double width) : count_(std::max(itemCount, 0)), width_(width) {}

QRectF ListLayout::tileRect(int index) const {
    return {0, listPadding + index * rowHeight, width_, rowHeight};
}

double ListLayout::contentHeight(double, double bottomRoom) const {
    return std::max(minGridHeight, 2 * listPadding + count_ * rowHeight + bottomRoom);
}

std::vector<int> ListLayout::itemsInWindow(double top, double viewportHeight) const {
    const auto [first, last] = rowsInBand(count_, listPadding, rowHeight, rowHeight, top - viewportHeight,
                                          top + 2 * viewportHeight);
    std::vector<int> found;
    for (int i = first; i <= last; ++i)
        found.push_back(i);
    return found;
}

int ListLayout::itemAt(QPointF point) const {
    const double y = point.y() - listPadding;
    if (y < 0 || point.x() < 0 || point.x() >= width_) return -1;
    const qint64 index = qint64(y / rowHeight);
    return index < count_ ? int(index) : -1;
}

} // namespace ostrel
