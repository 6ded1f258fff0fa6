/*
 * Draws a popover's border from an event filter, so the popover's class needs no paint code for
 * it. The filter object is a child of the popover, which therefore deletes it.
 */
#include "ui/PopoverEdge.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace ostrel {

PopoverEdge::PopoverEdge(QWidget* popover, const Palette& palette) : QObject(popover), palette_(palette) {
    popover->installEventFilter(this);
}

void PopoverEdge::install(QWidget* popover, const Palette& palette) {
    new PopoverEdge(popover, palette);
}

bool PopoverEdge::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        // The background is filled before the paint event arrives, the children paint after it.
        auto* widget = static_cast<QWidget*>(watched);
        QPainter painter(widget);
        const QRect outer = widget->rect().adjusted(0, 0, -1, -1);
        const bool dark = palette_.ground.lightnessF() < 0.5;
        painter.setPen(withOpacity(dark ? palette_.ink : QColor(Qt::black), dark ? 0.22 : 0.2));
        painter.drawRect(outer);
        painter.setPen(withOpacity(dark ? palette_.ink : QColor(Qt::black), 0.05));
        painter.drawRect(outer.adjusted(1, 1, -1, -1));
    }
    // The paint event is not consumed, so the popover's own painting still runs after the edge.
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
