/*
 * Draws small colour squares in a row and reports the hex of the one that is tapped. ColorDots
 * only creates and arranges the swatches; painting, mouse and keyboard handling are in
 * ColorSwatch, and whether a callback was given decides if a swatch acts as a button.
 */
#include "inspector/ColorDots.h"

#include "inspector/ControlAccessibility.h"
#include "ui/FocusRing.h"
#include "ui/Palette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

// The texts, focus policy and cursor are chosen once from the callback. For "1a2b3c" the tooltip
// is "Filter by #1a2b3c" with a callback and "#1a2b3c" without; hex_ itself stays without the "#".
ColorSwatch::ColorSwatch(const QString& hex, OnTap onTap, QWidget* parent)
    : QWidget(parent), hex_(hex), onTap_(std::move(onTap)) {
    ControlAccessibility::install();
    setFixedSize(22, 22);
    const QString hashed = QStringLiteral("#") + hex;
    setToolTip(tappable() ? QStringLiteral("Filter by ") + hashed : hashed);
    setAccessibleName(tappable() ? QStringLiteral("Filter by color ") + hashed
                                 : QStringLiteral("Color ") + hashed);
    setFocusPolicy(tappable() ? Qt::StrongFocus : Qt::NoFocus);
    if (tappable()) setCursor(Qt::PointingHandCursor);
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres, from 0.5 to 21.5, so it is
    // sharp and not cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, colorFromHex(hex_));
    painter.setPen(QPen(QColor(0, 0, 0, int(255 * 0.12)), 1));
    painter.drawPath(path);
    if (FocusRing::shows(this)) {
        painter.setPen(QPen(QColor(0, 0, 0, 160), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
}

void ColorSwatch::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the square does nothing, so a press can be cancelled by dragging away.
    if (event->button() == Qt::LeftButton && onTap_ && rect().contains(event->position().toPoint()))
        onTap_(hex_);
}

void ColorSwatch::keyPressEvent(QKeyEvent* event) {
    if (onTap_ &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        onTap_(hex_);
        return;
    }
    // Other keys, and these three when there is no callback, go to the base class so that the
    // parent can handle them.
    QWidget::keyPressEvent(event);
}

// Each swatch gets its own copy of the callback. The fixed size policy keeps the row at its
// natural width: three swatches take 3 × 22 + 2 × 6 = 78 pixels. An empty list gives an empty row.
ColorDots::ColorDots(const QStringList& hexes, ColorSwatch::OnTap onTap, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const QString& hex : hexes)
        row->addWidget(new ColorSwatch(hex, onTap, this), 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QList<ColorSwatch*> ColorDots::swatches() const {
    return findChildren<ColorSwatch*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace ostrel
