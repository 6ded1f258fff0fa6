/*
 * Draws a row of stars and turns clicks, arrow keys and assistive-tool actions into requested
 * ratings. Each of these inputs works out its number with the StarValues rules and passes it to
 * request(), which calls the owner's callback and leaves value_ alone. The stars change when
 * setValue() is called, so the owner has to hand an accepted rating back. The accessible interface
 * stores no rating either; it reads the widget's value at each query.
 */
#include "ui/StarRating.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ostrel {

namespace StarValues {

int tapped(int value, int n) {
    return n == value ? 0 : n;
}

int incremented(int value) {
    // At 5 the result stays 5, so callers still make a request, with an unchanged rating.
    return std::min(value + 1, maximum);
}

int decremented(int value) {
    return std::max(value - 1, 0);
}

QString accessibleValue(int value) {
    if (value == 0) return QStringLiteral("No rating");
    return QString::number(value) + QStringLiteral(" of 5 star") +
           (value == 1 ? QString() : QStringLiteral("s"));
}

} // namespace StarValues

namespace {

// The row of stars as one adjustable element whose value is the rating text: the stars inside are
// drawn, not children.
class StarRatingAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StarRatingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

    // The cast relies on accessibleFactory(), which creates this interface for StarRating objects
    // only.
    StarRating* stars() const { return static_cast<StarRating*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is a second base class, so the cast must happen before the pointer
        // becomes void*, or its address would be that of the wrong base.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return 0; }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Rating");
        if (t == QAccessible::Value) return StarValues::accessibleValue(stars()->value());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return stars()->value(); }
    // An assistive tool moving the value is an increment or a decrement, one star at a time.
    void setCurrentValue(const QVariant& value) override {
        // Only the direction of the asked value counts: from 2, asking for 5 requests 3, and
        // asking for 2 requests nothing.
        const int asked = value.toInt();
        const int current = stars()->value();
        if (asked > current)
            stars()->request(StarValues::incremented(current));
        else if (asked < current)
            stars()->request(StarValues::decremented(current));
    }
    QVariant maximumValue() const override { return StarValues::maximum; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        const int current = stars()->value();
        if (name == increaseAction())
            stars()->request(StarValues::incremented(current));
        else if (name == decreaseAction())
            stars()->request(StarValues::decremented(current));
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    // This must match the qualified class name in the meta-object, so renaming the class or its
    // namespace means changing it here too. Returning null for other classes lets Qt go on
    // looking.
    if (className == QLatin1String("ostrel::StarRating") && object && object->isWidgetType())
        return new StarRatingAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Installs the factory once per process, when the first row of stars is made.
void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

StarRating::StarRating(int value, OnSet onSet, QWidget* parent)
    : QWidget(parent), value_(value), onSet_(std::move(onSet)) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Rating"));
}

void StarRating::setValue(int value) {
    // Setting a value repaints but never calls the callback, so the owner can call this from
    // inside it without a loop.
    if (value_ == value) return;
    value_ = value;
    update();
}

void StarRating::setThemePalette(const Palette& palette) {
    palette_ = palette;
    update();
}

void StarRating::request(int rating) {
    // Calling an empty std::function would throw, so a row without a callback ignores input.
    if (onSet_) onSet_(rating);
}

int StarRating::cellAt(QPoint point) const {
    // Negative x is refused before the division, which truncates toward zero: -5 / 18 is 0 and
    // would count as star 1.
    if (point.y() < 0 || point.y() >= height() || point.x() < 0) return 0;
    // x from 0 to 17 is star 1 and 18 to 35 is star 2; 90 gives 6, which is past the last star.
    const int n = point.x() / cellSize + 1;
    return n <= StarValues::maximum ? n : 0;
}

void StarRating::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const int glyph = 12;
    const int top = (height() - cellSize) / 2;
    for (int n = 1; n <= StarValues::maximum; ++n) {
        const bool filled = n <= value_;
        const QColor colour = filled ? palette_.binary : withOpacity(palette_.faint, 0.5);
        const QPixmap star =
            Icons::pixmap(filled ? QStringLiteral("star.fill") : QStringLiteral("star"), colour, glyph, dpr);
        // A 12-point glyph in an 18-point cell leaves 3 on each side, so star 2 is drawn at x = 18
        // + 3 = 21, inside the cell that cellAt() reports for it.
        const int x = (n - 1) * cellSize + (cellSize - glyph) / 2;
        painter.drawPixmap(x, top + (cellSize - glyph) / 2, star);
    }
    if (FocusRing::shows(this)) {
        painter.setPen(QPen(withOpacity(palette_.accent, 0.6), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void StarRating::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The release point decides: pressing on star 2 and releasing on star 4 asks for 4, and
    // releasing outside the stars gives 0 and asks for nothing.
    if (const int n = cellAt(event->position().toPoint())) request(StarValues::tapped(value_, n));
}

void StarRating::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        request(StarValues::incremented(value_));
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
        request(StarValues::decremented(value_));
        return;
    default:
        // The base class ignores keys it does not use, which lets them travel on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }
}

} // namespace ostrel
