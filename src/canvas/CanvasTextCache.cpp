#include "canvas/CanvasTextCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace ostrel {

void CanvasTextCache::layOut(Slot& slot, const QFont& font) const {
    QString text = slot.text;
    const bool singleLine = slot.flags & Qt::TextSingleLine;
    // As drawText does: new lines break lines, or become spaces on a single line.
    text.replace(u'\n', singleLine ? QChar(u' ') : QChar(QChar::LineSeparator));
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option;
    option.setAlignment(Qt::Alignment(slot.flags) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(!singleLine && (slot.flags & Qt::TextWordWrap) ? QTextOption::WordWrap
                                                                     : QTextOption::ManualWrap);
    layout->setTextOption(option);
    const double leading = QFontMetricsF(font).leading();
    double height = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(slot.width);
        if (height > 0) height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    slot.layout = std::move(layout);
    slot.height = height;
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
    if (!same || slot.width != box.width()) {
        if (same && zooming_ && slot.width > 0) {
            scale = box.width() / slot.width;
        } else {
            slot.text = text;
            slot.fontKey = fontKey;
            slot.flags = flags;
            slot.width = box.width();
            layOut(slot, font);
            ++layoutsMade_;
        }
    }
    const double height = slot.height * scale;
    double top = box.top();
    if (flags & Qt::AlignVCenter)
        top += (box.height() - height) / 2;
    else if (flags & Qt::AlignBottom)
        top += box.height() - height;
    if (scale == 1) {
        slot.layout->draw(&painter, QPointF(box.left(), top));
        return;
    }
    painter.save();
    painter.translate(box.left(), top);
    painter.scale(scale, scale);
    slot.layout->draw(&painter, QPointF(0, 0));
    painter.restore();
}

} // namespace ostrel
