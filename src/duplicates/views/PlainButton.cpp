/*
 * Draws a borderless push button by hand: an optional disc or capsule, then a symbol and a text
 * centred as one group, then the focus ring on top. The setters store the look and ask for a
 * repaint; those that can change the size also call updateGeometry, so that layouts read sizeHint
 * again. sizeHint and paintEvent add up the same symbol, gap and text widths, so a change to one
 * has to be made in the other.
 */
#include "duplicates/views/PlainButton.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"

#include <QFontMetrics>
#include <QPainter>

namespace ostrel::duplicates_views {

namespace {
constexpr int symbolGap = 5;
}

PlainButton::PlainButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setAutoDefault(true); // Return and Enter press it, as Space does
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PlainButton::setLook(const QString& symbol, int symbolSize, const QString& text, const QFont& font,
                          const QColor& ink) {
    symbol_ = symbol;
    symbolSize_ = symbolSize;
    setText(text);
    setFont(font);
    ink_ = ink;
    updateGeometry();
    update();
}

void PlainButton::setCapsule(const QColor& fill, QMargins padding) {
    fill_ = fill;
    padding_ = padding;
    updateGeometry();
    update();
}

// The gap counts only when symbol and text are both present. With a 12 px symbol, a 40 px text and
// no padding the width is 40 + 12 + 5 + 4 = 61.
QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int w = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    int h = text().isEmpty() ? 0 : metrics.height();
    if (!symbol_.isEmpty()) {
        w += symbolSize_ + (text().isEmpty() ? 0 : symbolGap);
        h = std::max(h, symbolSize_);
    }
    return QSize(w + padding_.left() + padding_.right() + 4, h + padding_.top() + padding_.bottom() + 2);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (disc_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(frame);
    }
    if (fill_.isValid() && fill_.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    }
    QColor ink = ink_;
    if (isDown()) ink = withOpacity(ink, 0.6);
    const QRect content = rect().marginsRemoved(padding_);
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int total = textWidth + (symbol_.isEmpty() ? 0 : symbolSize_ + (text().isEmpty() ? 0 : symbolGap));
    // In a button narrower than its content the offset turns negative, and the group spills over
    // both sides equally.
    int x = content.left() + (content.width() - total) / 2;
    if (!symbol_.isEmpty()) {
        const QPixmap icon = Icons::pixmap(symbol_, ink, symbolSize_, devicePixelRatioF());
        p.drawPixmap(QPointF(x, content.top() + (content.height() - symbolSize_) / 2.0), icon);
        x += symbolSize_ + symbolGap;
    }
    if (!text().isEmpty()) {
        p.setFont(font());
        p.setPen(ink);
        p.drawText(QRect(x, content.top(), textWidth + 2, content.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (FocusRing::shows(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring_, 2));
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        // A disc gets a fully round ring; otherwise corners stop at 6 px, so a ring 18 px high
        // uses 6 and not 9.
        const qreal radius = disc_ ? ring.height() / 2 : std::min(ring.height() / 2, 6.0);
        p.drawRoundedRect(ring, radius, radius);
    }
}

} // namespace ostrel::duplicates_views
