// The canvas model's navigation and gestures: the scroll document and zoom, panning and fitting, the
// pointer gestures (clicks, moves with snapping, resizes, connector ends, the marquee and the pen) and
// the canvas keys. The view hands in viewport points and modifiers; everything decided lives here.

#include "boards/CanvasModel.h"

#include "catalog/BoardPayloads.h"
#include "platform/Uuid.h"
#include "store/LibraryStore.h"
#include "store/StoreItemSelection.h"
#include "store/BoardBridge.h"
#include "store/StoreBoards.h"
#include "store/StoreDeletion.h"
#include "store/StoreMemberships.h"

#include <QLineF>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Shift or Control alone is enough. Card clicks still tell the two apart afterwards, toggling with
// one and selecting a range with the other.
bool additiveModifiers(Qt::KeyboardModifiers m) {
    return m & (Qt::ShiftModifier | Qt::ControlModifier);
}

// A raw kind that does not decode is handled as a note, so such an element still goes through the
// overlay branch of hitAt and can be clicked, dragged and resized.
CanvasElementKind gestureKindOf(const CanvasElement& e) {
    return canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
}

// The kinds hit by their box. Connectors and drawings are hit by the distance to their line
// instead, and frames are tried last, after the cards.
bool isOverlayKind(CanvasElementKind kind) {
    return kind != CanvasElementKind::frame && kind != CanvasElementKind::connector &&
           kind != CanvasElementKind::drawing;
}

double roundHalfAway(double v) {
    return std::round(v); // std::round rounds halves away from zero
}

// Projects p onto the segment and keeps the foot between the ends. For a = (0, 0) and b = (10, 0),
// p = (3, 4) gives t = 0.3 and distance 4, while p = (13, 4) gives t = 1.3, clamped to 1, and
// distance 5. Ends that coincide leave t at 0, which measures to a.
double distanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = a + ab * t;
    return QLineF(p, nearest).length();
}

// The zoom that fits a box into the viewport with `margin` points to spare, within the navigation's range.
double fittedZoom(const QRectF& box, QSizeF viewport, double margin) {
    // The tighter side decides: a 2000 by 500 box in a 1000 by 800 viewport with margin 96 gives
    // min(904 / 2000, 704 / 500) = 0.452 before the clamp. A box side below one unit counts as
    // one, so a flat box cannot divide by zero.
    return std::clamp(std::min((viewport.width() - margin) / std::max(box.width(), 1.0),
                               (viewport.height() - margin) / std::max(box.height(), 1.0)),
                      BoardBridge::minZoom, BoardBridge::maxZoom);
}

// What a fit shows of `rects`: their union, when a view centred on it at the fitted zoom meets any of
// them. Content spread so widely that its middle is empty (one element far away from the rest) would
// show an empty view at any zoom; then the fit goes to the rectangles of the patch the smallest zoom
// shows that holds the most of them (ties: the patch reached first in `rects`).
QRectF showableBox(const std::vector<QRectF>& rects, QSizeF viewport, double margin) {
    // Needs at least one rectangle; fitBox and fitSelection both return before calling with none.
    QRectF box = rects.front();
    for (const QRectF& r : rects)
        box = box.united(r);
    // The viewport expressed in canvas units at the fitted zoom. At zoom 0.5 a 1000 point wide
    // viewport shows 2000 units.
    const QSizeF seen = viewport / fittedZoom(box, viewport, margin);
    const QRectF view(box.center() - QPointF(seen.width() / 2, seen.height() / 2), seen);
    // QRectF::intersects is false for a rectangle without width or height, so the corner is tested
    // as well; otherwise a perfectly horizontal connector in view would not count.
    for (const QRectF& r : rects)
        if (r.intersects(view) || view.contains(r.topLeft())) return box;
    // The plane is cut into cells the size of what the smallest zoom shows inside the margin. The
    // lower bound of 1 keeps the divisions below valid when the viewport is narrower than the
    // margin.
    const double w = std::max(1.0, (viewport.width() - margin) / BoardBridge::minZoom);
    const double h = std::max(1.0, (viewport.height() - margin) / BoardBridge::minZoom);
    struct Patch {
        int count = 0;
        size_t first = 0;
        QRectF box;
    };
    QHash<qint64, Patch> patches;
    for (size_t i = 0; i < rects.size(); ++i) {
        const QPointF c = rects[i].center();
        // Packs the cell's column into the upper 32 bits and its row into the lower 32. The mask
        // matters for rows above the origin: row -1 as a full 64-bit value would flip all the
        // column bits too, mixing up cells of different columns.
        const qint64 key = (qint64(std::floor(c.x() / w)) << 32) ^ (qint64(std::floor(c.y() / h)) & 0xFFFFFFFF);
        Patch& patch = patches[key];
        if (patch.count++ == 0) {
            patch.first = i;
            patch.box = rects[i];
        } else {
            patch.box = patch.box.united(rects[i]);
        }
    }
    const Patch* best = nullptr;
    // A QHash is walked in no fixed order, so the tie on `first` is what makes the same content
    // give the same patch each time. With at least one rectangle there is at least one patch, so
    // `best` is set after the loop.
    for (const Patch& patch : std::as_const(patches))
        if (!best || patch.count > best->count || (patch.count == best->count && patch.first < best->first))
            best = &patch;
    return best->box;
}

} // namespace

// ---- Document --------------------------------------------------------------------------------------------

double CanvasModel::zoom() const {
    // The zoom is a divisor throughout the canvas arithmetic, so a zero, negative or non-finite
    // value is read as 1.
    const double z = store_.boards().bridge().zoom();
    return std::isfinite(z) && z > 0 ? z : 1.0;
}

// The content's width in points at the present zoom. The index has to be current first, because
// ensureIndex is what works out contentEnd_. Content smaller than the minimum extent still gets
// that extent, plus the edge.
double CanvasModel::contentW() const {
    ensureIndex();
    return (std::max(contentEnd_.x(), CanvasSpace::canvasMinExtent) + CanvasSpace::canvasEdge) * zoom();
}

double CanvasModel::contentH() const {
    ensureIndex();
    return (std::max(contentEnd_.y(), CanvasSpace::canvasMinExtent) + CanvasSpace::canvasEdge) * zoom();
}

void CanvasModel::ensureIndex() const {
    // The size comparison notices added or removed entries even when no one set the flag. A move,
    // a resize or a swap within lists of unchanged length is noticed through indexDirty_ alone.
    if (!indexDirty_ && cardGrid_.size() == int(order_.size()) && elementGrid_.size() == int(elements_.size()))
        return;
    indexDirty_ = false;
    cardGrid_.clear();
    elementGrid_.clear();
    elementAt_.clear();
    double right = 0, bottom = 0, todoReach = 0;
    for (int i = 0; i < int(order_.size()); ++i) {
        const QRectF r = cardRect(order_[size_t(i)]);
        cardGrid_.insert(i, r);
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    }
    elementAt_.reserve(qsizetype(elements_.size()));
    for (int i = 0; i < int(elements_.size()); ++i) {
        const CanvasElement& e = elements_[size_t(i)];
        elementGrid_.insert(i, CanvasSpace::elementBox(e));
        elementAt_.insert(e.id, i);
        // A connector may have a negative width, and then x is already its right end: x = 300 with
        // w = -120 spans 180 to 300, so the reach is 300. Treating the width as 0 gives that.
        right = std::max(right, e.x + std::max(e.w, 0.0));
        bottom = std::max(bottom, e.y + std::max(e.h, 0.0));
        // The tallest laid-out to-do list, in points rather than canvas units. elementsNear widens
        // its question by it, since the grid only knows the stored boxes.
        if (gestureKindOf(e) == CanvasElementKind::todo) todoReach = std::max(todoReach, todoLayout(e).height);
    }
    // Records the lengths the index was made for; the check at the top compares them with the
    // lists on the next call.
    cardGrid_.setSize(int(order_.size()));
    elementGrid_.setSize(int(elements_.size()));
    contentEnd_ = QPointF(right, bottom);
    todoReachPoints_ = todoReach;
}

// Returns indexes into order_, not ids. They hold only until the list changes, and callers still
// test the exact rectangle themselves.
std::vector<int> CanvasModel::cardsNear(const QRectF& canvasRect) const {
    ensureIndex();
    return cardGrid_.query(canvasRect);
}

std::vector<int> CanvasModel::elementsNear(const QRectF& canvasRect) const {
    ensureIndex();
    // A to-do list drawn taller than its stored height starts above the question.
    return elementGrid_.query(canvasRect.normalized().adjusted(0, -todoReachPoints_ / zoom(), 0, 0));
}

// The scrollable size in points: the leading margin, the zoomed content and the trailing pad. The
// margin is itself a function of the zoom, so the scroll range changes with every zoom in two
// ways.
QSizeF CanvasModel::documentSize() const {
    const double l = CanvasSpace::margin(zoom());
    return {l + contentW() + CanvasSpace::canvasPad, l + contentH() + CanvasSpace::canvasPad};
}

