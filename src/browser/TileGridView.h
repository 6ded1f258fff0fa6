#pragma once

#include "browser/TileLayout.h"
#include "catalog/Enums.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPointer>

#include <memory>
#include <vector>

class QVariantAnimation;

namespace ostrel {

// The browser's one scroll view: no widget per tile, one of the three layouts as rectangles, and only
// the tiles within one viewport above and below the visible band ever looked at. On its own it paints
// placeholder tiles and moves a current item with the arrow keys; `AssetGridView` paints the store's
// items through the hooks below.
class TileGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TileGridView(QWidget* parent = nullptr);
    ~TileGridView() override;

    void setItems(std::vector<TileAspect> items);
    // `count` items whose shapes the masonry reads as it places them (a long list is placed as far as
    // the view needs at once and the rest in idle turns); the grid and the list never read them.
    void setItems(int count, MasonryLayout::AspectOf aspectOf);
    void setLayoutMode(LayoutMode mode);
    void setThumbSize(double thumbSize);
    // Room below the content while the compare tray lies over the view's bottom edge.
    void setBottomRoom(double room);
    // Scrolling to a target eases out over this time; 0 jumps.
    void setScrollDuration(int msecs) { scrollDuration_ = msecs; }

    LayoutMode layoutMode() const { return mode_; }
    double thumbSize() const { return thumbSize_; }
    // The placement for the current width, size and mode. While the view is hidden, changes only mark
    // it stale; it is placed when the view is shown or on this first call after them.
    const TileLayout* tileLayout() const;
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    // Scrolls so the item's centre comes to the centre of the visible area; nothing when the target
    // did not change since the last call.
    void scrollToItem(int index);
    // Jumps to a content offset at once (no animation) and forgets the scroll target.
    void scrollTo(double top);

    // Display indices of the tiles the last paint drew, for tests and the frame benchmark.
    const std::vector<int>& paintedItems() const { return painted_; }
    // Times the layout was recomputed; scrolling never adds to it.
    int layoutPasses() const { return layoutPasses_; }
    // Whether every item has its place (the masonry of a long list places the rest in idle turns).
    bool placementComplete() const;
    // The visible area's top in content coordinates.
    double scrollTop() const;
    // The scroll offset: viewport coordinates plus this are content coordinates.
    QPointF contentOffset() const;
    // The item under a point of the viewport, or −1.
    int itemAtViewportPoint(QPointF point) const;

signals:
    void currentIndexChanged(int index);

protected:
    // Draws one tile; `rect` is in viewport coordinates.
    virtual void paintTile(QPainter& painter, int index, const QRectF& rect);
    // Told, before each paint, which items lie in the window (the visible band and one viewport above
    // and below), in display order.
    virtual void windowChanged(const std::vector<int>& window) { Q_UNUSED(window); }
    virtual QColor backgroundColor() const;
    // Where an arrow key moves the current item from `current` (−1: none): the geometric neighbour in
    // the masonry, a row or column step in the grid and the list; −1 when nothing is shown.
    int arrowTargetFrom(int current, int dx, int dy) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Places anew (always when `force`; in the masonry otherwise only when the whole-point geometry
    // changed): at once while visible, else at the next show or `tileLayout` call.
    void relayout(bool force);
    void place() const;
    void updateScrollBars();
    // A masonry still being placed, scrolled near the end of its estimated height: placed whole at
    // once, so that the end shows the last items (kept at the end when it was there).
    void placeRestNearTheEnd();

    int count_ = 0;
    MasonryLayout::AspectOf aspectOf_;
    LayoutMode mode_ = LayoutMode::masonry;
    double thumbSize_ = 168;
    double bottomRoom_ = 0;
    // A cache of the items, mode, size and width: placing 100,000 masonry tiles costs milliseconds, so
    // it is not done for every size a hidden view passes through while the window is built.
    mutable std::unique_ptr<TileLayout> layout_;
    mutable bool layoutStale_ = true;
    mutable int placedWidth_ = -1;
    // Masonry only: a change of width recomputes when the whole-point key changes.
    mutable QString geometryKey_;
    int current_ = -1;
    int scrollTarget_ = -1;
    int scrollDuration_ = 150;
    QVariantAnimation* scrollAnimation_ = nullptr;
    std::vector<int> painted_;
    mutable int layoutPasses_ = 0;
    // Places the rest of a long masonry a slice per idle turn, refining the scroll range as it goes.
    mutable QBasicTimer refine_;
};

} // namespace ostrel
