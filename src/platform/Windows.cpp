#include "platform/Windows.h"

#include <QGuiApplication>
#include <QWindow>

namespace ostrel::Windows {

namespace {

void bringForward(QWindow* window) {
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

void revealMainWindow() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    QWindow* main = nullptr;
    for (QWindow* window : windows) {
        if (window->objectName() == QLatin1String("main")) {
            main = window;
            break;
        }
    }
    if (!main) {
        for (QWindow* window : windows) {
            const Qt::WindowType type = window->type();
            if (type == Qt::Window || type == Qt::Dialog) {
                main = window;
                break;
            }
        }
    }
    if (main) bringForward(main);
}

void restoreWindows(const QList<QWindow*>& windows, QWindow* key) {
    if (windows.isEmpty()) return;
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        (*it)->show();
        (*it)->raise();
    }
    bringForward(key ? key : windows.first());
}

} // namespace ostrel::Windows
