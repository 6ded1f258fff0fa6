/*
 * Passes accessibility updates to one replaceable listener first, then to Qt's accessibility when
 * that is active.
 */
#include "ui/AccessibleEvents.h"

#include <QAccessibleEvent>

#include <utility>

namespace ostrel::AccessibleEvents {

namespace {

Listener& listener() {
    static Listener instance;
    return instance;
}

} // namespace

bool listening() {
    return QAccessible::isActive() || listener();
}

void send(QObject* object, QAccessible::Event type, int child) {
    if (listener()) listener()(object, type, child);
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(object, type);
    // Child 0 is a real index; only a negative number leaves the event on the object itself.
    if (child >= 0) event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

void setListener(Listener next) {
    listener() = std::move(next);
}

} // namespace ostrel::AccessibleEvents
