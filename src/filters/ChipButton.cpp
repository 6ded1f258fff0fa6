/*
 * Paints a filter chip as one row inside a capsule: a dot or symbol, the text, then an optional
 * trailing symbol and, for the chip style, a chevron. Setters keep the state and request a
 * repaint, plus a new layout pass where the width may change. paintEvent moves a running x through
 * the same widths that sizeHint sums, so sizes and spacing must be edited in both.
 */
#include "filters/ChipButton.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

constexpr int padX = 10;
constexpr int padY = 6;

// The size depends on the style first: the "xmark" exception applies to button chips only.
int symbolSize(ChipButton::Style style, const QString& symbol) {
    if (style == ChipButton::Style::chip) return 10;
    return symbol == QLatin1String("xmark") ? 8 : 9;
}

} // namespace

ChipButton::ChipButton(Style style, QWidget* parent) : QToolButton(parent), style_(style) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoRaise(true);
    setCursor(Qt::ArrowCursor);
    setFont(Typeface::mono(11.5));
}

void ChipButton::setThemePalette(const Palette& palette) {
    palette_ = palette;
    update();
}

void ChipButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

void ChipButton::setSymbol(const QString& symbol) {
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    updateGeometry();
    update();
}

void ChipButton::setTrailingSymbol(const QString& symbol) {
    trailing_ = symbol;
    updateGeometry();
    update();
}

void ChipButton::setDot(std::optional<QColor> color) {
    if (dot_ == color) return;
    dot_ = color;
    updateGeometry();
    update();
}

void ChipButton::setChipText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    // The text is painted from text_ and not handed to QToolButton, so assistive tools get it
    // through the accessible name.
    setAccessibleName(text);
    updateGeometry();
    update();
}

// A chip without a dot, with a 40 px text and no trailing symbol, is 10 + 10 + 5 + 40 + 5 + 7 + 10
// = 87 wide. The dot takes 11 in place of the symbol's size.
QSize ChipButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int spacing = style_ == Style::chip ? 5 : 4;
    int w = padX;
    w += dot_ ? 11 : symbolSize(style_, symbol_);
    w += spacing + fm.horizontalAdvance(text_);
    if (style_ == Style::chip) w += spacing + 7;
    if (!trailing_.isEmpty()) w += spacing + symbolSize(style_, trailing_);
    w += padX;
    return {w, fm.height() + 2 * padY};
}

void ChipButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = frame.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(frame, radius, radius);
    p.fillPath(capsule, active_ ? palette_.accent : palette_.surface);
    if (!active_) p.strokePath(capsule, QPen(palette_.lineStrong, 1));
    if (isDown()) p.fillPath(capsule, QColor(0, 0, 0, 20));
    if (FocusRing::shows(this)) {
        QPainterPath ring;
        ring.addRoundedRect(frame.adjusted(-0.0, -0.0, 0, 0), radius, radius);
        // An accent ring would vanish on the accent fill, so an active chip takes the readable
        // foreground instead.
        p.strokePath(ring, QPen(active_ ? readableForeground(palette_.accent) : palette_.accent, 1.5));
    }

    const QColor ink = active_ ? readableForeground(palette_.accent) : palette_.muted;
    const int spacing = style_ == Style::chip ? 5 : 4;
    const qreal dpr = devicePixelRatioF();
    const double cy = frame.center().y();
    double x = padX;
    // Draws centred on cy and advances x by the symbol's size only; the spacing is added by the
    // code around the calls.
    auto symbolAt = [&](const QString& name, int size, double opacity = 1.0) {
        const QPixmap pm = Icons::pixmap(name, withOpacity(ink, opacity), size, dpr);
        p.drawPixmap(QRectF(x, cy - size / 2.0, size, size), pm, pm.rect());
        x += size;
    };
    if (dot_) {
        p.setBrush(*dot_);
        p.setPen(QPen(QColor(0, 0, 0, 38), 1));
        p.drawEllipse(QRectF(x, cy - 5.5, 11, 11));
        x += 11;
    } else {
        symbolAt(symbol_, symbolSize(style_, symbol_));
    }
    x += spacing;
    p.setFont(font());
    p.setPen(ink);
    const int textW = QFontMetrics(font()).horizontalAdvance(text_);
    p.drawText(QRectF(x, 0, textW + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
    x += textW + spacing;
    if (!trailing_.isEmpty()) symbolAt(trailing_, symbolSize(style_, trailing_));
    if (style_ == Style::chip) symbolAt(QStringLiteral("chevron.down"), 7, 0.5);
}

} // namespace ostrel
