#include "inspector/ControlAccessibility.h"

#include "inspector/ColorDots.h"
#include "inspector/StarRating.h"

#include <QAccessibleWidget>

namespace ostrel::ControlAccessibility {

namespace {

class StarRatingAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StarRatingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

    StarRating* stars() const { return static_cast<StarRating*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The stars inside are drawn, not children: the row is one element.
    int childCount() const override { return 0; }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Rating");
        if (t == QAccessible::Value) return StarValues::accessibleValue(stars()->value());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return stars()->value(); }
    // An assistive tool moving the value is an increment or a decrement, one star at a time.
    void setCurrentValue(const QVariant& value) override {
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

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    QWidget* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("ostrel::StarRating")) return new StarRatingAccessible(widget);
    if (className == QLatin1String("ostrel::ColorSwatch")) {
        const bool tappable = static_cast<ColorSwatch*>(widget)->tappable();
        return new QAccessibleWidget(widget, tappable ? QAccessible::Button : QAccessible::Graphic);
    }
    return nullptr;
}

} // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace ostrel::ControlAccessibility
