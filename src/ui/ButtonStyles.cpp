/*
 * Paints the app's toolbar buttons by hand from a theme palette. The base class keeps the palette,
 * symbol and hover state and asks for a repaint when they change; the derived buttons turn that
 * state into fill and foreground colours, which their paint events use. The segment and icon
 * buttons share one label routine, while the primary button lays out icon and text itself, with
 * the same measures its size hint uses.
 */
#include "ui/ButtonStyles.h"

#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

// The size hint and the painting both rely on these measures. Change them here, so that the
// content still fits the hinted width.
constexpr int primaryHeight = 30;
constexpr int primaryPadding = 13;
constexpr int primaryIconSize = 15;
constexpr int primaryIconGap = 6;

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    if (color.alpha() == 0) return;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// A symbol (when set) or else the text, centred in the button.
void drawCentredLabel(QPainter& painter, const ThemedButton& button, const QColor& color, int symbolSize,
                      const QFont& font) {
    const QRect area = button.rect();
    if (!button.symbol().isEmpty()) {
        const QPixmap glyph =
            Icons::pixmap(button.symbol(), color, symbolSize, painter.device()->devicePixelRatioF());
        // Centres in whole units: a symbol of 14 in a button of 30 by 24 starts at 8, 5.
        const QPoint topLeft(area.x() + (area.width() - symbolSize) / 2,
                             area.y() + (area.height() - symbolSize) / 2);
        painter.drawPixmap(topLeft, glyph);
        return;
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(area, Qt::AlignCenter, button.text());
}

} // namespace

ThemedButton::ThemedButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // Reachable with Tab, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ThemedButton::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    update();
}

void ThemedButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    // The primary button's hinted width depends on its symbol, so the layout must ask again.
    updateGeometry();
    update();
}

void ThemedButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ThemedButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SegmentButton::SegmentButton(QWidget* parent) : ThemedButton(parent) {
    setFixedSize(30, 24);
}

void SegmentButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QColor SegmentButton::fillColor() const {
    // The order decides: selected beats pressed, and pressed beats hovered, so a selected segment
    // looks the same under the mouse.
    if (selected_) return palette_.accent;
    if (isDown()) return withOpacity(palette_.ink, 0.10);
    if (hovering_) return withOpacity(palette_.ink, 0.05);
    return Qt::transparent;
}

QColor SegmentButton::foregroundColor() const {
    return selected_ ? readableForeground(palette_.accent) : withOpacity(palette_.ink, 0.65);
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), 5, fillColor());
    drawCentredLabel(painter, *this, foregroundColor(), 14, Typeface::system(13));
}

PrimaryToolbarButton::PrimaryToolbarButton(QWidget* parent) : ThemedButton(parent) {
    setFixedHeight(primaryHeight);
}

// A shade laid over the accent fill, darker when pressed than when hovered; at rest it is
// transparent and fillRounded skips it.
QColor PrimaryToolbarButton::overlayColor() const {
    if (isDown()) return withOpacity(Qt::black, 0.16);
    if (hovering_) return withOpacity(Qt::black, 0.07);
    return Qt::transparent;
}

QColor PrimaryToolbarButton::foregroundColor() const {
    return readableForeground(palette_.accent);
}

QSize PrimaryToolbarButton::sizeHint() const {
    const QFontMetricsF metrics(Typeface::sans(13, QFont::DemiBold));
    // Text 60 wide with a symbol gives 26 + 60 + 15 + 6 = 107. A symbol alone has no gap: 26 + 15
    // = 41. Fractions round up so the text isn't cut short.
    qreal width = 2 * primaryPadding + metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty()) width += primaryIconSize + (text().isEmpty() ? 0 : primaryIconGap);
    return {qCeil(width), primaryHeight};
}

void PrimaryToolbarButton::paintEvent(QPaintEvent*) {
    // The opacity belongs to the whole button, so the fill, shade and label are drawn into one layer
    // first; fading each on its own would let the accent show through the shade.
    const qreal ratio = devicePixelRatioF();
    // The layer has device pixels, and its ratio lets the painting below keep logical coordinates:
    // at ratio 2, a button 100 wide gets 200 pixels.
    QPixmap layer(size() * ratio);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the layer is drawn; a pixmap must not be copied
        // to the screen while still being painted on.
        QPainter painter(&layer);
        paintContent(painter);
    }
    QPainter painter(this);
    painter.setOpacity(opacity());
    painter.drawPixmap(0, 0, layer);
}

void PrimaryToolbarButton::paintContent(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    fillRounded(painter, frame, 8, palette_.accent);
    fillRounded(painter, frame, 8, overlayColor());

    const QFont font = Typeface::sans(13, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const bool hasIcon = !symbol_.isEmpty();
    const qreal contentWidth =
        textWidth + (hasIcon ? primaryIconSize + (text().isEmpty() ? 0 : primaryIconGap) : 0);
    // At the hinted width this comes out as the padding: (107 - 81) / 2 = 13. In a wider or
    // narrower button the content stays centred and the margins change instead.
    qreal x = (frame.width() - contentWidth) / 2;
    const QColor foreground = foregroundColor();
    if (hasIcon) {
        const QPixmap glyph = Icons::pixmap(symbol_, foreground, primaryIconSize, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (frame.height() - primaryIconSize) / 2), glyph);
        // The gap is added even without text, which does no harm as nothing is drawn after the
        // icon then.
        x += primaryIconSize + primaryIconGap;
    }
    painter.setFont(font);
    painter.setPen(foreground);
    // One unit more than the measured advance gives the text some slack at its right edge.
    painter.drawText(QRectF(x, 0, textWidth + 1, frame.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ToolbarIconButton::ToolbarIconButton(QWidget* parent) : ThemedButton(parent) {
    setFixedSize(30, 26);
}

QColor ToolbarIconButton::fillColor() const {
    // Tested first, so a button disabled under the mouse loses its hover fill although hovering_
    // may still be true.
    if (!isEnabled()) return Qt::transparent;
    if (isDown()) return withOpacity(palette_.ink, 0.12);
    if (hovering_) return withOpacity(palette_.ink, 0.06);
    return Qt::transparent;
}

QColor ToolbarIconButton::foregroundColor() const {
    return isEnabled() ? withOpacity(palette_.ink, 0.78) : withOpacity(palette_.faint, 0.60);
}

void ToolbarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), 6, fillColor());
    drawCentredLabel(painter, *this, foregroundColor(), 16, Typeface::system(14));
}

} // namespace ostrel
