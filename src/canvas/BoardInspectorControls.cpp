/*
 * Paints the board inspector's small controls from a palette and sizes them to their text. For a
 * button, a setter stores state and asks for a repaint; the paint then takes measurements from
 * buttonMetrics, colours from the colour functions, the frame from the pixmap cache and the title
 * from a layout kept in the button. sizeHint reads the same metrics and font, so hint and paint
 * move together. The text field is drawn by a style sheet instead, and refits its fixed height
 * when its document or width changes.
 */
#include "canvas/BoardInspectorControls.h"

#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace ostrel {

namespace {

// The defaults serve the insert, wide and toggle looks. buttonMetrics fills the others by
// position, so a field moved or added in the middle shifts every value after it.
struct ButtonMetrics {
    int padV = 7;
    int padH = 10;
    int symbolSize = 12;
    int symbolBox = 18; // the width the symbol is centred in
    int gap = 9;
    double radius = 8;
    double titleSize = 13;
};

ButtonMetrics buttonMetrics(BoardToolButton::Look look) {
    using L = BoardToolButton::Look;
    switch (look) {
    case L::smallLabeled:
        return {6, 9, 11, 11, 6, 7, 12};
    case L::align:
        return {0, 0, 12, 12, 0, 6, 12};
    case L::chip:
        return {6, 0, 0, 0, 0, 7, 12};
    default:
        return {};
    }
}

bool buttonHasTitle(BoardToolButton::Look look) {
    return look != BoardToolButton::Look::align;
}

// The focus ring of a control reached by keyboard, inside its frame.
void paintButtonFocusRing(QPainter& p, const QRectF& frame, double radius, const QColor& accent) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accent, 2));
    p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius, radius);
}

