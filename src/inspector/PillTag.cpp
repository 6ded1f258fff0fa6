/*
 * Sizes and paints a pill holding one line of text in a single colour, with a cross button at its
 * right end when a callback is given. sizeHint(), resizeEvent() and paintEvent() each work out the
 * room for that button from the same constants, so a change to one must be made in all three. A
 * click only runs the callback: the pill stays until its owner takes it away.
 */
#include "inspector/InspectorStyle.h"
#include "inspector/PillTag.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace ostrel {

namespace {

constexpr int removeSize = 12;

// The small "xmark" of a removable pill, drawn in the pill's colour (bold at 7 points).
class RemoveButton : public QToolButton {
public:
    RemoveButton(const QColor& color, QWidget* parent) : QToolButton(parent), color_(color) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (FocusRing::shows(this)) {
            painter.setPen(QPen(withOpacity(color_, 0.7), 1));
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        const int glyph = 7;
        // Integer division puts the 7-wide glyph at (12 - 7) / 2 = 2, leaving 3 on the far side.
        painter.drawPixmap((width() - glyph) / 2, (height() - glyph) / 2,
                           Icons::pixmap(QStringLiteral("xmark"),
                                         isDown() ? withOpacity(color_, 0.6) : color_, glyph,
                                         devicePixelRatioF()));
    }

private:
    QColor color_;
};

} // namespace

PillTag::PillTag(const QString& text, const QColor& color, OnRemove onRemove, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
    setFont(InspectorStyle::mono(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QString());
    // An empty std::function tests false. remove_ then stays null, which the sizing and painting
    // code uses as the sign of a pill without a button.
    if (onRemove) {
        remove_ = new RemoveButton(color, this);
        remove_->setFixedSize(removeSize, removeSize);
        remove_->setAccessibleName(QStringLiteral("Remove ") + text);
        remove_->setFocusPolicy(Qt::StrongFocus);
        connect(remove_, &QToolButton::clicked, this, [onRemove] { onRemove(); });
    }
}

QSize PillTag::sizeHint() const {
    const QFontMetricsF metrics(font());
    // A text 40.3 wide with a button needs 16 + 40.3 + 5 + 12 = 73.3, rounded up to 74. Rounding
    // down would leave the text too little room and paintEvent() would elide it.
    qreal width = paddingX * 2 + metrics.horizontalAdvance(text_);
    qreal height = metrics.height();
    if (remove_) {
        width += gap + removeSize;
        // Keeps the button whole when the font's line is lower than 12.
        height = std::max<qreal>(height, removeSize);
    }
    return {int(std::ceil(width)), int(std::ceil(height + paddingY * 2))};
}

void PillTag::resizeEvent(QResizeEvent*) {
    // In a pill 74 wide the button starts at 74 - 8 - 12 = 54. The text area ends at 49, which
    // leaves the gap of 5.
    if (remove_) remove_->move(width() - paddingX - removeSize, (height() - removeSize) / 2);
}

void PillTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 6, 6);
    painter.fillPath(path, withOpacity(color_, 0.12));
    painter.setPen(QPen(withOpacity(color_, 0.28), 1));
    painter.drawPath(path);

    painter.setPen(color_);
    painter.setFont(font());
    QRectF textArea = QRectF(rect()).adjusted(paddingX, 0, -paddingX, 0);
    if (remove_) textArea.setRight(textArea.right() - gap - removeSize);
    // Has an effect only when the pill is narrower than its size hint.
    const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    if (FocusRing::shows(this) || FocusRing::shows(remove_)) {
        // Traces the same path again, so the stronger stroke covers the faint outline.
        painter.setPen(QPen(withOpacity(color_, 0.7), 1));
        painter.drawPath(path);
    }
}

} // namespace ostrel