// The one place here that writes scroll_, so the origin stays inside the document. The range is
// worked out from the current zoom, which is why callers that change both set the zoom first.
void CanvasModel::setScrollOrigin(QPointF origin) {
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y())) return;
    const QSizeF doc = documentSize();
    // A document 1500 points wide in a 1000 point viewport scrolls from 0 to 500. When the
    // viewport is the larger one, the inner max makes the upper bound 0, which also keeps the
    // bounds in the order std::clamp requires.
    const QPointF clamped(std::clamp(origin.x(), 0.0, std::max(0.0, doc.width() - viewportPoints_.width())),
                          std::clamp(origin.y(), 0.0, std::max(0.0, doc.height() - viewportPoints_.height())));
    if (clamped == scroll_) return;
    scroll_ = clamped;
    emit scrolled();
}

// Where the canvas origin lies in the viewport: with a margin of 200 and a scroll of 150 it is at
// 50. Subtracting it from a viewport point gives content points, which are zoomed but do not
// change as the view scrolls.
QPointF CanvasModel::scrollRep() const {
    const double l = CanvasSpace::margin(zoom());
    return {l - scroll_.x(), l - scroll_.y()};
}

// With the origin at (50, 50) and zoom 2, canvas point (100, 30) lands at (250, 110). toCanvas
// undoes exactly this, so the two have to be changed together.
QPointF CanvasModel::toViewport(QPointF canvas) const {
    return scrollRep() + canvas * zoom();
}

QPointF CanvasModel::toCanvas(QPointF viewportPoint) const {
    return (viewportPoint - scrollRep()) / zoom();
}

void CanvasModel::setViewportSize(QSizeF size) {
    if (size == viewportPoints_) return;
    viewportPoints_ = size;
    setScrollOrigin(scroll_); // a larger viewport may leave the old origin past the end
}

// A card without a stored position sits at (0, 0) and one without a stored size gets the default
// square. Normalizing turns negative sizes positive, so tests on the edges hold.
QRectF CanvasModel::cardRect(const QString& id) const {
    return QRectF(pos_.value(id), siz_.value(id, QSizeF(CanvasSpace::defaultCardSide, CanvasSpace::defaultCardSide))).normalized();
}

// Puts the point in the middle of the viewport as far as the clamp in setScrollOrigin allows; near
// the document's edges it ends up off centre.
void CanvasModel::scrollToCanvasCentre(QPointF canvas) {
    const QPointF d = CanvasSpace::docPoint(canvas, zoom());
    setScrollOrigin(QPointF(d.x() - viewportPoints_.width() / 2, d.y() - viewportPoints_.height() / 2));
}

void CanvasModel::onZoomChanged(double previous) {
    const double now = zoom();
    // A waiting anchoredZoom_ means the caller places the scroll itself, so moving it here as well
    // would shift the content twice. The value is taken out whether or not it matches, so it
    // covers a single change of zoom.
    if (anchoredZoom_) {
        const double anchored = *std::exchange(anchoredZoom_, std::nullopt);
        if (anchored == now) {
            emit changed();
            return;
        }
    }
    // A zoom set from outside (the inspector's slider): the content keeps its place at the top-left.
    const double d = CanvasSpace::margin(now) - CanvasSpace::margin(previous);
    // The canvas origin is drawn at margin minus scroll. If the margin grows from 200 to 260,
    // scrolling 60 further leaves the origin where it was.
    if (d != 0) setScrollOrigin(scroll_ + QPointF(d, d));
    // No to-do list's laid-out height follows the zoom (its text sizes are points), so a zoom writes
    // nothing.
    emit changed();
}

// ---- Zoom and pan ----------------------------------------------------------------------------------------

bool CanvasModel::zoomAtCursor(double delta, QPointF r) {
    // False means the zoom did not change: the delta was negligible or not a number, or the zoom
    // is already at the end of its range.
    if (!std::isfinite(delta) || std::abs(delta) <= 0.01) return false;
    // The cursor's place in the scroll document, taken before the zoom changes, because the old
    // margin and zoom are needed to find the canvas point under it.
    const QPointF p = scroll_ + r;
    const double z0 = zoom();
    // A delta of 10 gives a factor of 1.05. Deltas beyond 30 either way are cut to 15 percent, so
    // one large wheel step cannot jump across the range.
    const double factor = std::clamp(1 + delta * 0.005, 0.85, 1.15);
    const double z1 = std::clamp(factor * z0, BoardBridge::minZoom, BoardBridge::maxZoom);
    if (std::abs(z1 - z0) <= 0.0001) return false;
    const double l0 = CanvasSpace::margin(z0);
    setAnchoredZoom(z1);
    const double l1 = CanvasSpace::margin(z1);
    // Keeps the canvas point under the cursor in place. With margins 200 before and 210 after,
    // zoom from 1 to 1.1, p.x = 500 and r.x = 300, the canvas point is 300 and the new origin 210
    // + 330 - 300 = 240. The new zoom must already be set, since the clamp uses its document size.
    setScrollOrigin(QPointF(l1 + z1 * ((p.x() - l0) / z0) - r.x(), l1 + z1 * ((p.y() - l0) / z0) - r.y()));
    emit changed();
    return true;
}

void CanvasModel::magnify(double magnification, QPointF start) {
    if (!std::isfinite(magnification)) return;
    // The first call of a pinch fixes the base zoom, the focal point and the canvas point under
    // it. Later calls ignore `start` and work from these.
    if (!magnifyBaseZoom_) {
        const double z0 = zoom();
        magnifyBaseZoom_ = z0;
        magnifyFocal_ = start;
        const double l0 = CanvasSpace::margin(z0);
        magnifyBaseFocal_ = QPointF((scroll_.x() + start.x() - l0) / z0, (scroll_.y() + start.y() - l0) / z0);
    }
    // The magnification counts from the start of the pinch, not from the last call: base 0.8 with
    // 1.5 gives 1.2, and a following 1.25 gives 1.0. Multiplying the current zoom instead would
    // compound the steps.
    const double z1 = std::clamp(magnification * *magnifyBaseZoom_, BoardBridge::minZoom, BoardBridge::maxZoom);
    setAnchoredZoom(z1);
    const double l1 = CanvasSpace::margin(z1);
    setScrollOrigin(QPointF(l1, l1) + z1 * magnifyBaseFocal_ - magnifyFocal_);
    emit changed();
}

// Has to be called when a pinch ends; otherwise the next one would go on from the old base zoom
// and focal point.
void CanvasModel::endMagnify() {
    magnifyBaseZoom_.reset();
}

bool CanvasModel::panMode() const {
    return spaceHeld_ || store_.boards().bridge().handTool();
}

// Panning comes before the pen, so holding space while drawing moves the view instead of adding
// points. True tells dragStep that the movement is used up and nothing may be dragged or marqueed
// with it.
bool CanvasModel::panOrPen(QPointF translation, QPointF viewportPoint) {
    if (panGesture(translation)) return true;
    if (!drawing_) return false;
    penAppend(viewportPoint - scrollRep());
    return true;
}

bool CanvasModel::panGesture(QPointF t) {
    if (!panMode()) return false;
    // `t` is the whole translation since the press, so only the part not yet applied is scrolled:
    // totals of 10 and then 25 scroll by 10 and 15. release sets lastPan_ back to zero for the
    // next gesture.
    const QPointF step = t - lastPan_;
    setScrollOrigin(scroll_ - step);
    lastPan_ = t;
    return true;
}

void CanvasModel::setSpaceHeld(bool held) {
    if (held && isEditingText()) held = false; // typing a space never pans
    if (spaceHeld_ == held) return;
    spaceHeld_ = held;
    emit panModeChanged();
}

// ---- Fit and restore -------------------------------------------------------------------------------------

void CanvasModel::scheduleCentering() {
    // Passes that are never cancelled: each acts on the zoom, content and viewport of its own time.
    for (int ms : {20, 120, 300, 600})
        QTimer::singleShot(ms, this, [this] {
            if (viewportPoints_.width() > 1) scrollToCanvasCentre(fitBox().center());
        });
    if (viewportPoints_.width() > 1) scrollToCanvasCentre(fitBox().center());
}

// The box that both the fitted zoom and the centring passes use. The margin of 96 is the one
// fitToView passes to fittedZoom, so the view tested in showableBox is the view that is then
// shown. Without a usable viewport there is nothing to test against, and the plain bounds are
// returned.
QRectF CanvasModel::fitBox() const {
    if (order_.empty() && elements_.empty()) return contentBBox();
    std::vector<QRectF> rects;
    rects.reserve(order_.size() + elements_.size());
    for (const QString& id : order_)
        rects.push_back(cardRect(id));
    for (const CanvasElement& e : elements_)
        rects.push_back(CanvasSpace::elementBox(e));
    if (viewportPoints_.width() <= 1 || viewportPoints_.height() <= 1) return contentBBox();
    return showableBox(rects, viewportPoints_, 96);
}

void CanvasModel::fitToView() {
    if (viewportPoints_.width() <= 1 || viewportPoints_.height() <= 1) return;
    if (order_.empty() && elements_.empty()) return;
    // The zoom goes first, because the centring that follows is clamped to the document size at
    // that zoom.
    setAnchoredZoom(fittedZoom(fitBox(), viewportPoints_, 96));
    ++centerTick_;
    scheduleCentering();
}

