/*
 * Computes where tiles lie in a scrolling browser and answers which of them a band or a point
 * touches, for a masonry, a uniform grid and a list. Masonry and grid take their columns from
 * masonryGeometry; grid and list find rows by arithmetic, storing no rectangle per item. The
 * masonry has to remember its placement: its const queries first extend shared mutable arrays
 * through placeUpTo, then search them column by column. Those arrays leave out contentPadding, so
 * queries in document coordinates shift by it.
 */
#include "browser/TileLayout.h"

#include <algorithm>
#include <chrono>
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
    // An empty range, so that callers looping from first to last visit nothing.
    if (rows <= 0) return {0, -1};
    const auto top = [&](int r) { return origin + r * pitch; };
    const auto bottom = [&](int r) { return top(r) + height; };
    // Estimate by division, then settle on the exact inclusive bounds the comparisons give.
    int first = int(std::clamp(std::ceil((lo - origin - height) / pitch), 0.0, double(rows)));
    // With origin 6, pitch and height 50 and the band [100, 300], the division gives first =
    // ceil(0.88) = 1 and last = floor(5.88) = 5; rows 1 to 5 span 56 to 306, and the loops change
    // nothing. They correct a quotient that rounding put one row off.
    while (first > 0 && bottom(first - 1) >= lo)
        --first;
    while (first < rows && bottom(first) < lo)
        ++first;
    // Clamping before the conversion keeps a huge quotient from overflowing int. The lower limit
    // −1 lets a band above the first row come out empty.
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
    // n columns need n × thumbSize + (n − 1) × gap, hence the gap added to both sides of the
    // division. Width 1000 and size 168 leave 964 inside the padding: 980 / 184 gives 5 columns,
    // each widened to (964 − 64) / 5 = 180. The 1e6 cap keeps the conversion to int defined for
    // enormous widths.
    const int count = std::max(1, int(std::min((available + gap) / (thumbSize + gap), 1e6)));
    return {count, (available - gap * (count - 1)) / count};
}

double masonryAspect(int width, int height) {
    if (height < 1) return 1;
    // A 4000 × 1000 picture has ratio 4 and is cut to 2.4, so in a 180 wide column its picture
    // area is 75 high, not 45.
    return std::clamp(double(width) / double(height), minAspect, maxAspect);
}

QString masonryGeometryKey(const MasonryGeometry& geometry, double thumbSize) {
    return QString::number(qint64(geometry.colW)) + QLatin1Char('|') + QString::number(qint64(thumbSize));
}

namespace {

// One item's step of the masonry: the shortest column (ties to the leftmost) and the tile's height.
struct MasonryStep {
    size_t column;
    double height;
};

// Leaves `bottoms` as it is; the caller must add the height and a gap to the chosen column before
// the next step. `bottoms` needs at least one entry, which a count from masonryGeometry ensures.
MasonryStep masonryStep(const std::vector<double>& bottoms, double colW, TileAspect item) {
    size_t column = 0;
    for (size_t c = 1; c < bottoms.size(); ++c)
        if (bottoms[c] < bottoms[column]) column = c; // strictly smaller: ties stay with the leftmost
    return {column, colW / masonryAspect(item.width, item.height) + captionBand};
}

} // namespace

MasonryPlacement placeMasonry(std::span<const TileAspect> items, const MasonryGeometry& geometry) {
    MasonryPlacement placement;
    placement.geometry = geometry;
    placement.rects.reserve(items.size());
    placement.columns.resize(size_t(geometry.count));
    // Sized for an even spread; a column that receives more tiles simply grows.
    for (auto& column : placement.columns)
        column.reserve(items.size() / size_t(geometry.count) + 1);
    std::vector<double> bottoms(size_t(geometry.count), 0.0);
    const double colW = geometry.colW;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto [column, height] = masonryStep(bottoms, colW, items[i]);
        placement.rects.emplace_back(double(column) * (colW + gap), bottoms[column], colW, height);
        placement.columns[column].push_back(int(i));
        // placeUpTo advances its columns by the same sum. The two must stay alike, or innerRect
        // would no longer agree with this placement.
        bottoms[column] += height + gap;
    }
    placement.totalHeight = *std::max_element(bottoms.begin(), bottoms.end());
    return placement;
}

// ---- Masonry

MasonryLayout::MasonryLayout(std::span<const TileAspect> items, double width, double thumbSize)
    : MasonryLayout(
          int(items.size()),
          [shapes = std::vector<TileAspect>(items.begin(), items.end())](int i) { return shapes[size_t(i)]; },
          width, thumbSize) {
    // The delegated constructor leaves a list longer than placedAtOnce unplaced; for a shorter one
    // this call finds nothing left to do. The shapes were copied into the callback, so the
    // caller's span may end after construction.
    placeAll();
}

