/*
 * Builds the small widgets and fonts the panels are put together from. The factory functions
 * return objects owned by the parent passed in; with a null parent the caller must place or delete
 * them. Colours are handed over when a widget is made and stored in it or in its QPalette, so a
 * theme change needs a rebuild, except where a setter takes new colours. The font functions share
 * one cache, and the line edit helper leaves an event filter on the field that goes on acting when
 * focus leaves.
 */
#include "inspector/InspectorStyle.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/SectionLabel.h"
#include "ui/Typeface.h"

#include <QFocusEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel::InspectorStyle {

Box::Box(const QColor& fill, const QColor& stroke, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), stroke_(stroke), radius_(radius) {}

void Box::setColors(const QColor& fill, const QColor& stroke) {
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void Box::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half the pen's width, so the stroke, centred on the path, stays inside the widget:
    // at 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(path, fill_);
    QPen pen(stroke_, 1);
    // Dash lengths count in pen widths; with the pen at 1 that is four on, four off.
    if (dashed_) pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.drawPath(path);
}

Box* surfaceBox(const Palette& palette, QMargins padding, QWidget* parent) {
    auto* box = new Box(palette.surface, palette.line, 8, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    return box;
}

QWidget* captioned(const QString& title, QWidget* content, const Palette& palette, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    auto* caption = new SectionLabel(title, column);
    caption->setThemePalette(palette);
    layout->addWidget(caption);
    // Adding to the layout makes the column the content's parent, whatever it was before.
    layout->addWidget(content);
    return column;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, since a new QLabel guesses the format and would treat markup-like text
    // as rich.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // Inside a button a label would otherwise take the button's text role and colour.
    label->setForegroundRole(QPalette::WindowText);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    return label;
}

namespace {

// Symbol then title in one colour, painted directly (no style sheet); dimmed when disabled, underlined
// while it holds the keyboard focus.
class PlainButton : public QToolButton {
public:
    PlainButton(const QString& title, const QString& symbol, const QColor& color, const QFont& font,
                int symbolSize, QWidget* parent)
        : QToolButton(parent), symbol_(symbol), color_(color), symbolSize_(symbolSize) {
        setFont(font);
        setText(title);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (!title.isEmpty()) setAccessibleName(title);
    }
    // One point is spare on each side. A 12-point symbol with a title 40 wide gives 12 + 5 + 40 +
    // 2 = 59; without a symbol the gap of 5 goes too, giving 42. paintEvent() lays out by the same
    // numbers, so both must change together.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        int width = 0;
        if (!symbol_.isEmpty()) width += symbolSize_;
        if (!text().isEmpty()) width += (width ? 5 : 0) + metrics.horizontalAdvance(text());
        return {width + 2, std::max(metrics.height(), symbolSize_) + 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = color_;
        if (!isEnabled())
            color = withOpacity(color_, 0.4);
        else if (isDown())
            color = withOpacity(color_, 0.7);
        int x = 1;
        if (!symbol_.isEmpty()) {
            painter.drawPixmap(x, (height() - symbolSize_) / 2,
                               Icons::pixmap(symbol_, color, symbolSize_, devicePixelRatioF()));
            x += symbolSize_ + 5;
        }
        if (!text().isEmpty()) {
            // A copy of the font carries the underline, leaving the widget's own font, and with it
            // the measured size, untouched.
            QFont drawn = font();
            drawn.setUnderline(FocusRing::shows(this));
            painter.setFont(drawn);
            painter.setPen(color);
            painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        } else if (FocusRing::shows(this)) {
            painter.setPen(QPen(withOpacity(color_, 0.6), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    QString symbol_;
    QColor color_;
    int symbolSize_;
};

} // namespace

namespace {

enum class FaceKind { mono, sans, display };

// The key joins face, size and weight, so mono 11 starts with 0/11/ and ends with the weight's
// number. Sizes are written with six significant digits, so sizes equal to that precision share a
// font. The cache has no lock and drops nothing: call from one thread, with a small set of sizes.
QFont cachedFont(FaceKind kind, double size, QFont::Weight weight) {
    static QHash<QString, QFont> made;
    const QString key = QString::number(int(kind)) + QLatin1Char('/') + QString::number(size) +
                        QLatin1Char('/') + QString::number(int(weight));
    auto it = made.constFind(key);
    if (it != made.constEnd()) return *it;
    const QFont font = kind == FaceKind::mono   ? Typeface::mono(size, weight)
                       : kind == FaceKind::sans ? Typeface::sans(size, weight)
                                                : Typeface::display(size, weight);
    made.insert(key, font);
    return font;
}

} // namespace

QFont mono(double size, QFont::Weight weight) {
    return cachedFont(FaceKind::mono, size, weight);
}

QFont sans(double size, QFont::Weight weight) {
    return cachedFont(FaceKind::sans, size, weight);
}

QFont display(double size, QFont::Weight weight) {
    return cachedFont(FaceKind::display, size, weight);
}

void styleTextField(QWidget* field, const Palette& palette) {
    QPalette colours = field->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.ink);
    colours.setColor(QPalette::PlaceholderText, palette.faint);
    colours.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.35));
    // The highlight is a see-through accent, so selected text keeps the ink colour.
    colours.setColor(QPalette::HighlightedText, palette.ink);
    field->setPalette(colours);
    field->setAutoFillBackground(false);
}

namespace {

// Moves a line edit's cursor to the start when the keyboard leaves it for another widget (not when a
// menu opens or the window loses activation: the person comes back to where they were typing).
class StartOnFocusOut : public QObject {
public:
    static constexpr char name[] = "ostrelStartOnFocusOut";
    explicit StartOnFocusOut(QLineEdit* field) : QObject(field) { setObjectName(QLatin1String(name)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                if (auto* field = qobject_cast<QLineEdit*>(watched)) field->setCursorPosition(0);
        }
        // The event still goes on to the field, which needs it for its own focus handling.
        return false;
    }
};

} // namespace

// The filter is found by its object name among the field's direct children, so repeated calls
// install it once. A field with focus keeps its cursor for now and is reset by the filter when
// focus leaves.
void showStartUnlessFocused(QLineEdit* field) {
    if (!field->findChild<QObject*>(QLatin1String(StartOnFocusOut::name), Qt::FindDirectChildrenOnly))
        field->installEventFilter(new StartOnFocusOut(field));
    if (!field->hasFocus()) field->setCursorPosition(0);
}

BareButton::BareButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// The base class paint is not called, so an icon or text set on the button would not show.
void BareButton::paintEvent(QPaintEvent*) {
    if (!FocusRing::shows(this)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focusColor_, 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

QToolButton* plainButton(const QString& title, const QString& symbol, const QColor& color, const QFont& font,
                         int symbolSize, QWidget* parent) {
    return new PlainButton(title, symbol, color, font, symbolSize, parent);
}

// Joins strings without looking at the disk: the path may name a file that does not exist.
QString thumbnailPath(const QString& libraryRoot, const QString& id) {
    return libraryRoot + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
}

QWidget* divider(const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    // Auto-fill paints the widget with its Window colour, so setting that role is what colours the
    // line.
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, color);
    line->setPalette(colours);
    return line;
}

} // namespace ostrel::InspectorStyle