// Fits what is selected, or the whole board when nothing is. Unlike a board fit, the later passes
// keep the centre worked out here, so a selection that changes in between does not pull the view
// elsewhere.
void CanvasModel::fitSelection() {
    const std::vector<SelItem> items = selectedItems();
    if (items.empty()) {
        fitToView();
        return;
    }
    if (viewportPoints_.width() <= 1 || viewportPoints_.height() <= 1) return;
    std::vector<QRectF> rects;
    rects.reserve(items.size());
    for (const SelItem& item : items)
        rects.push_back(item.rect);
    const QRectF box = showableBox(rects, viewportPoints_, 120);
    setAnchoredZoom(fittedZoom(box, viewportPoints_, 120));
    const QPointF centre = box.center();
    scrollToCanvasCentre(centre);
    for (int ms : {20, 120, 300})
        QTimer::singleShot(ms, this, [this, centre] {
            if (viewportPoints_.width() > 1) scrollToCanvasCentre(centre);
        });
    emit changed();
}

// Takes one of three ways: a remembered view is restored, an empty board is only centred, and
// other boards are fitted.
void CanvasModel::restoreOrFit(const QString& id) {
    const auto& saved = store_.boards().bridge().savedViews;
    const auto found = saved.constFind(id);
    if (found != saved.constEnd()) {
        // A copy, so nothing below depends on the entry staying in the hash while the zoom is
        // being changed.
        const BoardViewState view = *found;
        setAnchoredZoom(std::clamp(view.zoom, BoardBridge::minZoom, BoardBridge::maxZoom));
        const QPointF centre = view.center;
        if (viewportPoints_.width() > 1) scrollToCanvasCentre(centre);
        for (int ms : {20, 120, 300, 600})
            QTimer::singleShot(ms, this, [this, centre] {
                if (viewportPoints_.width() > 1) scrollToCanvasCentre(centre);
            });
        emit changed();
        return;
    }
    if (order_.empty() && elements_.empty()) {
        // An empty board is never fitted; its (empty) content is brought into view, so what is inserted
        // at the viewport's centre lands on the board rather than in the margin around it.
        if (viewportPoints_.width() > 1) scrollToCanvasCentre(contentBBox().center());
        // Looks again whether the board is empty, since content may have arrived within the 50
        // milliseconds and its view must not be moved from here.
        QTimer::singleShot(50, this, [this] {
            if (viewportPoints_.width() > 1 && order_.empty() && elements_.empty())
                scrollToCanvasCentre(contentBBox().center());
        });
        return;
    }
    // fitToView does nothing until the viewport has a size. The repeats catch a viewport or
    // content that arrives later, and each works with what is there at its own time.
    fitToView();
    for (int ms : {50, 200, 450})
        QTimer::singleShot(ms, this, [this] { fitToView(); });
}

// The cards worth building for the current view, in the order of order_. An export, or a view that
// has no size yet, gets them all. The grid narrows the choice first and the exact rectangles
// decide after it.
std::vector<QString> CanvasModel::visibleIDs() const {
    if (exporting_ || viewportPoints_.isEmpty() || order_.empty()) return order_;
    const QSet<QString>& selected = store_.selectedIDs();
    // The viewport widened by 320 points on each side, so cards just outside are ready before they
    // scroll into view.
    const QRectF reach(-320, -320, viewportPoints_.width() + 640, viewportPoints_.height() + 640);
    const double z = zoom();
    // The same area in canvas units, as the grid expects; at zoom 0.5 the 320 points become 640
    // units.
    const QRectF canvasReach(toCanvas(reach.topLeft()), reach.size() / z);
    std::vector<int> near = cardsNear(canvasReach);
    // Selected and dragged cards are built wherever they are.
    if (!selected.isEmpty() || !dragBase_.isEmpty()) {
        // One flag per card, so a card that is near, selected and dragged at once is still listed
        // a single time.
        std::vector<char> taken(order_.size(), 0);
        for (int i : near)
            taken[size_t(i)] = 1;
        auto add = [&](const QString& id) {
            for (size_t i = 0; i < order_.size(); ++i)
                if (!taken[i] && order_[i] == id) {
                    taken[i] = 1;
                    near.push_back(int(i));
                }
        };
        // Each call of add walks the whole order. Beyond 16 ids a single walk with hash lookups is
        // cheaper than one walk per id.
        if (selected.size() + dragBase_.size() > 16) {
            for (size_t i = 0; i < order_.size(); ++i)
                if (!taken[i] && (selected.contains(order_[i]) || dragBase_.contains(order_[i]))) {
                    taken[i] = 1;
                    near.push_back(int(i));
                }
        } else {
            for (const QString& id : selected)
                add(id);
            for (auto it = dragBase_.constBegin(); it != dragBase_.constEnd(); ++it)
                add(it.key());
        }
        // The additions went to the end; sorting the indexes brings back the draw order.
        std::sort(near.begin(), near.end());
    }
    std::vector<QString> ids;
    ids.reserve(near.size());
    const QPointF rep = scrollRep();
    for (int i : near) {
        const QString& id = order_[size_t(i)];
        const QRectF r = cardRect(id);
        const QRectF onScreen(rep.x() + r.x() * z, rep.y() + r.y() * z, r.width() * z, r.height() * z);
        if (onScreen.intersects(reach) || selected.contains(id) || dragBase_.contains(id)) ids.push_back(id);
    }
    return ids;
}

// ---- Hit testing -----------------------------------------------------------------------------------------

const CanvasElement* CanvasModel::element(const QString& id) const {
    // The returned pointer points into elements_, so it must not be kept across a reload, an erase
    // or anything else that changes the list.
    ensureIndex();
    const auto found = elementAt_.constFind(id);
    if (found != elementAt_.constEnd() && *found < int(elements_.size()) && elements_[size_t(*found)].id == id)
        return &elements_[size_t(*found)];
    for (const CanvasElement& e : elements_) // the list changed since the index was made
        if (e.id == id) return &e;
    return nullptr;
}

// Decodes a list's payload once and keeps it until the payload differs. The caller shares
// ownership of the items, so they outlive a clearing of the cache.
std::shared_ptr<const std::vector<TodoItem>> CanvasModel::todoItemsOf(const CanvasElement& e) const {
    const auto found = todos_.constFind(e.id);
    if (found != todos_.constEnd() && found->extra == e.extra) return found->items;
    auto items = std::make_shared<const std::vector<TodoItem>>(BoardPayloads::decodeTodo(e.extra));
    // Elements that are gone leave their entries behind, so the cache is emptied once it far
    // outgrows the board: with 100 elements, beyond 464 entries. This comes before the insert, so
    // the new entry stays.
    if (todos_.size() > 4 * qsizetype(elements_.size()) + 64) todos_.clear();
    todos_.insert(e.id, {e.extra, items});
    return items;
}

std::shared_ptr<const Stroke> CanvasModel::strokeOf(const CanvasElement& e) const {
    const auto found = strokes_.constFind(e.id);
    // Payloads are implicitly shared strings: an unchanged one compares by its data pointer first.
    if (found != strokes_.constEnd() && found->extra == e.extra) return found->stroke;
    // Stays null for a payload that does not decode, and the null is cached too, so a bad payload
    // is not decoded again on each hit test. Callers have to check for it.
    std::shared_ptr<const Stroke> stroke;
    if (auto decoded = BoardPayloads::decodeStroke(e.extra)) stroke = std::make_shared<const Stroke>(std::move(*decoded));
    if (strokes_.size() > 4 * qsizetype(elements_.size()) + 64) strokes_.clear();
    strokes_.insert(e.id, {e.extra, stroke});
    return stroke;
}

// Checks that the element still exists, which is what lets hitAt dereference the lookup of this id
// without a test.
std::optional<QString> CanvasModel::soleSelectedElement() const {
    if (selectedElementIDs_.size() != 1) return std::nullopt;
    const QString id = *selectedElementIDs_.begin();
    if (!element(id)) return std::nullopt;
    return id;
}

