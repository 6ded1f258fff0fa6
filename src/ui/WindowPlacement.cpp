#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ostrel {

void placeCentredOver(QWidget* window, const QWidget* over) {
    const bool anchored = over && over->isVisible();
    const QScreen* screen = anchored ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame as far as it is known (its decorations only once it has been shown).
    QRect frame(QPoint(), window->frameGeometry().size());
    frame.moveCenter(anchored ? over->frameGeometry().center() : area.center());
    // Inside the screen, the title bar first when the window is taller than the screen.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    window->move(frame.topLeft());
}

} // namespace ostrel