// columns_ and bottoms_ are sized from geometry_, so geometry_ must stay declared before them in
// the class.
MasonryLayout::MasonryLayout(int itemCount, AspectOf aspectOf, double width, double thumbSize)
    : count_(std::max(itemCount, 0)), aspectOf_(std::move(aspectOf)),
      geometry_(masonryGeometry(width, thumbSize)), columns_(size_t(geometry_.count)),
      bottoms_(size_t(geometry_.count), 0.0) {
    if (count_ <= placedAtOnce) {
        placeAll();
        return;
    }
    // The height still to place is estimated from items spread evenly over the list.
    constexpr int samples = 256;
    // More than 5000 items remain here, so the 256 sample indices are distinct and run from 0 to
    // count_ − 1. The product is taken in 64 bits because count_ × 255 can exceed int.
    double sum = 0;
    for (int s = 0; s < samples; ++s) {
        const TileAspect item = aspectOf_(int(qint64(count_ - 1) * s / (samples - 1)));
        sum += geometry_.colW / masonryAspect(item.width, item.height) + captionBand + gap;
    }
    meanStep_ = sum / samples;
}

// Appends from placed() onwards and leaves earlier tiles where they are, so rectangles already
// handed out stay valid. An `end` already reached costs nothing, and one past the list is cut to
// count_.
void MasonryLayout::placeUpTo(int end) const {
    end = std::min(end, count_);
    if (end <= placed()) return;
    if (tops_.capacity() < size_t(end)) {
        // Grown in large steps: a list placed slice by slice is not copied again at every slice.
        const size_t want = std::min(size_t(count_), std::max(size_t(end), tops_.capacity() * 2));
        // The three arrays grow in step, which is why testing the capacity of tops_ alone is
        // enough.
        tops_.reserve(want);
        heights_.reserve(want);
        columnOf_.reserve(want);
    }
    const double colW = geometry_.colW;
    for (int i = placed(); i < end; ++i) {
        const auto [column, height] = masonryStep(bottoms_, colW, aspectOf_(i));
        tops_.push_back(bottoms_[column]);
        heights_.push_back(height);
        columnOf_.push_back(quint32(column));
        columns_[column].push_back(i);
        bottoms_[column] += height + gap;
    }
    if (complete()) aspectOf_ = nullptr; // what it held (the shown list) is not needed any more
}

void MasonryLayout::placeThrough(double y) const {
    constexpr int slice = 256;
    // The next item starts at the smallest bottom. Using <= also places a tile that starts exactly
    // at `y`, which the inclusive upper bound of itemsBetween needs. Up to a slice more than
    // necessary may be placed.
    while (!complete() && *std::min_element(bottoms_.begin(), bottoms_.end()) <= y)
        placeUpTo(placed() + slice);
}

bool MasonryLayout::placeFor(double budgetMs) const {
    const auto start = std::chrono::steady_clock::now();
    constexpr int slice = 4096;
    // The clock is read after a slice, so even a zero budget makes progress, and the budget can be
    // overrun by about one slice.
    do {
        placeUpTo(placed() + slice);
    } while (!complete() &&
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() < budgetMs);
    return complete();
}

double MasonryLayout::placedHeight() const {
    return count_ == 0 ? 0.0 : *std::max_element(bottoms_.begin(), bottoms_.end());
}

// `index` must lie in [0, count_), as the arrays are read unchecked. Asking for a late item places
// everything before it, so the last index of a long list costs the whole placement.
QRectF MasonryLayout::innerRect(int index) const {
    placeUpTo(index + 1);
    const size_t i = size_t(index);
    return {double(columnOf_[i]) * (geometry_.colW + gap), tops_[i], geometry_.colW, heights_[i]};
}

QRectF MasonryLayout::tileRect(int index) const {
    return innerRect(index).translated(contentPadding, contentPadding);
}

double MasonryLayout::contentHeight(double viewportHeight, double bottomRoom) const {
    double height = placedHeight();
    if (!complete()) {
        // What is placed, then the rest spread over the columns at the sample's mean step.
        double sum = 0;
        for (double bottom : bottoms_)
            sum += bottom;
        // With 5 columns whose bottoms sum to 50,000, 9,000 items left and a mean step of 250, the
        // estimate is 2,300,000 / 5 = 460,000. The maximum keeps it from falling below a column
        // that already reaches further.
        height = std::max(height, (sum + double(count_ - placed()) * meanStep_) / geometry_.count);
    }
    return std::max(viewportHeight, height) + 2 * contentPadding + bottomRoom;
}