// Finds what a viewport point touches, from the top down: handles of the selection, then elements
// and cards in their drawing layers, then the empty canvas. Distances to handles and lines are
// measured in viewport points, so they feel the same at any zoom.
CanvasModel::Hit CanvasModel::hitAt(QPointF v) const {
    const double z = zoom();
    const QPointF c = toCanvas(v);
    constexpr double handleRadius = 6;
    // The handle circle (12 points) sits over the bottom-right corner, moved 4 points out.
    auto handleCentre = [&](QPointF corner) { return toViewport(corner) + QPointF(-2, -2); };
    if (const auto sole = soleSelectedElement()) {
        const CanvasElement& e = *element(*sole);
        const CanvasElementKind kind = gestureKindOf(e);
        if (kind == CanvasElementKind::connector) {
            // The end is tried before the start, so where both handles cover the point, as on a
            // very short connector, the end is the one that moves.
            if (QLineF(v, toViewport(QPointF(e.x + e.w, e.y + e.h))).length() <= handleRadius)
                return {Target::connectorEnd, e.id};
            if (QLineF(v, toViewport(QPointF(e.x, e.y))).length() <= handleRadius)
                return {Target::connectorStart, e.id};
            const QPointF middle = toViewport(QPointF(e.x + e.w / 2, e.y + e.h / 2));
            if (QRectF(middle - QPointF(12, 9), QSizeF(24, 18)).contains(v)) return {Target::colorWell, e.id};
        } else if (kind != CanvasElementKind::drawing && editingElement_ != e.id) {
            if (QLineF(v, handleCentre(CanvasSpace::elementBox(e).bottomRight())).length() <= handleRadius)
                return {Target::elementHandle, e.id};
        }
    }
    // Walked backwards, so where the handles of several selected cards overlap, the last in the
    // list wins.
    const std::vector<QString> cards = selectedByZ();
    for (auto it = cards.rbegin(); it != cards.rend(); ++it)
        if (QLineF(v, handleCentre(cardRect(*it).bottomRight())).length() <= handleRadius)
            return {Target::cardHandle, *it};
    // Only what lies near the point: a connector takes clicks 8 points off its line, a drawing half its
    // pen's width (at least 6 points) off its stroke, and pens are rarely wider than 256 units.
    const double near = 16 / z + 256;
    // Pointers into elements_, good only within this call. Each pass below walks them backwards,
    // so the later drawn of two overlapping elements of one layer is hit.
    std::vector<const CanvasElement*> candidates;
    for (int i : elementsNear(QRectF(c, QSizeF()).adjusted(-near, -near, near, near)))
        candidates.push_back(&elements_[size_t(i)]);
    // Drawings, then connectors, then notes and the other overlay kinds, then cards, then frames.
    for (auto at = candidates.rbegin(); at != candidates.rend(); ++at) {
        const CanvasElement* it = *at;
        if (gestureKindOf(*it) != CanvasElementKind::drawing) continue;
        const auto stroke = strokeOf(*it);
        if (!stroke || stroke->pts.empty()) continue;
        // Half the pen's width on screen, but at least 6 points: width 3 at zoom 1 gives 6, width
        // 20 at zoom 2 gives 20.
        const double reach = std::max(12.0, stroke->width * z) / 2;
        // The box grown by the reach rules out most strokes cheaply, before their points are
        // walked.
        const QRectF box = CanvasSpace::elementBox(*it);
        if (!QRectF(toViewport(box.topLeft()), box.size() * z).adjusted(-reach, -reach, reach, reach).contains(v))
            continue;
        std::optional<QPointF> previous;
        for (const auto& pt : stroke->pts) {
            if (pt.size() < 2) continue;
            // Points are stored as fractions of the element's box, the way commitStroke writes
            // them, so 0.5 in a box at x = 100 with width 80 is at 140. This is what lets a
            // drawing's frame change without touching its payload.
            const QPointF at = toViewport(QPointF(it->x + pt[0] * it->w, it->y + pt[1] * it->h));
            // The first point has no segment yet and is measured by itself, so a stroke of a
            // single point can still be hit.
            const double d = previous ? distanceToSegment(v, *previous, at) : QLineF(v, at).length();
            if (d <= reach) return {Target::element, it->id};
            previous = at;
        }
    }
    for (auto at = candidates.rbegin(); at != candidates.rend(); ++at) {
        const CanvasElement* it = *at;
        if (gestureKindOf(*it) != CanvasElementKind::connector) continue;
        const QPointF a = toViewport(QPointF(it->x, it->y));
        const QPointF b = toViewport(QPointF(it->x + it->w, it->y + it->h));
        if (distanceToSegment(v, a, b) <= 8) return {Target::element, it->id};
    }
    for (auto at = candidates.rbegin(); at != candidates.rend(); ++at) {
        const CanvasElement* it = *at;
        const CanvasElementKind kind = gestureKindOf(*it);
        if (!isOverlayKind(kind)) continue;
        const QRectF box = CanvasSpace::elementBox(*it);
        const QRectF r(toViewport(box.topLeft()), box.size() * z);
        // A list is tested against its laid-out height, not its stored one, because that is what
        // is on screen. The layout is already in viewport points, so its rectangles are compared
        // with v directly.
        if (kind == CanvasElementKind::todo) {
            const TodoLayout layout = todoLayout(*it);
            if (!QRectF(r.topLeft(), QSizeF(r.width(), layout.height)).contains(v)) continue;
            for (const TodoLayout::Row& row : layout.rows) {
                // The small targets get some slack around them and come before the text, so a near
                // miss on the tick box does not start typing.
                if (row.check.adjusted(-2, -2, 2, 3).contains(v)) return {Target::todoCheck, it->id, row.id};
                if (row.remove.adjusted(-4, -4, 4, 4).contains(v)) return {Target::todoRemove, it->id, row.id};
                if (row.text.contains(v)) return {Target::todoText, it->id, row.id};
            }
            if (layout.add.contains(v)) return {Target::todoAdd, it->id};
            return {Target::element, it->id};
        }
        if (!box.contains(c)) continue;
        // The colour well is a 24 by 18 point area, 8 points from the right edge and 3 from the
        // bottom. It only counts on a swatch that is already selected, so the first click there
        // selects.
        if (kind == CanvasElementKind::swatch && selectedElementIDs_.contains(it->id) &&
            QRectF(r.right() - 32, r.bottom() - 21, 24, 18).contains(v))
            return {Target::colorWell, it->id};
        // The open button is an 18 point square, 8 points from the right edge and centred
        // vertically. A link without text has nothing to open, and one being edited keeps its
        // clicks for the editor.
        if (kind == CanvasElementKind::link && !it->text.isEmpty() && editingElement_ != it->id &&
            QRectF(r.right() - 26, r.center().y() - 9, 18, 18).contains(v))
            return {Target::linkOpen, it->id};
        return {Target::element, it->id};
    }
    const std::vector<int> cardsHere = cardsNear(QRectF(c, QSizeF()));
    for (auto it = cardsHere.rbegin(); it != cardsHere.rend(); ++it)
        if (cardRect(order_[size_t(*it)]).contains(c)) return {Target::card, order_[size_t(*it)]};
    // Frames come last, so whatever lies on a frame is reached before the frame beneath it.
    for (auto at = candidates.rbegin(); at != candidates.rend(); ++at)
        if (gestureKindOf(**at) == CanvasElementKind::frame && CanvasSpace::elementBox(**at).contains(c))
            return {Target::element, (*at)->id};
    // Inside the content area the canvas itself is hit. Beyond it the target is none, for which
    // drag returns at once and a click does nothing.
    const QPointF content = v - scrollRep();
    if (QRectF(0, 0, contentW(), contentH()).contains(content)) return {Target::background, {}};
    return {};
}

// ---- Pointer gestures ------------------------------------------------------------------------------------

double CanvasModel::threshold(Target target) const {
    // How many points the pointer must travel before a press becomes a drag. Handles react after 1
    // point, while cards and elements need 3, so a slightly unsteady click selects without moving
    // anything.
    switch (target) {
    case Target::background: return 2;
    case Target::cardHandle:
    case Target::elementHandle:
    case Target::connectorStart:
    case Target::connectorEnd: return 1;
    default: return 3;
    }
}

void CanvasModel::press(QPointF v, Qt::KeyboardModifiers modifiers, int clicks) {
    // A second press during a gesture, from another button for example, is ignored, so the first
    // gesture keeps its start and target.
    if (gesture_) return;
    Gesture g;
    // The target is decided once, at the press, and holds for the whole gesture, even when the
    // pointer later passes over something else.
    g.hit = hitAt(v);
    // Typing into a to-do entry ends when anything else is pressed.
    if (focusedTodoItem_ && !(g.hit.target == Target::todoText && *focusedTodoItem_ == g.hit.id + u':' + g.hit.item))
        setFocusedTodoItem(std::nullopt);
    g.start = v;
    // Kept in content points besides the viewport point, so the marquee's corner and the pen's
    // first point stay on the canvas if the view scrolls during the gesture.
    g.startContent = v - scrollRep();
    g.modifiers = modifiers;
    g.clicks = clicks;
    gesture_ = g;
}

void CanvasModel::drag(QPointF v, Qt::KeyboardModifiers modifiers) {
    if (!gesture_ || gesture_->hit.target == Target::none) return;
    if (!gesture_->dragging) {
        // The distance is checked only until the drag begins. After that, coming back close to the
        // start is still a drag and not a click.
        if (QLineF(gesture_->start, v).length() < threshold(gesture_->hit.target)) return;
        gesture_->dragging = true;
    }
    dragStep(v, modifiers);
}

void CanvasModel::penAppend(QPointF contentPoint) {
    // The stroke begins where the button went down, not where the drag threshold was passed, so
    // its first points are not cut off. The first call therefore adds two points, which is the
    // least commitStroke accepts.
    if (penPoints_.empty()) penPoints_.push_back(gesture_ ? gesture_->startContent : contentPoint);
    penPoints_.push_back(contentPoint);
    emit changed();
}

