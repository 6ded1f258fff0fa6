/*
 * Shows a PDF as one scrollable column of pages, drawn by background jobs. Page sizes are kept in
 * points and turned into pixels with the current scale, so layout, hit testing and painting share
 * the same few geometry functions. pump starts one job at a time: first the visible pages that
 * lack a fitting picture, then batches that find the real sizes of the remaining pages. Each job's
 * result is stored by a callback that calls pump again, until nothing is left to do or the
 * document proves broken. Scrolling, zooming and resizing also call pump, which does nothing while
 * a job is running.
 */
#include "previews/PdfView.h"

#include "previews/PreviewRules.h"
#include "ui/Fmt.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr double margin = 8;  // around the column, in pixels
constexpr double spacing = 8; // between pages
constexpr double minScale = 0.1;
constexpr double maxScale = 8;
constexpr double zoomStep = 1.25;
// Pages are found this many at a time between drawings, so a drawing never waits long behind them.
constexpr int walkBatch = 2000;
// A page whose picture would be larger than this many device pixels is drawn only around the view.
constexpr qint64 wholePagePixels = 8'000'000;
// A press and release closer than this are a click (a link is followed), not a drag.
constexpr int clickSlop = 4;

// Polled by the engine during rendering. The variant carries the address of the job's cancel flag
// as an integer, so the flag has to outlive the render call.
bool abandonedQuery(const QVariant& flag) {
    return reinterpret_cast<const std::atomic<bool>*>(flag.value<quintptr>())->load();
}

// What a drawing job hands back. The area is in points from the page's corner, so it can still be
// placed after the scale has changed.
struct Drawn {
    int page = 0;
    QImage image;
    QRectF area;
    double scale = 0;
    bool whole = false;
    bool missing = false; // the page is not in the document after all
    bool withLinks = false;
    std::vector<PdfPages::Link> links;
};

struct Walked {
    int from = 0;
    std::vector<QSizeF> sizes;
    bool sound = false;
};

} // namespace

// Every page starts with the first page's size as an estimate, which the walk replaces later.
// There is at least one entry even for a count of 0, so taking the last size is valid.
PdfDocumentView::PdfDocumentView(std::shared_ptr<Poppler::Document> document, int pageCount, QSizeF first,
                                 ReaderPool& loads, QWidget* parent)
    : QAbstractScrollArea(parent), document_(std::move(document)), loads_(loads),
      sizes_(size_t(std::max(pageCount, 1)), first) {
    setObjectName(QStringLiteral("PdfDocumentView"));
    setFrameShape(QFrame::NoFrame);
    // A click gives the pages the keys that scroll them (up, down, page up and down); the window takes
    // the arrows across, Space and Escape before they reach it.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setSingleStep(24);
    relayout();
    // The first drawing and the walk through the other pages start at once, shown or not: a page tree
    // that loops further on must refuse the document even if it is never scrolled to.
    pump();
}

// Builds running sums of the page heights in points, without gaps: heights 100 and 200 give 0,
// 100, 300. The scale and the gaps are added in pageTop, so a zoom does not need these sums
// rebuilt.
void PdfDocumentView::relayout() {
    heights_.resize(sizes_.size() + 1);
    heights_[0] = 0;
    widest_ = 0;
    for (size_t i = 0; i < sizes_.size(); ++i) {
        heights_[i + 1] = heights_[i] + std::max(0.0, sizes_[i].height());
        widest_ = std::max(widest_, sizes_[i].width());
    }
    if (fitWidth_) scale_ = fitScale();
    updateScrollBars();
}

// Based on the widest page known so far: a viewport of 616 pixels leaves 600 between the margins,
// so a 600-point page gets scale 1.
double PdfDocumentView::fitScale() const {
    if (widest_ <= 0) return 1;
    return std::clamp((viewport()->width() - 2 * margin) / widest_, minScale, maxScale);
}

