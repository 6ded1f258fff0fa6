#pragma once

#include <QHash>
#include <QRectF>

#include <algorithm>
#include <vector>

namespace ostrel {

// Which of a board's rectangles may meet a rectangle: a uniform grid over canvas units, each cell
// listing the rectangles that touch it, so painting, hit testing and the marquee look at what lies
// near the question instead of at the whole board. Rectangles are named by their position in the
// caller's list; answers come back ascending (the caller's draw order) and may hold rectangles that
// only come near, which the caller tests exactly.
class CanvasGrid {
public:
    static constexpr double cellSide = 512;

    void clear();
    void insert(int index, const QRectF& rect);
    // The length of the caller's list, when its last rectangles were not inserted.
    void setSize(int count) { count_ = std::max(count_, count); }
    std::vector<int> query(const QRectF& rect) const;
    int size() const { return count_; }

private:
    static qint64 cellKey(qint64 column, qint64 row) { return (column << 32) ^ (row & 0xFFFFFFFF); }

    QHash<qint64, std::vector<int>> cells_;
    // Rectangles covering so many cells that listing them in each would cost more than testing them.
    std::vector<int> large_;
    int count_ = 0;
    mutable std::vector<quint32> seen_;
    mutable quint32 stamp_ = 0;
};

} // namespace ostrel