// Applies the state of the drag at v. Resizes and moves are worked out from a base taken at their
// first step plus the whole translation, so steps may be skipped or repeated without the result
// drifting. Changes stay in the model here; release writes the final geometry to the store.
void CanvasModel::dragStep(QPointF v, Qt::KeyboardModifiers modifiers) {
    const Gesture g = *gesture_;
    const QPointF t = v - g.start;
    const double z = zoom();
    const QString& id = g.hit.id;
    switch (g.hit.target) {
    case Target::none: return;
    case Target::cardHandle: {
        if (panGesture(t)) return;
        // The first step of this resize: the base size and the undo state are taken once, before
        // siz_ changes.
        if (resizingID_ != id) {
            resizingID_ = id;
            resizeBase_ = siz_.value(id, QSizeF(CanvasSpace::defaultCardSide, CanvasSpace::defaultCardSide));
            pushUndo();
        }
        double w = std::max(60.0, resizeBase_.width() + t.x() / z);
        double h = std::max(60.0, resizeBase_.height() + t.y() / z);
        // Shift keeps the base proportions, led by the width: a 200 by 100 card drawn to width 300
        // becomes 150 high. The minimum of 60 wins over the proportions, so at width 100 the
        // height is 60 and not 50.
        if ((modifiers & Qt::ShiftModifier) && resizeBase_.width() > 0)
            h = std::max(60.0, resizeBase_.height() / resizeBase_.width() * w);
        siz_.insert(id, QSizeF(roundHalfAway(w), roundHalfAway(h)));
        geometryChanged();
        emit changed();
        return;
    }
    case Target::elementHandle: {
        if (panGesture(t)) return;
        const CanvasElement* e = element(id);
        if (!e) return;
        if (elemResizeID_ != id) {
            elemResizeID_ = id;
            elemResizeBase_ = QSizeF(e->w, e->h);
            pushUndo();
        }
        // Only the width of a to-do list follows the pointer. Its height comes from its layout,
        // through syncTodoHeights.
        const bool todo = gestureKindOf(*e) == CanvasElementKind::todo;
        const QSizeF base = elemResizeBase_;
        updateElementLocal(id, [&](CanvasElement& el) {
            el.w = roundHalfAway(std::max(80.0, base.width() + t.x() / z));
            if (!todo) el.h = roundHalfAway(std::max(48.0, base.height() + t.y() / z));
        });
        return;
    }
    case Target::connectorStart:
    case Target::connectorEnd: {
        if (panGesture(t)) return;
        const CanvasElement* e = element(id);
        if (!e) return;
        if (elemResizeID_ != id) {
            elemResizeID_ = id;
            pushUndo();
            selectElement(id);
            // Looked up again, as the earlier pointer must not be relied on after pushUndo and
            // selectElement.
            e = element(id);
            if (!e) return;
            connStartBase_ = QPointF(e->x, e->y);
            connEndBase_ = QPointF(e->x + e->w, e->y + e->h);
        }
        const bool start = g.hit.target == Target::connectorStart;
        const QPointF base = start ? connStartBase_ : connEndBase_;
        // Only the dragged end is held at the smallest coordinate; the other keeps its base
        // position.
        const QPointF q(std::max(minBaseCoord, base.x() + t.x() / z), std::max(minBaseCoord, base.y() + t.y() / z));
        const QPointF s = connStartBase_, end = connEndBase_;
        updateElementLocal(id, [&](CanvasElement& el) {
            // Moving the start has to change the size as well, or the far end would move along.
            // With ends at x = 100 and 300, dragging the start by 50 units gives x = 150 and w =
            // 150. Dragged past the end to 350 it gives w = -50, which is how a connector pointing
            // left is stored.
            if (start) {
                el.x = q.x();
                el.y = q.y();
                el.w = end.x() - q.x();
                el.h = end.y() - q.y();
            } else {
                el.w = q.x() - s.x();
                el.h = q.y() - s.y();
            }
        });
        return;
    }
    case Target::card: {
        if (panOrPen(t, v)) return;
        // Done once per drag, in this order: the undo state before anything changes, then the
        // selection, then the drag bases, which are read from that selection.
        if (!groupDragActive()) {
            pushUndo();
            // Dragging a card that is already selected takes the whole selection along; any other
            // card is first selected alone. Without Shift or Control the selected elements are let
            // go too, so they do not move with it.
            if (!store_.selectedIDs().contains(id)) {
                if (editingElement_) commitNote();
                store_.itemSelection().selectSingle(id);
                if (!additiveModifiers(modifiers)) {
                    selectedElementIDs_.clear();
                    publishSelection();
                }
            }
            beginGroupDrag(true);
            const std::vector<QString> raised = selectedByZ();
            QStringList ids(raised.begin(), raised.end());
            // The dragged cards are raised as soon as the drag starts, and the order the store
            // returns is applied to the model at once.
            if (!ids.isEmpty()) applyZ(store_.boards().bringCanvasToFront(collectionId_, ids));
        }
        applyGroupDrag(t.x() / z, t.y() / z);
        return;
    }
    // The controls inside an element act only on a click. Dragged, they move the element like any
    // other part of it.
    case Target::colorWell:
    case Target::linkOpen:
    case Target::todoCheck:
    case Target::todoText:
    case Target::todoRemove:
    case Target::todoAdd:
    case Target::element: {
        if (panOrPen(t, v)) return;
        if (!groupDragActive()) {
            pushUndo();
            if (!selectedElementIDs_.contains(id)) selectElement(id);
            // Alt drags copies and leaves the originals in place. The flag keeps the copying to
            // once per gesture, until release clears it.
            if ((modifiers & Qt::AltModifier) && !duplicatingDrag_) {
                duplicatingDrag_ = true;
                duplicateSelectionInPlace();
            }
            // Copies go without their frames' contents: a copied frame still lies over the
            // original's cards and would pull those along.
            beginGroupDrag(!duplicatingDrag_);
        }
        applyGroupDrag(t.x() / z, t.y() / z);
        return;
    }
    case Target::background: {
        if (panOrPen(t, v)) return;
        const QPointF current = v - scrollRep();
        const QPointF s = g.startContent;
        // Smaller coordinate and absolute difference, so the rectangle has a positive size
        // whichever way the pointer went.
        marqueeStep(QRectF(QPointF(std::min(s.x(), current.x()), std::min(s.y(), current.y())),
                           QSizeF(std::abs(current.x() - s.x()), std::abs(current.y() - s.y()))),
                    modifiers);
        return;
    }
    }
}

void CanvasModel::release(QPointF v, Qt::KeyboardModifiers modifiers) {
    if (!gesture_) return;
    // One more step at the release point, so what is stored is where the pointer was let go rather
    // than the last move seen.
    if (gesture_->dragging) dragStep(v, modifiers);
    // Emptied before anything is carried out, because press refuses to start while gesture_ is
    // set.
    const Gesture g = *std::exchange(gesture_, std::nullopt);
    if (!g.dragging) {
        // A click acts at the place of the press but with the modifiers held at the release.
        clickAction({g.hit, g.start, g.startContent, modifiers, g.clicks, false});
        return;
    }
    switch (g.hit.target) {
    case Target::none: break;
    case Target::cardHandle:
        // A handle drag that was only used for panning never set resizingID_, so no size is
        // written for it.
        if (resizingID_ == g.hit.id && siz_.contains(g.hit.id)) {
            const QSizeF s = siz_.value(g.hit.id);
            store_.boards().setCanvasSize(collectionId_, g.hit.id, s.width(), s.height());
        }
        resizingID_.reset();
        break;
    case Target::elementHandle:
        if (elemResizeID_ == g.hit.id)
            if (const CanvasElement* e = element(g.hit.id))
                store_.boards().setElementFrame(e->id, e->x, e->y, e->w, e->h);
        elemResizeID_.reset();
        break;
    case Target::connectorStart:
    case Target::connectorEnd:
        persistElementFrame(g.hit.id);
        elemResizeID_.reset();
        break;
    case Target::card:
    case Target::element:
    case Target::colorWell:
    case Target::linkOpen:
    case Target::todoCheck:
    case Target::todoText:
    case Target::todoRemove:
    case Target::todoAdd:
    case Target::background:
        // Depending on the mode, any of these targets may have led to a stroke, a group move or a
        // marquee, so all three are finished here. Where there was none, endGroupDrag finds empty
        // bases and writes nothing.
        if (drawing_) commitStroke();
        endGroupDrag();
        duplicatingDrag_ = false;
        marquee_.reset();
        marqueeBaseCards_.clear();
        marqueeBaseElems_.clear();
        break;
    }
    // panGesture measures from this, so without the reset the next pan would begin with a jump
    // back by the old distance.
    lastPan_ = {};
    emit changed();
}