// Position in the whole column, before scrolling. Page 2 with 300 points above it at scale 2
// starts at 8 + 16 + 600 = 624.
double PdfDocumentView::pageTop(int page) const {
    return margin + page * spacing + scale_ * heights_[size_t(page)];
}

// At least as wide as the viewport, which is what centres narrow pages in pageRect.
double PdfDocumentView::contentWidth() const {
    return std::max(double(viewport()->width()), scale_ * widest_ + 2 * margin);
}

// A binary search, since tops grow with the page number. With three 100-point pages at scale 1 the
// tops are 8, 116 and 224: 112 lies in the gap and gives page 0, and 3 lies above every top and is
// clamped from -1 to 0.
int PdfDocumentView::pageAtY(double documentY) const {
    // The first page whose top lies below the point, less one.
    int low = 0, high = pageCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (pageTop(middle) <= documentY)
            low = middle + 1;
        else
            high = middle;
    }
    return std::clamp(low - 1, 0, pageCount() - 1);
}

std::pair<int, int> PdfDocumentView::visiblePages() const {
    const double top = verticalScrollBar()->value();
    return {pageAtY(top), pageAtY(top + viewport()->height())};
}

// In viewport pixels, with both scroll positions taken off; the result can lie partly or wholly
// outside the viewport.
QRectF PdfDocumentView::pageRect(int page) const {
    const QSizeF size = sizes_[size_t(page)] * scale_;
    return QRectF((contentWidth() - size.width()) / 2 - horizontalScrollBar()->value(),
                  pageTop(page) - verticalScrollBar()->value(), size.width(), size.height());
}

void PdfDocumentView::updateScrollBars() {
    const double height = pageTop(pageCount() - 1) + scale_ * sizes_.back().height() + margin;
    // Half the int range keeps the conversion from overflowing and leaves room to add a page step
    // to the value.
    const int maxInt = std::numeric_limits<int>::max() / 2;
    verticalScrollBar()->setRange(
        0, int(std::min<double>(maxInt, std::max(0.0, height - viewport()->height()))));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, int(std::max(0.0, contentWidth() - viewport()->width())));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

// Adding one gap moves the boundary up: if page 1 starts at 116, it becomes current from a scroll
// value of 108.
int PdfDocumentView::currentPage() const {
    // The gap above a page counts as that page's.
    return pageAtY(verticalScrollBar()->value() + spacing);
}

// Leaves fitWidth_ as it is, so a caller that wants the scale to survive a resize clears that
// first, as zoomBy does.
void PdfDocumentView::setScale(double scale) {
    scale_ = std::clamp(scale, minScale, maxScale);
    updateScrollBars();
    viewport()->update();
    pump();
}

