/*
 * Draws a board scene in canvas coordinates with a painter the caller has set up, and measures the
 * scene's extent. paint() goes from back to front: frames, then cards, then the other elements.
 * paintElement() chooses the drawing by the element's kind and puts the painter's state back
 * afterwards. The board's background is not drawn here.
 */
#include "boards/BoardPainter.h"

#include "catalog/BoardPayloads.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ostrel::BoardPainter {

// Strips "#" from both ends, reads the leading hex digits and keeps the low 24 bits: "#FF8000"
// gives 255, 128, 0. Text without a leading hex digit gives black.
QColor colorFromHex(const QString& hex) {
    QString digits = hex;
    while (digits.startsWith(u'#'))
        digits.remove(0, 1);
    while (digits.endsWith(u'#'))
        digits.chop(1);
    qsizetype end = 0;
    // isxdigit() is defined only for values of an unsigned char, so characters beyond ASCII are
    // passed as 0, which ends the run.
    while (end < digits.size() && std::isxdigit(digits[end].unicode() < 128 ? int(digits[end].unicode()) : 0))
        ++end;
    bool ok = false;
    // Sixteen hex digits are the most that fit 64 bits; a longer run is cut there so that the
    // conversion does not overflow.
    const quint64 value = end == 0 ? 0 : digits.left(std::min<qsizetype>(end, 16)).toULongLong(&ok, 16);
    const quint32 rgb = ok ? quint32(value & 0xFFFFFF) : 0;
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A negative width or height is turned round: x = 100 with w = −40 covers 60 to 100.
QRectF elementRect(const CanvasElement& e) {
    return QRectF(e.x, e.y, e.w, e.h).normalized();
}

// `any` tells an empty scene, which gets a 500 × 500 box, from one whose items have no size.
QRectF contentBox(const BoardScene& scene) {
    QRectF box;
    bool any = false;
    auto add = [&](const QRectF& r) {
        box = any ? box.united(r) : r;
        any = true;
    };
    for (const BoardScene::Card& card : scene.cards)
        add(card.rect);
    for (const CanvasElement& e : scene.elements)
        add(elementRect(e));
    return any ? box : QRectF(0, 0, 500, 500);
}

namespace {

void paintElement(QPainter& p, const BoardScene& scene, const CanvasElement& e, bool selected) {
    const QRectF r = elementRect(e);
    // A kind that isn't recognised is drawn as a note.
    const auto kind = canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
    p.save();
    switch (kind) {
    case CanvasElementKind::note:
        p.setPen(QPen(scene.line, 1));
        p.setBrush(QColor(0xFF, 0xF3, 0xC4));
        p.drawRoundedRect(r, 6, 6);
        p.setPen(QColor(0x10, 0x12, 0x16)); // the note's paper is light in both schemes
        p.drawText(r.adjusted(10, 8, -10, -8), Qt::TextWordWrap, e.text);
        break;
    case CanvasElementKind::swatch: {
        p.setPen(QPen(scene.line, 1));
        p.setBrush(colorFromHex(e.color.isEmpty() ? QStringLiteral("C9CDD3") : e.color));
        p.drawRoundedRect(r, 6, 6);
        break;
    }
    case CanvasElementKind::frame:
        p.setPen(QPen(scene.line, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 10, 10);
        p.setPen(scene.ink);
        // The title sits above the frame, outside its rectangle, in a strip that ends 2 units over
        // the top edge.
        p.drawText(QRectF(r.left() + 10, r.top() - 22, r.width(), 20), Qt::AlignLeft | Qt::AlignBottom, e.text);
        break;
    case CanvasElementKind::connector: {
        p.setPen(QPen(e.color.isEmpty() ? scene.ink : colorFromHex(e.color), 2));
        // Uses the stored values, not the normalized `r`, to keep the direction: from (0, 100)
        // with w = 50 and h = −100 the line rises to (50, 0), while `r` would make it fall.
        const QPointF from(e.x, e.y), to(e.x + e.w, e.y + e.h);
        p.drawLine(from, to);
        break;
    }
    case CanvasElementKind::link:
    case CanvasElementKind::subboard:
        p.setPen(QPen(scene.line, 1));
        p.setBrush(scene.surface);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(kind == CanvasElementKind::link ? scene.accent : scene.ink);
        p.drawText(r.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, e.text);
        break;
    case CanvasElementKind::todo: {
        p.setPen(QPen(scene.line, 1));
        p.setBrush(scene.surface);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(scene.ink);
        p.drawText(QRectF(r.left() + 12, r.top() + 8, r.width() - 24, 20), Qt::AlignLeft, e.text);
        double y = r.top() + 34;
        for (const TodoItem& item : BoardPayloads::decodeTodo(e.extra)) {
            // Entries start 34 below the top, 20 apart, and stop where the next would start less
            // than 16 above the bottom. A height of 100 shows three, at 34, 54 and 74.
            if (y > r.bottom() - 16) break;
            p.drawRect(QRectF(r.left() + 12, y + 3, 10, 10));
            if (item.d) p.drawLine(QPointF(r.left() + 13, y + 8), QPointF(r.left() + 21, y + 8));
            p.drawText(QRectF(r.left() + 30, y, r.width() - 42, 18), Qt::AlignLeft, item.t);
            y += 20;
        }
        break;
    }
    case CanvasElementKind::drawing:
        // When no stroke can be decoded nothing is drawn but the selection outline.
        if (const auto stroke = BoardPayloads::decodeStroke(e.extra)) {
            p.setPen(QPen(scene.ink, stroke->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath path;
            bool first = true;
            for (const auto& point : stroke->pts) {
                // Stroke points are fractions of the element's box, so the drawing scales with it:
                // 0.5 with x = 100 and w = 200 lands on 200.
                const QPointF at(e.x + point[0] * e.w, e.y + point[1] * e.h);
                if (first) path.moveTo(at); else path.lineTo(at);
                first = false;
            }
            p.drawPath(path);
        }
        break;
    }
    if (selected) {
        p.setPen(QPen(scene.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(-3, -3, 3, 3));
    }
    p.restore();
}

} // namespace

void paint(QPainter& p, const BoardScene& scene) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    auto selected = [&](const QString& id) {
        return std::find(scene.selectedElements.begin(), scene.selectedElements.end(), id) !=
               scene.selectedElements.end();
    };
    // Frames go first so that they lie behind the cards and elements placed on them.
    for (const CanvasElement& e : scene.elements)
        if (e.kind == QLatin1String("frame")) paintElement(p, scene, e, selected(e.id));
    for (const BoardScene::Card& card : scene.cards) {
        p.setPen(QPen(card.selected ? scene.accent : scene.line, card.selected ? 2 : 1));
        p.setBrush(scene.surface);
        p.drawRoundedRect(card.rect, 8, 8);
        if (!card.image.isNull()) {
            const QRectF inner = card.rect.adjusted(6, 6, -6, -6);
            // Fits the image inside the card without distortion and centres it: an image of 200 ×
            // 100 in an inner area of 100 × 100 becomes 100 × 50, with 25 free above and below.
            const QSizeF size = QSizeF(card.image.size()).scaled(inner.size(), Qt::KeepAspectRatio);
            const QRectF target(inner.center() - QPointF(size.width() / 2, size.height() / 2), size);
            p.drawImage(target, card.image);
        }
    }
    for (const CanvasElement& e : scene.elements)
        if (e.kind != QLatin1String("frame")) paintElement(p, scene, e, selected(e.id));
}

} // namespace ostrel::BoardPainter