void CanvasModel::clickAction(const Gesture& g) {
    const QString& id = g.hit.id;
    const bool additive = additiveModifiers(g.modifiers);
    switch (g.hit.target) {
    case Target::card: {
        // Only cards with a known asset can be selected or previewed; for others the click still
        // settles the element selection below.
        if (assetsByID_.contains(id)) {
            if (g.clicks >= 2) {
                store_.itemSelection().selectSingle(id);
                emit previewRequested(id);
            } else if (g.modifiers & Qt::ControlModifier) {
                store_.itemSelection().toggleSelect(id);
            } else if (g.modifiers & Qt::ShiftModifier) {
                store_.itemSelection().selectRange(id);
            } else {
                store_.itemSelection().selectSingle(id);
            }
        }
        // A plain click makes the card the whole selection, so an open note is committed and the
        // elements are let go. With a modifier they stay selected next to the card.
        if (!additive) {
            commitNote();
            selectedElementIDs_.clear();
            publishSelection();
        }
        emit changed();
        return;
    }
    case Target::element: {
        if (additive)
            toggleElementSelection(id);
        else
            selectElement(id);
        if (g.clicks < 2) return;
        const CanvasElement* e = element(id);
        if (!e) return;
        switch (gestureKindOf(*e)) {
        case CanvasElementKind::subboard: openSubboard(id); return;
        case CanvasElementKind::note:
        case CanvasElementKind::frame:
        case CanvasElementKind::link: beginEditNote(id); return;
        case CanvasElementKind::swatch:
        case CanvasElementKind::todo:
            // The second click of a double click has toggled once above already. Toggling again
            // cancels that, so the pair counts as one toggle.
            if (additive)
                toggleElementSelection(id);
            else
                selectElement(id);
            return;
        case CanvasElementKind::connector:
        case CanvasElementKind::drawing: return;
        }
        return;
    }
    case Target::colorWell: {
        const CanvasElement* e = element(id);
        if (!e) return;
        const bool connector = gestureKindOf(*e) == CanvasElementKind::connector;
        // An element without a colour of its own hands over the default for its kind, so the
        // receiver gets a colour in either case.
        QString hex = e->color.isEmpty() ? (connector ? QStringLiteral("5A6472") : QStringLiteral("C9CDD3")) : e->color;
        emit colorWellRequested(id, hex);
        return;
    }
    case Target::linkOpen: {
        const CanvasElement* e = element(id);
        if (!e) return;
        const QUrl url = linkURL(e->text);
        if (url.isValid()) emit openLinkRequested(url);
        return;
    }
    case Target::todoCheck: toggleTodoItem(id, g.hit.item); return;
    case Target::todoRemove: removeTodoItem(id, g.hit.item); return;
    case Target::todoAdd: addTodoItemFocused(id); return;
    case Target::todoText: setFocusedTodoItem(id + u':' + g.hit.item); return;
    case Target::background:
        store_.itemSelection().clearItemSelection();
        commitNote();
        selectedElementIDs_.clear();
        publishSelection();
        // After the selection is cleared, a double click on the empty canvas shows the whole
        // board.
        if (g.clicks >= 2) fitToView();
        emit changed();
        return;
    default: return;
    }
}

void CanvasModel::marqueeStep(QRectF rect, Qt::KeyboardModifiers modifiers) {
    // The selection from before the marquee is kept at the first step. Additive steps start from
    // it each time, so a card the rectangle leaves again is dropped unless it was selected before.
    if (!marquee_) {
        marqueeBaseCards_ = store_.selectedIDs();
        marqueeBaseElems_ = selectedElementIDs_;
    }
    marquee_ = rect;
    const double z = zoom();
    // Content points are measured from the canvas origin, so dividing by the zoom is all it takes
    // to get canvas units; no margin is involved.
    const QRectF canvasRect(rect.x() / z, rect.y() / z, rect.width() / z, rect.height() / z);
    // Touching counts: a rectangle of no width still selects what it crosses.
    auto touches = [&](const QRectF& r) {
        return r.left() <= canvasRect.right() && canvasRect.left() <= r.right() && r.top() <= canvasRect.bottom() &&
               canvasRect.top() <= r.bottom();
    };
    QSet<QString> hitCards;
    std::optional<QString> firstHit;
    for (int i : cardsNear(canvasRect)) {
        const QString& id = order_[size_t(i)];
        if (touches(cardRect(id))) {
            hitCards.insert(id);
            if (!firstHit) firstHit = id;
        }
    }
    QSet<QString> hitElems;
    for (int i : elementsNear(canvasRect)) {
        const CanvasElement& e = elements_[size_t(i)];
        if (touches(CanvasSpace::elementBox(e))) hitElems.insert(e.id);
    }
    ItemSelection& selection = store_.itemSelection();
    if (additiveModifiers(modifiers)) {
        const QSet<QString> cards = marqueeBaseCards_ | hitCards;
        selection.setSelectedIDs(cards);
        const auto& focus = store_.selectedAssetID();
        // With a modifier the focused card stays as long as it is still selected. Otherwise the
        // first card hit takes over, or failing that some card of the earlier selection, so the
        // focus is empty only when no card is selected.
        if (!focus || !cards.contains(*focus)) {
            std::optional<QString> next = firstHit;
            if (!next && !cards.isEmpty()) next = *cards.begin();
            selection.setSelectedAssetID(next);
        }
        selectedElementIDs_ = marqueeBaseElems_ | hitElems;
    } else {
        selection.setSelectedIDs(hitCards);
        selection.setSelectedAssetID(firstHit);
        selectedElementIDs_ = hitElems;
    }
    lastColorUndoID_.reset();
    // Forgetting the list last typed into makes the next text edit there push an undo state of its
    // own.
    lastTextUndoID_.reset();
    publishSelection();
    emit changed();
}

// ---- Group drag ------------------------------------------------------------------------------------------

void CanvasModel::beginGroupDrag(bool includeFrameContents) {
    // Records where everything to be moved starts. applyGroupDrag moves exactly what is in these
    // two hashes, so anything left out here becomes a snap target instead.
    QHash<QString, QPointF> cards;
    QHash<QString, QPointF> elems;
    for (const QString& id : selectedByZ())
        cards.insert(id, pos_.value(id));
    for (const QString& id : selectedElementIDs_)
        if (const CanvasElement* e = element(id)) elems.insert(id, QPointF(e->x, e->y));
    if (includeFrameContents) {
        // A selected frame takes along what has its centre inside it, so something that only
        // overlaps the edge stays. Other frames lying in it stay as well, unless they are selected
        // themselves.
        for (const CanvasElement& frame : elements_) {
            if (!selectedElementIDs_.contains(frame.id) || gestureKindOf(frame) != CanvasElementKind::frame) continue;
            const QRectF r = CanvasSpace::elementBox(frame);
            for (const QString& id : order_) {
                if (cards.contains(id)) continue;
                const QRectF c = cardRect(id);
                if (CanvasSpace::holds(r, c.center())) cards.insert(id, pos_.value(id));
            }
            for (const CanvasElement& e : elements_) {
                if (e.id == frame.id || gestureKindOf(e) == CanvasElementKind::frame || elems.contains(e.id)) continue;
                if (CanvasSpace::holds(r, QPointF(e.x + e.w / 2, e.y + e.h / 2))) elems.insert(e.id, QPointF(e.x, e.y));
            }
        }
    }
    dragBase_ = cards;
    dragElemBase_ = elems;
    // Everything that stays put is a snap target; sorted once, searched per step.
    snapX_ = {};
    snapY_ = {};
    for (const QString& id : order_) {
        if (dragBase_.contains(id)) continue;
        const QRectF r = cardRect(id);
        // Both edges and the middle of each card are offered: a card at x = 100 with width 200
        // gives 100, 200 and 300.
        for (double x : {r.x(), r.x() + r.width() / 2, r.x() + r.width()})
            snapX_.add(x);
        for (double y : {r.y(), r.y() + r.height() / 2, r.y() + r.height()})
            snapY_.add(y);
    }
    for (const CanvasElement& e : elements_) {
        if (dragElemBase_.contains(e.id)) continue;
        for (double x : {e.x, e.x + e.w / 2, e.x + e.w})
            snapX_.add(x);
        for (double y : {e.y, e.y + e.h / 2, e.y + e.h})
            snapY_.add(y);
    }
    // Comes after the last add and before the first find in applyGroupDrag.
    snapX_.finish();
    snapY_.finish();
}

void CanvasModel::applyGroupDrag(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    geometryChanged();
    // Positions are set from the base plus the whole offset, not added to the last step. That
    // removes the previous step's snap shift, so the group comes loose again once the pointer has
    // moved far enough.
    for (auto it = dragBase_.constBegin(); it != dragBase_.constEnd(); ++it)
        pos_.insert(it.key(), it.value() + QPointF(dx, dy));
    QRectF box;
    bool any = false;
    // QRectF::united leaves out a null rectangle, so the first one is taken as it is instead of
    // being joined to an empty box.
    auto unite = [&](const QRectF& r) {
        box = any ? box.united(r) : r;
        any = true;
    };
    for (auto it = dragBase_.constBegin(); it != dragBase_.constEnd(); ++it)
        unite(cardRect(it.key()));
    for (CanvasElement& e : elements_) {
        const auto base = dragElemBase_.constFind(e.id);
        if (base == dragElemBase_.constEnd()) continue;
        e.x = base->x() + dx;
        e.y = base->y() + dy;
        unite(CanvasSpace::elementBox(e));
    }
    // Snapping reaches 7 points on screen at any zoom, which is 3.5 units at zoom 2 and 14 at zoom
    // 0.5.
    const double reach = 7 / zoom();
    const double xs[3] = {box.left(), box.center().x(), box.right()};
    const double ys[3] = {box.top(), box.center().y(), box.bottom()};
    // The two axes snap independently, using the edges and the middle of the group's common box.
    // One shift goes to every member, so the distances within the group are kept.
    const auto hx = any ? snapX_.find(xs, reach) : std::nullopt;
    const auto hy = any ? snapY_.find(ys, reach) : std::nullopt;
    const QPointF shift(hx ? hx->shift : 0, hy ? hy->shift : 0);
    if (!shift.isNull()) {
        for (auto it = dragBase_.constBegin(); it != dragBase_.constEnd(); ++it)
            pos_[it.key()] += shift;
        for (CanvasElement& e : elements_)
            if (dragElemBase_.contains(e.id)) {
                e.x += shift.x();
                e.y += shift.y();
            }
    }
    // Without a snap on an axis its guide is cleared, so no line from an earlier step remains.
    snapGuideX_ = hx ? std::optional<double>(hx->guide) : std::nullopt;
    snapGuideY_ = hy ? std::optional<double>(hy->guide) : std::nullopt;
    emit changed();
}