void PdfDocumentView::zoomIn() {
    zoomBy(zoomStep, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PdfDocumentView::zoomOut() {
    zoomBy(1 / zoomStep, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PdfDocumentView::zoomBy(double factor, QPointF anchor) {
    const double next = std::clamp(scale_ * factor, minScale, maxScale);
    // The clamp comes first, so zooming further at a limit changes nothing and leaves fit-to-width
    // on.
    if (std::abs(next - scale_) < 1e-9) return;
    // The place under the anchor, in points of its page, stays under the anchor.
    const double documentY = verticalScrollBar()->value() + anchor.y();
    const int page = pageAtY(documentY);
    // Both offsets are measured before setScale, because pageTop and pageRect depend on the scale.
    // With a page top of 8, scroll value 308 and anchor 100 at scale 1, the offset is 400 points;
    // at 1.25 the new value is 8 + 500 - 100 = 408.
    const double down = (documentY - pageTop(page)) / scale_;
    const double across = (anchor.x() - pageRect(page).left()) / scale_;
    fitWidth_ = false;
    setScale(next);
    verticalScrollBar()->setValue(int(std::lround(pageTop(page) + down * scale_ - anchor.y())));
    // Unlike pageRect this leaves out the horizontal scroll position, which is the value being
    // worked out.
    const double left = (contentWidth() - sizes_[size_t(page)].width() * scale_) / 2;
    horizontalScrollBar()->setValue(int(std::lround(left + across * scale_ - anchor.x())));
}

// The top is a fraction of the page height, 0.5 being its middle. A negative value means no
// particular place, and the view then stops half a gap above the page.
void PdfDocumentView::goToPage(int page, double top) {
    if (page < 0 || page >= pageCount()) return;
    double y = pageTop(page) - spacing / 2;
    if (top >= 0) y = pageTop(page) + top * sizes_[size_t(page)].height() * scale_;
    verticalScrollBar()->setValue(int(std::lround(y)));
}

// A page whose rendering gave an empty image counts as drawn too, because its entry is stored with
// the scale.
bool PdfDocumentView::pageDrawn(int page) const {
    const auto found = pictures_.find(page);
    return found != pictures_.end() && std::abs(found->second.scale - scale_) < 1e-9;
}

// Rounded up so that a fraction of a pixel at the edge is kept, and at least 1 so a degenerate
// page still has a size.
QSize PdfDocumentView::devicePageSize(int page) const {
    const QSizeF size = sizes_[size_t(page)] * scale_ * devicePixelRatioF();
    return {std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height())))};
}

// In device pixels from the page's own corner. For a large page and a viewport 1000 pixels high,
// the strip is up to 3000 high before the pixel ratio, cut to the page; it is empty when the page
// is not near the view.
QRect PdfDocumentView::wantedRect(int page) const {
    const QRect whole(QPoint(0, 0), devicePageSize(page));
    if (qint64(whole.width()) * whole.height() <= wholePagePixels) return whole;
    // Around the view: what shows, and as much again above and below.
    const double dpr = devicePixelRatioF();
    const QRectF shown = pageRect(page);
    const double extra = viewport()->height();
    const QRectF around(-shown.left(), -shown.top() - extra, viewport()->width(),
                        viewport()->height() + 2 * extra);
    const QRectF device(around.x() * dpr, around.y() * dpr, around.width() * dpr, around.height() * dpr);
    return device.toAlignedRect().intersected(whole);
}

bool PdfDocumentView::needsDrawing(int page) const {
    const auto found = pictures_.find(page);
    if (found == pictures_.end() || std::abs(found->second.scale - scale_) > 1e-9) return true;
    if (found->second.whole) return false;
    // Part of a large page: drawn again once the view moved past the part drawn.
    const QRectF rect = pageRect(page);
    // The visible part is moved to the page's corner and divided by the scale, giving points, the
    // unit the stored area uses.
    const QRectF shown = rect.intersected(QRectF(viewport()->rect())).translated(-rect.topLeft());
    const QRectF shownPoints(shown.x() / scale_, shown.y() / scale_, shown.width() / scale_,
                             shown.height() / scale_);
    return !found->second.area.contains(shownPoints);
}

// busy_ lets one job run at a time, so the view's jobs do not use the shared document at once. It
// is set before a job starts and cleared first in its callback, since the pump call there would
// otherwise return at once.
void PdfDocumentView::pump() {
    if (busy_ || broken_ || !document_) return;
    const auto [first, last] = visiblePages();
    for (int page = first; page <= last; ++page) {
        if (!needsDrawing(page)) continue;
        const QRect rect = wantedRect(page);
        if (rect.isEmpty()) continue;
        busy_ = true;
        // Copied for the job because the view may zoom meanwhile. The result then carries the old
        // scale, and the next pump finds that the page needs drawing again.
        const double scale = scale_;
        const double dpr = devicePixelRatioF();
        const bool whole = rect.size() == devicePageSize(page);
        const bool withLinks = !links_.count(page);
        runLoad<Drawn>(
            loads_, this, job_,
            [document = document_, page, rect, scale, dpr, whole,
             withLinks](const std::atomic<bool>& cancelled) {
                Drawn drawn;
                drawn.page = page;
                drawn.scale = scale;
                drawn.whole = whole;
                // PDF points are 1/72 inch, so scale 1.5 on a screen with pixel ratio 2 renders at
                // 216 dpi.
                const double dpi = 72.0 * scale * dpr;
                const std::unique_ptr<Poppler::Page> found = document->page(page);
                if (!found) {
                    drawn.missing = true;
                    return drawn;
                }
                drawn.image = found->renderToImage(dpi, dpi, rect.x(), rect.y(), rect.width(), rect.height(),
                                                   Poppler::Page::Rotate0, nullptr, nullptr, abandonedQuery,
                                                   QVariant::fromValue(quintptr(&cancelled)));
                drawn.image.setDevicePixelRatio(dpr);
                const double perPoint = scale * dpr;
                drawn.area = QRectF(rect.x() / perPoint, rect.y() / perPoint, rect.width() / perPoint,
                                    rect.height() / perPoint);
                if (withLinks) {
                    drawn.links = PdfPages::links(*document, page);
                    drawn.withLinks = true;
                }
                return drawn;
            },
            [this](Drawn drawn) {
                busy_ = false;
                if (drawn.missing) {
                    // Stops all further jobs, because pump checks this flag before anything else.
                    broken_ = true;
                    emit broken();
                    return;
                }
                // An empty list is stored as well, so a page without links is not searched again
                // on its next drawing.
                if (drawn.withLinks) links_[drawn.page] = std::move(drawn.links);
                // A page the engine could not draw stays blank at this scale rather than being tried again.
                pictures_[drawn.page] = {std::move(drawn.image), drawn.scale, drawn.area, drawn.whole};
                dropFarPictures();
                viewport()->update();
                emit pageReady(drawn.page);
                pump();
            });
        // One job per call; the other visible pages get their turn when the callback pumps again.
        return;
    }
    if (walked_ < pageCount()) {
        busy_ = true;
        const int from = walked_;
        // 4500 pages are covered in three jobs, starting at 0, 2000 and 4000. Between them pump
        // looks at the visible pages first.
        const int to = std::min(pageCount(), from + walkBatch);
        runLoad<Walked>(
            loads_, this, job_,
            [document = document_, from, to](const std::atomic<bool>& cancelled) {
                Walked walked;
                walked.from = from;
                walked.sound = PdfPages::walk(*document, from, to, &walked.sizes, &cancelled);
                return walked;
            },
            [this](Walked walked) {
                busy_ = false;
                if (!walked.sound) {
                    broken_ = true;
                    emit broken();
                    return;
                }
                // The page at the top stays where it is while the pages above it take their real sizes.
                const int top = currentPage();
                // Measured before relayout, which changes both the sums and, with fit-to-width,
                // the scale. Kept in points, the offset can be applied to the new layout.
                const double into = (verticalScrollBar()->value() - pageTop(top)) / scale_;
                std::copy(walked.sizes.begin(), walked.sizes.end(), sizes_.begin() + walked.from);
                walked_ = walked.from + int(walked.sizes.size());
                relayout();
                if (walked.from <= top)
                    verticalScrollBar()->setValue(int(std::lround(pageTop(top) + into * scale_)));
                viewport()->update();
                if (laidOut()) emit laidOutChanged();
                pump();
            });
    }
}

// Keeps the visible pages and one neighbour on either side, which bounds the memory held by
// pictures. Links are small and stay.
void PdfDocumentView::dropFarPictures() {
    const auto [first, last] = visiblePages();
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        if (it->first < first - 1 || it->first > last + 1)
            it = pictures_.erase(it);
        else
            ++it;
    }
}

