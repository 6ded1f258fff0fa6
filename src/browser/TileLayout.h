#pragma once

#include "catalog/Enums.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <span>
#include <vector>

namespace ostrel {

// What the layouts need of one displayed item: its pixel size (0 when not recorded).
struct TileAspect {
    int width = 0;
    int height = 0;
    bool operator==(const TileAspect&) const = default;
};

// Measures of the browser's layouts, in device-independent pixels.
namespace tile_metrics {
inline constexpr double contentPadding = 18; // around masonry and grid content, every side
inline constexpr double gap = 16;            // between columns and between tiles of a column or row
inline constexpr double captionBand = 54;    // below a tile's picture area
inline constexpr double minAspect = 0.45;
inline constexpr double maxAspect = 2.4;
inline constexpr double listPadding = 6; // above and below the list's rows
inline constexpr double rowHeight = 50;  // 40 thumbnail + 5 above and below
inline constexpr double minGridHeight = 400;
inline constexpr double trayRoom = 64; // bottom room while the compare tray holds items
} // namespace tile_metrics

// Column count and width shared by the masonry and the uniform grid.
struct MasonryGeometry {
    int count = 1;
    double colW = 0;
    bool operator==(const MasonryGeometry&) const = default;
};

// `width` is the padded content's width (the viewport's), `thumbSize` the chosen tile size.
MasonryGeometry masonryGeometry(double width, double thumbSize);
// Width ÷ height clamped to the aspect limits; 1 when the height is unknown.
double masonryAspect(int width, int height);
// The text whose change recomputes the placement: whole column width and whole tile size, e.g. "180|168".
QString masonryGeometryKey(const MasonryGeometry& geometry, double thumbSize);

// One rectangle per item, in display order, in the coordinates of the content inside the padding.
struct MasonryPlacement {
    MasonryGeometry geometry;
    std::vector<QRectF> rects;
    double totalHeight = 0; // bottom of the tallest column, including the gap after its last tile
    // Indices of each column's tiles from top to bottom, so window and hit queries need not scan all.
    std::vector<std::vector<int>> columns;
};

// Each item goes, in order, to the shortest column (ties to the leftmost).
MasonryPlacement placeMasonry(std::span<const TileAspect> items, const MasonryGeometry& geometry);

// One of the three layouts as rectangles in document coordinates: those of the whole scroll content,
// padding included, with (0, 0) at its top-left corner. Widget-free; views paint and hit-test with it.
class TileLayout {
public:
    virtual ~TileLayout() = default;

    virtual int itemCount() const = 0;
    virtual QRectF tileRect(int index) const = 0;
    // Size of the scroll content for a viewport of the given height, with `bottomRoom` added below.
    virtual double contentHeight(double viewportHeight, double bottomRoom) const = 0;
    virtual double contentWidth() const = 0;
    // Items whose rectangle reaches into [top − H, top + 2H] (bounds inclusive), where `top` is the
    // visible area's top and H its height: the visible band and one viewport above and below. In
    // display order.
    virtual std::vector<int> itemsInWindow(double top, double viewportHeight) const = 0;
    // The item whose rectangle holds the point, or −1 (gaps and padding hold none).
    virtual int itemAt(QPointF point) const = 0;
    // How many items a vertical arrow step skips in display order: the columns, 1 in the list.
    virtual int columnCount() const = 0;
};

// The masonry placed as far as it is asked for. Items are placed in display order, each into the
// shortest column, so item n's place depends on every item before it; a query places the items it
// needs (through the bottom of the window it asks about) and no more. Until every item is placed the
// content height is an estimate from a sample of the items' shapes, refined as `placeFor` places the
// rest a slice at a time (the view does so in idle turns). Lists up to `placedAtOnce` items, and
// layouts made from a list of shapes, are placed whole at once. Queries are const and place on demand;
// one thread only (the GUI thread).
class MasonryLayout final : public TileLayout {
public:
    // The shape of display item `index`, read once when the item is placed.
    using AspectOf = std::function<TileAspect(int index)>;
    static constexpr int placedAtOnce = 5000;

    MasonryLayout(std::span<const TileAspect> items, double width, double thumbSize);
    MasonryLayout(int itemCount, AspectOf aspectOf, double width, double thumbSize);

    // The rectangle of a placed item inside the padding, as placeMasonry gives it (places up to it).
    QRectF innerRect(int index) const;
    bool complete() const { return placed() == count_; }
    int placed() const { return int(tops_.size()); }
    // Places more items for about `budgetMs` milliseconds (at least one slice); true once all are placed.
    bool placeFor(double budgetMs) const;
    void placeAll() const { placeUpTo(count_); }
    // Items whose rectangle (inside the padding) lies within [lo, hi] of the content's height, in display
    // order: the candidates an arrow key chooses among.
    std::vector<int> itemsBetween(double lo, double hi) const;

    int itemCount() const override { return count_; }
    QRectF tileRect(int index) const override;
    double contentHeight(double viewportHeight, double bottomRoom) const override;
    double contentWidth() const override;
    std::vector<int> itemsInWindow(double top, double viewportHeight) const override;
    int itemAt(QPointF point) const override;
    int columnCount() const override { return geometry_.count; }

private:
    void placeUpTo(int end) const;
    // Places until every column reaches below `y` (so no later item starts above it) or all are placed.
    void placeThrough(double y) const;
    double placedHeight() const;

    int count_ = 0;
    mutable AspectOf aspectOf_; // dropped once every item is placed
    MasonryGeometry geometry_;
    double meanStep_ = 0; // a tile's height and the gap after it, on average over a sample
    // Per placed item: its top, its height and its column (x and width follow from the column).
    mutable std::vector<double> tops_;
    mutable std::vector<double> heights_;
    mutable std::vector<quint32> columnOf_;
    mutable std::vector<std::vector<int>> columns_; // each column's items from top to bottom
    mutable std::vector<double> bottoms_;
};

// Equal tiles in the masonry's columns: the picture area `thumbSize` high above the caption band.
class GridLayout final : public TileLayout {
public:
    GridLayout(int itemCount, double width, double thumbSize);

    int itemCount() const override { return count_; }
    QRectF tileRect(int index) const override;
    double contentHeight(double viewportHeight, double bottomRoom) const override;
    double contentWidth() const override;
    std::vector<int> itemsInWindow(double top, double viewportHeight) const override;
    int itemAt(QPointF point) const override;
    int columnCount() const override { return geometry_.count; }

    double tileHeight() const { return tileHeight_; }

private:
    int rowCount() const { return (count_ + geometry_.count - 1) / geometry_.count; }

    int count_ = 0;
    MasonryGeometry geometry_;
    double tileHeight_ = 0;
};

// Full-width rows of equal height, one per item, with no space between them.
class ListLayout final : public TileLayout {
public:
    ListLayout(int itemCount, double width);

    int itemCount() const override { return count_; }
    QRectF tileRect(int index) const override;
    double contentHeight(double viewportHeight, double bottomRoom) const override;
    double contentWidth() const override { return width_; }
    std::vector<int> itemsInWindow(double top, double viewportHeight) const override;
    int itemAt(QPointF point) const override;
    int columnCount() const override { return 1; }

private:
    int count_ = 0;
    double width_ = 0;
};

} // namespace ostrel