void CanvasModel::endGroupDrag() {
    geometryChanged();
    QHash<QString, QPointF> cards;
    for (auto it = dragBase_.constBegin(); it != dragBase_.constEnd(); ++it) {
        QPointF p = pos_.value(it.key());
        // The limit applies at the end of the drag only; while moving, cards may go past it.
        p = QPointF(std::max(minBaseCoord, p.x()), std::max(minBaseCoord, p.y()));
        pos_.insert(it.key(), p);
        cards.insert(it.key(), p);
    }
    if (!cards.isEmpty()) store_.boards().setCanvasPositions(collectionId_, cards);
    for (CanvasElement& e : elements_) {
        if (!dragElemBase_.contains(e.id)) continue;
        // A connector of negative size has its low edge at x + w, so that is what is held to the
        // limit. With x 20 above the limit and w = -50, the low edge is 30 below it and x moves up
        // by 30; the size stays as it is.
        const double lowX = std::min(e.x, e.x + e.w), lowY = std::min(e.y, e.y + e.h);
        if (lowX < minBaseCoord) e.x += minBaseCoord - lowX;
        if (lowY < minBaseCoord) e.y += minBaseCoord - lowY;
    }
    // One write for the whole group (a row that fails alone is reported alone).
    std::vector<Boards::ElementFrame> moved;
    for (const CanvasElement& e : elements_)
        if (dragElemBase_.contains(e.id)) moved.push_back({e.id, e.x, e.y, e.w, e.h});
    if (!moved.empty()) store_.boards().setElementFrames(moved);
    dragBase_.clear();
    dragElemBase_.clear();
    snapGuideX_.reset();
    snapGuideY_.reset();
    snapX_ = {};
    snapY_ = {};
    emit changed();
}

// ---- Pen -------------------------------------------------------------------------------------------------

void CanvasModel::commitStroke() {
    // Fewer than two points make no line. That is the case after a drag in drawing mode that only
    // panned.
    if (penPoints_.size() < 2) {
        penPoints_.clear();
        emit changed();
        return;
    }
    const double z = zoom();
    std::vector<QPointF> q;
    q.reserve(penPoints_.size());
    // From content points to canvas units, held to the smallest coordinate before the bounds are
    // taken, so the box and the points agree.
    for (const QPointF& p : penPoints_)
        q.emplace_back(std::max(minBaseCoord, p.x() / z), std::max(minBaseCoord, p.y() / z));
    double minX = q.front().x(), maxX = minX, minY = q.front().y(), maxY = minY;
    for (const QPointF& p : q) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // At least one unit each way, because the points are divided by these: a perfectly straight
    // horizontal stroke has no height.
    const double w = std::max(1.0, maxX - minX), h = std::max(1.0, maxY - minY);
    Stroke stroke;
    stroke.width = 3;
    stroke.pts.reserve(q.size());
    // Each point becomes a fraction of the box: in a stroke from x = 100 to 300, a point at 150 is
    // stored as 0.25. hitAt turns it back with the element's frame.
    for (const QPointF& p : q)
        stroke.pts.push_back({(p.x() - minX) / w, (p.y() - minY) / h});
    pushUndo();
    store_.boards().addElement(collectionId_, CanvasElementKind::drawing, minX, minY, w, h, {}, {},
                               BoardPayloads::encodeStroke(stroke));
    reload();
    penPoints_.clear();
    emit changed();
}

// ---- Keys ------------------------------------------------------------------------------------------------

void CanvasModel::setFocusedTodoItem(std::optional<QString> item) {
    // The value is the list's id, a colon and the entry's id, the same form press compares with.
    if (item == focusedTodoItem_) return;
    focusedTodoItem_ = std::move(item);
    // Typing begins, so a pan started with the space bar is ended here.
    if (focusedTodoItem_) setSpaceHeld(false);
    emit editingChanged();
    emit changed();
}

// True means the key was used here. While text is being edited nothing is taken, so letters,
// arrows and Delete belong to the editor.
bool CanvasModel::keyPressed(int key, Qt::KeyboardModifiers modifiers, qint64 now) {
    if (isEditingText()) return false;
    const bool command = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: deleteKeyPressed(command); return true;
    case Qt::Key_D:
        if (!command) return false;
        duplicateSelectedElement();
        return true;
    case Qt::Key_Z:
        if (!command) return false;
        shift ? redo() : undo();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // With nothing selected the arrow keys are left to whoever else wants them.
        if (selectedByZ().empty() && selectedElementIDs_.isEmpty()) return false;
        const int dx = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
        // Canvas y grows downwards, so Up is negative.
        const int dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
        nudge(dx, dy, shift, now);
        return true;
    }
    case Qt::Key_C:
        if (!command) return false;
        copySelection();
        return true;
    case Qt::Key_V:
        if (!command) return false;
        pasteElements();
        return true;
    case Qt::Key_F: fitSelection(); return true;
    default: return false;
    }
}

void CanvasModel::nudge(int dx, int dy, bool large, qint64 now) {
    if (isEditingText()) return;
    const std::vector<QString> cards = selectedByZ();
    if (cards.empty() && selectedElementIDs_.isEmpty()) return;
    const double step = large ? 10 : 1;
    // Presses that follow each other closely share one undo state. After a first press at 1000,
    // those at 1400 and 1900 add none, while one at 2600 does, being 700 after the last. The time
    // is noted on each press, so a held key stays one step however long it lasts.
    if (now - lastNudgeAt_ > 600) pushUndo();
    lastNudgeAt_ = now;
    geometryChanged();
    QHash<QString, QPointF> moved;
    for (const QString& id : cards) {
        const QPointF p = pos_.value(id);
        // Each card is held to the smallest coordinate by itself, as at the end of a drag.
        const QPointF next(std::max(minBaseCoord, p.x() + dx * step), std::max(minBaseCoord, p.y() + dy * step));
        pos_.insert(id, next);
        moved.insert(id, next);
    }
    if (!moved.isEmpty()) store_.boards().setCanvasPositions(collectionId_, moved);
    std::vector<Boards::ElementFrame> frames;
    for (const QString& id : std::as_const(selectedElementIDs_)) {
        CanvasElement* e = findElement(id);
        if (!e) continue;
        double x = e->x + dx * step, y = e->y + dy * step;
        // Pushes the element back by as much as its low edge passes the limit, whichever sign its
        // width has.
        x += std::max(0.0, minBaseCoord - std::min(x, x + e->w));
        y += std::max(0.0, minBaseCoord - std::min(y, y + e->h));
        e->x = x;
        e->y = y;
        frames.push_back({e->id, e->x, e->y, e->w, e->h});
    }
    if (!frames.empty()) store_.boards().setElementFrames(frames);
    publishSelection();
    emit changed();
}

// With Control only the selected cards are concerned: their deletion from the library is requested
// and the board is left as it is. Without it, cards and elements are taken off this board.
void CanvasModel::deleteKeyPressed(bool command) {
    if (editingElement_) return;
    const std::vector<QString> cards = selectedByZ();
    if (selectedElementIDs_.isEmpty() && cards.empty()) return;
    if (command) {
        if (!cards.empty()) store_.deletion().requestDeleteFromLibrary(QStringList(cards.begin(), cards.end()));
        return;
    }
    removeSelectedFromBoard();
}

void CanvasModel::selectAllOnBoard() {
    commitNote();
    // In drawing mode nothing is selected, but a note being typed has been committed by then.
    if (drawing_) return;
    ItemSelection& selection = store_.itemSelection();
    selection.setSelectedIDs(QSet<QString>(order_.begin(), order_.end()));
    selection.setSelectedAssetID(order_.empty() ? std::nullopt : std::optional<QString>(order_.front()));
    selectedElementIDs_.clear();
    for (const CanvasElement& e : elements_)
        selectedElementIDs_.insert(e.id);
    publishSelection();
    emit changed();
}

// ---- Element operations ----------------------------------------------------------------------------------

void CanvasModel::updateElementLocal(const QString& id, const std::function<void(CanvasElement&)>& change) {
    // Changes the model alone, which is enough for each step of a drag. Whoever calls it has to
    // write the result to the store.
    CanvasElement* e = findElement(id);
    if (!e) return;
    change(*e);
    emit changed();
}

void CanvasModel::persistElementFrame(const QString& id) {
    const CanvasElement* e = element(id);
    if (!e) return;
    // A copy, so the values passed on do not depend on the list staying unchanged during the call.
    const CanvasElement copy = *e;
    store_.boards().setElementFrame(copy.id, copy.x, copy.y, copy.w, copy.h);
}

void CanvasModel::deleteElement(const QString& id) {
    // The undo state comes first, while the element is still there to be remembered.
    pushUndo();
    store_.boards().deleteElement(id);
    selectedElementIDs_.remove(id);
    if (editingElement_ == id) {
        editingElement_.reset(); // the text being typed goes with the element
        emit editingChanged();
    }
    elements_.erase(std::remove_if(elements_.begin(), elements_.end(), [&](const CanvasElement& e) { return e.id == id; }),
                    elements_.end());
    // The elements after the erased one have moved up, so the indexes kept for hit testing no
    // longer fit.
    geometryChanged();
    publishSelection();
    emit changed();
}