// Link areas are fractions of the page, so the position is divided by the page's size on screen
// and the scale drops out. The pointer leads into links_ and is valid until that page's list is
// replaced.
const PdfPages::Link* PdfDocumentView::linkAt(QPointF viewportPos) const {
    const int page = pageAtY(verticalScrollBar()->value() + viewportPos.y());
    const QRectF rect = pageRect(page);
    if (!rect.contains(viewportPos)) return nullptr;
    const auto found = links_.find(page);
    if (found == links_.end()) return nullptr;
    const QPointF at((viewportPos.x() - rect.left()) / rect.width(),
                     (viewportPos.y() - rect.top()) / rect.height());
    for (const PdfPages::Link& link : found->second)
        if (link.area.contains(at)) return &link;
    return nullptr;
}

void PdfDocumentView::follow(const PdfPages::Link& link) {
    if (link.page >= 0) {
        goToPage(link.page, link.top);
        return;
    }
    // Only web and mail addresses leave the program; a link to a file or a program does nothing.
    if (PreviewRules::isOpenableAddress(link.address)) openExternalURL(QUrl(link.address));
}

void PdfDocumentView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    const auto [first, last] = visiblePages();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int page = first; page <= last; ++page) {
        const QRectF rect = pageRect(page);
        painter.fillRect(rect, Qt::white);
        const auto found = pictures_.find(page);
        if (found != pictures_.end() && !found->second.image.isNull()) {
            // A picture drawn at another scale stands in, stretched, until the new one arrives.
            const Picture& picture = found->second;
            // The area in points times the current scale gives the place on screen whatever scale
            // the picture was drawn at: 400 points at scale 2 cover 800 pixels.
            const QRectF target(rect.left() + picture.area.x() * scale_,
                                rect.top() + picture.area.y() * scale_, picture.area.width() * scale_,
                                picture.area.height() * scale_);
            painter.drawImage(target, picture.image);
        }
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawRect(rect.adjusted(-0.5, -0.5, 0.5, 0.5));
    }
}

