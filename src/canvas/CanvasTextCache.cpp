#include "canvas/CanvasTextCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace ostrel {

void CanvasTextCache::layOut(Slot& slot, const QFont& font, double boxHeight) const {
    QString text = slot.text;
    const bool singleLine = slot.flags & Qt::TextSingleLine;
    const QFontMetricsF metrics(font);
    // Only what can show is laid out: the lines that fit the box (and one more), each of at most the
    // characters the width holds at a quarter of the average advance. A text far longer than its box
    // costs what its box shows.
    const int maxLines = singleLine ? 1 : int(std::ceil(std::max(0.0, boxHeight) / metrics.lineSpacing())) + 1;
    const double narrowest = std::max(1.0, metrics.averageCharWidth() / 4);
    const qsizetype perLine = qsizetype(std::min(1e6, std::ceil(slot.width / narrowest))) + 2;
    qsizetype cut = std::min<qsizetype>(text.size(), perLine * maxLines);
    if (!singleLine) {
        int breaks = 0;
        for (qsizetype i = 0; i < cut; ++i)
            if (text[i] == u'\n' && ++breaks == maxLines) {
                cut = i;
                break;
            }
    }
    if (cut > 0 && cut < text.size() && text[cut - 1].isHighSurrogate()) --cut;
    bool complete = cut == text.size();
    text.truncate(cut);
    // As drawText does: new lines break lines, or become spaces on a single line.
    text.replace(u'\n', singleLine ? QChar(u' ') : QChar(QChar::LineSeparator));
    if (singleLine && metrics.horizontalAdvance(text) > slot.width) {
        text = metrics.elidedText(text, Qt::ElideRight, slot.width);
        complete = true; // all there is to show of it
    }
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option;
    option.setAlignment(Qt::Alignment(slot.flags) & Qt::AlignHorizontal_Mask);
    // Words stay whole unless the caller lets them break (a web address); a word wider than the box is
    // cut at its edge.
    option.setWrapMode(singleLine                            ? QTextOption::ManualWrap
                       : (slot.flags & Qt::TextWrapAnywhere) ? QTextOption::WrapAtWordBoundaryOrAnywhere
                       : (slot.flags & Qt::TextWordWrap)     ? QTextOption::WordWrap
                                                             : QTextOption::ManualWrap);
    layout->setTextOption(option);
    const double leading = metrics.leading();
    double height = 0;
    double widest = 0;
    int lines = 0;
    layout->beginLayout();
    for (;;) {
        if (lines == maxLines) {
            complete = complete && layout->lineCount() > 0 &&
                       layout->lineAt(layout->lineCount() - 1).textStart() +
                               layout->lineAt(layout->lineCount() - 1).textLength() >= text.size();
            break;
        }
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(slot.width);
        if (height > 0) height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout->endLayout();
    slot.layout = std::move(layout);
    slot.height = height;
    slot.widest = widest;
    slot.reach = boxHeight;
    slot.complete = complete;
}

void CanvasTextCache::draw(QPainter& painter, const QString& key, const QRectF& box, int flags,
                           const QString& text) {
    if (text.isEmpty() || box.width() <= 0) return;
    const QFont& font = painter.font();
    const QString fontKey = font.key();
    if (slots_.size() > 6000) slots_.clear(); // far more than a screen shows
    Slot& slot = slots_[key];
    const bool same = slot.layout && slot.text == text && slot.fontKey == fontKey && slot.flags == flags;
    double scale = 1;
    if (!same || slot.width != box.width() || (!slot.complete && box.height() > slot.reach)) {
        if (same && zooming_ && slot.width > 0) {
            scale = box.width() / slot.width;
        } else {
            slot.text = text;
            slot.fontKey = fontKey;
            slot.flags = flags;
            slot.width = box.width();
            layOut(slot, font, box.height());
            ++layoutsMade_;
        }
    }
    const double height = slot.height * scale;
    const bool overflows = height > box.height() + 0.5;
    const bool tooWide = slot.widest * scale > box.width() + 0.5;
    double top = box.top();
    if (!overflows && (flags & Qt::AlignVCenter))
        top += (box.height() - height) / 2;
    else if (!overflows && (flags & Qt::AlignBottom))
        top += box.height() - height;
    if (scale == 1 && !overflows && !tooWide) {
        slot.layout->draw(&painter, QPointF(box.left(), top));
        return;
    }
    painter.save();
    // A word wider than the box is cut at its edge; of the lines, only those the box holds whole show (a
    // line it would cut through is left out, unless not even the first fits).
    if (overflows || tooWide) {
        double shown = box.height();
        if (overflows) {
            double whole = 0;
            for (int i = 0; i < slot.layout->lineCount(); ++i) {
                const QTextLine line = slot.layout->lineAt(i);
                const double bottom = (line.y() + line.height()) * scale;
                if (bottom > box.height() + 0.5) break;
                whole = bottom;
            }
            if (whole > 0) shown = whole;
        }
        painter.setClipRect(QRectF(box.left(), box.top(), box.width(), shown), Qt::IntersectClip);
    }
    painter.translate(box.left(), top);
    painter.scale(scale, scale);
    slot.layout->draw(&painter, QPointF(0, 0));
    painter.restore();
}

} // namespace ostrel