void CanvasModel::duplicateElement(const QString& id) {
    pushUndo();
    const auto copy = store_.boards().duplicateElement(collectionId_, id);
    if (!copy) return;
    // The copy exists only in the store until the reload, which has to come before its id is
    // selected.
    reload();
    selectedElementIDs_ = {*copy};
    publishSelection();
    emit changed();
}

void CanvasModel::restackElement(const QString& id, bool front) {
    pushUndo();
    if (front)
        store_.boards().bringElementToFront(collectionId_, id);
    else
        store_.boards().sendElementToBack(collectionId_, id);
    reload();
}

std::optional<QString> CanvasModel::subboardTarget(const QString& id) const {
    const CanvasElement* e = element(id);
    // A sub-board element carries the id of its folder in `extra`. The id counts only if such a
    // folder still exists, so an element whose board was deleted opens nothing.
    if (!e || e->extra.isEmpty()) return std::nullopt;
    for (const Folder& f : store_.folders())
        if (f.id == e->extra) return f.id;
    return std::nullopt;
}

void CanvasModel::openSubboard(const QString& id) {
    const auto target = subboardTarget(id);
    if (!target) return;
    // Text still being typed belongs to this board, so it is committed before the selection leads
    // to another one.
    commitNote();
    store_.setSelection(Sel::folder(*target));
}

} // namespace ostrel

namespace ostrel {

// ---- Card menu -------------------------------------------------------------------------------------------

QStringList CanvasModel::cardMenuTargets(const QString& clicked) const {
    const QSet<QString>& selected = store_.selectedIDs();
    // A menu opened on a card within a larger selection concerns the whole selection. With A and B
    // selected, a click on C concerns C alone.
    if (selected.contains(clicked) && selected.size() > 1) {
        const std::vector<QString> cards = selectedByZ();
        return QStringList(cards.begin(), cards.end());
    }
    return {clicked};
}

void CanvasModel::restackCards(const QStringList& targets, bool front) {
    pushUndo();
    applyZ(front ? store_.boards().bringCanvasToFront(collectionId_, targets)
                 : store_.boards().sendCanvasToBack(collectionId_, targets));
}

void CanvasModel::moveCardsTo(const QStringList& targets, const QString& target) {
    pushUndo();
    // Read before the move, because afterwards all the targets would be members. Cards that were
    // there already are not newcomers, so undoing leaves them in place.
    const QSet<QString> members = store_.boards().boardMemberIDs(target);
    QStringList newcomers;
    for (const QString& id : targets)
        if (!members.contains(id)) newcomers.append(id);
    // Undoing the move takes the newcomers out of the other collection again.
    if (target != collectionId_ && !newcomers.isEmpty() && !undoStack_.empty())
        undoStack_.back().leaveCollections.insert(target, newcomers);
    store_.memberships().moveMembership(targets, collectionId_, target);
    store_.itemSelection().clearItemSelection();
    reload();
}

void CanvasModel::removeCardsFromBoard(const QStringList& targets) {
    pushUndo();
    // The cards leave this board only, so the selection is cleared before the reload brings in
    // what remains.
    store_.boards().removeFromBoard(collectionId_, targets);
    store_.itemSelection().clearItemSelection();
    reload();
}

} // namespace ostrel

namespace ostrel {

// ---- To-do lists -----------------------------------------------------------------------------------------

CanvasModel::TodoLayout CanvasModel::todoLayout(const CanvasElement& e) const {
    // Position and width are zoomed into viewport points before the layout. Its rectangles
    // therefore belong to the current scroll and zoom and must not be kept beyond them.
    return CanvasSpace::todoLayout(toViewport(QPointF(e.x, e.y)), e.w * zoom(), *todoItemsOf(e));
}

void CanvasModel::updateTodo(const QString& id, bool coalesce,
                             const std::function<void(std::vector<TodoItem>&)>& change) {
    const CanvasElement* e = element(id);
    std::vector<TodoItem> items = BoardPayloads::decodeTodo(e ? e->extra : QString());
    change(items);
    if (coalesce) {
        // Typing in one list shares a single undo state, pushed before its first change. An edit
        // in another list, or anything that resets the id, starts a new one.
        if (lastTextUndoID_ != id) {
            pushUndo();
            lastTextUndoID_ = id;
        }
    } else {
        pushUndo();
    }
    // The same encoded text goes to the model and the store, so the two stay alike. The new
    // content may need another height, which is settled afterwards.
    const QString encoded = BoardPayloads::encodeTodo(items);
    updateElementLocal(id, [&](CanvasElement& el) { el.extra = encoded; });
    store_.boards().setElementExtra(id, encoded);
    syncTodoHeights();
    publishSelection();
}

void CanvasModel::toggleTodoItem(const QString& id, const QString& item) {
    updateTodo(id, false, [&](std::vector<TodoItem>& items) {
        for (TodoItem& t : items)
            if (t.id == item) t.d = !t.d;
    });
}

void CanvasModel::removeTodoItem(const QString& id, const QString& item) {
    updateTodo(id, false, [&](std::vector<TodoItem>& items) {
        items.erase(std::remove_if(items.begin(), items.end(), [&](const TodoItem& t) { return t.id == item; }),
                    items.end());
    });
}

void CanvasModel::setTodoItemText(const QString& id, const QString& item, const QString& text) {
    // Coalesced, as this arrives for each change while typing; one undo state per letter would be
    // useless.
    updateTodo(id, true, [&](std::vector<TodoItem>& items) {
        for (TodoItem& t : items)
            if (t.id == item) t.t = text;
    });
}

void CanvasModel::addTodoItemFocused(const QString& id) {
    const CanvasElement* e = element(id);
    std::vector<TodoItem> items = BoardPayloads::decodeTodo(e ? e->extra : QString());
    const QString item = newUuid();
    items.push_back({item, QString(), false});
    pushUndo();
    const QString encoded = BoardPayloads::encodeTodo(items);
    updateElementLocal(id, [&](CanvasElement& el) { el.extra = encoded; });
    store_.boards().setElementExtra(id, encoded);
    // Focus is set only after the entry is in the model, so the view finds the row it is meant to
    // put the cursor in.
    setFocusedTodoItem(id + u':' + item);
    syncTodoHeights();
}

namespace {
// Only spaces and tabs at the ends go; those inside stay, and so do other blanks such as line
// breaks.
QString trimSpacesAndTabs(QString s) {
    while (!s.isEmpty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t'))
        s.chop(1);
    return s;
}
} // namespace

void CanvasModel::todoReturn(const QString& id, const QString& item) {
    const CanvasElement* e = element(id);
    if (!e) return;
    for (const TodoItem& t : BoardPayloads::decodeTodo(e->extra)) {
        if (t.id != item) continue;
        // Return on an empty entry ends the typing, while on a filled one it adds a new entry at
        // the end of the list and goes on there.
        if (trimSpacesAndTabs(t.t).isEmpty())
            setFocusedTodoItem(std::nullopt);
        else
            addTodoItemFocused(id);
        return;
    }
    // The entry is no longer in the list, so there is nothing left to type into.
    setFocusedTodoItem(std::nullopt);
}

void CanvasModel::syncTodoHeights() {
    // Deferred and coalesced: one pass after the changes of this turn, never inside a reload.
    if (todoSyncQueued_) return;
    todoSyncQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a change made during this pass can queue another.
        todoSyncQueued_ = false;
        const double z = zoom();
        bool any = false;
        for (CanvasElement& e : elements_) {
            if (gestureKindOf(e) != CanvasElementKind::todo) continue;
            // Only a list shown for the first time or whose laid-out height changed is looked at.
            const double laidOut = todoLayout(e).height;
            const auto known = todoLaidOut_.constFind(e.id);
            // Remembers the layout height in points, which does not follow the zoom, so zooming
            // alone does not lead to a new stored height.
            if (known != todoLaidOut_.cend() && *known == laidOut) continue;
            todoLaidOut_.insert(e.id, laidOut);
            // The layout is in points and the element in canvas units: 150 points at zoom 0.5 are
            // stored as 300.
            const double h = std::round(laidOut / z);
            // A difference of up to half a unit is only rounding and is not worth a write.
            if (h <= 1 || std::abs(h - e.h) <= 0.5) continue;
            e.h = h;
            any = true;
            geometryChanged();
            const CanvasElement copy = e;
            // In a library that is only viewed the height is adjusted on screen but not written.
            if (!store_.viewOnlyReason()) store_.boards().setElementFrame(copy.id, copy.x, copy.y, copy.w, copy.h);
        }
        if (any) emit changed();
    });
}

// ---- Links -----------------------------------------------------------------------------------------------

QUrl CanvasModel::linkURL(const QString& text) {
    QString s = trimSpacesAndTabs(text);
    // Text without a scheme is taken as a web address. Mail links have no double slash and are
    // recognised by their prefix, whatever its case.
    if (!s.contains(QLatin1String("://")) && !s.toLower().startsWith(QLatin1String("mailto:")))
        s.prepend(QLatin1String("https://"));
    // Strict parsing turns down malformed text instead of repairing it, so such a link gives an
    // empty result and a click on it opens nothing.
    QUrl url(s, QUrl::StrictMode);
    if (!url.isValid()) return {};
    // Only the web and mail open; anything else is refused here as the opener would.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
        return {};
    return url;
}

} // namespace ostrel
