/*
 * Scrolls numbered tiles placed by a masonry, grid or list layout and keeps one of them current.
 * Changes to items, mode, size or width go through relayout(), which marks the placement stale
 * and, if the view is visible, has place() build a new layout; a hidden view waits until it is
 * shown or tileLayout() is asked. A masonry layout may start incomplete and is then finished in
 * timer slices, or at once when scrolling nears its end. Painting reports the tiles in the window
 * and draws the exposed ones; arrow keys and clicks move the current tile.
 */
#include "browser/TileGridView.h"

#include "browser/ArrowNavigation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace ostrel {

using namespace tile_metrics;

TileGridView::TileGridView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Qt no longer clears the viewport before painting, so paintEvent() has to fill the whole
    // exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setSingleStep(24);
    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(qRound(value.toDouble())); });
    // The view is still hidden here, so this only marks the layout stale; the first placement
    // comes later.
    relayout(true);
}

TileGridView::~TileGridView() = default;

void TileGridView::setItems(std::vector<TileAspect> items) {
    // Read before the vector is moved into the lambda, which leaves `items` without its contents.
    // The shared pointer lets copies of the lambda use one vector.
    const int count = int(items.size());
    setItems(count, [shapes = std::make_shared<const std::vector<TileAspect>>(std::move(items))](int i) {
        return (*shapes)[size_t(i)];
    });
}

void TileGridView::setItems(int count, MasonryLayout::AspectOf aspectOf) {
    count_ = std::max(count, 0);
    aspectOf_ = std::move(aspectOf);
    // The index is kept as a number, not tied to an item: with 5 new items a current index of 7 is
    // cleared, while 3 stays and now means the new item 3.
    if (current_ >= count_) setCurrentIndex(-1);
    // scrollToItem() ignores the index it was last given. Forgetting it here lets the same index
    // scroll again, as its tile may now lie elsewhere.
    scrollTarget_ = -1;
    relayout(true);
}

// Grid and list layouts count as complete from the start; only masonry places its tiles in parts.
bool TileGridView::placementComplete() const {
    const auto* masonry = dynamic_cast<const MasonryLayout*>(tileLayout());
    return !masonry || masonry->complete();
}

void TileGridView::setLayoutMode(LayoutMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    scrollTarget_ = -1;
    relayout(true);
}

void TileGridView::setThumbSize(double thumbSize) {
    if (thumbSize == thumbSize_) return;
    thumbSize_ = thumbSize;
    relayout(false);
}

void TileGridView::setBottomRoom(double room) {
    if (room == bottomRoom_) return;
    bottomRoom_ = room;
    // The room below the tiles changes the scroll range but moves no tile, so the placement is
    // kept.
    updateScrollBars();
    viewport()->update();
}

double TileGridView::scrollTop() const {
    return verticalScrollBar()->value();
}

