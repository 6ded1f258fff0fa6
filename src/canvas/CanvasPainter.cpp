/*
 * Draws a board through QPainter: the patterned ground, the cards with their pictures, and the
 * notes, swatches, frames, links, sub-boards, to-dos, connectors and drawings among them.
 * Positions come in canvas units and are turned into on-screen rects first; the drawing methods
 * then take those rects, so the caller picks the box and the method only fills it. paintScene runs
 * the whole sequence for a finished scene, and forExport wraps it for one page at a time. Card
 * plates are kept between calls in plates_ and laid-out texts go through texts_, so a painter that
 * lives longer repeats less work.
 */
#include "canvas/CanvasPainter.h"

#include "canvas/CanvasTextCache.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace ostrel {

namespace {

QColor hexOr(const QString& hex, const QColor& fallback) {
    // Only an empty string takes the fallback; any other text goes to colorFromHex as it is.
    return hex.isEmpty() ? fallback : colorFromHex(hex);
}

void arrow(QPainter& p, QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
    // About 147.6 degrees, so each head stroke runs back from the tip at 32.4 degrees to the
    // shaft. For an arrow pointing right the strokes end about 10.1 points behind the tip and 6.4
    // points to either side. The head is 12 points long whatever the length of the arrow.
    constexpr double spread = 2.57610597594363;
    path.moveTo(to);
    path.lineTo(to + 12 * QPointF(std::cos(a + spread), std::sin(a + spread)));
    path.moveTo(to);
    path.lineTo(to + 12 * QPointF(std::cos(a - spread), std::sin(a - spread)));
    p.drawPath(path);
}

void shadowedPlate(QPainter& p, const QRectF& r, double radius, const QColor& fill, double opacity) {
    p.setPen(Qt::NoPen);
    // The shadow is the same shape 1.5 points lower, and the fill then covers all of it but a thin
    // strip at the bottom. An opacity of 0.12 gives alpha 30 of 255, as the product 30.6 is cut to
    // a whole number.
    p.setBrush(QColor(0, 0, 0, int(255 * opacity)));
    p.drawRoundedRect(r.translated(0, 1.5), radius, radius);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void roundedBorder(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    // Half a point in on each side keeps the 1-point line wholly inside r instead of half outside
    // it.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

// Three units meet here: canvas units times zoom give points, and points times devicePixelRatio
// give device pixels. At zoom 0.5 and ratio 2, 24 canvas units are 12 points and 24 pixels.
CanvasPainter::CanvasPainter(const Palette& palette, CanvasTextCache& texts, double zoom, QPointF origin,
                             qreal devicePixelRatio)
    : palette_(palette), texts_(texts), zoom_(zoom), origin_(origin), dpr_(devicePixelRatio) {}

CanvasElementKind CanvasPainter::kindOf(const CanvasElement& e) {
    // An element whose stored kind is not recognised is treated as a note, so it still shows, with
    // its text, instead of vanishing from the board.
    return canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
}

// The layer decides what covers what, because paintScene draws layer by layer. A kind without a
// case of its own lands among the ordinary elements, above the cards and below the connectors.
CanvasPainter::Layer CanvasPainter::layerOf(CanvasElementKind kind) {
    switch (kind) {
    case CanvasElementKind::frame: return Layer::frames;
    case CanvasElementKind::connector: return Layer::connectors;
    case CanvasElementKind::drawing: return Layer::drawings;
    default: return Layer::elements;
    }
}

QRectF CanvasPainter::elementRect(const CanvasElement& e, const std::vector<TodoItem>* todoItems) const {
    QRectF r = onScreen(CanvasSpace::elementBox(e));
    // A to-do is as tall as its entries need, not as its stored height says. Without the items the
    // stored box is returned, so a caller that needs the visible height must pass them.
    if (todoItems && kindOf(e) == CanvasElementKind::todo)
        r.setHeight(CanvasSpace::todoLayout(r.topLeft(), e.w * zoom_, *todoItems).height);
    return r;
}

double CanvasPainter::cardImagePixels(const QRectF& r) const {
    // The 12 is the 6-point margin that card() leaves on both sides of the picture. A card of 200
    // by 150 points at ratio 2 gives 188 * 2 = 376 pixels, which CanvasImageCache::levelFor rounds
    // up to 512. A card under 12 points gives a negative number, which levelFor turns into its
    // smallest level.
    return std::max(r.width() - 12, r.height() - 12) * dpr_;
}

void CanvasPainter::icon(QPainter& p, const QString& symbol, const QColor& colour, const QRectF& at) const {
    // The icon is a square of the shorter side, placed at the top left of the rect and not centred
    // in it. A side under half a point rounds to 0 and draws nothing.
    const int size = int(std::lround(std::min(at.width(), at.height())));
    if (size <= 0) return;
    p.drawImage(at.topLeft(), Icons::image(symbol, colour, size, dpr_));
}

void CanvasPainter::handle(QPainter& p, QPointF centre) const {
    // The circle is 12 points across at every zoom, so a handle stays as easy to grab on a far-out
    // board.
    const QRectF circle(centre - QPointF(6, 6), QSizeF(12, 12));
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(palette_.accent);
    p.drawEllipse(circle);
}

void CanvasPainter::background(QPainter& p, const QString& kind, const QRectF& area, DotRow* kept) const {
    p.fillRect(area, palette_.ground);
    // Marks on whole multiples of 24 canvas units, 2-point dots or hairlines.
    const double step = 24 * zoom_;
    // At zoom 0.25 or less the step is 6 points or less and only the ground is painted. This also
    // keeps a zero step from the loops below, which would never end with it.
    if (kind == QLatin1String("plain") || step <= 6) return;
    QColor mark = palette_.faint;
    mark.setAlphaF(0.28);
    // The first mark at or left of the area's edge, counted in whole steps from the origin, so the
    // pattern moves with the board when it is panned. With the origin at 100, the edge at 0 and a
    // step of 24, ceil(100 / 24) = 5 steps back give -20.
    const double x0 = origin_.x() - std::ceil((origin_.x() - area.left()) / step) * step;
    const double y0 = origin_.y() - std::ceil((origin_.y() - area.top()) / step) * step;
    if (kind == QLatin1String("dots")) {
        // One row of dots is drawn, then stamped down the area: a far-out zoom shows tens of thousands
        // of dots, and every row is the same.
        const double left = std::floor(x0 - 2); // on whole points, so the stamps stay sharp
        // Where the first dot's centre lies within the row picture, from 2 up to but not including
        // 3 points. For x0 = -20.3, left is -23 and the phase 2.7, so the dot, 1 point in radius,
        // is never cut at the picture's left edge.
        const double phase = x0 - left;
        const QSize size(int(std::ceil((area.right() - left + 2) * dpr_)), int(std::ceil(4 * dpr_)));
        DotRow made;
        DotRow& row = kept ? *kept : made;
        // A kept row is used again only if everything that shapes it is unchanged. A vertical pan
        // changes none of these values, so it redraws no dots; without a kept row, one is made for
        // this call alone.
        if (row.image.size() != size || row.image.devicePixelRatio() != dpr_ || row.step != step ||
            row.phase != phase || row.mark != mark) {
            row = {QImage(size, QImage::Format_ARGB32_Premultiplied), step, phase, mark};
            row.image.setDevicePixelRatio(dpr_);
            row.image.fill(Qt::transparent);
            QPainter r(&row.image);
            r.setRenderHint(QPainter::Antialiasing);
            r.setPen(Qt::NoPen);
            r.setBrush(mark);
            for (double x = x0; x < area.right(); x += step)
                r.drawEllipse(QRectF(x - 1 - left, 1, 2, 2));
        }
        // The dots' centres lie 2 points down in the 4-point row, hence y - 2. Rounding to whole
        // device pixels keeps each stamp sharp: at ratio 2 and y = 10.3, 8.3 points become 17
        // pixels, or 8.5 points.
        for (double y = y0; y < area.bottom(); y += step)
            p.drawImage(QPointF(left, std::round((y - 2) * dpr_) / dpr_), row.image);
    } else {
        // The caller's setting is put back after the lines, since the same painter goes on to draw
        // the rest.
        const bool antialiased = p.testRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(mark, 0.5));
        for (double x = x0; x < area.right(); x += step)
            p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        for (double y = y0; y < area.bottom(); y += step)
            p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setRenderHint(QPainter::Antialiasing, antialiased);
    }
}

const QImage& CanvasPainter::plate(QSize pixels, bool selected) const {
    // Bit 0 holds the selection, the next 32 bits the height and the bits above them the width, so
    // two sizes cannot share a key. The palette and the pixel ratio are not part of it: the kept
    // plates are right only as long as those stay the same.
    const quint64 key = (quint64(quint32(pixels.width())) << 33) | (quint64(quint32(pixels.height())) << 1) | (selected ? 1 : 0);
    if (const auto found = plates_.constFind(key); found != plates_.cend()) return *found;
    // Zooming passes through many card sizes, so the store is emptied once it holds more than 64
    // plates. The reference returned points into the store and must be used before the next call,
    // which may clear it.
    if (plates_.size() > 64) plates_.clear();
    // The margin leaves room for the shadow and for the outer half of the border. It is rounded up
    // to whole pixels exactly as in card(), which moves the picture back by the same amount;
    // change both together.
    const int padPixels = int(std::ceil(cardPad * dpr_));
    QImage image(pixels + QSize(2 * padPixels, 2 * padPixels), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr_);
    image.fill(Qt::transparent);
    QPainter q(&image);
    q.setRenderHint(QPainter::Antialiasing);
    const double pad = padPixels / dpr_;
    const QRectF body(pad, pad, pixels.width() / dpr_, pixels.height() / dpr_);
    shadowedPlate(q, body, 10, palette_.surface, 0.12);
    q.setBrush(Qt::NoBrush);
    q.setPen(QPen(selected ? palette_.accent : palette_.line, selected ? 2 : 1));
    q.drawRoundedRect(body, 10, 10);
    // The painter must be finished before the image it draws on is moved into the store.
    q.end();
    return *plates_.insert(key, std::move(image));
}

void CanvasPainter::card(QPainter& p, const QRectF& r, const QImage& image, bool selected, bool quick) const {
    // On a raster device the card lies on whole device pixels, and its plate (shadow, ground and
    // border) is one picture shared by every card of its size: a board of thousands of cards draws a
    // handful of rounded outlines a frame, not thousands. A vector device (PDF) gets the outlines.
    QRectF at = r;
    const bool raster = p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster;
    const QSize pixels(int(std::lround(r.width() * dpr_)), int(std::lround(r.height() * dpr_)));
    // A card that rounds to no pixels in either direction, or is larger than 4096, is drawn
    // directly. The limit bounds the memory of a kept plate: 4096 by 4096 pixels of 4 bytes are
    // already 64 MiB.
    if (raster && !pixels.isEmpty() && pixels.width() <= 4096 && pixels.height() <= 4096) {
        // The snapped rect replaces r for the picture too, so the margin around it stays even. At
        // ratio 2 a left edge of 10.3 becomes 21 pixels, or 10.5 points, and a width of 100.3
        // becomes 201 pixels, or 100.5 points.
        at = QRectF(QPointF(std::round(r.left() * dpr_), std::round(r.top() * dpr_)) / dpr_, QSizeF(pixels) / dpr_);
        const double pad = std::ceil(cardPad * dpr_) / dpr_;
        p.drawImage(at.topLeft() - QPointF(pad, pad), plate(pixels, selected));
    } else {
        shadowedPlate(p, r, 10, palette_.surface, 0.12);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(selected ? palette_.accent : palette_.line, selected ? 2 : 1));
        p.drawRoundedRect(r, 10, 10);
    }
    // A card whose picture is not at hand yet still shows its plate.
    if (image.isNull()) return;
    const QRectF inner = at.adjusted(6, 6, -6, -6);
    // Small cards are drawn without smoothing: at that size it cannot be seen and it costs most.
    const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !quick && r.width() >= 64);
    // The picture fits whole inside the margin, centred, with its proportions kept. In a card of
    // 200 by 200 points the room is 188 by 188, so a 300 by 200 image is drawn 188 by 125.3.
    const QSizeF size = QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(inner.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// The selection ring follows r, while a to-do's plate takes its height from its entries. For a
// to-do, r must therefore come from elementRect with the same items, or ring and plate differ.
void CanvasPainter::element(QPainter& p, const CanvasElement& e, const QRectF& r, const ElementState& state) const {
    body(p, e, r, state);
    if (state.selected) {
        p.setPen(QPen(palette_.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 8, 8);
    }
}

// Text sizes are points and do not follow the zoom.
void CanvasPainter::body(QPainter& p, const CanvasElement& e, const QRectF& r, const ElementState& state) const {
    const Palette& pal = palette_;
    const bool editing = state.editing;
    QPainterPath clip;
    switch (kindOf(e)) {
    case CanvasElementKind::note: {
        shadowedPlate(p, r, 8, QColor(0xFF, 0xF3, 0xC4), 0.1);
        roundedBorder(p, r, 8, QColor(0, 0, 0, 20));
        // While the element is edited only its plate is drawn, so the stored text does not show
        // beneath the text being typed.
        if (editing) break;
        p.setFont(Typeface::sans(13));
        const bool empty = e.text.isEmpty();
        p.setPen(QColor(0, 0, 0, empty ? 89 : 217));
        p.save();
        p.setClipRect(r);
        // Each text goes to the cache under the element's id and a suffix of its own, so the
        // several texts of one element do not take each other's place.
        texts_.draw(p, e.id + QStringLiteral(":note"), r.adjusted(8, 8, -8, -8), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                    empty ? QStringLiteral("Double-click to edit") : e.text);
        p.restore();
        break;
    }
    case CanvasElementKind::swatch: {
        const QString hex = e.color.isEmpty() ? QStringLiteral("C9CDD3") : e.color;
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        // The fills below have square corners; this clip keeps them from covering the rounded ones
        // of the plate.
        clip.addRoundedRect(r, 8, 8);
        p.save();
        p.setClipPath(clip);
        // The bottom 24 points belong to the label bar. On a tile shorter than that the colour
        // area gets height 0, not a negative one.
        p.fillRect(QRectF(r.left(), r.top(), r.width(), std::max(0.0, r.height() - 24)), colorFromHex(hex));
        const QRectF bar(r.left(), r.bottom() - 24, r.width(), 24);
        p.fillRect(bar, pal.surface);
        p.setPen(pal.ink);
        p.setFont(Typeface::mono(10));
        // The label ends before the colour well a selected swatch shows at the bar's right.
        const QRectF well(r.right() - 32, r.bottom() - 21, 24, 18);
        // On a tile 120 points wide the label starts at 8 and ends at 112; when selected, the well
        // starts at 88 and the label ends at 82.
        const QRectF label(bar.left() + 8, bar.top(), (state.selected ? well.left() - 6 : bar.right() - 8) - bar.left() - 8,
                           bar.height());
        texts_.draw(p, e.id + QStringLiteral(":hex"), label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    u'#' + hex.toUpper());
        if (state.selected) {
            p.setPen(QPen(pal.line, 1));
            p.setBrush(colorFromHex(hex));
            p.drawRoundedRect(well.adjusted(3, 2, -3, -2), 4, 4);
        }
        p.restore();
        roundedBorder(p, r, 8, pal.line);
        break;
    }
    case CanvasElementKind::frame: {
        const QColor c = hexOr(e.color, pal.accent);
        QColor tint = c;
        tint.setAlphaF(0.045);
        QColor edge = c;
        edge.setAlphaF(0.5);
        QPen pen(edge, 1.5);
        // Dash lengths count in pen widths, so dividing by the width of 1.5 gives dashes of 7
        // points and gaps of 5.
        pen.setDashPattern({7 / 1.5, 5 / 1.5});
        p.setPen(pen);
        p.setBrush(tint);
        p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        if (editing) break;
        p.setPen(c);
        p.setFont(Typeface::sans(12, QFont::DemiBold));
        texts_.draw(p, e.id + QStringLiteral(":label"), r.adjusted(10, 6, -10, -6), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    e.text.isEmpty() ? QStringLiteral("Frame") : e.text);
        break;
    }
    case CanvasElementKind::link: {
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        roundedBorder(p, r, 8, pal.line);
        const QRectF inner = r.adjusted(10, 8, -10, -8);
        icon(p, QStringLiteral("link"), pal.accent, QRectF(inner.left(), r.center().y() - 7, 14, 14));
        if (editing) break;
        const bool empty = e.text.isEmpty();
        p.setPen(empty ? pal.muted : pal.ink);
        p.setFont(Typeface::sans(12.5));
        // 22 points on the left hold the 14-point icon and a gap; 26 on the right are kept for the
        // arrow, which appears only with a URL. A tile 200 points wide leaves 180 - 22 - 26 = 132
        // for the text.
        const QRectF text(inner.left() + 22, inner.top(), std::max(0.0, inner.width() - 22 - (empty ? 0 : 26)),
                          inner.height());
        p.save();
        p.setClipRect(r);
        texts_.draw(p, e.id + QStringLiteral(":link"), text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWrapAnywhere,
                    empty ? QStringLiteral("Double-click to set a URL") : e.text);
        p.restore();
        if (!empty)
            icon(p, QStringLiteral("arrow.up.right.square"), pal.muted, QRectF(r.right() - 24, r.center().y() - 7, 14, 14));
        break;
    }
    case CanvasElementKind::subboard: {
        QColor fill = pal.accent;
        fill.setAlphaF(0.06);
        QColor edge = pal.accent;
        edge.setAlphaF(0.35);
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
        roundedBorder(p, r, 8, edge);
        const QRectF inner = r.adjusted(11, 11, -11, -11);
        icon(p, QStringLiteral("square.on.square.dashed"), pal.accent, QRectF(inner.topLeft(), QSizeF(15, 15)));
        p.save();
        p.setClipRect(r);
        // Editing replaces only the title; the count and "Open ↗" stay in view.
        if (!editing) {
            p.setPen(pal.ink);
            p.setFont(Typeface::sans(13, QFont::DemiBold));
            texts_.draw(p, e.id + QStringLiteral(":title"), QRectF(inner.left() + 22, inner.top() - 1, inner.width() - 22, 36),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, e.text.isEmpty() ? QStringLiteral("Sub-board") : e.text);
        }
        const int count = state.subboardCount;
        const QFont openFont = Typeface::sans(11, QFont::Medium);
        const QString open = QStringLiteral("Open ↗");
        // The count keeps to the left of "Open ↗", however narrow the tile.
        const double openWidth = QFontMetricsF(openFont).horizontalAdvance(open);
        p.setFont(Typeface::sans(11));
        p.setPen(pal.muted);
        texts_.draw(p, e.id + QStringLiteral(":count"), inner.adjusted(0, 0, -(openWidth + 5), 0),
                    Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                    QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
        p.setFont(openFont);
        p.setPen(pal.accent);
        texts_.draw(p, e.id + QStringLiteral(":open"), inner, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, open);
        p.restore();
        break;
    }
    case CanvasElementKind::todo: {
        // The reference below needs a list that outlives the expression, so missing items stand
        // for this shared empty one and the to-do shows its header and "Add Item".
        static const std::vector<TodoItem> none;
        const std::vector<TodoItem>& items = state.todoItems ? *state.todoItems : none;
        // The height of r is not used: the plate is as tall as the layout, which starts at r's top
        // left and takes its width.
        const CanvasSpace::TodoLayout layout = CanvasSpace::todoLayout(r.topLeft(), r.width(), items);
        const QRectF plate(r.topLeft(), QSizeF(r.width(), layout.height));
        shadowedPlate(p, plate, 8, pal.surface, 0.1);
        roundedBorder(p, plate, 8, pal.line);
        p.save();
        p.setClipRect(plate);
        icon(p, QStringLiteral("checklist"), pal.accent, QRectF(layout.header.left(), layout.header.center().y() - 6, 12, 12));
        p.setPen(pal.ink);
        p.setFont(Typeface::sans(12.5, QFont::DemiBold));
        texts_.draw(p, e.id + QStringLiteral(":header"), layout.header.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    e.text.isEmpty() ? QStringLiteral("To-do") : e.text);
        QFont entry = Typeface::sans(12);
        for (size_t i = 0; i < layout.rows.size(); ++i) {
            // Rows and items are matched by index, so the layout must come from this very list.
            const TodoItem& item = items[i];
            const CanvasSpace::TodoLayout::Row& row = layout.rows[i];
            icon(p, item.d ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                 item.d ? pal.accent : pal.faint, row.check);
            const QString slot = e.id + u':' + item.id;
            // The check box is already drawn at this point; the skip leaves out the entry's text
            // and its remove mark.
            if (slot == state.focusedTodo) continue; // the entry's field is shown instead
            // One font object serves all rows, so the strike-out is set for each of them, or a
            // done entry would pass it on to the next.
            entry.setStrikeOut(item.d);
            p.setFont(entry);
            p.setPen(item.t.isEmpty() || item.d ? pal.faint : pal.ink);
            texts_.draw(p, slot, row.text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                        item.t.isEmpty() ? QStringLiteral("item") : item.t);
            icon(p, QStringLiteral("xmark"), pal.faint, row.remove);
        }
        icon(p, QStringLiteral("plus"), pal.muted, QRectF(layout.add.left(), layout.add.center().y() - 4.5, 9, 9));
        p.setPen(pal.muted);
        p.setFont(Typeface::sans(11));
        texts_.draw(p, e.id + QStringLiteral(":add"), layout.add.adjusted(14, 0, 0, 0),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, QStringLiteral("Add Item"));
        p.restore();
        break;
    }
    // Nothing is drawn for these here: they go through connector() and drawing(), which need other
    // data than a box.
    case CanvasElementKind::connector:
    case CanvasElementKind::drawing: break;
    }
}

bool CanvasPainter::connectorMeets(const CanvasElement& e, const QRectF& area) const {
    const QPointF s = toDevice(QPointF(e.x, e.y)), t = toDevice(QPointF(e.x + e.w, e.y + e.h));
    // The 12 points cover the arrow head, which can reach past the line's own box. They also give
    // a level or upright connector an area: its box has no height or no width and would otherwise
    // meet nothing. Normalizing handles connectors that run left or up.
    return QRectF(s, t).normalized().adjusted(-12, -12, 12, 12).intersects(area);
}

void CanvasPainter::connector(QPainter& p, const CanvasElement& e) const {
    p.setPen(QPen(hexOr(e.color, palette_.ink), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    arrow(p, toDevice(QPointF(e.x, e.y)), toDevice(QPointF(e.x + e.w, e.y + e.h)));
}

double CanvasPainter::drawingPad(const Stroke* stroke) const {
    // Half the pen's width past the points, and the selection ring on the box.
    return elementPad + (stroke ? std::max(0.0, stroke->width) * zoom_ / 2 : 0.0);
}

void CanvasPainter::drawing(QPainter& p, const CanvasElement& e, const QRectF& r, bool selected, const Stroke* stroke,
                            const QPainterPath& path) const {
    if (selected) {
        p.setPen(QPen(palette_.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 4, 4);
    }
    // Without a stroke the selection box above is still drawn, so a selected drawing stays visible
    // as such.
    if (!stroke) return;
    p.setPen(QPen(hexOr(e.color, palette_.ink), stroke->width * zoom_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The path starts at the box's own corner, as strokePath makes it, so it can be kept while the
    // board is panned. It must have been made for this painter's zoom, or it will not fit r.
    p.translate(r.topLeft());
    p.drawPath(path);
    p.translate(-r.topLeft());
}

QPainterPath CanvasPainter::strokePath(const CanvasElement& e, const Stroke& stroke, double zoom) {
    // Points closer than half a point to the last one kept are left out: they change no pixel, and a
    // long stroke seen small has thousands of them.
    QPainterPath path;
    QPointF last;
    bool first = true;
    const size_t n = stroke.pts.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& pt = stroke.pts[i];
        if (pt.size() < 2) continue;
        // Stored points are fractions of the element's box, so resizing the element stretches the
        // stroke with it.
        const QPointF at(pt[0] * e.w * zoom, pt[1] * e.h * zoom);
        if (first) {
            path.moveTo(at);
            // The last point is taken however close it is, so the line ends where the stroke does.
            // Distance is measured from the last point kept, so slow drift adds up: with a width
            // of 200 at zoom 0.5, x values 0.100, 0.102 and 0.106 lie at 10, 10.2 and 10.6, and
            // only the middle one is dropped.
            first = false;
        } else if (i + 1 == n || std::abs(at.x() - last.x()) + std::abs(at.y() - last.y()) >= 0.5) {
            path.lineTo(at);
        } else {
            continue;
        }
        last = at;
    }
    return path;
}

void CanvasPainter::paintScene(QPainter& p, const BoardScene& scene, const QRectF& area) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    background(p, scene.background, area);
    // One list per element at the same index, empty for other kinds. It is filled before any
    // drawing, so the box and the body of a to-do are worked out from the same entries.
    std::vector<std::vector<TodoItem>> todos(scene.elements.size());
    for (size_t i = 0; i < scene.elements.size(); ++i)
        if (kindOf(scene.elements[i]) == CanvasElementKind::todo)
            todos[i] = BoardPayloads::decodeTodo(scene.elements[i].extra);
    // Each call goes through all the elements and draws those of one layer, so within a layer the
    // scene's order decides which lies on top.
    auto drawLayer = [&](Layer layer) {
        for (size_t i = 0; i < scene.elements.size(); ++i) {
            const CanvasElement& e = scene.elements[i];
            const CanvasElementKind kind = kindOf(e);
            if (layerOf(kind) != layer) continue;
            const bool selected = scene.selectedElements.contains(e.id);
            if (kind == CanvasElementKind::connector) {
                connector(p, e);
            } else if (kind == CanvasElementKind::drawing) {
                const auto stroke = BoardPayloads::decodeStroke(e.extra);
                drawing(p, e, elementRect(e, nullptr), selected, stroke ? &*stroke : nullptr,
                        stroke ? strokePath(e, *stroke, zoom_) : QPainterPath());
            } else {
                ElementState state;
                state.selected = selected;
                state.subboardCount = scene.subboardCounts.value(e.id);
                state.todoItems = &todos[i];
                element(p, e, elementRect(e, &todos[i]), state);
            }
        }
    };
    // From bottom to top: frames, cards, elements, connectors, drawings. Frames come first so that
    // their tint lies behind the cards they surround.
    drawLayer(Layer::frames);
    for (const BoardScene::Card& c : scene.cards)
        card(p, onScreen(c.rect), c.image, c.selected);
    drawLayer(Layer::elements);
    drawLayer(Layer::connectors);
    drawLayer(Layer::drawings);
}

BoardExport::ScenePainter CanvasPainter::forExport(const Palette& palette) {
    // The palette is captured by value, so the returned function can outlive the caller's. Each
    // page gets its own painter and text cache, as zoom, origin and pixel ratio come with the
    // page.
    return [palette](QPainter& p, const BoardScene& scene, const BoardExport::Page& page) {
        CanvasTextCache texts;
        CanvasPainter(palette, texts, page.zoom, page.origin, page.devicePixelRatio).paintScene(p, scene, page.page);
    };
}

} // namespace ostrel