// A button's rounded frame, drawn once for each size, radius and pair of colours and then kept in the
// application's pixmap cache: a change of the panel's sections moves and repaints every button, and
// stroking each antialiased outline again was the larger part of that repaint. `line` invalid: none.
QPixmap buttonFrame(QSize size, qreal dpr, double radius, const QColor& fill, const QColor& line) {
    // Everything that alters the drawn pixels has to be in this key, or one button would be given
    // another's frame. Colours go in as their RGBA numbers, and no outline counts as 0.
    const QString key = QStringLiteral("ostrel.boardButtonFrame:%1x%2@%3:%4:%5:%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr)
                            .arg(radius)
                            .arg(fill.rgba())
                            .arg(line.isValid() ? line.rgba() : 0u);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QPixmap frame(size * dpr);
    frame.setDevicePixelRatio(dpr);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(line.isValid() ? QPen(line, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    // Half a unit inward, so the 1-wide outline, which straddles its path, stays whole inside the
    // pixmap.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.end();
    QPixmapCache::insert(key, frame);
    return frame;
}

bool isPressKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

PanelButton::PanelButton(QWidget* parent) : PanelPainted<QToolButton>(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
}

void PanelButton::keyPressEvent(QKeyEvent* event) {
    // Only the first event of a held key presses here; the repeats go to the base class. showMenu
    // returns once the menu has closed, so the event is accepted after that.
    if (isPressKey(event) && !event->isAutoRepeat()) {
        if (menu())
            showMenu();
        else
            click();
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}

BoardToolButton::BoardToolButton(Look look, const QString& symbol, const QString& title, QWidget* parent)
    : PanelButton(parent), look_(look), symbol_(symbol) {
    setText(title);
    setAccessibleName(title.isEmpty() ? symbol : title);
    setFont(Typeface::sans(buttonMetrics(look).titleSize));
    if (look == Look::align)
        setFixedSize(30, 26);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BoardToolButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

void BoardToolButton::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
}

void BoardToolButton::setDisabledOpacity(double opacity) {
    disabledOpacity_ = opacity;
    update();
}

QColor BoardToolButton::fillColor() const {
    return on_ ? palette_.accent : palette_.surface;
}

QColor BoardToolButton::symbolColor() const {
    // Being on outranks look and tint, because the background is then the accent itself.
    // titleColor keeps the same order.
    if (on_) return readableForeground(palette_.accent);
    switch (look_) {
    case Look::insert:
        return palette_.accent;
    case Look::wide:
        return tint_.isValid() ? tint_ : palette_.muted;
    default:
        return palette_.muted;
    }
}

QColor BoardToolButton::titleColor() const {
    if (on_) return readableForeground(palette_.accent);
    if (look_ == Look::chip) return palette_.muted;
    if (look_ == Look::wide && tint_.isValid()) return tint_;
    return palette_.ink;
}

// Adds up the horizontal run that paintEvent lays out. A toggle whose title is 60 wide in a font
// 16 high gives 2 × 10 + 60 + 18 + 9 = 107 by 16 + 2 × 7 = 30.
QSize BoardToolButton::sizeHint() const {
    const ButtonMetrics m = buttonMetrics(look_);
    if (look_ == Look::align) return {30, 26};
    const QFontMetrics fm(font());
    const int content = std::max(fm.height(), m.symbolSize);
    int width = 2 * m.padH + fm.horizontalAdvance(text());
    if (m.symbolBox > 0) width += m.symbolBox + m.gap;
    return {width, content + 2 * m.padV};
}

QSize BoardToolButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {look_ == Look::align ? 30 : 24, hint.height()};
}

void BoardToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const ButtonMetrics m = buttonMetrics(look_);
    const qreal dpr = devicePixelRatioF();
    p.drawPixmap(QPointF(0, 0), buttonFrame(size(), dpr, m.radius, fillColor(), on_ ? QColor() : palette_.line));
    if (isDown()) {
        // A light wash of ink while pressed.
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(palette_.ink, 0.08));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m.radius, m.radius);
    }
    if (look_ == Look::align) {
        const QPixmap icon = Icons::pixmap(symbol_, symbolColor(), m.symbolSize, dpr);
        p.drawPixmap(QPointF((width() - m.symbolSize) / 2.0, (height() - m.symbolSize) / 2.0), icon);
    } else if (look_ == Look::chip) {
        const QStaticText& title = laidOutTitle(width());
        p.setFont(font());
        p.setPen(titleColor());
        const QSizeF box = title.size();
        p.drawStaticText(QPointF((width() - box.width()) / 2.0, (height() - box.height()) / 2.0), title);
    } else {
        // With the default metrics the 12-wide symbol in its 18-wide box starts at 10 + 3 = 13,
        // and the title at 10 + 18 + 9 = 37. A button 200 wide leaves the title 200 - 37 - 10 =
        // 153; below 47 the room is held at 0 instead of going negative.
        int x = m.padH;
        const QPixmap icon = Icons::pixmap(symbol_, symbolColor(), m.symbolSize, dpr);
        p.drawPixmap(QPointF(x + (m.symbolBox - m.symbolSize) / 2.0, (height() - m.symbolSize) / 2.0), icon);
        x += m.symbolBox + m.gap;
        if (buttonHasTitle(look_)) {
            const QStaticText& title = laidOutTitle(std::max(0, width() - x - m.padH));
            p.setFont(font());
            p.setPen(titleColor());
            p.drawStaticText(QPointF(x, (height() - title.size().height()) / 2.0), title);
        }
    }
    if (hasFocus()) paintButtonFocusRing(p, QRectF(rect()), m.radius, on_ ? readableForeground(palette_.accent) : palette_.accent);
}