QPointF TileGridView::contentOffset() const {
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

int TileGridView::itemAtViewportPoint(QPointF point) const {
    return tileLayout()->itemAt(point + contentOffset());
}

QColor TileGridView::backgroundColor() const {
    return palette().color(QPalette::Base);
}

// Places on demand, so callers don't get a stale layout, even while the view is hidden. The result
// is not null, because the constructor marks the layout stale, but it lives only until the next
// place() replaces it.
const TileLayout* TileGridView::tileLayout() const {
    if (layoutStale_) place();
    return layout_.get();
}

void TileGridView::relayout(bool force) {
    if (!force && !layoutStale_ && mode_ == LayoutMode::masonry && layout_) {
        // A tile size change that leaves both whole-point figures alone keeps the placement.
        const QString key =
            masonryGeometryKey(masonryGeometry(viewport()->width(), thumbSize_), thumbSize_);
        if (key == geometryKey_) return;
    }
    layoutStale_ = true;
    // Several changes made while hidden thus cost one placement, done in showEvent() or on the
    // first call of tileLayout().
    if (!isVisible()) return;
    place();
    updateScrollBars();
    viewport()->update();
}

// Const because tileLayout() calls it from const queries; the timer needs a non-const receiver,
// hence the cast below.
void TileGridView::place() const {
    const double width = viewport()->width();
    if (mode_ == LayoutMode::masonry) {
        // Taken from the same width and tile size as the layout built next, so that relayout() can
        // tell whether a new size would change the placement.
        geometryKey_ = masonryGeometryKey(masonryGeometry(width, thumbSize_), thumbSize_);
        auto masonry = std::make_unique<MasonryLayout>(count_, aspectOf_, width, thumbSize_);
        if (masonry->complete())
            refine_.stop();
        else
            refine_.start(0, const_cast<TileGridView*>(this));
        layout_ = std::move(masonry);
    } else {
        refine_.stop();
        if (mode_ == LayoutMode::grid)
            layout_ = std::make_unique<GridLayout>(count_, width, thumbSize_);
        else
            layout_ = std::make_unique<ListLayout>(count_, width);
    }
    // resizeEvent() compares against this to tell a change of width, which needs a new placement,
    // from a change of height, which does not.
    placedWidth_ = viewport()->width();
    layoutStale_ = false;
    ++layoutPasses_;
}

void TileGridView::updateScrollBars() {
    if (!isVisible()) return; // set when shown
    if (count_ == 0) {
        // No layout stands behind the empty state: a bar scrolling the padding would show over it.
        verticalScrollBar()->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
        return;
    }
    const QSize view = viewport()->size();
    const TileLayout* layout = tileLayout();
    const double height = layout->contentHeight(view.height(), bottomRoom_);
    verticalScrollBar()->setPageStep(view.height());
    // Content 1000.4 high in a viewport of 600 gives a maximum of 1001 - 600 = 401; rounding up
    // keeps the last fraction reachable. A shrinking range can move the value and so reach
    // placeRestNearTheEnd() from here; that completes the same layout object, so `layout` stays
    // valid.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(height)) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(layout->contentWidth())) - view.width()));
}

void TileGridView::setCurrentIndex(int index) {
    // With 5 items, 5 and -2 both become -1, which stands for no current tile.
    if (index < -1 || index >= count_) index = -1;
    if (index == current_) return;
    current_ = index;
    viewport()->update();
    emit currentIndexChanged(index);
}

void TileGridView::scrollToItem(int index) {
    // Asking again for the last target does nothing, even if the view has been scrolled by hand
    // since; scrollTo(), new items or a new mode lift this.
    if (index == scrollTarget_) return;
    scrollTarget_ = index;
    if (index < 0 || index >= tileLayout()->itemCount()) return;
    const double centre = tileLayout()->tileRect(index).center().y();
    QScrollBar* bar = verticalScrollBar();
    // Centres the tile: a centre at 1500 in a viewport 600 high gives 1200, held within the bar's
    // range so the first and last tiles stop at the ends.
    const int target =
        std::clamp(qRound(centre - viewport()->height() / 2.0), bar->minimum(), bar->maximum());
    // A running animation would overwrite the bar's value at its next step, so it ends before
    // either a jump or a new run.
    scrollAnimation_->stop();
    if (scrollDuration_ <= 0 || target == bar->value()) return bar->setValue(target);
    scrollAnimation_->setDuration(scrollDuration_);
    scrollAnimation_->setStartValue(double(bar->value()));
    scrollAnimation_->setEndValue(double(target));
    scrollAnimation_->start();
}

void TileGridView::scrollTo(double top) {
    scrollAnimation_->stop();
    scrollTarget_ = -1;
    verticalScrollBar()->setValue(qRound(top));
}

void TileGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width always places anew, whatever the geometry key says; the placement does not depend
    // on the height.
    if (viewport()->width() != placedWidth_) return relayout(true);
    updateScrollBars();
    viewport()->update();
}

void TileGridView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (layoutStale_) place();
    updateScrollBars();
    viewport()->update();
}

void TileGridView::scrollContentsBy(int, int) {
    // Comes before the repaint, so that the tiles placed now are there when the window is painted.
    placeRestNearTheEnd();
    viewport()->update();
}

void TileGridView::placeRestNearTheEnd() {
    const auto* masonry = dynamic_cast<const MasonryLayout*>(layout_.get());
    if (layoutStale_ || !masonry || masonry->complete()) return;
    QScrollBar* bar = verticalScrollBar();
    const double height = viewport()->height();
    // With a viewport of 600 and content 10000 high, the rest is placed once the value reaches
    // 8200, three viewport heights before the end.
    if (bar->value() + 3 * height < masonry->contentHeight(height, bottomRoom_)) return;
    // Noted before placing, since the maximum can change with the content height; a view that
    // stood at the end is then moved to the new end.
    const bool atEnd = bar->value() >= bar->maximum();
    masonry->placeAll();
    refine_.stop();
    updateScrollBars();
    if (atEnd) bar->setValue(bar->maximum());
}

void TileGridView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != refine_.timerId()) return QAbstractScrollArea::timerEvent(event);
    const auto* masonry = dynamic_cast<const MasonryLayout*>(layout_.get());
    // A slice short enough that a key or a scroll step waiting behind it is not noticed.
    if (layoutStale_ || !masonry || masonry->placeFor(4)) refine_.stop();
    updateScrollBars();
}

