/*
 * Hides windows for a capture, puts them back afterwards and brings the main one forward. What
 * must survive the hiding travels on each window as dynamic properties: hideForCapture writes
 * them, and restoreWindows reads and clears them through showAsKept before activating one window.
 * No other state is kept between the two calls.
 */
#include "platform/Windows.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

namespace ostrel::Windows {

namespace {

constexpr const char* keptStates = "ostrelKeptStates";
constexpr const char* keptGeometry = "ostrelKeptGeometry";

// QWindow::show() shows a window in its "normal" state, un-maximising it; setVisible keeps the state.
void bringForward(QWindow* window) {
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->setVisible(true);
    window->raise();
    window->requestActivate();
}

void showAsKept(QWindow* window) {
    const QVariant states = window->property(keptStates);
    const QVariant geometry = window->property(keptGeometry);
    // An invalid QVariant removes a dynamic property, so a later restore cannot reuse an old state
    // or frame.
    window->setProperty(keptStates, {});
    window->setProperty(keptGeometry, {});
    if (geometry.isValid()) window->setGeometry(geometry.toRect());
    window->setVisible(true);
    if (states.isValid()) {
        // The active flag is masked out because activation is asked for separately, by
        // requestActivate on one window.
        const auto kept = Qt::WindowStates::fromInt(states.toInt()) & ~Qt::WindowActive;
        if (window->windowStates() != kept) window->setWindowStates(kept);
    }
    window->raise();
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
    // Splash screens, tool windows and popups have other types and are passed over.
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

void hideForCapture(QWindow* window) {
    const Qt::WindowStates states = window->windowStates();
    window->setProperty(keptStates, int(states.toInt()));
    // The normal frame matters only for a window that is neither maximised nor full screen; the others
    // keep theirs inside the window system.
    if (!(states & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        window->setProperty(keptGeometry, window->geometry());
    window->hide();
}

void restoreWindows(const QList<QWindow*>& windows, QWindow* key) {
    if (windows.isEmpty()) return;
    // Each window is raised in turn, so going backwards leaves the first on top: for A, B, C the
    // raises run C, B, A.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        showAsKept(*it);
    bringForward(key ? key : windows.first());
}

} // namespace ostrel::Windows