double MasonryLayout::contentWidth() const {
    const MasonryGeometry& g = geometry_;
    return 2 * contentPadding + g.count * g.colW + (g.count - 1) * gap;
}

std::vector<int> MasonryLayout::itemsBetween(double lo, double hi) const {
    // Must come before the search: columns_ holds placed items alone, and tiles further down would
    // be missed.
    placeThrough(hi);
    std::vector<int> found;
    for (const std::vector<int>& column : columns_) {
        // A column's tiles are stacked without overlap, so tops and bottoms both rise down the list.
        auto it = std::partition_point(column.begin(), column.end(), [&](int i) {
            return tops_[size_t(i)] + heights_[size_t(i)] < lo;
        });
        for (; it != column.end() && tops_[size_t(*it)] <= hi; ++it)
            found.push_back(*it);
    }
    // Tiles were gathered column by column; sorting the indices restores display order.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<int> MasonryLayout::itemsInWindow(double top, double viewportHeight) const {
    // The bounds in the placement's own coordinates, where the visible top is `top` − padding.
    return itemsBetween(top - contentPadding - viewportHeight, top - contentPadding + 2 * viewportHeight);
}

int MasonryLayout::itemAt(QPointF point) const {
    const MasonryGeometry& g = geometry_;
    const double x = point.x() - contentPadding;
    const double y = point.y() - contentPadding;
    // Conversion to int truncates towards zero, so without this test a point in the left padding
    // would count as column 0.
    if (x < 0 || y < 0) return -1;
    const int column = int(x / (g.colW + gap));
    // The second test rejects the gap right of a column: with colW 180, x = 185 falls in column 0
    // but 185 >= 180.
    if (column >= g.count || x - column * (g.colW + gap) >= g.colW) return -1;
    placeThrough(y);
    const std::vector<int>& indices = columns_[size_t(column)];
    auto it = std::partition_point(indices.begin(), indices.end(), [&](int i) {
        return tops_[size_t(i)] + heights_[size_t(i)] <= y;
    });
    // The search stops at the first tile ending below `y`. If that tile starts below `y` too, the
    // point lies in the gap above it.
    return it != indices.end() && tops_[size_t(*it)] <= y ? *it : -1;
}

// ---- Uniform grid

GridLayout::GridLayout(int itemCount, double width, double thumbSize)
    : count_(std::max(itemCount, 0)), geometry_(masonryGeometry(width, thumbSize)),
      tileHeight_(usableThumbSize(thumbSize) + captionBand) {}

// With 5 columns of 180 and size 168, item 7 is in row 1, column 2: x = 18 + 2 × 196 = 410, y = 18
// + 238 = 256.
QRectF GridLayout::tileRect(int index) const {
    const int row = index / geometry_.count;
    const int column = index % geometry_.count;
    return {contentPadding + column * (geometry_.colW + gap), contentPadding + row * (tileHeight_ + gap),
            geometry_.colW, tileHeight_};
}

double GridLayout::contentHeight(double, double bottomRoom) const {
    const int rows = rowCount();
    // Without the maximum, an empty grid would count −1 gaps.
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
    // Returning here also keeps a negative difference from reaching reserve as a huge unsigned
    // size.
    if (first > last) return found;
    const int begin = first * geometry_.count;
    // The last row may be partly filled, so its end is cut to the item count.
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
    // Rejects the empty cells after the last item: with 7 items in 5 columns, row 1, column 3
    // gives index 8.
    return index < count_ ? int(index) : -1;
}

// ---- List

ListLayout::ListLayout(int itemCount, double width) : count_(std::max(itemCount, 0)), width_(width) {}

QRectF ListLayout::tileRect(int index) const {
    return {0, listPadding + index * rowHeight, width_, rowHeight};
}

double ListLayout::contentHeight(double, double bottomRoom) const {
    // bottomRoom counts towards the minimum: two rows with 64 of room need 176 and still give 400.
    return std::max(minGridHeight, 2 * listPadding + count_ * rowHeight + bottomRoom);
}

std::vector<int> ListLayout::itemsInWindow(double top, double viewportHeight) const {
    // Pitch equals height because rows touch. Both bounds are inclusive, so a row that merely
    // meets the band's edge is returned too.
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
    // A point on the border of two rows belongs to the lower one: y = 50 gives index 1. The 64-bit
    // index is compared with count_ before it is narrowed.
    const qint64 index = qint64(y / rowHeight);
    return index < count_ ? int(index) : -1;
}

} // namespace ostrel