// Returns the member itself, so the reference shows new contents after a later call lays the title
// out again. The starting width of -1 matches no real width, which makes the first call lay out
// even an empty title.
const QStaticText& BoardToolButton::laidOutTitle(int width) {
    const bool sameText = shownTitleText_ == text() && shownTitleFont_ == font();
    // A title that fits whole at both widths stays as it is laid out (the panel narrows by a scroll
    // bar's width whenever its content outgrows it, and most titles fit either way).
    const bool fitsBoth = width >= shownTitleFullWidth_ && shownTitleWidth_ >= shownTitleFullWidth_;
    // A title 60 wide, laid out for 150, is reused at 138. Laid out for 50 it was elided, so at
    // 138 it is done anew. fitsBoth counts only together with sameText, as the stored full width
    // belongs to the old text and font.
    if (sameText && (shownTitleWidth_ == width || fitsBoth)) {
        shownTitleWidth_ = width;
        return shownTitle_;
    }
    const QFontMetrics metrics(font());
    if (!sameText) shownTitleFullWidth_ = metrics.horizontalAdvance(text());
    shownTitleWidth_ = width;
    shownTitleText_ = text();
    shownTitleFont_ = font();
    const QString shown =
        look_ == Look::chip || width >= shownTitleFullWidth_ ? text() : metrics.elidedText(text(), Qt::ElideRight, width);
    shownTitle_.setTextFormat(Qt::PlainText);
    shownTitle_.setText(shown);
    shownTitle_.prepare(QTransform(), font());
    return shownTitle_;
}

ColorChip::ColorChip(QWidget* parent) : PanelPainted<QWidget>(parent) {
    setFixedSize(18, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ColorChip::setHex(const QString& hex) {
    hex_ = hex;
    setToolTip(QLatin1Char('#') + hex.toUpper());
    update();
}

void ColorChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette_.line, 0.5));
    p.setBrush(colorFromHex(hex_));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
}

ColorWell::ColorWell(QWidget* parent) : PanelButton(parent) {
    setFixedSize(44, 24);
    setAccessibleName(QStringLiteral("Color"));
}

void ColorWell::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(palette_.line, 1));
    p.setBrush(palette_.surface);
    p.drawRoundedRect(frame, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawRoundedRect(frame.adjusted(3.5, 3.5, -3.5, -3.5), 3, 3);
    if (hasFocus()) paintButtonFocusRing(p, QRectF(rect()), 6, palette_.accent);
}

GrowingTextField::GrowingTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Typeface::sans(13));
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &GrowingTextField::fitHeight);
    fitHeight();
}

void GrowingTextField::setThemePalette(const Palette& palette) {
    palette_ = palette;
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                                 " padding: 8px; selection-background-color: %4; selection-color: %5; }")
                      .arg(palette.surface.name(), palette.ink.name(), palette.line.name(), palette.accent.name(),
                           readableForeground(palette.accent).name()));
    // The sheet sets no placeholder colour, so that one goes in through the widget's palette. The
    // parameter hides the member function, hence this->.
    QPalette colours = this->palette();
    colours.setColor(QPalette::PlaceholderText, palette.faint);
    setPalette(colours);
    fitHeight();
}

QSize GrowingTextField::sizeHint() const {
    // QPlainTextEdit counts its document in lines: the height of the wrapped lines plus the frame.
    const QFontMetrics fm(font());
    int lines = 0;
    // A block not laid out yet can report no lines; it still counts as one, so the field has room
    // for each paragraph.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::max(lines, 1);
    // 8 and 1 repeat the padding and border of the style sheet and must change with them. With a
    // margin of 0 this is 18 + 4 = 22, so three lines of 16 make 3 × 16 + 22 = 70.
    const int frame = 2 * (8 + 1) + 2 * int(document()->documentMargin()) + 4;
    return {120, lines * fm.lineSpacing() + frame};
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
    // The base class goes first, as it wraps the text to the new width; the lines counted
    // afterwards are then current.
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void GrowingTextField::fitHeight() {
    const int h = sizeHint().height();
    // setFixedHeight can lead back here through resizeEvent. The test ends that loop, since the
    // wanted height depends on the lines and not on the current height. minimumHeight is checked
    // too, because a height that happens to match may not be fixed yet.
    if (h != height() || minimumHeight() != h) setFixedHeight(h);
}

} // namespace ostrel
