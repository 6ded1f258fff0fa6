/*
 * Tells Qt's accessibility layer to present a colour swatch as a button when it is tappable and as
 * a graphic otherwise; other classes get null, which leaves them to Qt's remaining factories.
 */
#include "inspector/ControlAccessibility.h"

#include "inspector/ColorDots.h"

#include <QAccessibleWidget>

namespace ostrel::ControlAccessibility {

namespace {

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    QWidget* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("ostrel::ColorSwatch")) {
        const bool tappable = static_cast<ColorSwatch*>(widget)->tappable();
        return new QAccessibleWidget(widget, tappable ? QAccessible::Button : QAccessible::Graphic);
    }
    return nullptr;
}

} // namespace

void install() {
    // The function-local static runs its initialiser once, so repeated calls register one factory.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace ostrel::ControlAccessibility