int TileGridView::arrowTargetFrom(int current, int dx, int dy) const {
    const TileLayout* layout = tileLayout();
    const auto* masonry = dynamic_cast<const MasonryLayout*>(layout);
    // Grid and list targets, and a start without a valid current tile, are worked out from index
    // and column count, without rectangles.
    if (!masonry || current < 0 || current >= count_)
        return arrow_navigation::arrowTarget(mode_, count_, current, dx, dy, layout->columnCount(), {});
    // The neighbour lies within the current tile's height above or below it; only those tiles are asked.
    const QRectF from = masonry->innerRect(current);
    const std::vector<int> near = masonry->itemsBetween(from.top() - from.height(), from.bottom() + from.height());
    std::vector<QRectF> rects;
    // rects[i] belongs to near[i]; masonryTarget() gets both lists in the same order. For a tile
    // from 400 to 600 the range asked is 200 to 800.
    rects.reserve(near.size());
    for (const int index : near)
        rects.push_back(masonry->innerRect(index));
    return arrow_navigation::masonryTarget(near, rects, count_, current, dx, dy);
}

void TileGridView::keyPressEvent(QKeyEvent* event) {
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event); // scroll keys; anything else travels on
    }
    const int target = arrowTargetFrom(current_, dx, dy);
    // Accepted even when there is no tile in that direction, so an arrow key at the edge neither
    // scrolls the area nor travels on to the parent.
    event->accept();
    if (target < 0) return;
    setCurrentIndex(target);
    scrollToItem(target);
}

void TileGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPointF point =
        event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The layout works in content coordinates, hence the scroll offset added above: a click at y
    // 50 with the view scrolled by 300 asks for y 350.
    setCurrentIndex(tileLayout()->itemAt(point)); // a click on empty space clears
    event->accept();
}

void TileGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), backgroundColor());
    painted_.clear();
    const QPointF offset = contentOffset();
    const QRectF exposed = QRectF(event->rect()).translated(offset);
    // The window is what tiles exist for (what thumbnails are asked for); only those crossing the
    // exposed area are drawn.
    const std::vector<int> window = tileLayout()->itemsInWindow(offset.y(), viewport()->height());
    // Called at every paint, also when the window is unchanged. The window follows from scroll
    // position and viewport height, so repainting a small area doesn't shrink it.
    windowChanged(window);
    for (const int index : window) {
        const QRectF rect = tileLayout()->tileRect(index);
        if (!rect.intersects(exposed)) continue;
        // Tile rectangles are in content coordinates; subtracting the offset brings them to the
        // viewport's.
        paintTile(painter, index, rect.translated(-offset));
        painted_.push_back(index);
    }
}

void TileGridView::paintTile(QPainter& painter, int index, const QRectF& rect) {
    const QPalette& pal = palette();
    const QColor surface = pal.color(QPalette::AlternateBase);
    const QColor line = pal.color(QPalette::Mid);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor ink = pal.color(QPalette::Text);
    const bool current = index == current_;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (mode_ == LayoutMode::list) {
        if (current) painter.fillRect(rect, QColor(accent.red(), accent.green(), accent.blue(), 36));
        const QRectF thumb(rect.left() + 14, rect.top() + 5, 40, 40);
        painter.setPen(QPen(current ? accent : line, current ? 1.5 : 1));
        painter.setBrush(surface);
        painter.drawRoundedRect(thumb, 6, 6);
        // The rule starts where the text does: 14 margin + 40 picture + 12 gap = 66. The text is
        // 80 narrower than the row, which leaves 14 free at the right.
        painter.fillRect(QRectF(rect.left() + 66, rect.bottom() - 1, rect.width() - 66, 1), line);
        painter.setPen(ink);
        painter.drawText(QRectF(thumb.right() + 12, rect.top(), rect.width() - 80, rect.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, QString::number(index + 1));
        painter.restore();
        return;
    }
    if (current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(accent.red(), accent.green(), accent.blue(), 20));
        painter.drawRoundedRect(rect, 12, 12);
    }
    const QRectF inner = rect.adjusted(6, 6, -6, -6);
    // In masonry the picture takes what the caption band leaves of the tile's height. With the
    // insets of 6 and the gap of 7 the caption gets captionBand - 19, whatever the tile's height.
    const double pictureHeight = mode_ == LayoutMode::masonry ? rect.height() - captionBand : thumbSize_;
    const QRectF picture(inner.topLeft(), QSizeF(inner.width(), pictureHeight));
    painter.setPen(QPen(current ? accent : line, current ? 2 : 1));
    painter.setBrush(surface);
    painter.drawRoundedRect(picture, 10, 10);
    painter.setPen(ink);
    const QRectF caption(picture.left(), picture.bottom() + 7, picture.width(),
                         inner.bottom() - picture.bottom() - 7);
    painter.drawText(caption, Qt::AlignTop | Qt::AlignLeft, QString::number(index + 1));
    painter.restore();
}

} // namespace ostrel
