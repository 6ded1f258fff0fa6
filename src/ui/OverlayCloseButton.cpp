/*
 * Paints the whole button itself, without the style's tool button drawing, so the pressed and
 * focused looks follow from the state read at each paint.
 */
#include "ui/OverlayCloseButton.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QPainter>

namespace ostrel {

OverlayCloseButton::OverlayCloseButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(32, 32);
    setAccessibleName(QStringLiteral("Close"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void OverlayCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(withOpacity(Qt::white, isDown() ? 0.24 : 0.14));
    painter.setPen(FocusRing::shows(this) ? QPen(withOpacity(Qt::white, 0.6), 1) : Qt::NoPen);
    // Half a pixel in on each side, the one-pixel ring stays inside the widget: the circle runs
    // from 0.5 to 31.5.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.drawPixmap((width() - 13) / 2, (height() - 13) / 2,
                       Icons::pixmap(QStringLiteral("xmark"), Qt::white, 13, devicePixelRatioF()));
}

} // namespace ostrel