void PdfDocumentView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (fitWidth_) {
        const int top = currentPage();
        // The offset into the top page is taken with the old scale and applied with the new one,
        // after the scroll range has been updated; a stale range could cut the value short.
        const double into = (verticalScrollBar()->value() - pageTop(top)) / scale_;
        scale_ = fitScale();
        updateScrollBars();
        verticalScrollBar()->setValue(int(std::lround(pageTop(top) + into * scale_)));
    } else {
        updateScrollBars();
    }
    pump();
}

// Changing a scroll bar's value ends up here, so goToPage and zoomBy get the newly visible pages
// drawn without a pump of their own.
void PdfDocumentView::scrollContentsBy(int, int) {
    viewport()->update();
    pump();
}

void PdfDocumentView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // One wheel notch reports 120. Finer devices report less, and the power keeps their steps
        // consistent: two steps of 60 multiply to the same 1.25 as one full notch.
        const double notches = event->angleDelta().y() / 120.0;
        if (notches != 0) zoomBy(std::pow(zoomStep, notches), event->position());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PdfDocumentView::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->position().toPoint();
    QAbstractScrollArea::mousePressEvent(event);
}

void PdfDocumentView::mouseMoveEvent(QMouseEvent* event) {
    const PdfPages::Link* link = linkAt(event->position());
    // The same conditions as in follow, so the hand appears just over links that a click would act
    // on.
    const bool active = link && (link->page >= 0 || PreviewRules::isOpenableAddress(link->address));
    viewport()->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PdfDocumentView::mouseReleaseEvent(QMouseEvent* event) {
    // The distance is horizontal plus vertical movement: 2 and 2 is still a click, 3 and 2 is a
    // drag.
    if (event->button() == Qt::LeftButton &&
        (event->position().toPoint() - pressedAt_).manhattanLength() <= clickSlop)
        if (const PdfPages::Link* link = linkAt(event->position())) {
            const PdfPages::Link chosen = *link; // following it may redraw and replace the page's links
            follow(chosen);
        }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

} // namespace ostrel
